#pragma once

#include "model/Measure.h"
#include "model/Synth.h"
#include "record/PlaybackChannel.h"
#include "tabs/References.h"

#include <memory>
#include <string>
#include <vector>

namespace scope {

class DeviceSession;

// The device number of the references in a SynthSource (channel: the slot). Tabs count from 1,
// the composite's recording is 0.
inline constexpr int ReferenceDevice = -1;

// The synthesized channels of the main window, shown as one more device (the composite tab):
// index 0 is the loaded recording when there is one, then the math channels, then the XY
// channels. Math channels are recomputed from their sources on every call; XY channels keep a
// ring of pairs. UI thread only.
class CompositeDevice : public ViewChoices {
public:
    std::unique_ptr<PlaybackChannel> playback;
    std::vector<MathChannel> maths;
    std::vector<int> mathZero;
    int playbackZero = -1;
    std::vector<SynthSource> xSources;
    std::vector<SynthSource> ySources;
    std::vector<XyTrace> xyTraces;
    SourceResolver resolver;
    // R1 … R4: not channels of the composite tab, but sources for its math and XY channels.
    ReferenceSet references;

    bool holdsSomething() const { return playback || !maths.empty() || !xyTraces.empty(); }
    int channelCount() const;
    int measurableCount() const;
    bool isXyIndex(int i) const;

    std::string channelName(int i) const;
    ChannelModel channelModel(int i) const;
    std::vector<ChannelModel> allChannels() const;
    double divisionTimeUs(int i) const;
    double sampleIntervalOf(int i) const;
    int rangeIndexOf(int i) const;
    int zeroPositionOf(int i) const;
    void setZeroPosition(int i, int z);
    void setXyOffset(int k, int x, int y);

    void addMath(const MathChannel& definition);
    void removeMath(int k);
    void addXy(const SynthSource& x, const SynthSource& y);
    void removeXy(int k);
    void dropDevice(int id);
    // Removes the math and XY channels built on a reference (it is being removed), and the
    // composite's cursor or measurement choice of it.
    void dropReference(int slot);
    void appendXy(int id);
    void reloadXyFromPlayback();

    bool loadPlayback(const std::string& path, std::string* error);
    // Takes a recording read elsewhere (another format's reader, a background load) as the playback.
    void adoptPlayback(std::unique_ptr<PlaybackChannel> next);
    void unloadPlayback();
    std::string playbackLabel() const;

    // Measurements of composite channel i (a fresh meter fed once; the levels of its samples).
    PulseMeter frequencyOf(int i) const;
    LevelStats levelsOf(int i) const;

    // The source as the resolver sees it; a default model when it cannot be resolved.
    ChannelModel resolve(const SynthSource& s) const;

private:
    int playbackCount() const { return playback ? 1 : 0; }
};

// The main window's resolver: a tab's channel through that tab's session (sessionOf returns null
// for an unknown tab or one without a session), device 0 through the composite's recording.
bool resolveSource(const SynthSource& source, ChannelModel* out,
                   const std::function<std::shared_ptr<DeviceSession>(int tabId)>& sessionOf,
                   const CompositeDevice& composite);
SourceResolver makeSourceResolver(std::function<std::shared_ptr<DeviceSession>(int tabId)> sessionOf,
                                  const CompositeDevice& composite);

// The main window's selections for new synthesized channels, kept for the whole run and only
// clamped when the source list changes.
struct SynthSelectors {
    int mathA = 0;
    int mathB = 0;
    MathOp mathOp = MathOp::Subtract;
    int xyX = 0;
    int xyY = 0;

    void clampTo(int choiceCount);
    // The operation at a control panel option index (clamped into the list).
    void setOp(int index);
    // Add a channel from the current selections; false when fewer than two choices exist.
    bool addMath(CompositeDevice& composite, const std::vector<SourceChoice>& choices);
    bool addXy(CompositeDevice& composite, const std::vector<SourceChoice>& choices);
};

// Removes the synthesized channel at a composite index (math or XY); false when the index is
// neither (the recording, or out of range).
bool removeSynthChannel(CompositeDevice& composite, int index);

} // namespace scope
