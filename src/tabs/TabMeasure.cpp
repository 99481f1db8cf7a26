/*
 * Turns each new frame of a device tab, and of the composite, into measurement state and decides
 * when the measurement bar must be rebuilt. measureTabFrame updates meters, level statistics and
 * limit flags for one tab, and measureCompositeFrame checks the composite's values. Both compare
 * rounded LevelKey and MeterKey values with the copies in one shared MeasureCaches; a difference
 * sets rebuildCards or returns true. buildMeasureCards then assembles the bar: the cursor cards
 * stored last, followed by the cards of the source the shown view measures (a composite channel, a
 * device channel or a reference).
 */
#include "tabs/TabMeasure.h"

#include "model/Format.h"
#include "record/LongPlayback.h"
#include "support/Tr.h"
#include "tabs/Recording.h"

#include <algorithm>

namespace scope {

void upkeepMeters(DeviceTabState& tab, const std::vector<int>& scales, bool settingsChanged) {
    const std::size_t count = scales.size();
    tab.meters.resize(count);
    // New entries start at scale 0, so a later settings change resets their meters unless their
    // scale really is 0.
    tab.meterScales.resize(count, 0);
    // With no channels the range collapses to 0.
    tab.measureChannel = std::clamp(tab.measureChannel, 0, std::max(static_cast<int>(count) - 1, 0));
    // Without a settings change only the sizes are kept, and the meters go on accumulating.
    if (!settingsChanged)
        return;
    for (std::size_t i = 0; i < count; ++i)
        if (scales[i] != tab.meterScales[i]) {
            tab.meters[i] = PulseMeter{};
            tab.meterScales[i] = scales[i];
        }
}

LevelKey levelKeyOf(int owner, const LevelStats& s) {
    if (!s.valid)
        return {owner, false, -1, -1};
    // Tenths, rounded half away from zero: 12.34 and 12.36 give 123 and 124, so the bar is rebuilt
    // only when a value moves by about a tenth. Every invalid result keys as -1 with valid false.
    return {owner, true, roundHalfAway(s.peakToPeak * 10), roundHalfAway(s.average * 10)};
}

MeterKey meterKeyOf(int owner, const PulseMeter& m) {
    if (!m.valid)
        return {owner, false, -1, -1};
    // Duty in hundredths of its unit and frequency to a whole unit. The owner stops a key of one
    // tab or channel from matching another's equal values.
    return {owner, true, roundHalfAway(m.duty * 100), roundHalfAway(m.frequency)};
}

FrameOutcome measureTabFrame(DeviceTabState& tab, int tabId, bool isActive,
                             const std::vector<ChannelModel>& snapshot, double dt, MeasureCaches& caches,
                             long long sequence) {
    FrameOutcome out;
    // A number below the last one counts as out of order, except 1, where the numbering starts
    // again. Unnumbered frames (0) are not tracked.
    if (sequence > 0) {
        if (sequence < tab.tally.lastSequence && sequence != 1)
            ++tab.tally.outOfOrder;
        tab.tally.lastSequence = sequence;
    }
    ++tab.tally.measured;
    std::vector<int> scales;
    scales.reserve(snapshot.size());
    for (const auto& c : snapshot)
        scales.push_back(c.millivoltsPerDiv);
    // With settingsChanged false this only sizes the meters to the snapshot and clamps
    // measureChannel, so the loops below stay in range.
    upkeepMeters(tab, scales, false);

    out.notice = recordFrame(tab, snapshot);

    // Every meter is fed every frame, whether its channel is measured or not, so a meter already
    // has history when it becomes the measured one.
    for (std::size_t j = 0; j < tab.meters.size() && j < snapshot.size(); ++j)
        tab.meters[j].update(snapshot[j].samples, dt);

    const bool levelsOn = tab.measureVpp || tab.measureAverage;
    const bool channelValid =
        tab.measureChannel >= 0 && tab.measureChannel < static_cast<int>(snapshot.size());
    if (levelsOn && channelValid) {
        const auto& ch = snapshot[static_cast<std::size_t>(tab.measureChannel)];
        tab.lastStats = levelStats(ch.samples, ch.millivoltsPerDiv);
    } else {
        // Levels off or channel out of range: the stats are marked invalid, which addLevelCards
        // shows as "--".
        tab.lastStats.valid = false;
    }
    // The exceeded state follows the data frame by frame while the tab is shown; the view
    // evaluates the lines it draws again at paint time for their colour and blinking.
    if (isActive && tab.limitChannel >= 0 && tab.limitChannel < static_cast<int>(snapshot.size())) {
        LimitFlags flags; // nothing is exceeded while both limits are off
        if (tab.limit.upperOn || tab.limit.lowerOn) {
            ++tab.tally.limitChecked;
            flags = evaluateLimits(snapshot[static_cast<std::size_t>(tab.limitChannel)], tab.limit);
        }
        // Turning both limits off leaves flags at none, so raised flags clear here and
        // limitsChanged reports it. An inactive tab's flags keep their last value.
        if (flags.upperExceeded != tab.limit.upperExceeded ||
            flags.lowerExceeded != tab.limit.lowerExceeded) {
            tab.limit.upperExceeded = flags.upperExceeded;
            tab.limit.lowerExceeded = flags.lowerExceeded;
            out.limitsChanged = true;
        }
    }
    // Only the active tab feeds the tab caches. With the tab id as owner, a switch to another tab
    // with equal values still rebuilds the bar.
    if (isActive && levelsOn && updateCache(caches.tabLevels, levelKeyOf(tabId, tab.lastStats)))
        out.rebuildCards = true;
    if (isActive && tab.measureFrequency && tab.measureChannel >= 0 &&
        tab.measureChannel < static_cast<int>(tab.meters.size()) &&
        updateCache(caches.tabMeter,
                    meterKeyOf(tabId, tab.meters[static_cast<std::size_t>(tab.measureChannel)])))
        out.rebuildCards = true;
    return out;
}

bool measureCompositeFrame(const CompositeDevice& composite, int activeId, MeasureCaches& caches) {
    const bool anyOn = composite.measureFrequency || composite.measureVpp || composite.measureAverage;
    const int count = composite.measurableCount();
    // Nothing is done unless the composite view is shown (activeId 0 or -1), holds something, has
    // a measurement on and has a channel to measure.
    if (!composite.holdsSomething() || activeId > 0 || !anyOn || count <= 0)
        return false;
    const int c = std::clamp(composite.measureChannel, 0, count - 1);
    bool changed = false;
    // The two caches are checked in separate steps, so each is kept current even when the other
    // has already reported a change. The owner here is the channel index c.
    if (composite.measureFrequency &&
        updateCache(caches.compositeMeter, meterKeyOf(c, composite.frequencyOf(c))))
        changed = true;
    if ((composite.measureVpp || composite.measureAverage) &&
        updateCache(caches.compositeLevels, levelKeyOf(c, composite.levelsOf(c))))
        changed = true;
    return changed;
}

namespace {

void addFrequencyCards(std::vector<MeasureCard>& cards, const std::string& name, const PulseMeter& m) {
    cards.push_back({formatText(SCOPE_TR("TabMeasure", "%1 占空比"), {name}),
                     {m.valid ? formatDuty(m.duty) : "--"},
                     MeasureCardColor,
                     true});
    cards.push_back({formatText(SCOPE_TR("TabMeasure", "%1 频率"), {name}),
                     {m.valid ? formatFrequency(m.frequency) : "--"},
                     MeasureCardColor,
                     true});
}

void addLevelCards(std::vector<MeasureCard>& cards, const std::string& name, bool vpp, bool average,
                   const LevelStats& s) {
    // An empty name means the tab's measure channel is out of range, so no level cards are added
    // at all.
    if (name.empty())
        return;
    if (vpp)
        cards.push_back({formatText(SCOPE_TR("TabMeasure", "%1 峰峰值"), {name}),
                         {s.valid ? formatVoltage(s.peakToPeak) : "--"},
                         MeasureCardColor,
                         true});
    if (average)
        cards.push_back({formatText(SCOPE_TR("TabMeasure", "%1 平均值"), {name}),
                         {s.valid ? formatVoltage(s.average) : "--"},
                         MeasureCardColor,
                         true});
}

// The cards of a reference chosen as the measurement source, measured on the trace as it was
// kept (the scale it is shown at changes nothing).
void addReferenceCards(std::vector<MeasureCard>& cards, const ReferenceSet& references, int slot,
                       bool frequency, bool vpp, bool average) {
    // Callers come here only after at(slot) has returned a reference.
    const ChannelModel& m = references.at(slot)->trace;
    const std::string name = ReferenceSet::nameOf(slot);
    if (frequency)
        addFrequencyCards(cards, name, compositeFrequency(m));
    if (vpp || average)
        addLevelCards(cards, name, vpp, average, levelStats(m.samples, m.millivoltsPerDiv));
}

} // namespace

MeasureBarContent buildMeasureCards(CursorCardStore& cursor, const CompositeDevice& composite, int activeId,
                                    const ActiveTabView& active, bool fullPagePanelOpen,
                                    const std::string& notice) {
    MeasureBarContent out;
    // activeId 0 is the composite tab and -1 is no tab; a composite with content is shown in both
    // cases.
    const bool compositeView = composite.holdsSomething() && activeId <= 0;
    // Cursor cards stored for another tab are dropped from the store. In the composite view they
    // are kept, whoever their owner.
    if (!compositeView && cursor.owner != activeId)
        cursor.cards.clear();
    // Cursor cards come first, and the measurement cards are appended after them.
    out.cards = cursor.cards;

    // A chosen reference wins over the channel choice whenever its slot holds a trace.
    if (compositeView && composite.references.at(composite.measureReference)) {
        addReferenceCards(out.cards, composite.references, composite.measureReference,
                          composite.measureFrequency, composite.measureVpp, composite.measureAverage);
    } else if (compositeView) {
        const int count = composite.measurableCount();
        if (count > 0) {
            const int c = std::clamp(composite.measureChannel, 0, count - 1);
            const std::string name = composite.channelName(c);
            if (composite.measureFrequency)
                addFrequencyCards(out.cards, name, composite.frequencyOf(c));
            if (composite.measureVpp || composite.measureAverage)
                addLevelCards(out.cards, name, composite.measureVpp, composite.measureAverage,
                              composite.levelsOf(c));
        }
    } else if (const DeviceTabState* tab = active.tab;
               tab && composite.references.at(tab->measureReference)) {
        addReferenceCards(out.cards, composite.references, tab->measureReference, tab->measureFrequency,
                          tab->measureVpp, tab->measureAverage);
    } else if (const DeviceTabState* tab = active.tab) {
        const int mc = tab->measureChannel;
        const bool valid = mc >= 0 && mc < static_cast<int>(active.channelNames.size());
        const std::string name = valid ? active.channelNames[static_cast<std::size_t>(mc)] : std::string();
        // Frequency cards also need a meter for the channel. Level cards are still tried and skip
        // themselves when the name is empty.
        if (valid && tab->measureFrequency && mc < static_cast<int>(tab->meters.size()))
            addFrequencyCards(out.cards, name, tab->meters[static_cast<std::size_t>(mc)]);
        addLevelCards(out.cards, name, tab->measureVpp, tab->measureAverage, tab->lastStats);
    }

    // With a full-page panel open, or nothing to show, the bar is inactive and its cards are
    // cleared; the recording and playback fields below are still filled.
    out.active = !fullPagePanelOpen && (compositeView || active.tab != nullptr);
    if (!out.active)
        out.cards.clear();
    if (active.tab && active.tab->recorder && active.tab->recorder->isOpen()) {
        out.recording = true;
        out.rows = active.tab->recorder->rows();
    }
    out.notice = notice;
    if (composite.playback)
        out.playbackPosition = playbackPositionText(*composite.playback);
    return out;
}

} // namespace scope
