// The controller behind the control panel: what the panels show, and every panel action, for
// the active device tab or, while the composite tab is the active view, the composite device.
#include "app/MainFrame.h"
#include "app/PanelAction.h"

#include "protocol/MessageCodec.h"
#include "record/CsvRecorder.h"
#include "record/Recording.h"
#include "record/Screenshot.h"

#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <chrono>

namespace scope {

namespace {

// x limited to 0 ... n - 1; unchanged when there is nothing to limit to.
int clampIndex(int x, int n) { return n > 0 ? std::clamp(x, 0, n - 1) : x; }

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

} // namespace

int MainFrame::zeroPosition(const DeviceTab& tab, int channel) const {
    auto it = tab.state.zeroPositions.find(channel);
    return it == tab.state.zeroPositions.end() ? 200 : it->second;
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
    for (const auto& t : tabs_) {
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
    const auto sources = currentSourceChoices();
    selectors_.clampTo(static_cast<int>(sources.size()));

    DeviceTab* tab = activeTab();
    if (tab && tab->session) {
        DeviceSession& s = *tab->session;
        validateLimits(tab->state, limitEnv(*tab));
        const int n = s.shownChannelCount();
        tab->state.cursorChannel = clampIndex(tab->state.cursorChannel, n);
        tab->state.recordChannel = clampIndex(tab->state.recordChannel, n);
        tab->triggerSource = clampIndex(tab->triggerSource, n);
        // The device forgets nothing of ours but the trigger settings: send them once per
        // ready session.
        if (s.state() == SessionState::Ready && !tab->triggerSent) {
            s.send(makeSet(ParamCode::TriggerSource, tab->triggerSource));
            s.send(makeSet(ParamCode::TriggerEdge, tab->triggerEdge));
            s.send(makeSet(ParamCode::TriggerMode, tab->triggerMode));
            tab->triggerSent = true;
        }
    }
    if (composite_.holdsSomething() && activeId_ <= 0) {
        const int m = composite_.measurableCount();
        composite_.cursorChannel = clampIndex(composite_.cursorChannel, m);
        composite_.measureChannel = clampIndex(composite_.measureChannel, m);
    }
    update(layout_.tabStrip);
}

void MainFrame::buildMeasureCards() {
    ActiveTabView view;
    if (const DeviceTab* tab = activeTab()) {
        view.tab = &tab->state;
        if (tab->session)
            for (int i = 0; i < tab->session->shownChannelCount(); ++i)
                view.channelNames.push_back(tab->session->channelName(i));
    }
    measureContent_ = scope::buildMeasureCards(cursorCards_, composite_, activeId_, view, page_ != Page::None,
                                               measureNotice_);
    measureBar_.update();
}

void MainFrame::afterCompositeChange() {
    if (activeId_ == 0 && !composite_.holdsSomething())
        activeId_ = -1;
    waveformView_.update();
    relayout();
    syncPanels();
}

void MainFrame::handlePanelAction(int action, int value) {
    DeviceTab* tab = activeTab();
    DeviceSession* session = tab && tab->session ? tab->session.get() : nullptr;
    const int n = session ? session->shownChannelCount() : 0;
    const bool compositeView = composite_.holdsSomething() && activeId_ <= 0;
    const auto send = [&](std::string text) { return session && session->send(std::move(text)); };
    const auto refreshLimits = [&] { syncPanels(); };

    switch (action) {
    case PanelAction::RefreshDevices:
        rebuildDeviceList();
        break;
    case PanelAction::ToggleConnection:
        toggleConnection();
        break;
    case PanelAction::CouplingDc:
    case PanelAction::CouplingAc:
        if (!session || value < 0)
            break;
        if (tab->acCoupling.size() <= static_cast<std::size_t>(value))
            tab->acCoupling.resize(static_cast<std::size_t>(value) + 1, false);
        tab->acCoupling[static_cast<std::size_t>(value)] = action == PanelAction::CouplingAc;
        send(makeSet(ParamCode::Coupling, action == PanelAction::CouplingAc ? 0 : 1, value));
        syncPanels();
        break;
    case PanelAction::RangeUp:
    case PanelAction::RangeDown:
        if (session)
            session->rangeStep(value, action == PanelAction::RangeUp);
        break;
    case PanelAction::TriggerLevelUp:
    case PanelAction::TriggerLevelDown: {
        if (!session)
            break;
        const int step = action == PanelAction::TriggerLevelUp ? 100 : -100;
        tab->triggerLevel = clampTriggerLevel(*tab, tab->triggerSource, tab->triggerLevel + step);
        send(makeSet(ParamCode::TriggerLevel, tab->triggerLevel, tab->triggerSource));
        syncPanels();
        break;
    }
    case PanelAction::TriggerSourceSelect: {
        if (!session || n <= 0)
            break;
        const int source = clampIndex(value, n);
        tab->triggerSource = source;
        tab->triggerLevel = clampTriggerLevel(*tab, source, tab->triggerLevel);
        send(makeSet(ParamCode::TriggerSource, source));
        send(makeSet(ParamCode::TriggerLevel, tab->triggerLevel, source));
        syncPanels();
        break;
    }
    case PanelAction::TriggerAuto:
    case PanelAction::TriggerNormal:
    case PanelAction::TriggerSingle:
        if (!session)
            break;
        tab->triggerMode = action - PanelAction::TriggerAuto;
        send(makeSet(ParamCode::TriggerMode, tab->triggerMode));
        // A stopped device stays stopped: a mode change would start it.
        if (!tab->running)
            send(makeSet(ParamCode::RunState, 1));
        syncPanels();
        break;
    case PanelAction::EdgeRising:
    case PanelAction::EdgeFalling:
    case PanelAction::EdgeBoth:
        if (!session)
            break;
        tab->triggerEdge = action - PanelAction::EdgeRising;
        send(makeSet(ParamCode::TriggerEdge, tab->triggerEdge));
        syncPanels();
        break;
    case PanelAction::TimebaseUp:
    case PanelAction::TimebaseDown:
        if (session)
            session->timebaseStep(action == PanelAction::TimebaseUp);
        break;
    case PanelAction::LimitChannelSelect:
        if (!session || n <= 0)
            break;
        tab->state.limitChannel = clampIndex(value, n);
        tab->state.limit.upperExceeded = tab->state.limit.lowerExceeded = false;
        refreshLimits();
        break;
    case PanelAction::UpperLimitToggle:
    case PanelAction::LowerLimitToggle: {
        if (!session)
            break;
        const bool upper = action == PanelAction::UpperLimitToggle;
        bool& on = upper ? tab->state.limit.upperOn : tab->state.limit.lowerOn;
        on = !on;
        const LimitEnv env = limitEnv(*tab);
        validateLimits(tab->state, env);
        sendBothLimits(tab->state, env);
        refreshLimits();
        break;
    }
    case PanelAction::UpperLimitUp:
    case PanelAction::UpperLimitDown:
    case PanelAction::LowerLimitUp:
    case PanelAction::LowerLimitDown: {
        if (!session)
            break;
        const bool upper = action == PanelAction::UpperLimitUp || action == PanelAction::UpperLimitDown;
        const int step = action == PanelAction::UpperLimitUp || action == PanelAction::LowerLimitUp ? 100 : -100;
        (upper ? tab->state.limit.upper : tab->state.limit.lower) += step;
        const LimitEnv env = limitEnv(*tab);
        validateLimits(tab->state, env);
        sendLimit(tab->state, env, upper);
        refreshLimits();
        break;
    }
    case PanelAction::MeasureChannelSelect:
        if (compositeView)
            composite_.measureChannel = clampIndex(value, composite_.measurableCount());
        else if (session && n > 0)
            tab->state.measureChannel = clampIndex(value, n);
        else
            break;
        syncPanels();
        buildMeasureCards();
        break;
    case PanelAction::MeasureFrequencyToggle:
    case PanelAction::MeasureVppToggle:
    case PanelAction::MeasureAverageToggle: {
        bool* flag = nullptr;
        if (compositeView)
            flag = action == PanelAction::MeasureFrequencyToggle ? &composite_.measureFrequency
                   : action == PanelAction::MeasureVppToggle     ? &composite_.measureVpp
                                                                 : &composite_.measureAverage;
        else if (session)
            flag = action == PanelAction::MeasureFrequencyToggle ? &tab->state.measureFrequency
                   : action == PanelAction::MeasureVppToggle     ? &tab->state.measureVpp
                                                                 : &tab->state.measureAverage;
        if (!flag)
            break;
        *flag = !*flag;
        syncPanels();
        buildMeasureCards();
        break;
    }
    case PanelAction::CursorChannelSelect:
        if (compositeView)
            composite_.cursorChannel = clampIndex(value, composite_.measurableCount());
        else if (tab)
            tab->state.cursorChannel = clampIndex(value, n);
        else
            break;
        syncPanels();
        buildMeasureCards();
        break;
    case PanelAction::CursorOff:
    case PanelAction::CursorTime:
    case PanelAction::CursorVoltage:
        if (compositeView)
            composite_.cursorMode = action - PanelAction::CursorOff;
        else if (tab)
            tab->state.cursorMode = action - PanelAction::CursorOff;
        else
            break;
        syncPanels();
        buildMeasureCards();
        break;
    case PanelAction::RecordChannelSelect:
        if (!tab)
            break;
        tab->state.recordChannel = clampIndex(value, n);
        syncPanels();
        break;
    case PanelAction::ChooseRecordDir: {
        const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("选择记录文件夹"), qs(recordDir_));
        if (!dir.isEmpty())
            setRecordDir(dir.toStdString());
        break;
    }
    case PanelAction::ToggleRecording:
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
    case PanelAction::LoadPlayback:
        openPlaybackFile();
        break;
    case PanelAction::ClosePlayback:
        if (!composite_.playback)
            break;
        timer3_.stop();
        arrowDirection_ = 0;
        repeatStarted_ = false;
        composite_.unloadPlayback();
        composite_.dropDevice(0);
        if (activeId_ == 0 && !composite_.holdsSomething())
            activeId_ = -1;
        cursorCards_.store({}, -1);
        if (activeId_ < 0 && !tabs_.empty()) {
            activateTab(tabs_.front()->id);
        }
        waveformView_.update();
        relayout();
        syncPanels();
        break;
    case PanelAction::MathSourceASelect:
    case PanelAction::MathSourceBSelect: {
        const int s = static_cast<int>(currentSourceChoices().size());
        if (s <= 0)
            break;
        (action == PanelAction::MathSourceASelect ? selectors_.mathA : selectors_.mathB) = clampIndex(value, s);
        syncPanels();
        break;
    }
    case PanelAction::MathOpSelect:
        selectors_.setOp(value);
        syncPanels();
        break;
    case PanelAction::AddMath:
        if (selectors_.addMath(composite_, currentSourceChoices()))
            afterCompositeChange();
        break;
    case PanelAction::RemoveMath: {
        const int p = composite_.playback ? 1 : 0;
        if (value >= p && value < composite_.measurableCount()) {
            composite_.removeMath(value - p);
            afterCompositeChange();
        }
        break;
    }
    case PanelAction::XySourceXSelect:
    case PanelAction::XySourceYSelect: {
        const int s = static_cast<int>(currentSourceChoices().size());
        if (s <= 0)
            break;
        (action == PanelAction::XySourceXSelect ? selectors_.xyX : selectors_.xyY) = clampIndex(value, s);
        syncPanels();
        break;
    }
    case PanelAction::AddXy:
        if (selectors_.addXy(composite_, currentSourceChoices())) {
            composite_.reloadXyFromPlayback();
            afterCompositeChange();
        }
        break;
    case PanelAction::RemoveXy: {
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
    const std::string notice = scope::startRecording(tab->state, recordTargetOf(tab->session.get()), recordDir_);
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
    timer3_.stop();
    arrowDirection_ = 0;
    repeatStarted_ = false;
    if (!composite_.loadPlayback(path, error))
        return false;
    cursorCards_.store({}, -1);
    composite_.reloadXyFromPlayback();
    waveformView_.update();
    relayout();
    syncPanels();
    return true;
}

void MainFrame::openPlaybackFile() {
    const QString file = QFileDialog::getOpenFileName(this, QString(), qs(recordDir_),
                                                      QStringLiteral("记录波形 (*.csv);;所有文件 (*.*)"));
    if (file.isEmpty())
        return;
    std::string error;
    if (!loadPlaybackFile(file.toStdString(), &error))
        QMessageBox::warning(this, QStringLiteral("Scope"), qs(error));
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
        measureNoticeExpiry_ = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        buildMeasureCards();
        return true;
    }
    QMessageBox::warning(this, QStringLiteral("Scope"), qs(error));
    return false;
}

} // namespace scope
