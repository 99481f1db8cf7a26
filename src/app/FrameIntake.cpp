/*
 * Moves waveform frames from the shared inbox into the tabs and keeps the waveform view's trace
 * list in step with them. takeFrames drains the inbox and hands each frame to onFrame. onFrame
 * loads a device's stored zero lines the first time it sees it and rebuilds the traces when a
 * tab's shown channel count no longer matches its trace entries. It then runs the tab's
 * measurement, the analysis pane and the composite. rebuildTraces records the source id of every
 * trace, which zeroPosition, limitEnv and clampTriggerLevel look up; zero lines are kept in the
 * profile section ZeroPos and clamped to 14..386.
 */
#include "app/FrameIntake.h"

#include "app/AnalysisPane.h"
#include "app/Profile.h"
#include "model/ChannelModel.h"
#include "protocol/MessageCodec.h"

#include <algorithm>
#include <charconv>

namespace scope {

namespace {

// Profile key of one channel's zero line is the session's unique id, a dot and the channel index,
// so id 42 channel 1 gives "42.1".
std::string zeroKey(const DeviceSession& session, int channel) {
    return std::to_string(session.uniqueId()) + "." + std::to_string(channel);
}

} // namespace

void FrameIntake::takeFrames() {
    // During shutdown nothing is taken, so the frames stay in the inbox.
    if (f_.shuttingDown && f_.shuttingDown())
        return;
    auto frames = f_.inbox->drain();
    if (frames.empty())
        return;
    bool limitsChanged = false;
    // onFrame is called before the ||, so every frame is processed even after an earlier one
    // already changed the limit flags.
    for (const InboxFrame& frame : frames)
        limitsChanged = onFrame(frame.source, frame.channels, frame.sequence) || limitsChanged;
    // The panel shows the exceeded flags as the last frame left them: once per wake-up.
    if (limitsChanged)
        f_.syncPanels();
    // The drained vector goes back to the inbox so its storage can be reused by later frames.
    f_.inbox->recycle(std::move(frames));
    // The inbox stays claimed after a drain that found frames: the next tick must come to take
    // what arrives meanwhile, even when these frames belonged to a tab that is gone.
    f_.view.markDirty();
}

bool FrameIntake::onFrame(int id, const std::vector<ChannelFrame>& channels, long long sequence) {
    DeviceTab* tab = f_.tabs.find(id);
    if (!tab)
        return false;
    bool limitsChanged = false;
    ++tab->frameCounter;
    const int activeId = f_.tabs.activeId();
    if (tab->session) {
        const int shown = tab->session->shownChannelCount();
        // These are the trace entries now listed for this tab; a mismatch with the shown channel
        // count means channels were shown or hidden since the last rebuild.
        const auto entries = std::count(traceSourceIds_.begin(), traceSourceIds_.end(), tab->id);
        if (loadZeroPositions(*tab) || entries != shown) {
            rebuildTraces();
            f_.syncPanels();
        }
        // The models of the previous frame lend their storage (taken out of the member while in
        // use, so a nested frame cannot overwrite them).
        std::vector<ChannelModel> snapshot = std::move(snapshotStore_);
        assignChannelModels(snapshot, channels);
        if (f_.onFrame)
            f_.onFrame(tab->id, snapshot);
        const double dt = tab->session->sampleIntervalUs();
        const FrameOutcome outcome =
            measureTabFrame(tab->state, tab->id, tab->id == activeId, snapshot, dt, caches_, sequence);
        limitsChanged = outcome.limitsChanged;
        if (!outcome.notice.empty()) {
            f_.notice(outcome.notice);
            f_.syncPanels();
        }
        // The ranges and channel names only for a tab whose frames are analysed.
        bool analysed = false;
        if (f_.analysis.analyses(tab->id)) {
            std::vector<int> ranges;
            // One range index per shown channel, in channel order, matching the order of
            // channelNamesOf.
            for (int i = 0; i < tab->session->shownChannelCount(); ++i)
                ranges.push_back(tab->session->rangeIndexOf(i));
            analysed = f_.analysis.onFrame(tab->id, snapshot, ranges, dt, channelNamesOf(*tab));
        }
        // Put back after measurement and analysis, so the next frame reuses this storage.
        snapshotStore_ = std::move(snapshot);
        // A running recording shows its row count in the measurement bar.
        if (outcome.rebuildCards || analysed || (tab->id == f_.tabs.activeId() && tab->state.recorder))
            f_.buildMeasureCards();
    }
    // Runs for every frame of a known tab, including a tab without a session.
    f_.composite.appendXy(tab->id);
    const bool compositeAnalysed = f_.analysis.onComposite();
    if (measureCompositeFrame(f_.composite, f_.tabs.activeId(), caches_) || compositeAnalysed)
        f_.buildMeasureCards();
    f_.view.markDirty();
    return limitsChanged;
}

void FrameIntake::rebuildTraces() {
    std::vector<ViewSource> sources;
    std::vector<std::vector<int>> stored;
    std::vector<int> sourceIds;
    // Tab order fixes the source indices: sources[k] and sourceIds[k] describe the same tab, and
    // buildTraceEntries' e.source indexes into them.
    for (const auto& t : f_.tabs.tabs()) {
        ViewSource v;
        v.id = t->id;
        v.session = t->session;
        sources.push_back(v);
        sourceIds.push_back(t->id);
        std::vector<int> zeros;
        const int n = t->session ? t->session->shownChannelCount() : 0;
        for (int i = 0; i < n; ++i) {
            auto it = t->state.zeroPositions.find(i);
            // -1 marks a channel with no zero line of its own.
            zeros.push_back(it == t->state.zeroPositions.end() ? -1 : it->second);
        }
        stored.push_back(std::move(zeros));
    }
    CompositeDevice& composite = f_.composite;
    if (composite.holdsSomething()) {
        ViewSource v;
        // Id 0 stands for the composite here as in onZeroDragged, onXyOffsetDragged and
        // traceSourceIds.
        v.id = 0;
        v.composite = &composite;
        sources.push_back(v);
        sourceIds.push_back(0);
        std::vector<int> zeros;
        for (int i = 0; i < composite.channelCount(); ++i)
            zeros.push_back(composite.isXyIndex(i) ? -1 : composite.zeroPositionOf(i));
        stored.push_back(std::move(zeros));
    }
    traces_ = buildTraceEntries(stored);
    traceSourceIds_.clear();
    for (const auto& e : traces_)
        traceSourceIds_.push_back(sourceIds[static_cast<std::size_t>(e.source)]);
    f_.view.setSources(std::move(sources), traces_);
    // The active tab if there is one, else the composite when it holds something, else -1 for
    // none.
    f_.view.setActiveSource(f_.tabs.active() ? f_.tabs.activeId() : composite.holdsSomething() ? 0 : -1);
}

bool FrameIntake::loadZeroPositions(DeviceTab& tab) {
    // Read once per tab, and only for a device with a nonzero unique id, because the key is built
    // from that id.
    if (tab.state.zeroPositionsLoaded || !tab.session || tab.session->uniqueId() == 0)
        return false;
    const int n = tab.session->shownChannelCount();
    if (n <= 0)
        return false;
    // With no profile the loop reads nothing, yet the tab still counts as loaded below and true is
    // returned.
    for (int d = 0; d < n && profile_; ++d) {
        const std::string text = profile_->value("ZeroPos", zeroKey(*tab.session, d));
        if (text.empty())
            continue;
        // Leading digits, as the profile was always read.
        int value = 0;
        // from_chars stops at the first non-digit and leaves value at 0 when there is none. So
        // "120px" gives 120, "-5" gives 14 after the clamp, and "abc" also gives 14.
        const char* begin = text.data();
        const char* end = begin + text.size();
        const bool negative = begin != end && *begin == '-';
        std::from_chars(begin + (negative || (begin != end && *begin == '+') ? 1 : 0), end, value);
        tab.state.zeroPositions[d] = std::clamp(negative ? -value : value, 14, 386);
    }
    tab.state.zeroPositionsLoaded = true;
    return true;
}

int FrameIntake::zeroPosition(const DeviceTab& tab, int channel) const {
    // The channel's entry in the view's trace list.
    for (std::size_t i = 0; i < traces_.size() && i < traceSourceIds_.size(); ++i)
        if (traceSourceIds_[i] == tab.id && traces_[i].channel == channel)
            return traces_[i].zeroPosition;
    return 200;
}

LimitEnv FrameIntake::limitEnv(const DeviceTab& tab) const {
    LimitEnv env;
    env.hasSession = tab.session != nullptr;
    if (!tab.session)
        return env;
    const int n = tab.session->shownChannelCount();
    for (int i = 0; i < n; ++i) {
        env.millivoltsPerDiv.push_back(millivoltsForRange(tab.session->rangeIndexOf(i)));
        env.zeroPositions.push_back(zeroPosition(tab, i));
    }
    // The session pointer is copied into the lambda, so the send does not go through the tab.
    env.send = [session = tab.session](std::string text) { return session->send(std::move(text)); };
    return env;
}

int FrameIntake::clampTriggerLevel(const DeviceTab& tab, int channel, int level) const {
    // Without a session the scale is taken as 1000 mV.
    const int mv = tab.session ? millivoltsForRange(tab.session->rangeIndexOf(channel)) : 1000;
    const int z = zeroPosition(tab, channel);
    // The screen around the channel's zero line; the upper bound first, as integer arithmetic.
    level = std::min(level, mv * z / 50);
    level = std::max(level, (400 - z) * mv / -50);
    return level;
}

void FrameIntake::onZeroDragged(int deviceId, int channel, int position) {
    // These are the same 14..386 bounds as loading, so a stored value reads back unchanged.
    position = std::clamp(position, 14, 386);
    // A negative id changes nothing, but the traces are still rebuilt.
    if (deviceId > 0) {
        DeviceTab* tab = f_.tabs.find(deviceId);
        if (!tab)
            return;
        tab->state.zeroPositions[channel] = position;
        // Stored only for a device with a unique id, under the same key that loadZeroPositions
        // reads.
        if (profile_ && tab->session && tab->session->uniqueId() != 0)
            profile_->setValue("ZeroPos", zeroKey(*tab->session, channel), std::to_string(position));
    } else if (deviceId == 0) {
        f_.composite.setZeroPosition(channel, position);
    }
    rebuildTraces();
    f_.view.markDirty();
}

void FrameIntake::onXyOffsetDragged(int deviceId, int channel, int column, int row) {
    const int m = f_.composite.measurableCount();
    // Composite channels from measurableCount up are the X-Y traces; with 4 measurable channels,
    // channel 5 moves X-Y offset 1.
    if (deviceId != 0 || channel < m)
        return;
    f_.composite.setXyOffset(channel - m, column, row);
    f_.view.markDirty();
}

std::vector<std::string> FrameIntake::channelNamesOf(const DeviceTab& tab) {
    std::vector<std::string> names;
    if (tab.session)
        for (int i = 0; i < tab.session->shownChannelCount(); ++i)
            names.push_back(tab.session->channelName(i));
    return names;
}

} // namespace scope
