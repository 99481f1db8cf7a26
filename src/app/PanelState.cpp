/*
 * Builds the control panel's display state from the model and keeps the model's indexes within
 * what the active view shows. panelStateOf() fills a LeftPanelState from the devices and playback,
 * then the math and XY lists, then the active tab's session settings. When the composite is the
 * active view, it then overwrites the channels, timing and choices with the composite's and clears
 * the limits. reconcilePanelModel() clamps the selector, cursor, record, trigger and measurement
 * indexes to the current counts. sendTriggerSettingsOnce() pushes a tab's stored trigger and
 * coupling settings to its session once it is Ready.
 */
#include "app/PanelState.h"

#include "protocol/MessageCodec.h"
#include "tabs/TabMeasure.h"

#include <QCoreApplication>
#include <algorithm>

namespace scope {

namespace {

// x limited to 0 ... n - 1; unchanged when there is nothing to limit to.
int clampIndex(int x, int n) {
    // A count of zero or less leaves x as it is.
    return n > 0 ? std::clamp(x, 0, n - 1) : x;
}

bool compositeActive(const CompositeDevice& composite, const TabList& tabs) {
    // The composite is the active view only when it holds something and no tab with a positive id
    // is active.
    return composite.holdsSomething() && tabs.activeId() <= 0;
}

// The panel's cursor and measurement settings of a view with n channels: a followed reference
// shows as its option after the channels.
void showChoices(LeftPanelState& st, const ViewChoices& c, const ReferenceSet& references, int n) {
    st.cursorMode = c.cursorMode;
    st.cursorChannel = c.cursorChannel;
    st.measureChannel = c.measureChannel;
    // When optionOfReference finds the followed reference, its option index replaces the raw
    // channel, so the panel marks the reference entry.
    if (const int o = optionOfReference(references, c.cursorReference, n); o >= 0)
        st.cursorChannel = o;
    if (const int o = optionOfReference(references, c.measureReference, n); o >= 0)
        st.measureChannel = o;
    st.measureFrequency = c.measureFrequency;
    st.measureVpp = c.measureVpp;
    st.measureAverage = c.measureAverage;
}

} // namespace

LeftPanelState panelStateOf(const PanelModel& m) {
    const CompositeDevice& composite = m.composite;
    LeftPanelState st;
    st.devices = m.devices;
    st.recordDir = m.recordDir;
    st.playbackLabel = composite.playbackLabel();
    st.playbackLoaded = composite.playback != nullptr;
    st.exportShown = m.exportShown;
    if (m.loading) {
        const std::string& path = m.loadingPath;
        // Only the text after the last '/' is shown; with no slash, find_last_of returns npos,
        // npos + 1 wraps to 0, and the whole path is used.
        st.playbackLabel = QCoreApplication::translate("PanelState", "正在加载 %1…")
                               .arg(QString::fromStdString(path.substr(path.find_last_of('/') + 1)))
                               .toStdString();
        st.playbackLoading = true;
    }
    st.compositeActive = compositeActive(composite, m.tabs);

    const int s = static_cast<int>(m.sources.size());
    st.sources = m.sources;
    // With no sources the indexes show as 0; otherwise they are clamped, so a stale selector
    // cannot point past the list.
    st.mathA = s > 0 ? clampIndex(m.selectors.mathA, s) : 0;
    st.mathB = s > 0 ? clampIndex(m.selectors.mathB, s) : 0;
    st.mathOp = m.selectors.mathOp;
    // Device 0 names a composite channel; other ids are looked up as tabs, and "?" stands in for a
    // missing tab or one without a session.
    const auto sourceName = [&](const SynthSource& src) -> std::string {
        if (src.device == 0)
            return composite.channelName(src.channel);
        const DeviceTab* t = m.tabs.find(src.device);
        return t && t->session ? t->session->channelName(src.channel) : std::string("?");
    };
    const int p = composite.playback ? 1 : 0;
    for (std::size_t k = 0; k < composite.maths.size(); ++k) {
        const auto& math = composite.maths[k];
        // The maths follow the playback channel, which takes index 0 when loaded, so a playback
        // with two maths gives indexes 1 and 2.
        const int index = static_cast<int>(k) + p;
        const std::string op = mathOpLabel(math.op);
        st.mathTexts.push_back(composite.channelName(index) + "\u3000" + sourceName(math.a) + " " + op + " " +
                               sourceName(math.b));
        st.mathIndexes.push_back(index);
    }
    st.xySources = m.sources;
    st.xyX = s > 0 ? clampIndex(m.selectors.xyX, s) : 0;
    st.xyY = s > 0 ? clampIndex(m.selectors.xyY, s) : 0;
    const int measurable = composite.measurableCount();
    // Only as many XY pairs as both source lists hold are listed, and their indexes start at the
    // measurable count.
    for (std::size_t k = 0; k < composite.xSources.size() && k < composite.ySources.size(); ++k) {
        const int index = measurable + static_cast<int>(k);
        st.xyTexts.push_back(composite.channelName(index) + "\u3000X " + sourceName(composite.xSources[k]) +
                             " / Y " + sourceName(composite.ySources[k]));
        st.xyIndexes.push_back(index);
    }

    const DeviceTab* tab = m.tabs.active();
    if (tab && tab->session) {
        const DeviceSession& session = *tab->session;
        const int n = session.shownChannelCount();
        st.triggerLevel = tab->triggerLevel;
        st.triggerSource = tab->triggerSource;
        st.triggerMode = tab->triggerMode;
        st.triggerEdge = tab->triggerEdge;
        st.connected = TabList::online(*tab);
        st.tabActive = true;
        st.divisionTimeUs = session.divisionTimeUs();
        const double interval = session.sampleIntervalUs();
        // The interval is in microseconds, so 2 µs gives 500000 samples per second; a non-positive
        // interval shows as 0.
        st.sampleRate = interval > 0 ? 1000000.0 / interval : 0;
        // Channels beyond the stored coupling list show as not AC.
        for (int i = 0; i < n; ++i)
            st.channels.push_back({session.channelName(i), panelChannelColour(i), session.rangeIndexOf(i),
                                   static_cast<std::size_t>(i) < tab->acCoupling.size() &&
                                       tab->acCoupling[static_cast<std::size_t>(i)]});
        const DeviceTabState& ts = tab->state;
        st.limitChannel = ts.limitChannel;
        st.upperOn = ts.limit.upperOn;
        st.lowerOn = ts.limit.lowerOn;
        st.upperExceeded = ts.limit.upperExceeded;
        st.lowerExceeded = ts.limit.lowerExceeded;
        st.upperMv = ts.limit.upper;
        st.lowerMv = ts.limit.lower;
        showChoices(st, ts, composite.references, n);
        st.recordChannel = ts.recordChannel;
        st.recording = ts.recorder != nullptr;
    }
    st.tabActive = tab != nullptr; // a tab waiting for its instrument too
    if (tab || st.compositeActive)
        st.referenceNames = referenceOptionNames(composite.references);
    // The composite replaces the tab's channels, timing and choices, and it shows no limits.
    if (st.compositeActive) {
        const int n = composite.measurableCount();
        st.channels.clear();
        for (int i = 0; i < n; ++i)
            st.channels.push_back(
                {composite.channelName(i), panelChannelColour(i), composite.rangeIndexOf(i), false});
        // Timing follows the composite's measurement channel.
        st.divisionTimeUs = composite.divisionTimeUs(composite.measureChannel);
        const double interval = composite.sampleIntervalOf(composite.measureChannel);
        st.sampleRate = interval > 0 ? 1000000.0 / interval : 0;
        showChoices(st, composite, composite.references, n);
        st.limitChannel = 0;
        st.upperOn = st.lowerOn = st.upperExceeded = st.lowerExceeded = false;
        st.upperMv = st.lowerMv = 0;
    }
    return st;
}

void reconcilePanelModel(TabList& tabs, CompositeDevice& composite, SynthSelectors& selectors,
                         int sourceCount, const LimitEnv& activeEnv) {
    // A source count of zero leaves the selectors as they are.
    if (sourceCount > 0)
        selectors.clampTo(sourceCount);
    if (DeviceTab* tab = tabs.active(); tab && tab->session) {
        // Limit defaults and meters are refreshed from the session's ranges before the indexes are
        // clamped to its shown channels.
        refreshLimitDefaults(tab->state, activeEnv);
        const int n = tab->session->shownChannelCount();
        std::vector<int> scales;
        for (int i = 0; i < n; ++i)
            scales.push_back(millivoltsForRange(tab->session->rangeIndexOf(i)));
        upkeepMeters(tab->state, scales, false);
        tab->state.cursorChannel = clampIndex(tab->state.cursorChannel, n);
        tab->state.recordChannel = clampIndex(tab->state.recordChannel, n);
        tab->triggerSource = clampIndex(tab->triggerSource, n);
    }
    if (compositeActive(composite, tabs)) {
        const int m = composite.measurableCount();
        composite.cursorChannel = clampIndex(composite.cursorChannel, m);
        composite.measureChannel = clampIndex(composite.measureChannel, m);
    }
}

bool sendTriggerSettingsOnce(DeviceTab& tab) {
    // Nothing is sent without a Ready session or once triggerSent is set; the flag is set here
    // only after everything has been sent.
    if (!tab.session || tab.session->state() != SessionState::Ready || tab.triggerSent)
        return false;
    DeviceSession& session = *tab.session;
    // The source goes first because the level message is sent for it; coupling is sent only for
    // channels marked AC.
    session.send(makeSet(ParamCode::TriggerSource, tab.triggerSource));
    for (std::size_t c = 0; c < tab.acCoupling.size(); ++c)
        if (tab.acCoupling[c])
            session.send(makeSet(ParamCode::Coupling, 0, static_cast<int>(c)));
    // A level of 0 and a position of 300 are not sent; edge and mode always are, with mode last.
    if (tab.triggerLevel != 0)
        session.send(makeSet(ParamCode::TriggerLevel, tab.triggerLevel, tab.triggerSource));
    if (tab.triggerPosition != 300)
        session.send(makeSet(ParamCode::TriggerPosition, tab.triggerPosition));
    session.send(makeSet(tab.triggerEdge));
    session.send(makeSet(tab.triggerMode));
    tab.triggerSent = true;
    return true;
}

} // namespace scope
