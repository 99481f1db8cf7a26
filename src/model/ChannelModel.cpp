/*
 * Converts between screen units and millivolts and turns session frames into channel models,
 * either as new models or by overwriting models kept from an earlier frame.
 */
#include "model/ChannelModel.h"

#include <cmath>

namespace scope {

// For example 2.5 gives 3 and -2.5 gives -3.
long long roundHalfAway(double v) {
    return static_cast<long long>(std::llround(v)); // llround rounds halves away from zero
}

// The sign flips because screen units grow downward: value -100 at 500 mV/div is 100 × 500 / 50 =
// 1000 mV.
int screenToMillivolts(int value, int mvPerDiv) {
    if (mvPerDiv <= 0)
        return 0;
    return static_cast<int>(roundHalfAway(-static_cast<double>(value) * mvPerDiv / 50.0));
}

int millivoltsToScreen(long long mv, int mvPerDiv) {
    if (mvPerDiv <= 0)
        return 0;
    // The inverse: 1000 mV at 500 mV/div gives 1000 × -50 / 500 = -100.
    return static_cast<int>(roundHalfAway(static_cast<double>(mv) * -50.0 / mvPerDiv));
}

ChannelModel::ChannelModel(const ChannelFrame& frame)
    : name(frame.name), recordLength(frame.recordLength), rangeIndex(frame.rangeIndex),
      sampleIntervalUs(frame.sampleIntervalUs), millivoltsPerDiv(frame.millivoltsPerDiv),
      samples(frame.samples), sampleScale(frame.sampleScale), zeroCode(frame.zeroCode) {}

std::vector<ChannelModel> toChannelModels(const std::vector<ChannelFrame>& frames) {
    return {frames.begin(), frames.end()};
}

void assignChannelModels(std::vector<ChannelModel>& models, const std::vector<ChannelFrame>& frames) {
    // Resizing drops extra models or default-constructs new ones; every field is then reset to
    // what the converting constructor would give.
    models.resize(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const ChannelFrame& frame = frames[i];
        ChannelModel& m = models[i];
        // Every field as the converting constructor leaves it; the vectors and the name keep
        // their capacity.
        m.name.assign(frame.name);
        m.color = 0xFFFFFFFFu;
        m.visible = true;
        m.recordLength = frame.recordLength;
        m.zeroPosition = 200;
        m.rangeIndex = frame.rangeIndex;
        m.sampleIntervalUs = frame.sampleIntervalUs;
        m.millivoltsPerDiv = frame.millivoltsPerDiv;
        m.samples.assign(frame.samples.begin(), frame.samples.end());
        m.ySamples.clear();
        m.yMillivoltsPerDiv = 0;
        m.xyOffsetX = -1;
        m.xyOffsetY = -1;
        m.sampleScale = frame.sampleScale;
        m.zeroCode = frame.zeroCode;
    }
}

} // namespace scope
