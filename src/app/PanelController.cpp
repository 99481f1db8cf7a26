// The controller behind the control panel: what the panels show, and every panel action, for
// the active device tab or, while the composite tab is the active view, the composite device.
#include "app/MainFrame.h"
#include "interop/Formats.h"
#include "protocol/MessageCodec.h"
#include "record/CsvRecorder.h"
#include "record/ui/Screenshot.h"
#include "tabs/Recording.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <algorithm>
#include <charconv>
#include <chrono>

namespace scope {

namespace {

// x limited to 0 ... n - 1; unchanged when there is nothing to limit to.
int clampIndex(int x, int n) {
    return n > 0 ? std::clamp(x, 0, n - 1) : x;
}

QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The status notice while a recording is read in the background.
constexpr const char* LoadingNotice = "正在加载记录…";

} // namespace

int MainFrame::zeroPosition(const DeviceTab& tab, int channel) const {
    // The channel's entry in the view's trace list.
    for (std::size_t i = 0; i < traces_.size() && i < traceSourceIds_.size(); ++i)
        if (traceSourceIds_[i] == tab.id && traces_[i].channel == channel)
            return traces_[i].zeroPosition;
    return 200;
}

LimitEnv MainFrame::limitEnv(const DeviceTab& tab) const {
    LimitEnv env;
    env.hasSession = tab.session != nullptr;
    if (!tab.session)
        return env;
    const int n = tab.session->shownChannelCount();
    for (int i = 0; i < n; ++i) {
        env.millivoltsPerDiv.push_back(millivoltsForRange(tab.session->rangeIndexOf(i)));
        env.zeroPositions.push_back(zeroPosition(tab, i));
    }
    env.send = [session = tab.session](std::string text) { return session->send(std::move(text)); };
    return env;
}

int MainFrame::clampTriggerLevel(const DeviceTab& tab, int channel, int level) const {
    const int mv = tab.session ? millivoltsForRange(tab.session->rangeIndexOf(channel)) : 1000;
    const int z = zeroPosition(tab, channel);
    // The screen around the channel's zero line; the upper bound first, as integer arithmetic.
    level = std::min(level, mv * z / 50);
    level = std::max(level, (400 - z) * mv / -50);
    return level;
}

std::vector<SourceChoice> MainFrame::currentSourceChoices() const {
    std::vector<SourceTab> tabs;
    for (const auto& t : tabs_.tabs()) {
        SourceTab s;
        s.id = t->id;
        s.title = tabTitle(*t);
        s.hasSession = t->session != nullptr;
        if (t->session)
            for (int i = 0; i < t->session->shownChannelCount(); ++i)
                s.channelNames.push_back(t->session->channelName(i));
        tabs.push_back(std::move(s));
    }
    const bool loaded = composite_.playback != nullptr;
    return sourceChoices(tabs, loaded ? composite_.playbackLabel() : std::string(),
                         loaded ? composite_.channelName(0) : std::string());
}

void MainFrame::syncPanels() {
    if (!created_ || shutDown_)
        return;
    LeftPanelState state = panelState();
    const bool connected = state.connected;
    const DeviceTab* tab = activeTab();
    leftPanel_.setState(std::move(state));
    topBar_.setRunDisplay(connected, connected && tab && tab->running);
    tabStripView_.update();
}

LeftPanelState MainFrame::panelState() {
    LeftPanelState st;
    st.devices = deviceList_;
    st.recordDir = recordDir_;
    st.playbackLabel = composite_.playbackLabel();
    st.playbackLoaded = composite_.playback != nullptr;
    st.exportShown = interopEnabled();
    if (playbackLoading()) {
        const std::string& path = playbackLoader_->loadingPath();
        st.playbackLabel = "正在加载 " + path.substr(path.find_last_of('/') + 1) + "…";
        st.playbackLoading = true;
    }
    st.compositeActive = composite_.holdsSomething() && tabs_.activeId() <= 0;

    const auto sources = currentSourceChoices();
    const int s = static_cast<int>(sources.size());
    // Kept within the list, but an empty list keeps them: they come back when the sources do.
    if (s > 0)
        selectors_.clampTo(s);
    st.sources = sources;
    st.mathA = s > 0 ? clampIndex(selectors_.mathA, s) : 0;
    st.mathB = s > 0 ? clampIndex(selectors_.mathB, s) : 0;
    st.mathOp = selectors_.mathOp;
    const auto sourceName = [&](const SynthSource& src) -> std::string {
        if (src.device == 0)
            return composite_.channelName(src.channel);
        const DeviceTab* t = findTab(src.device);
        return t && t->session ? t->session->channelName(src.channel) : std::string("?");
    };
    const int p = composite_.playback ? 1 : 0;
    for (std::size_t k = 0; k < composite_.maths.size(); ++k) {
        const auto& m = composite_.maths[k];
        const int index = static_cast<int>(k) + p;
        const char* op = m.op == 0 ? "U" : m.op == 2 ? "+" : m.op == 3 ? "I" : "−";
        st.mathTexts.push_back(composite_.channelName(index) + "\u3000" + sourceName(m.a) + " " + op + " " +
                               sourceName(m.b));
        st.mathIndexes.push_back(index);
    }
    st.xySources = sources;
    st.xyX = s > 0 ? clampIndex(selectors_.xyX, s) : 0;
    st.xyY = s > 0 ? clampIndex(selectors_.xyY, s) : 0;
    const int measurable = composite_.measurableCount();
    for (std::size_t k = 0; k < composite_.xSources.size() && k < composite_.ySources.size(); ++k) {
        const int index = measurable + static_cast<int>(k);
        st.xyTexts.push_back(composite_.channelName(index) + "\u3000X " + sourceName(composite_.xSources[k]) +
                             " / Y " + sourceName(composite_.ySources[k]));
        st.xyIndexes.push_back(index);
    }

    DeviceTab* tab = activeTab();
    if (tab && tab->session) {
        DeviceSession& session = *tab->session;
        const LimitEnv env = limitEnv(*tab);
        refreshLimitDefaults(tab->state, env);
        const int n = session.shownChannelCount();
        std::vector<int> scales;
        for (int i = 0; i < n; ++i)
            scales.push_back(millivoltsForRange(session.rangeIndexOf(i)));
        upkeepMeters(tab->state, scales, false);
        tab->state.cursorChannel = clampIndex(tab->state.cursorChannel, n);
        waveformView_.setCursorMode(tab->state.cursorMode);
        waveformView_.setCursorChannel(tab->state.cursorChannel);
        tab->state.recordChannel = clampIndex(tab->state.recordChannel, n);
        tab->triggerSource = clampIndex(tab->triggerSource, n);
        // Once per ready session: the trigger settings, and what the session's automatic
        // configuration (DC, level 0, position 300) just overwrote of the user's settings, so a
        // reconnected device ends up as the panel shows it. The mode goes last.
        if (session.state() == SessionState::Ready && !tab->triggerSent) {
            session.send(makeSet(ParamCode::TriggerSource, tab->triggerSource));
            for (std::size_t c = 0; c < tab->acCoupling.size(); ++c)
                if (tab->acCoupling[c])
                    session.send(makeSet(ParamCode::Coupling, 0, static_cast<int>(c)));
            if (tab->triggerLevel != 0)
                session.send(makeSet(ParamCode::TriggerLevel, tab->triggerLevel, tab->triggerSource));
            if (tab->triggerPosition != 300)
                session.send(makeSet(ParamCode::TriggerPosition, tab->triggerPosition));
            session.send(makeSet(ParamCode::TriggerEdge, tab->triggerEdge));
            session.send(makeSet(ParamCode::TriggerMode, tab->triggerMode));
            tab->triggerSent = true;
        }
        waveformView_.setTriggerSource(tab->triggerSource);
        st.triggerLevel = tab->triggerLevel;
        st.triggerSource = tab->triggerSource;
        st.triggerMode = tab->triggerMode;
        st.triggerEdge = tab->triggerEdge;
        st.connected = TabList::online(*tab);
        st.tabActive = true;
        st.divisionTimeUs = session.divisionTimeUs();
        const double interval = session.sampleIntervalUs();
        st.sampleRate = interval > 0 ? 1000000.0 / interval : 0;
        for (int i = 0; i < n; ++i)
            st.channels.push_back({session.channelName(i), panelChannelColour(i), session.rangeIndexOf(i),
                                   static_cast<std::size_t>(i) < tab->acCoupling.size() &&
                                       tab->acCoupling[static_cast<std::size_t>(i)]});
        st.limitChannel = tab->state.limitChannel;
        st.upperOn = tab->state.limit.upperOn;
        st.lowerOn = tab->state.limit.lowerOn;
        st.upperExceeded = tab->state.limit.upperExceeded;
        st.lowerExceeded = tab->state.limit.lowerExceeded;
        st.upperMv = tab->state.limit.upper;
        st.lowerMv = tab->state.limit.lower;
        st.measureChannel = tab->state.measureChannel;
        st.measureFrequency = tab->state.measureFrequency;
        st.measureVpp = tab->state.measureVpp;
        st.measureAverage = tab->state.measureAverage;
        st.cursorMode = tab->state.cursorMode;
        st.cursorChannel = tab->state.cursorChannel;
        st.recordChannel = tab->state.recordChannel;
        st.recording = tab->state.recorder != nullptr;
        waveformView_.setLimits(limitList(tab->state, env));
    }
    if (composite_.holdsSomething() && tabs_.activeId() <= 0) {
        const int m = composite_.measurableCount();
        composite_.cursorChannel = clampIndex(composite_.cursorChannel, m);
        composite_.measureChannel = clampIndex(composite_.measureChannel, m);
        st.channels.clear();
        for (int i = 0; i < m; ++i)
            st.channels.push_back(
                {composite_.channelName(i), panelChannelColour(i), composite_.rangeIndexOf(i), false});
        st.divisionTimeUs = composite_.divisionTimeUs(composite_.measureChannel);
        const double interval = composite_.sampleIntervalOf(composite_.measureChannel);
        st.sampleRate = interval > 0 ? 1000000.0 / interval : 0;
        st.cursorMode = composite_.cursorMode;
        st.cursorChannel = composite_.cursorChannel;
        st.measureChannel = composite_.measureChannel;
        st.measureFrequency = composite_.measureFrequency;
        st.measureVpp = composite_.measureVpp;
        st.measureAverage = composite_.measureAverage;
        st.limitChannel = 0;
        st.upperOn = st.lowerOn = st.upperExceeded = st.lowerExceeded = false;
        st.upperMv = st.lowerMv = 0;
        waveformView_.setCursorMode(composite_.cursorMode);
        waveformView_.setCursorChannel(composite_.cursorChannel);
        waveformView_.setLimits({});
    }
    return st;
}

void MainFrame::rebuildTraces() {
    std::vector<ViewSource> sources;
    std::vector<std::vector<int>> stored;
    std::vector<int> sourceIds;
    for (const auto& t : tabs_.tabs()) {
        ViewSource v;
        v.id = t->id;
        v.session = t->session;
        sources.push_back(v);
        sourceIds.push_back(t->id);
        std::vector<int> zeros;
        const int n = t->session ? t->session->shownChannelCount() : 0;
        for (int i = 0; i < n; ++i) {
            auto it = t->state.zeroPositions.find(i);
            zeros.push_back(it == t->state.zeroPositions.end() ? -1 : it->second);
        }
        stored.push_back(std::move(zeros));
    }
    if (composite_.holdsSomething()) {
        ViewSource v;
        v.id = 0;
        v.composite = &composite_;
        sources.push_back(v);
        sourceIds.push_back(0);
        std::vector<int> zeros;
        for (int i = 0; i < composite_.channelCount(); ++i)
            zeros.push_back(composite_.isXyIndex(i) ? -1 : composite_.zeroPositionOf(i));
        stored.push_back(std::move(zeros));
    }
    traces_ = buildTraceEntries(stored);
    traceSourceIds_.clear();
    for (const auto& e : traces_)
        traceSourceIds_.push_back(sourceIds[static_cast<std::size_t>(e.source)]);
    waveformView_.setSources(std::move(sources), traces_);
    waveformView_.setActiveSource(activeTab() ? tabs_.activeId() : composite_.holdsSomething() ? 0 : -1);
}

bool MainFrame::loadZeroPositions(DeviceTab& tab) {
    if (tab.state.zeroPositionsLoaded || !tab.session || tab.session->uniqueId() == 0)
        return false;
    const int n = tab.session->shownChannelCount();
    if (n <= 0)
        return false;
    for (int d = 0; d < n; ++d) {
        const std::string text =
            profile_->value("ZeroPos", std::to_string(tab.session->uniqueId()) + "." + std::to_string(d));
        if (text.empty())
            continue;
        // Leading digits, as the profile was always read.
        int value = 0;
        const char* begin = text.data();
        const char* end = begin + text.size();
        const bool negative = begin != end && *begin == '-';
        std::from_chars(begin + (negative || (begin != end && *begin == '+') ? 1 : 0), end, value);
        tab.state.zeroPositions[d] = std::clamp(negative ? -value : value, 14, 386);
    }
    tab.state.zeroPositionsLoaded = true;
    return true;
}

void MainFrame::installViewCallbacks() {
    composite_.resolver = makeSourceResolver(
        [this](int id) {
            const DeviceTab* t = findTab(id);
            return t ? t->session : nullptr;
        },
        composite_);
    topBar_.setActionHandler([this](TopBarView::Action a) { onTopBarAction(a); });
    leftPanel_.setActionHandler([this](LeftPanel::Action a, int value) { handlePanelAction(a, value); });
    leftPanel_.setDeviceHandler([this](const DeviceKey& key) { connectDevice(key); });
    waveformView_.setOnTriggerPosition([this](int points) { onTriggerPositionDragged(points); });
    waveformView_.setOnTriggerLevel([this](int mv) { onTriggerLevelDragged(mv); });
    waveformView_.setOnCards([this](const std::vector<MeasureCard>& cards) {
        cursorCards_.store(cards, tabs_.activeId());
        buildMeasureCards();
    });
    waveformView_.setOnLimitStates([this](const std::vector<LevelLimitChannel>& s) { onLimitStates(s); });
    waveformView_.setOnLimitDragged([this](int c, bool upper, int mv) { onLimitDragged(c, upper, mv); });
    waveformView_.setOnZeroDragged([this](int id, int c, int z) { onZeroDragged(id, c, z); });
    waveformView_.setOnXyOffsetDragged(
        [this](int id, int c, int x, int y) { onXyOffsetDragged(id, c, x, y); });
}

void MainFrame::onTopBarAction(TopBarView::Action action) {
    switch (action) {
    case TopBarView::Action::Run:
        setRunning(true);
        break;
    case TopBarView::Action::Stop:
        setRunning(false);
        break;
    case TopBarView::Action::Screenshot:
        takeScreenshot();
        break;
    case TopBarView::Action::OpenSettings:
        openLoginPage();
        break;
    case TopBarView::Action::OpenFirmware:
        openFirmwarePage();
        break;
    }
}

void MainFrame::onTriggerPositionDragged(int points) {
    DeviceTab* tab = activeTab();
    if (!tab || !tab->session)
        return;
    tab->triggerPosition = std::clamp(points, 0, 600);
    tab->session->send(makeSet(ParamCode::TriggerPosition, tab->triggerPosition));
    waveformView_.setTriggerPosition(tab->triggerPosition);
    syncPanels();
}

void MainFrame::onTriggerLevelDragged(int millivolts) {
    DeviceTab* tab = activeTab();
    if (!tab || !tab->session)
        return;
    tab->triggerLevel = clampTriggerLevel(*tab, tab->triggerSource, millivolts);
    tab->session->send(makeSet(ParamCode::TriggerLevel, tab->triggerLevel, tab->triggerSource));
    waveformView_.setTriggerLevel(tab->triggerLevel);
    syncPanels();
}

void MainFrame::onLimitStates(const std::vector<LevelLimitChannel>& states) {
    DeviceTab* tab = activeTab();
    if (tab && scope::onLimitStates(tab->state, states))
        syncPanels();
}

void MainFrame::onLimitDragged(int channel, bool upper, int millivolts) {
    DeviceTab* tab = activeTab();
    if (!tab || !tab->session)
        return;
    const LimitEnv env = limitEnv(*tab);
    if (!scope::onLimitDragged(tab->state, env, channel, upper, millivolts))
        return;
    waveformView_.setLimits(limitList(tab->state, env));
    syncPanels();
}

void MainFrame::onZeroDragged(int deviceId, int channel, int position) {
    position = std::clamp(position, 14, 386);
    if (deviceId > 0) {
        DeviceTab* tab = findTab(deviceId);
        if (!tab)
            return;
        tab->state.zeroPositions[channel] = position;
        if (tab->session && tab->session->uniqueId() != 0)
            profile_->setValue("ZeroPos",
                               std::to_string(tab->session->uniqueId()) + "." + std::to_string(channel),
                               std::to_string(position));
    } else if (deviceId == 0) {
        composite_.setZeroPosition(channel, position);
    }
    rebuildTraces();
    waveformView_.markDirty();
}

void MainFrame::onXyOffsetDragged(int deviceId, int channel, int column, int row) {
    const int m = composite_.measurableCount();
    if (deviceId != 0 || channel < m)
        return;
    composite_.setXyOffset(channel - m, column, row);
    waveformView_.markDirty();
}

void MainFrame::buildMeasureCards() {
    ActiveTabView view;
    if (const DeviceTab* tab = activeTab()) {
        view.tab = &tab->state;
        view.channelNames = channelNamesOf(*tab);
    }
    measureContent_ = scope::buildMeasureCards(cursorCards_, composite_, tabs_.activeId(), view,
                                               page_ != Page::None, measureNotice_);
    if (view.tab && page_ == Page::None)
        analysis_.appendCards(view.channelNames, measureContent_.cards);
    measureBar_.setContent(measureContent_);
}

void MainFrame::afterCompositeChange() {
    if (tabs_.activeId() == 0 && !composite_.holdsSomething())
        tabs_.setActiveId(-1);
    rebuildTraces();
    waveformView_.markDirty();
    relayout();
    syncPanels();
}

void MainFrame::handlePanelAction(LeftPanel::Action action, int value) {
    using Action = LeftPanel::Action;
    DeviceTab* tab = activeTab();
    DeviceSession* session = tab && tab->session ? tab->session.get() : nullptr;
    const int n = session ? session->shownChannelCount() : 0;
    const bool compositeView = composite_.holdsSomething() && tabs_.activeId() <= 0;
    const auto send = [&](std::string text) { return session && session->send(std::move(text)); };

    switch (action) {
    case Action::RefreshDevices:
        // The user's refresh also retries ports that failed probing (replugged, or released by
        // another program).
        discovery_.prober()->retryFailed();
        rebuildDeviceList();
        break;
    case Action::ToggleConnection:
        toggleConnection();
        break;
    case Action::CouplingDc:
    case Action::CouplingAc:
        if (!session || value < 0)
            break;
        if (tab->acCoupling.size() <= static_cast<std::size_t>(value))
            tab->acCoupling.resize(static_cast<std::size_t>(value) + 1, false);
        tab->acCoupling[static_cast<std::size_t>(value)] = action == Action::CouplingAc;
        send(makeSet(ParamCode::Coupling, action == Action::CouplingAc ? 0 : 1, value));
        syncPanels();
        break;
    case Action::RangeUp:
    case Action::RangeDown:
        if (session)
            session->rangeStep(value, action == Action::RangeUp);
        break;
    case Action::TriggerLevelUp:
    case Action::TriggerLevelDown: {
        if (!session)
            break;
        const int step = action == Action::TriggerLevelUp ? 100 : -100;
        tab->triggerLevel = clampTriggerLevel(*tab, tab->triggerSource, tab->triggerLevel + step);
        send(makeSet(ParamCode::TriggerLevel, tab->triggerLevel, tab->triggerSource));
        waveformView_.setTriggerLevel(tab->triggerLevel);
        syncPanels();
        break;
    }
    case Action::TriggerSourceSelect: {
        if (!session || n <= 0)
            break;
        const int source = clampIndex(value, n);
        tab->triggerSource = source;
        tab->triggerLevel = clampTriggerLevel(*tab, source, tab->triggerLevel);
        send(makeSet(ParamCode::TriggerSource, source));
        send(makeSet(ParamCode::TriggerLevel, tab->triggerLevel, source));
        waveformView_.setTriggerLevel(tab->triggerLevel);
        waveformView_.setTriggerSource(source);
        syncPanels();
        break;
    }
    case Action::TriggerAuto:
    case Action::TriggerNormal:
    case Action::TriggerSingle:
        if (!session)
            break;
        tab->triggerMode = static_cast<int>(action) - static_cast<int>(Action::TriggerAuto);
        send(makeSet(ParamCode::TriggerMode, tab->triggerMode));
        // A stopped device stays stopped: a mode change would start it.
        if (!tab->running)
            send(makeSet(ParamCode::RunState, 1));
        syncPanels();
        break;
    case Action::EdgeRising:
    case Action::EdgeFalling:
    case Action::EdgeBoth:
        if (!session)
            break;
        tab->triggerEdge = static_cast<int>(action) - static_cast<int>(Action::EdgeRising);
        send(makeSet(ParamCode::TriggerEdge, tab->triggerEdge));
        syncPanels();
        break;
    case Action::TimebaseUp:
    case Action::TimebaseDown:
        if (session)
            session->timebaseStep(action == Action::TimebaseUp);
        break;
    case Action::LimitChannelSelect:
    case Action::UpperLimitToggle:
    case Action::LowerLimitToggle:
    case Action::UpperLimitUp:
    case Action::UpperLimitDown:
    case Action::LowerLimitUp:
    case Action::LowerLimitDown: {
        if (!session || (action == Action::LimitChannelSelect && n <= 0))
            break;
        const LimitAction limitAction = action == Action::LimitChannelSelect ? LimitAction::ChooseChannel
                                        : action == Action::UpperLimitToggle ? LimitAction::ToggleUpper
                                        : action == Action::LowerLimitToggle ? LimitAction::ToggleLower
                                        : action == Action::UpperLimitUp     ? LimitAction::UpperUp
                                        : action == Action::UpperLimitDown   ? LimitAction::UpperDown
                                        : action == Action::LowerLimitUp     ? LimitAction::LowerUp
                                                                             : LimitAction::LowerDown;
        const LimitEnv env = limitEnv(*tab);
        applyLimitAction(tab->state, env, limitAction, value);
        waveformView_.setLimits(limitList(tab->state, env));
        syncPanels();
        break;
    }
    case Action::MeasureChannelSelect:
        if (compositeView)
            composite_.measureChannel = clampIndex(value, composite_.measurableCount());
        else if (session && n > 0)
            tab->state.measureChannel = clampIndex(value, n);
        else
            break;
        syncPanels();
        buildMeasureCards();
        break;
    case Action::MeasureFrequencyToggle:
    case Action::MeasureVppToggle:
    case Action::MeasureAverageToggle: {
        bool* flag = nullptr;
        if (compositeView)
            flag = action == Action::MeasureFrequencyToggle ? &composite_.measureFrequency
                   : action == Action::MeasureVppToggle     ? &composite_.measureVpp
                                                            : &composite_.measureAverage;
        else if (session)
            flag = action == Action::MeasureFrequencyToggle ? &tab->state.measureFrequency
                   : action == Action::MeasureVppToggle     ? &tab->state.measureVpp
                                                            : &tab->state.measureAverage;
        if (!flag)
            break;
        *flag = !*flag;
        syncPanels();
        buildMeasureCards();
        break;
    }
    case Action::CursorChannelSelect:
        if (compositeView)
            composite_.cursorChannel = clampIndex(value, composite_.measurableCount());
        else if (tab) {
            tab->state.cursorChannel = clampIndex(value, n);
            waveformView_.setCursorChannel(tab->state.cursorChannel);
        } else
            break;
        syncPanels();
        buildMeasureCards();
        break;
    case Action::CursorOff:
    case Action::CursorTime:
    case Action::CursorVoltage:
        if (compositeView)
            composite_.cursorMode = static_cast<int>(action) - static_cast<int>(Action::CursorOff);
        else if (tab) {
            tab->state.cursorMode = static_cast<int>(action) - static_cast<int>(Action::CursorOff);
            waveformView_.setCursorMode(tab->state.cursorMode);
        } else
            break;
        syncPanels();
        buildMeasureCards();
        break;
    case Action::RecordChannelSelect:
        if (!tab)
            break;
        tab->state.recordChannel = clampIndex(value, n);
        syncPanels();
        break;
    case Action::ChooseRecordDir: {
        const QString title = QStringLiteral("选择记录文件夹");
        const QString dir = dialogs_.chooseFolder
                                ? dialogs_.chooseFolder(title, qs(recordDir_))
                                : QFileDialog::getExistingDirectory(this, title, qs(recordDir_));
        if (!dir.isEmpty())
            setRecordDir(dir.toStdString());
        break;
    }
    case Action::ToggleRecording:
        if (!tab)
            break;
        if (page_ == Page::Firmware)
            showNotice("请先关闭升级页");
        else if (tab->state.recorder)
            stopRecording();
        else
            startRecording();
        syncPanels();
        buildMeasureCards();
        break;
    case Action::LoadPlayback:
        openPlaybackFile();
        break;
    case Action::Export:
        exportFromPanel();
        break;
    case Action::ClosePlayback:
        // The row shows the file being read: "关闭" cancels that read, a shown recording stays.
        if (playbackLoading()) {
            cancelPlaybackLoad();
            syncPanels();
            break;
        }
        if (!composite_.playback)
            break;
        stopPlaybackKeys();
        composite_.unloadPlayback();
        composite_.dropDevice(0);
        if (tabs_.activeId() == 0 && !composite_.holdsSomething())
            tabs_.setActiveId(-1);
        cursorCards_.store({}, -1);
        rebuildTraces();
        if (tabs_.activeId() < 0 && !tabs_.empty())
            activateTab(tabs_.tabs().front()->id);
        waveformView_.markDirty();
        relayout();
        syncPanels();
        break;
    case Action::MathSourceASelect:
    case Action::MathSourceBSelect: {
        const int s = static_cast<int>(currentSourceChoices().size());
        if (s <= 0)
            break;
        (action == Action::MathSourceASelect ? selectors_.mathA : selectors_.mathB) = clampIndex(value, s);
        syncPanels();
        break;
    }
    case Action::MathOpSelect:
        selectors_.setOp(value);
        syncPanels();
        break;
    case Action::AddMath:
        if (selectors_.addMath(composite_, currentSourceChoices()))
            afterCompositeChange();
        break;
    case Action::RemoveMath: {
        const int p = composite_.playback ? 1 : 0;
        if (value >= p && value < composite_.measurableCount()) {
            composite_.removeMath(value - p);
            afterCompositeChange();
        }
        break;
    }
    case Action::XySourceXSelect:
    case Action::XySourceYSelect: {
        const int s = static_cast<int>(currentSourceChoices().size());
        if (s <= 0)
            break;
        (action == Action::XySourceXSelect ? selectors_.xyX : selectors_.xyY) = clampIndex(value, s);
        syncPanels();
        break;
    }
    case Action::AddXy:
        if (selectors_.addXy(composite_, currentSourceChoices())) {
            composite_.reloadXyFromPlayback();
            afterCompositeChange();
        }
        break;
    case Action::RemoveXy: {
        const int m = composite_.measurableCount();
        if (value >= m && value < composite_.channelCount()) {
            composite_.removeXy(value - m);
            afterCompositeChange();
        }
        break;
    }
    default:
        break;
    }
}

void MainFrame::setRecordDir(const std::string& dir) {
    recordDir_ = dir;
    profile_->setValue("Settings", "RecordDir", dir);
    syncPanels();
}

void MainFrame::startRecording() {
    DeviceTab* tab = activeTab();
    if (!tab)
        return;
    const std::string notice =
        scope::startRecording(tab->state, recordTargetOf(tab->session.get()), recordDir_);
    if (!notice.empty())
        showNotice(notice);
}

void MainFrame::stopRecording() {
    DeviceTab* tab = activeTab();
    if (!tab)
        return;
    const std::string notice = scope::stopRecording(tab->state);
    if (!notice.empty())
        showNotice(notice);
}

bool MainFrame::loadPlaybackFile(const std::string& path, std::string* error) {
    cancelPlaybackLoad();
    stopPlaybackKeys();
    if (interopEnabled()) {
        auto recording = std::make_unique<PlaybackChannel>();
        if (!interop::openRecording(*recording, path, 0, error))
            return false;
        composite_.adoptPlayback(std::move(recording));
    } else if (!composite_.loadPlayback(path, error)) {
        return false;
    }
    afterPlaybackLoaded();
    return true;
}

void MainFrame::afterPlaybackLoaded() {
    cursorCards_.store({}, -1);
    composite_.reloadXyFromPlayback();
    rebuildTraces();
    waveformView_.markDirty();
    relayout();
    syncPanels();
}

void MainFrame::startPlaybackLoad(const std::string& path) {
    playbackLoader_->load(path);
    showNotice(LoadingNotice);
    syncPanels();
}

void MainFrame::cancelPlaybackLoad() {
    if (!playbackLoading())
        return;
    playbackLoader_->cancel();
    if (notice_ == LoadingNotice)
        notice_.clear();
    refreshStatus();
}

void MainFrame::onPlaybackLoaded() {
    PlaybackLoader::Result result;
    if (shutDown_ || !playbackLoader_->take(result))
        return; // superseded or cancelled
    if (notice_ == LoadingNotice)
        notice_.clear();
    if (!result.channel) {
        syncPanels();
        refreshStatus();
        warn(result.error);
        return;
    }
    stopPlaybackKeys();
    composite_.adoptPlayback(std::move(result.channel));
    afterPlaybackLoaded();
    refreshStatus();
}

bool MainFrame::interopEnabled() const {
    return profile_ && profile_->value("Extensions", "Interop") == "1";
}

void MainFrame::openPlaybackFile() {
    const QString filter = interopEnabled() ? QStringLiteral("记录波形 (*.csv *.wav *.sr);;所有文件 (*.*)")
                                            : QStringLiteral("记录波形 (*.csv);;所有文件 (*.*)");
    const QString file = dialogs_.openFile
                             ? dialogs_.openFile(qs(recordDir_), filter)
                             : QFileDialog::getOpenFileName(this, QString(), qs(recordDir_), filter);
    if (file.isEmpty())
        return;
    startPlaybackLoad(file.toStdString());
}

void MainFrame::exportFromPanel() {
    interop::SignalSet set;
    if (composite_.playback && tabs_.activeId() <= 0) {
        set.intervalUs = composite_.playback->intervalUs;
        set.channels.push_back(interop::signalOf(*composite_.playback));
    } else if (const DeviceTab* tab = activeTab(); tab && tab->session && tab->session->isReady()) {
        const auto snapshot = tab->session->channelsSnapshot();
        const auto c = static_cast<std::size_t>(std::max(tab->state.recordChannel, 0));
        if (c >= snapshot.size() || snapshot[c].samples.empty()) {
            warn(interop::ExportError::NoSamples);
            return;
        }
        set.intervalUs = snapshot[c].sampleIntervalUs > 0 ? snapshot[c].sampleIntervalUs
                                                          : tab->session->sampleIntervalUs();
        set.channels.push_back(interop::signalOf(snapshot[c]));
    } else {
        return;
    }
    // The format follows the chosen filter; the file gets its extension when it has none.
    struct Choice {
        QString filter;
        interop::FileFormat format;
        QString extension;
    };
    const Choice choices[] = {
        {QStringLiteral("WAV 音频 (*.wav)"), interop::FileFormat::Wav, QStringLiteral(".wav")},
        {QStringLiteral("sigrok 会话 (*.sr)"), interop::FileFormat::Sigrok, QStringLiteral(".sr")},
        {QStringLiteral("记录波形 (*.csv)"), interop::FileFormat::Csv, QStringLiteral(".csv")}};
    QStringList filters;
    for (const Choice& c : choices)
        filters << c.filter;
    const QString filter = filters.join(QStringLiteral(";;"));
    QString chosen = filters.front();
    QString file = dialogs_.saveFile ? dialogs_.saveFile(qs(recordDir_), filter, &chosen)
                                     : QFileDialog::getSaveFileName(this, QStringLiteral("导出"),
                                                                    qs(recordDir_), filter, &chosen);
    if (file.isEmpty())
        return;
    const Choice* pick = &choices[0];
    for (const Choice& c : choices)
        if (c.filter == chosen)
            pick = &c;
    if (QFileInfo(file).suffix().isEmpty())
        file += pick->extension;
    std::string error;
    if (!interop::exportSignals(file.toStdString(), pick->format, set, &error)) {
        warn(error);
        return;
    }
    showNotice("已导出: " + file.toStdString());
}

void MainFrame::warn(const std::string& text) {
    if (dialogs_.warn)
        dialogs_.warn(qs(text));
    else
        QMessageBox::warning(this, QStringLiteral("Scope"), qs(text));
}

bool MainFrame::saveScreenshot(const std::string& path, std::string* error) {
    return captureWindowPng(this, path, error);
}

bool MainFrame::takeScreenshot() {
    std::string path = timestampedName(recordDir_, "Scope_", ".png");
    std::string error;
    if (path.empty()) {
        error = "写 PNG 失败（0x00000001）：" + recordDir_;
    } else if (saveScreenshot(path, &error)) {
        const auto slash = path.find_last_of('/');
        measureNotice_ = slash == std::string::npos ? path : path.substr(slash + 1);
        measureNoticeExpiry_ = now() + std::chrono::seconds(3);
        buildMeasureCards();
        return true;
    }
    warn(error);
    return false;
}

std::vector<std::string> MainFrame::channelNamesOf(const DeviceTab& tab) const {
    std::vector<std::string> names;
    if (tab.session)
        for (int i = 0; i < tab.session->shownChannelCount(); ++i)
            names.push_back(tab.session->channelName(i));
    return names;
}

std::vector<std::string> MainFrame::activeChannelNames() const {
    const DeviceTab* tab = activeTab();
    return tab ? channelNamesOf(*tab) : std::vector<std::string>{};
}

} // namespace scope
