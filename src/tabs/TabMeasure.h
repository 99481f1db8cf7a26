#pragma once

#include "tabs/CompositeDevice.h"
#include "tabs/DeviceTabState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scope {

// Meter upkeep: one meter and one scale entry per shown channel, measureChannel kept in range.
// On a settings change (scalesChanged) a channel whose mV/div moved gets a fresh meter.
// channelScales holds the RangeTable value of each shown channel.
void upkeepMeters(DeviceTabState& tab, const std::vector<int>& channelScales, bool settingsChanged);

// Rounded values of what the measurement bar shows, so it is rebuilt only when one changes.
struct LevelKey {
    int owner = 0;
    bool valid = false;
    long long peakToPeak10 = 0;
    long long average10 = 0;
    bool operator==(const LevelKey&) const = default;
};
struct MeterKey {
    int owner = 0;
    bool valid = false;
    long long duty100 = 0;
    long long frequency = 0;
    bool operator==(const MeterKey&) const = default;
};
LevelKey levelKeyOf(int owner, const LevelStats& s);
MeterKey meterKeyOf(int owner, const PulseMeter& m);

struct MeasureCaches {
    LevelKey tabLevels;
    MeterKey tabMeter;
    LevelKey compositeLevels;
    MeterKey compositeMeter;
};

// Stores key in cache; true when it differed.
template <class Key> bool updateCache(Key& cache, const Key& key) {
    if (cache == key)
        return false;
    cache = key;
    return true;
}

struct FrameOutcome {
    bool rebuildCards = false;  // the measurement bar needs buildMeasureCards
    bool limitsChanged = false; // the tab's exceeded flags changed: the panel shows them
    std::string notice;         // a status notice to show (a recording that had to stop)
};

// The measurement part of a tab's new frame: meter upkeep, recording, meters, level statistics,
// the level-limit check of the active tab's limit channel (its exceeded flags follow every
// frame) and the caches of the active tab. snapshot is the session's channelsSnapshot, dt its
// sample interval in us, sequence the frame's number in its session (0: not numbered).
FrameOutcome measureTabFrame(DeviceTabState& tab, int tabId, bool isActive,
                             const std::vector<ChannelModel>& snapshot, double dt, MeasureCaches& caches,
                             long long sequence = 0);

// The composite's part of a frame: true when its shown measurement values changed.
bool measureCompositeFrame(const CompositeDevice& composite, int activeId, MeasureCaches& caches);

// The cursor cards the view delivered last, with the active id they belong to.
struct CursorCardStore {
    std::vector<MeasureCard> cards;
    int owner = -1;
    void store(std::vector<MeasureCard> c, int activeId) {
        cards = std::move(c);
        owner = activeId;
    }
};

// What the measurement bar shows.
struct MeasureBarContent {
    std::vector<MeasureCard> cards;
    bool active = false;
    bool recording = false;
    std::int64_t rows = 0;
    std::string notice;
    std::string playbackPosition;
    bool operator==(const MeasureBarContent&) const = default;
};

// The active tab as buildMeasureCards needs it (tab null when the active id is not a tab).
struct ActiveTabView {
    const DeviceTabState* tab = nullptr;
    std::vector<std::string> channelNames;
};

MeasureBarContent buildMeasureCards(CursorCardStore& cursor, const CompositeDevice& composite, int activeId,
                                    const ActiveTabView& active, bool fullPagePanelOpen,
                                    const std::string& notice);

} // namespace scope
