/*
 * Turns the control panel's (action, value) pairs into changes on the active device tab or, while
 * the composite view is active, on the composite device. handle() looks the action up in a static
 * table of member-function pointers and calls the matching command, passing the value as a channel
 * or option index. A typical command asks target() what is active and returns early when the
 * session or channels it needs are missing. It then writes the setting into the tab or composite
 * state, sends the set message to the session, mirrors the setting in the waveform view when there
 * is one, and ends with sync() so the panel redraws from the model. Settings dragged in the view
 * take the same path. Work the window does itself goes through the Frame's handlers.
 */
#include "app/PanelController.h"

#include "protocol/MessageCodec.h"
#include "views/WaveformView.h"

#include <algorithm>

namespace scope {

namespace {

// x limited to 0 ... n - 1; unchanged when there is nothing to limit to.
int clampIndex(int x, int n) {
    // With n zero or less nothing is clamped, so callers that need a valid index check the count
    // first.
    return n > 0 ? std::clamp(x, 0, n - 1) : x;
}

// The source a list option names, for measurements and cursors alike: one of the references
// listed after the `count` channels, or else a channel (limited to them).
void chooseSource(const ReferenceSet& references, int option, int count, int& reference, int& channel) {
    // The reference is overwritten either way: when the option names no reference it stays
    // negative and the channel comes from the clamped option. For example, with 4 channels an
    // option of 9 that names no reference gives channel 3.
    reference = referenceAtOption(references, option, count);
    if (reference < 0)
        channel = clampIndex(option, count);
}

// Empty handlers are skipped, so any Frame handler may be left unset.
void call(const std::function<void()>& f) {
    if (f)
        f();
}

} // namespace

const std::vector<PanelController::Entry>& PanelController::commands() {
    using P = PanelController;
    // The table is built once, on first use. Several actions share one command, and the command
    // tells them apart by the action it receives.
    static const std::vector<Entry> table = {
        {Action::RefreshDevices, &P::refreshDevices},
        {Action::ToggleConnection, &P::toggleConnection},
        {Action::CouplingDc, &P::coupling},
        {Action::CouplingAc, &P::coupling},
        {Action::RangeUp, &P::range},
        {Action::RangeDown, &P::range},
        {Action::TriggerLevelUp, &P::triggerLevelStep},
        {Action::TriggerLevelDown, &P::triggerLevelStep},
        {Action::TriggerSourceSelect, &P::triggerSource},
        {Action::TriggerAuto, &P::triggerMode},
        {Action::TriggerNormal, &P::triggerMode},
        {Action::TriggerSingle, &P::triggerMode},
        {Action::EdgeRising, &P::triggerEdge},
        {Action::EdgeFalling, &P::triggerEdge},
        {Action::EdgeBoth, &P::triggerEdge},
        {Action::TimebaseUp, &P::timebase},
        {Action::TimebaseDown, &P::timebase},
        {Action::LimitChannelSelect, &P::limit},
        {Action::UpperLimitToggle, &P::limit},
        {Action::LowerLimitToggle, &P::limit},
        {Action::UpperLimitUp, &P::limit},
        {Action::UpperLimitDown, &P::limit},
        {Action::LowerLimitUp, &P::limit},
        {Action::LowerLimitDown, &P::limit},
        {Action::MeasureChannelSelect, &P::measureChannel},
        {Action::MeasureFrequencyToggle, &P::measureToggle},
        {Action::MeasureVppToggle, &P::measureToggle},
        {Action::MeasureAverageToggle, &P::measureToggle},
        {Action::CursorChannelSelect, &P::cursorChannel},
        {Action::CursorOff, &P::cursorMode},
        {Action::CursorTime, &P::cursorMode},
        {Action::CursorVoltage, &P::cursorMode},
        {Action::RecordChannelSelect, &P::recordChannel},
        {Action::ChooseRecordDir, &P::chooseRecordDir},
        {Action::ToggleRecording, &P::toggleRecording},
        {Action::LoadPlayback, &P::loadPlayback},
        {Action::Export, &P::exportFile},
        {Action::ExportWindow, &P::exportWindow},
        {Action::ClosePlayback, &P::closePlayback},
        {Action::MathSourceASelect, &P::mathSource},
        {Action::MathSourceBSelect, &P::mathSource},
        {Action::MathOpSelect, &P::mathOp},
        {Action::AddMath, &P::addMath},
        {Action::RemoveMath, &P::removeMath},
        {Action::XySourceXSelect, &P::xySource},
        {Action::XySourceYSelect, &P::xySource},
        {Action::AddXy, &P::addXy},
        {Action::RemoveXy, &P::removeXy},
    };
    return table;
}

bool PanelController::handle(Action action, int value) {
    // A linear scan; the first entry whose action matches runs.
    for (const Entry& e : commands()) {
        if (e.action == action) {
            (this->*e.command)(action, value);
            return true;
        }
    }
    return false;
}

void PanelController::triggerPositionDragged(int points) {
    DeviceTab* tab = f_.tabs.active();
    if (!tab || !tab->session)
        return;
    // The position is limited to 0 … 600 before it is stored, sent and shown, so a drag past
    // either edge stops at that edge.
    tab->triggerPosition = std::clamp(points, 0, 600);
    tab->session->send(makeSet(ParamCode::TriggerPosition, tab->triggerPosition));
    if (f_.view)
        f_.view->setTriggerPosition(tab->triggerPosition);
    sync();
}

void PanelController::triggerLevelDragged(int millivolts) {
    DeviceTab* tab = f_.tabs.active();
    if (!tab || !tab->session)
        return;
    // The level is clamped against the current trigger source, and the level message carries that
    // source as its channel.
    tab->triggerLevel = f_.clampTriggerLevel(*tab, tab->triggerSource, millivolts);
    tab->session->send(makeSet(ParamCode::TriggerLevel, tab->triggerLevel, tab->triggerSource));
    if (f_.view)
        f_.view->setTriggerLevel(tab->triggerLevel);
    sync();
}

void PanelController::limitStates(const std::vector<LevelLimitChannel>& states) {
    DeviceTab* tab = f_.tabs.active();
    // The panel is synced only when onLimitStates reports a change; no session is needed here.
    if (tab && scope::onLimitStates(tab->state, states))
        sync();
}

void PanelController::limitDragged(int channel, bool upper, int millivolts) {
    DeviceTab* tab = f_.tabs.active();
    if (!tab || !tab->session)
        return;
    const LimitEnv env = f_.limitEnv(*tab);
    // A rejected drag skips both the view update and the sync.
    if (!scope::onLimitDragged(tab->state, env, channel, upper, millivolts))
        return;
    if (f_.view)
        f_.view->setLimits(limitList(tab->state, env));
    sync();
}

PanelController::Target PanelController::target() const {
    Target t;
    t.tab = f_.tabs.active();
    t.session = t.tab && t.tab->session ? t.tab->session.get() : nullptr;
    t.channels = t.session ? t.session->shownChannelCount() : 0;
    // The composite is the view only when it holds something and activeId() is not positive, so
    // tab and session may still be set while compositeView is true.
    t.compositeView = f_.composite.holdsSomething() && f_.tabs.activeId() <= 0;
    return t;
}

bool PanelController::send(const Target& t, std::string text) const {
    // Returns false without a session, so a send to a missing target is dropped.
    return t.session && t.session->send(std::move(text));
}

void PanelController::sync() const {
    call(f_.syncPanels);
}

void PanelController::measureCards() const {
    call(f_.buildMeasureCards);
}

void PanelController::refreshDevices(Action, int) {
    call(f_.refreshDevices);
}

void PanelController::toggleConnection(Action, int) {
    call(f_.toggleConnection);
}

void PanelController::coupling(Action action, int channel) {
    const Target t = target();
    if (!t.session || channel < 0)
        return;
    // The coupling list grows with false (not AC) entries up to the channel; channel 3 on a
    // two-entry list yields four entries.
    const auto c = static_cast<std::size_t>(channel);
    if (t.tab->acCoupling.size() <= c)
        t.tab->acCoupling.resize(c + 1, false);
    t.tab->acCoupling[c] = action == Action::CouplingAc;
    // The Coupling message takes 0 for AC and 1 otherwise.
    send(t, makeSet(ParamCode::Coupling, action == Action::CouplingAc ? 0 : 1, channel));
    sync();
}

void PanelController::range(Action action, int channel) {
    // Stepping is left to the session, and no sync follows here.
    if (const Target t = target(); t.session)
        t.session->rangeStep(channel, action == Action::RangeUp);
}

void PanelController::triggerLevelStep(Action action, int) {
    const Target t = target();
    if (!t.session)
        return;
    DeviceTab& tab = *t.tab;
    // One press moves the level by 100 before clamping; 950 stepped up gives 1050 unless the
    // source's limit is lower.
    const int step = action == Action::TriggerLevelUp ? 100 : -100;
    tab.triggerLevel = f_.clampTriggerLevel(tab, tab.triggerSource, tab.triggerLevel + step);
    send(t, makeSet(ParamCode::TriggerLevel, tab.triggerLevel, tab.triggerSource));
    if (f_.view)
        f_.view->setTriggerLevel(tab.triggerLevel);
    sync();
}

void PanelController::triggerSource(Action, int channel) {
    const Target t = target();
    if (!t.session || t.channels <= 0)
        return;
    DeviceTab& tab = *t.tab;
    // The source is clamped into the shown channels and the level is clamped again against it. The
    // source is sent first, so the level message names the new source.
    const int source = clampIndex(channel, t.channels);
    tab.triggerSource = source;
    tab.triggerLevel = f_.clampTriggerLevel(tab, source, tab.triggerLevel);
    send(t, makeSet(ParamCode::TriggerSource, source));
    send(t, makeSet(ParamCode::TriggerLevel, tab.triggerLevel, source));
    if (f_.view) {
        f_.view->setTriggerLevel(tab.triggerLevel);
        f_.view->setTriggerSource(source);
    }
    sync();
}

void PanelController::triggerMode(Action action, int) {
    const Target t = target();
    if (!t.session)
        return;
    // optionValue is dereferenced without a check; the table routes only the three trigger mode
    // actions here.
    t.tab->triggerMode = *optionValue(TriggerModeOptions, action);
    send(t, makeSet(t.tab->triggerMode));
    // A stopped device stays stopped: a mode change would start it.
    if (!t.tab->running)
        send(t, makeSet(ParamCode::RunState, 1));
    sync();
}

void PanelController::triggerEdge(Action action, int) {
    const Target t = target();
    if (!t.session)
        return;
    // The same unchecked lookup as the mode, for the three edge actions.
    t.tab->triggerEdge = *optionValue(TriggerEdgeOptions, action);
    send(t, makeSet(t.tab->triggerEdge));
    sync();
}

void PanelController::timebase(Action action, int) {
    if (const Target t = target(); t.session)
        t.session->timebaseStep(action == Action::TimebaseUp);
}

void PanelController::limit(Action action, int value) {
    const Target t = target();
    // Choosing the channel needs at least one shown channel; the other limit actions need only a
    // session.
    if (!t.session || (action == Action::LimitChannelSelect && t.channels <= 0))
        return;
    // An action matched by none of the tests maps to LowerDown; of the seven limit actions the
    // table routes here, that is LowerLimitDown.
    const LimitAction limitAction = action == Action::LimitChannelSelect ? LimitAction::ChooseChannel
                                    : action == Action::UpperLimitToggle ? LimitAction::ToggleUpper
                                    : action == Action::LowerLimitToggle ? LimitAction::ToggleLower
                                    : action == Action::UpperLimitUp     ? LimitAction::UpperUp
                                    : action == Action::UpperLimitDown   ? LimitAction::UpperDown
                                    : action == Action::LowerLimitUp     ? LimitAction::LowerUp
                                                                         : LimitAction::LowerDown;
    const LimitEnv env = f_.limitEnv(*t.tab);
    // The view's limit list is rebuilt from the state after the change, so it shows what
    // applyLimitAction kept.
    applyLimitAction(t.tab->state, env, limitAction, value);
    if (f_.view)
        f_.view->setLimits(limitList(t.tab->state, env));
    sync();
}

void PanelController::measureChannel(Action, int channel) {
    const Target t = target();
    // Both branches use the composite's reference set; the composite counts its measurable
    // channels, a tab its shown channels.
    const ReferenceSet& references = f_.composite.references;
    if (t.compositeView) {
        CompositeDevice& c = f_.composite;
        chooseSource(references, channel, c.measurableCount(), c.measureReference, c.measureChannel);
    } else if (t.session && t.channels > 0) {
        DeviceTabState& s = t.tab->state;
        chooseSource(references, channel, t.channels, s.measureReference, s.measureChannel);
    } else {
        return;
    }
    sync();
    // The measurement cards are rebuilt after the sync because the chosen source changes what they
    // show.
    measureCards();
}

void PanelController::measureToggle(Action action, int) {
    const Target t = target();
    ViewChoices* choices = nullptr;
    if (t.compositeView)
        choices = &f_.composite;
    else if (t.session)
        choices = &t.tab->state;
    if (!choices)
        return;
    // The flag lives in whichever choices are targeted; with neither a composite view nor a
    // session, nothing changes.
    bool* flag = action == Action::MeasureFrequencyToggle ? &choices->measureFrequency
                 : action == Action::MeasureVppToggle     ? &choices->measureVpp
                                                          : &choices->measureAverage;
    *flag = !*flag;
    sync();
    measureCards();
}

void PanelController::cursorChannel(Action, int channel) {
    const Target t = target();
    const ReferenceSet& references = f_.composite.references;
    if (t.compositeView) {
        CompositeDevice& c = f_.composite;
        chooseSource(references, channel, c.measurableCount(), c.cursorReference, c.cursorChannel);
    } else if (t.tab) {
        DeviceTabState& s = t.tab->state;
        chooseSource(references, channel, t.channels, s.cursorReference, s.cursorChannel);
        if (f_.view) {
            f_.view->setCursorChannel(t.tab->state.cursorChannel);
            f_.view->setCursorReference(t.tab->state.cursorReference);
        }
    } else {
        return;
    }
    sync();
    measureCards();
}

void PanelController::cursorMode(Action action, int) {
    const Target t = target();
    // An unchecked lookup, like the trigger options; the table routes only the three cursor
    // actions here.
    const CursorMode mode = *optionValue(CursorModeOptions, action);
    if (t.compositeView) {
        f_.composite.cursorMode = mode;
    } else if (t.tab) {
        t.tab->state.cursorMode = mode;
        if (f_.view)
            f_.view->setCursorMode(mode);
    } else {
        return;
    }
    sync();
    measureCards();
}

void PanelController::recordChannel(Action, int channel) {
    const Target t = target();
    if (!t.tab)
        return;
    // Without a session the channel count is 0 and the index is kept as given.
    t.tab->state.recordChannel = clampIndex(channel, t.channels);
    sync();
}

void PanelController::chooseRecordDir(Action, int) {
    call(f_.chooseRecordDir);
}

void PanelController::toggleRecording(Action, int) {
    // Recording is toggled only while a tab is active.
    if (target().tab)
        call(f_.toggleRecording);
}

void PanelController::loadPlayback(Action, int) {
    call(f_.loadPlayback);
}

void PanelController::exportFile(Action, int) {
    call(f_.exportFile);
}

void PanelController::exportWindow(Action, int) {
    call(f_.exportWindow);
}

void PanelController::closePlayback(Action, int) {
    call(f_.closePlayback);
}

void PanelController::mathSource(Action action, int index) {
    // With no source choices the selection stays as it is; otherwise the index is clamped, so 7
    // with 3 choices becomes 2.
    const int s = static_cast<int>(f_.sourceChoices().size());
    if (s <= 0)
        return;
    (action == Action::MathSourceASelect ? f_.selectors.mathA : f_.selectors.mathB) = clampIndex(index, s);
    sync();
}

void PanelController::mathOp(Action, int index) {
    f_.selectors.setOp(index);
    sync();
}

void PanelController::addMath(Action, int) {
    // The window is told only when addMath reports that a channel was added.
    if (f_.selectors.addMath(f_.composite, f_.sourceChoices()))
        call(f_.afterCompositeChange);
}

void PanelController::removeMath(Action, int index) {
    // A loaded playback takes composite index 0, so maths start at p, and an index in p …
    // measurableCount()-1 maps to math index - p.
    const int p = f_.composite.playback ? 1 : 0;
    if (index >= p && index < f_.composite.measurableCount()) {
        f_.composite.removeMath(index - p);
        call(f_.afterCompositeChange);
    }
}

void PanelController::xySource(Action action, int index) {
    const int s = static_cast<int>(f_.sourceChoices().size());
    if (s <= 0)
        return;
    (action == Action::XySourceXSelect ? f_.selectors.xyX : f_.selectors.xyY) = clampIndex(index, s);
    sync();
}

void PanelController::addXy(Action, int) {
    if (f_.selectors.addXy(f_.composite, f_.sourceChoices())) {
        // After a new XY pair the composite reloads its XY data from playback before the window is
        // told.
        f_.composite.reloadXyFromPlayback();
        call(f_.afterCompositeChange);
    }
}

void PanelController::removeXy(Action, int index) {
    // XY channels follow the measurable ones: an index in m … channelCount()-1 maps to pair index
    // - m, and any other index is ignored.
    const int m = f_.composite.measurableCount();
    if (index >= m && index < f_.composite.channelCount()) {
        f_.composite.removeXy(index - m);
        call(f_.afterCompositeChange);
    }
}

} // namespace scope
