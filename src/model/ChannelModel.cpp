#include "model/ChannelModel.h"

#include <cmath>

namespace scope {

long long roundHalfAway(double v) {
    return static_cast<long long>(std::llround(v)); // llround rounds halves away from zero
}

int screenToMillivolts(int value, int mvPerDiv) {
    if (mvPerDiv <= 0)
        return 0;
    return static_cast<int>(roundHalfAway(-static_cast<double>(value) * mvPerDiv / 50.0));
}

int millivoltsToScreen(long long mv, int mvPerDiv) {
    if (mvPerDiv <= 0)
        return 0;
    return static_cast<int>(roundHalfAway(static_cast<double>(mv) * -50.0 / mvPerDiv));
}

ChannelModel::ChannelModel(const ChannelFrame& frame)
    : name(frame.name), recordLength(frame.recordLength), rangeIndex(frame.rangeIndex),
      sampleIntervalUs(frame.sampleIntervalUs), millivoltsPerDiv(frame.millivoltsPerDiv),
      samples(frame.samples), sampleScale(frame.sampleScale), zeroCode(frame.zeroCode) {}

std::vector<ChannelModel> toChannelModels(const std::vector<ChannelFrame>& frames) {
    return {frames.begin(), frames.end()};
}

} // namespace scope
