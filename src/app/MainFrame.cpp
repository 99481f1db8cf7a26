/*
 * MainFrame is the main window widget: it owns the child views and a set of controllers (device
 * tabs, panel, frame intake, recording, keeper, long runs), each given a Frame of references and
 * callbacks back into the window. Worker threads reach the window through a shared PostBox that
 * posts WorkerEvents, and handleWorkerMessage handles them on the GUI thread. After construction,
 * create() must run to open the profile and start discovery, pages, recording and the one-second
 * refresh timer. shutdown() undoes this once, in a set order, and the destructor calls it. Most
 * changes funnel through relayout, syncPanels, buildMeasureCards and refreshStatus, which
 * recompute geometry, panel state, the measurement bar and the status text from the current tabs,
 * composite and page.
 */
#include "app/MainFrame.h"

#include "app/FramePaint.h"
#include "app/PanelState.h"
#include "model/Format.h"
#include "model/StatusText.h"
#include "protocol/MessageCodec.h"
#include "protocol/TransportLink.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <charconv>
#include <cstdio>

namespace scope {

namespace {

// A notice set by showNotice is cleared by the first refreshStatus at or after this expiry. Since
// the refresh timer calls refreshStatus each second, a notice shows for about 10 to 11 seconds
// unless another notice replaces it.
constexpr auto NoticeLife = std::chrono::seconds(10);
// Negative session-state messages rebuild the device list at most once per 250 ms. Ones arriving
// sooner are dropped rather than queued; the one-second refresh timer rebuilds the list anyway.
constexpr auto ThrottleInterval = std::chrono::milliseconds(250);

// Diagnostics step of a session: Ready gives 2, Disconnected gives 3, and any other state gives 1.
int stepOf(const DeviceSession& s) {
    const auto state = s.state();
    return state == SessionState::Ready ? 2 : state == SessionState::Disconnected ? 3 : 1;
}

} // namespace

// The function-local static registers the type once, with thread-safe initialisation, so every
// WorkerEvent carries the same id that event() compares against.
QEvent::Type WorkerEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Called from worker threads. Holding the mutex across the target check and postEvent means that
// once detach has returned, no new event can be queued for the window. postEvent takes ownership
// of the new event.
void PostBox::post(int message, long long wParam) {
    std::lock_guard lock(mutex_);
    if (target_)
        QCoreApplication::postEvent(target_, new WorkerEvent(message, wParam));
}

// After this, notifiers made by notifier() still hold the PostBox through their shared_ptr and can
// outlive the window; their posts do nothing.
void PostBox::detach() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
}

// Members are built in declaration order. The analysis component's callback lays the window out
// again and rebuilds the measurement cards whenever analysis changes what it shows.
MainFrame::MainFrame(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), postBox_(std::make_shared<PostBox>(this)), topBar_(this),
      leftPanel_(this), waveformView_(this), measureBar_(this), analysis_(this,
                                                                          [this] {
                                                                              relayout();
                                                                              buildMeasureCards();
                                                                          }),
      tabStripView_(this), statusBar_(this), diagnosticsView_(this), discovery_(options_.deployment, this),
      cloud_(tabs_, cloudHooks()), refreshTimer_(this) {
    setWindowTitle(windowTitleText());
    setMinimumSize(900, 640);
    setMouseTracking(true);
    // paintEvent fills the whole rectangle with the background colour, so Qt need not erase the
    // widget before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The install order matters: installKeeper and installLongRuns dereference recording_, which
    // installRecording creates, so both must come after it.
    installStripHandlers();
    installPanelController();
    installDeviceTabs();
    installIntake();
    installRecording();
    installKeeper();
    installLongRuns();
    topBar_.setObjectName(QStringLiteral("TopBarView"));
    leftPanel_.setObjectName(QStringLiteral("LeftPanel"));
    waveformView_.setObjectName(QStringLiteral("WaveformView"));
    measureBar_.setObjectName(QStringLiteral("MeasureBar"));
    // The analysis menu opens from the measurement bar, which has no other mouse use.
    measureBar_.setContextMenuPolicy(Qt::CustomContextMenu);
    // The view hands each tab's channel vector to analysis_.showAveraged by reference, so analysis
    // can change it in place before it is used.
    waveformView_.setSnapshotAdjust(
        [this](int tabId, std::vector<ChannelModel>& channels) { analysis_.showAveraged(tabId, channels); });
    // Frames keep coming: each repaint tick takes in what arrived since the last, with no wake-up
    // of its own.
    waveformView_.setOnTick([this] { intake_->takeFrames(); });
    // The request gives a position in measure-bar coordinates; openMenu takes a global point,
    // hence mapToGlobal.
    connect(&measureBar_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QPoint global = measureBar_.mapToGlobal(at);
        analysis_.openMenu(activeChannelNames(), &global);
    });
    refreshTimer_.setObjectName(QStringLiteral("refreshTimer"));
    // The timer is started only in create(). Because onRefreshTimer turns frameCounter into
    // framesPerSecond on each tick, the rate shown is the number of frames counted during the last
    // second.
    refreshTimer_.setInterval(1000);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { onRefreshTimer(); });
}

// shutdown returns at once if create never ran or shutdown already ran, so destroying an uncreated
// window does nothing here.
MainFrame::~MainFrame() {
    shutdown();
}

QString MainFrame::windowTitleText() {
    char version[32];
    std::snprintf(version, sizeof version, "%d.%02d.%02d.%02d", 2026, 11, 3, 1);
    return QStringLiteral("Scope ") + QString::fromLatin1(version);
}

// The lambda captures a copy of the shared_ptr, not this, so workers can keep calling it after the
// window is gone.
Notify MainFrame::notifier() const {
    auto box = postBox_;
    return [box](int message, long long wParam) { box->post(message, wParam); };
}

// A second call returns true without redoing anything. An empty profile path gives a default
// Profile. The keeper's file is session.json in the profile's folder, e.g. a profile at
// /data/scope.ini gives /data/session.json. The profile is made first because analysis, intake,
// keeper and long runs read it.
bool MainFrame::create() {
    if (created_)
        return true;
    profile_ = options_.profilePath.isEmpty() ? std::make_unique<Profile>()
                                              : std::make_unique<Profile>(options_.profilePath);
    analysis_.setProfile(profile_.get());
    analysis_.setComposite(&composite_);
    intake_->setProfile(profile_.get());
    keeper_->start(*profile_, QFileInfo(profile_->fileName()).absolutePath().toStdString() + "/session.json");
    longRuns_->start(*profile_);

    // Keys are handled before the focused child sees them.
    qApp->installEventFilter(this);

    topBar_.setLoginDisplay(0, 0);
    const Notify notify = notifier();
    // The firmware server client, the pages and the account client (which may log in now).
    createPages(notify);

    installViewCallbacks();
    recording_->start(profile_.get(), options_.recordDir.toStdString(), options_.readRecording);
    DeviceDiscovery::Hooks discoveryHooks;
    // The prober gets the sessions that tabs already own. Waiting tabs without a session are
    // skipped.
    discoveryHooks.tabSessions = [this] {
        UsbProber::Sessions sessions;
        for (const auto& t : tabs_.tabs())
            if (t->session)
                sessions.push_back(t->session);
        return sessions;
    };
    discoveryHooks.notice = [this](const std::string& text) { showNotice(text); };
    discoveryHooks.devicesChanged = [this] {
        rebuildDeviceList();
        refreshStatus();
    };
    discovery_.start(notify, std::move(discoveryHooks));
    cloud_.attach(discovery_.rendezvous(), discovery_.lanListener(), &discovery_.router());

    // created_ is set before relayout, so relayout builds the measurement cards, and
    // rebuildDeviceList and syncPanels, which return early while created_ is false, now do their
    // work.
    created_ = true;
    relayout();
    refreshTimer_.start();
    rebuildDeviceList();
    refreshStatus();
    // Once the window is up: the last session may ask whether to come back.
    QTimer::singleShot(0, this, [this] { keeper_->offerLastSession(); });
    return true;
}

// The last session is saved while every tab is still open, and long runs stop while shutDown_ is
// still false. shutDown_ is then set, so callbacks fired while tabs close (syncPanels,
// rebuildDeviceList, worker messages) return early. The network is stopped before the pages and
// USB, the tabs are closed, and the post box is detached last.
void MainFrame::shutdown() {
    if (shutDown_ || !created_)
        return;
    keeper_->saveLastSession();
    longRuns_->stop();
    shutDown_ = true;
    refreshTimer_.stop();
    recording_->stop();
    discovery_.stopNetwork();
    // The firmware server client (and a running update) and the account client.
    pages_->stop();
    discovery_.stopUsb();
    // Each pass closes the last tab; the loop ends once closing has emptied the list.
    while (!tabs_.empty())
        closeTab(tabs_.tabs().back()->id);
    qApp->removeEventFilter(this);
    postBox_->detach();
}

// ---------------------------------------------------------------------------------------------
// Layout

bool MainFrame::compositeHasContent() const {
    return composite_.holdsSomething();
}

void MainFrame::relayout() {
    // The tab strip shows only when there is a tab or composite content and no page is open.
    const bool strip = (!tabs_.empty() || compositeHasContent()) && page() == Page::None;
    layout_ = computeFrameLayout(size(), leftPanelWidth_, diagnosticsShown_, strip);
    // An empty top-bar rectangle means computeFrameLayout gave no usable layout, so nothing is
    // placed.
    if (layout_.topBar.isEmpty())
        return;
    topBar_.setGeometry(layout_.topBar);
    leftPanel_.setGeometry(layout_.leftPanel);
    measureBar_.setGeometry(layout_.measureBar);
    // analysis_.place may take part of the waveform area for itself and returns the rectangle left
    // for the plot.
    const QRect plot = analysis_.place(layout_.waveform, page() == Page::None, tabs_.activeId());
    waveformView_.setGeometry(plot);
    // The plot is hidden while a page is open, or when analysis took all of a non-empty waveform
    // area.
    waveformView_.setVisible(page() == Page::None && (!plot.isEmpty() || layout_.waveform.isEmpty()));
    if (pages_)
        pages_->place(layout_.right); // the pages cover the tab strip's place too
    layoutTabStrip();
    // Every change of what the window shows (a tab opened, closed or activated, a page, the
    // composite tab) passes here; so does the measurement bar's content.
    if (created_ && !shutDown_)
        buildMeasureCards();
    update();
}

void MainFrame::layoutTabStrip() {
    std::vector<int> ids;
    ids.reserve(tabs_.tabs().size());
    for (const auto& t : tabs_.tabs())
        ids.push_back(t->id);
    // Ids go in tab order; the flag tells the strip whether to show the composite tab too.
    tabStripView_.place(layout_.tabStrip, ids, compositeHasContent());
    statusBar_.place(layout_.statusBar, layout_.diagnosticsButton);
    diagnosticsView_.place(diagnosticsShown_ ? layout_.diagnostics : QRect());
}

void MainFrame::installStripHandlers() {
    TabStripView::Hooks strip;
    strip.title = [this](int id) {
        const DeviceTab* tab = findTab(id);
        return tab ? framepaint::qs(tabTitle(*tab)) : QString();
    };
    strip.activeId = [this] { return tabs_.activeId(); };
    // Id 0 stands for the composite tab. Activating the tab that is already active is skipped.
    strip.activate = [this](int id) {
        if (id == 0)
            activateComposite();
        else if (id != tabs_.activeId())
            activateTab(id);
    };
    strip.close = [this](int id) { closeTab(id); };
    tabStripView_.setHooks(std::move(strip));
    // Toggling diagnostics changes the layout, which needs relayout, and the panel needs its text,
    // which refreshStatus fills in.
    statusBar_.setOnDiagnostics([this] {
        diagnosticsShown_ = !diagnosticsShown_;
        relayout();
        refreshStatus();
    });
}

void MainFrame::activateComposite() {
    if (!compositeHasContent())
        return;
    // Active id 0 selects the composite. The view's source, layout, panels and status all follow.
    tabs_.setActiveId(0);
    waveformView_.setActiveSource(0);
    relayout();
    syncPanels();
    waveformView_.markDirty();
    refreshStatus();
}

// ---------------------------------------------------------------------------------------------
// Devices and tabs

DeviceListInputs MainFrame::gatherListInputs() const {
    // Collects what buildDeviceList needs: each tab with its session details (if it has a
    // session), probes that have a session, LAN rows, USB port names keyed by device id, and cloud
    // information.
    DeviceListInputs in;
    for (const auto& t : tabs_.tabs()) {
        DeviceListInputs::Tab tab;
        tab.key = t->key;
        if (t->session) {
            tab.hasSession = true;
            tab.sessionKey = t->session->key();
            tab.ready = TabList::online(*t);
            tab.silent = t->silence.silent();
            tab.uniqueId = t->session->uniqueId();
            tab.name = t->session->name();
            tab.relay = t->session->isRelay();
        }
        in.tabs.push_back(std::move(tab));
    }
    for (const auto& [id, probe] : discovery_.prober()->probes()) {
        if (!probe.session)
            continue;
        in.probes.push_back({probe.session->key(), probe.session->state() == SessionState::Ready,
                             probe.session->uniqueId(), probe.session->name()});
    }
    for (const auto& row : discovery_.lanListener()->devices())
        in.lan.push_back({row.key, row.name, row.address, row.online});
    for (const auto& port : discovery_.usbPorts())
        in.usbPorts[port.key.id] = port.portName;
    in.cloudIds = pages_->cloudIds();
    in.cloud = cloud_.listInput();
    return in;
}

// This runs at least once a second through the refresh timer. The cloud state, the USB enumeration
// and any USB reconnects come first so that the list is built from current facts.
void MainFrame::rebuildDeviceList() {
    if (!created_ || shutDown_)
        return;
    // The cloud connection follows the state of the tab it opened.
    cloud_.refresh();

    discovery_.refreshUsb();
    // A USB tab whose device came back is reconnected.
    for (auto& t : tabs_.tabs())
        if (t->key.isUsb() && t->session && t->session->state() == SessionState::Disconnected)
            deviceTabs_->reconnectUsb(*t);

    auto list = buildDeviceList(gatherListInputs(), deviceList_, *profile_);
    // The new list is compared with the old one, so panels are synced only when something in the
    // list changed.
    if (list != deviceList_) {
        deviceList_ = std::move(list);
        syncPanels();
    }
}

void MainFrame::connectDevice(const DeviceKey& key) {
    // While the firmware page is open, no device is connected; a notice is shown instead.
    if (page() == Page::Firmware) {
        showNotice(QCoreApplication::translate("MainFrame", "请先关闭升级页").toStdString());
        return;
    }
    if (key.isCloud()) {
        int id = 0;
        // A cloud key's id is parsed as a decimal int, e.g. "17" opens cloud device 17. If parsing
        // fails, from_chars leaves id at 0.
        std::from_chars(key.id.data(), key.id.data() + key.id.size(), id);
        cloud_.open(id);
        return;
    }
    // Only the first tab with this key is considered. If its session is Ready, that tab is
    // activated. If it has a session that is not ready, the tab is closed and a new one opened. A
    // waiting tab without a session is left in place.
    for (const auto& t : tabs_.tabs()) {
        if (t->key == key) {
            if (t->session && t->session->state() == SessionState::Ready) {
                activateTab(t->id);
                return;
            }
            if (t->session) // a waiting tab (no session yet) takes the new one
                closeTab(t->id);
            break;
        }
    }
    // A stale notice is cleared before the new attempt, which may set its own.
    notice_.clear();

    if (key.isUsb()) {
        std::string port;
        // The port comes from the last list entry with this key.
        for (const auto& e : deviceList_)
            if (e.key == key)
                port = e.detail;
        if (port.empty()) // not listed yet: the enumeration knows it
            port = discovery_.usbPortOf(key);
        // The prober's callback adds the new tab without activating it. An ActivateTab outcome
        // means the session already belongs to a tab, and that tab is activated.
        const auto outcome = discovery_.prober()->openUsbDevice(
            key, port,
            [this](const DeviceKey& k, std::shared_ptr<DeviceSession> s) { deviceTabs_->add(k, s, false); });
        if (outcome.action == UsbProber::OpenAction::ActivateTab) {
            for (const auto& t : tabs_.tabs())
                if (t->session == outcome.session)
                    activateTab(t->id);
        }
        return;
    }
    // LAN and other keys need an address. An empty address and a failed session open give the same
    // notice.
    const std::string address = key.address();
    if (address.empty()) {
        showNotice(QCoreApplication::translate("MainFrame", "设备地址无效").toStdString());
        return;
    }
    auto session = discovery_.openLanSession(key, address);
    if (!session) {
        showNotice(QCoreApplication::translate("MainFrame", "设备地址无效").toStdString());
        return;
    }
    addTab(key, session);
}

void MainFrame::toggleConnection() {
    if (page() == Page::Firmware) {
        showNotice(QCoreApplication::translate("MainFrame", "请先关闭升级页").toStdString());
        return;
    }
    // With an active tab, the button works on that tab. With none, it connects the first listed
    // device that is online and not yet connected.
    if (DeviceTab* tab = activeTab()) {
        // The button reads "连接设备" while the tab's device is offline: it reconnects the tab
        // (keeping its settings and the channels built on it) instead of closing it.
        if (TabList::online(*tab))
            closeTab(tabs_.activeId());
        else
            deviceTabs_->reconnect(*tab);
        return;
    }
    for (const auto& e : deviceList_) {
        if (e.online && !e.connected) {
            connectDevice(e.key);
            return;
        }
    }
}

int MainFrame::addTab(const DeviceKey& key, std::shared_ptr<DeviceSession> session) {
    return deviceTabs_->add(key, std::move(session), true);
}

void MainFrame::activateTab(int id) {
    deviceTabs_->activate(id);
}

void MainFrame::closeTab(int id) {
    deviceTabs_->close(id);
}

// Does nothing without an active tab that has a session.
void MainFrame::setRunning(bool run) {
    DeviceTab* tab = activeTab();
    if (!tab || !tab->session)
        return;
    // Starting in Single trigger mode resends the Single trigger setting. Otherwise RunState is
    // sent with 0 to run and 1 to stop. The tab's running flag changes only if the send was
    // accepted, but the panels and status refresh either way.
    const bool accepted = run && tab->triggerMode == TriggerMode::Single
                              ? tab->session->send(makeSet(TriggerMode::Single))
                              : tab->session->send(makeSet(ParamCode::RunState, run ? 0 : 1));
    if (accepted)
        tab->running = run;
    syncPanels();
    refreshStatus();
}

std::string MainFrame::tabTitle(const DeviceTab& tab) const {
    return deviceTabs_->title(tab);
}

// A negative value means a change affecting the device list as a whole and is throttled. A value
// of zero or more is passed on to the device-tab controller as an int.
void MainFrame::onSessionState(long long w) {
    if (w < 0) {
        const auto t = now();
        // A default time point means no throttled rebuild has run yet. For example, a rebuild at
        // t=0 means one at t=100 ms is dropped and one at t=260 ms runs.
        if (lastThrottledRebuild_ == Clock::time_point{} || t - lastThrottledRebuild_ >= ThrottleInterval) {
            lastThrottledRebuild_ = t;
            rebuildDeviceList();
        }
        return;
    }
    deviceTabs_->onSessionState(static_cast<int>(w));
}

// ---------------------------------------------------------------------------------------------
// Worker messages and timers

bool MainFrame::event(QEvent* e) {
    // Worker events are consumed here. Every other event goes to QWidget.
    if (e->type() == WorkerEvent::eventType()) {
        auto* w = static_cast<WorkerEvent*>(e);
        handleWorkerMessage(w->message(), w->wParam());
        return true;
    }
    return QWidget::event(e);
}

void MainFrame::handleWorkerMessage(int message, long long wParam) {
    // Events queued before the post box was detached can still arrive after shutdown; they are
    // dropped here.
    if (shutDown_)
        return;
    switch (message) {
    case WorkerMessage::SessionState:
        onSessionState(wParam);
        break;
    case WorkerMessage::SessionData:
        intake_->takeFrames();
        break;
    case WorkerMessage::LanDevices:
        rebuildDeviceList();
        break;
    case WorkerMessage::CloudResult:
        cloud_.onResult();
        break;
    case WorkerMessage::CloudProgress:
        cloud_.onProgress(wParam);
        break;
    // Message ids not handled above belong to the pages.
    default:
        pages_->handleWorkerMessage(message);
        break;
    }
}

CloudConnection::Hooks MainFrame::cloudHooks() {
    CloudConnection::Hooks hooks;
    hooks.addTab = [this](const DeviceKey& key, std::shared_ptr<DeviceSession> session) {
        addTab(key, std::move(session));
    };
    hooks.notice = [this](const std::string& text) { showNotice(text); };
    hooks.listChanged = [this] { rebuildDeviceList(); };
    hooks.statusChanged = [this] { refreshStatus(); };
    // pages_ is null until createPages runs, so before that the hook reports no update in
    // progress.
    hooks.updating = [this] { return pages_ && pages_->updating(); };
    return hooks;
}

// Runs once a second.
void MainFrame::onRefreshTimer() {
    if (recording_->expireScreenshotNotice())
        buildMeasureCards();
    for (auto& t : tabs_.tabs()) {
        // The frames counted during the last second become the tab's rate, and the counter starts
        // over.
        t->framesPerSecond = t->frameCounter;
        t->frameCounter = 0;
    }
    const bool silenceChanged = deviceTabs_->watchSilence(now());
    // Reloading the profile picks up extension switches edited while the window runs; layout and
    // panels follow them.
    if (profile_->reload()) { // an extension switched on or off by an edit of the profile
        relayout();
        syncPanels();
    }
    rebuildDeviceList();
    // Each tick the keeper captures every tab's state and tries its pending connections.
    keeper_->captureAll();
    keeper_->connectPending();
    if (silenceChanged) {
        syncPanels();
        waveformView_.markDirty();
        tabStripView_.update();
    }
    refreshStatus();
}

// Used both when the recording controller moves the playback and when long runs report a grown
// summary: the XY data is reloaded from the playback, and analysis, the view and the cards follow.
void MainFrame::afterPlaybackMove() {
    composite_.reloadXyFromPlayback();
    analysis_.onComposite();
    waveformView_.markDirty();
    buildMeasureCards();
}

// ---------------------------------------------------------------------------------------------
// Status bar

void MainFrame::showNotice(const std::string& text) {
    notice_ = text;
    noticeExpiry_ = now() + NoticeLife;
    refreshStatus();
}

// The status line and the diagnostics text are recomputed from the active tab, and each is sent to
// its view only when it changed.
void MainFrame::refreshStatus() {
    DeviceTab* tab = activeTab();
    DeviceSession* s = tab && tab->session ? tab->session.get() : nullptr;
    const bool ready = s && TabList::online(*tab);
    const bool running = ready && tab->running;
    // The trigger counts as firing when the tab runs and at least one frame arrived in the last
    // second.
    const bool triggered = running && tab->framesPerSecond > 0;
    std::string rate = "--";
    if (ready) {
        const double interval = s->sampleIntervalUs();
        // The sample interval is in microseconds, so the rate in Hz is 1,000,000 / interval; e.g.
        // 2 µs gives 500,000. A non-positive interval gives a rate of 0.
        rate = formatSampleRate(interval > 0 ? 1000000.0 / interval : 0);
    }
    // The notice is dropped here once its ten seconds are up.
    if (!notice_.empty() && now() >= noticeExpiry_)
        notice_.clear();
    lanStatus_ = discovery_.lanListener() ? discovery_.lanListener()->statusText() : std::string();
    const std::string line = statusLine(lanStatus_, notice_, measurementStatus(rate, running, triggered));
    if (line != statusLine_) {
        statusLine_ = line;
        statusBar_.setText(statusLine_);
    }

    DiagnosticsInput diag;
    if (s) {
        diag.hasActive = true;
        const auto stats = s->statistics();
        diag.active = {s->board(),      s->uniqueId(),        s->channelCount(),
                       stats.frames,    stats.lastDataLength, stats.lastPoints,
                       stats.badFrames, s->anomalyCount(),    s->lastMessage()};
    }
    if (discovery_.prober()) {
        for (const auto& [id, probe] : discovery_.prober()->probes()) {
            if (!probe.session)
                continue;
            const auto stats = probe.session->statistics();
            diag.probes.push_back(
                {stepOf(*probe.session), stats.txMessages, stats.rxBytes, probe.session->lastMessage()});
        }
    }
    for (const auto& t : tabs_.tabs()) {
        // LAN diagnostics cover only Wi-Fi tabs that have a session.
        if (!t->key.isWifi() || !t->session)
            continue;
        const auto stats = t->session->statistics();
        diag.lan.push_back(
            {t->session->uniqueId(), t->key.address(), stepOf(*t->session), stats.txMessages, stats.rxBytes});
    }
    std::string text = scope::diagnosticsText(diag);
    if (text != diagnostics_) {
        diagnostics_ = std::move(text);
        diagnosticsView_.setText(diagnostics_);
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

void MainFrame::paintEvent(QPaintEvent*) {
    // Only the background and the splitter line are painted here; the child widgets paint the
    // rest.
    QPainter p(this);
    p.fillRect(rect(), framepaint::Background);
    if (!layout_.splitter.isEmpty()) {
        // The one-pixel line is drawn at the middle of the splitter; e.g. left 300 and width 6
        // give x = 303.
        const int x = layout_.splitter.left() + layout_.splitter.width() / 2;
        p.fillRect(QRect(x, layout_.splitter.top(), 1, layout_.splitter.height()), framepaint::Border);
    }
    // firstPainted is emitted on the first paint only.
    if (!painted_) {
        painted_ = true;
        Q_EMIT firstPainted();
    }
}

void MainFrame::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Traces depend on the window size, but they exist only once create has run. Layout follows in
    // every case.
    if (created_)
        rebuildTraces();
    relayout();
}

// ---------------------------------------------------------------------------------------------
// Pointer and keyboard

void MainFrame::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    const QPoint pos = e->position().toPoint();
    // A left press on the splitter starts a drag. grabOffset_ keeps the grabbed point under the
    // pointer, and grabMouse keeps moves coming after the pointer leaves the splitter.
    if (layout_.splitter.contains(pos)) {
        dragging_ = true;
        grabOffset_ = pos.x() - layout_.splitter.left();
        grabMouse();
        return;
    }
    QWidget::mousePressEvent(e);
}

void MainFrame::mouseReleaseEvent(QMouseEvent* e) {
    if (dragging_) {
        dragging_ = false;
        releaseMouse();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

void MainFrame::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (dragging_) {
        // The new width is the pointer x minus the grab offset, clamped to the panel limits. For
        // example, a press at x=305 on a splitter whose left is 300 gives an offset of 5, and
        // moving to x=405 asks for a width of 400.
        const int width = std::clamp(pos.x() - grabOffset_, LeftPanelMin, LeftPanelMax);
        if (width != leftPanelWidth_) {
            leftPanelWidth_ = width;
            relayout();
        }
        return;
    }
    // Without a drag, the cursor only shows whether the pointer is over the splitter.
    setCursor(layout_.splitter.contains(pos) ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void MainFrame::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    if (delta == 0)
        return QWidget::wheelEvent(e);
    const QPoint pos = e->position().toPoint();
    // One notch up (+120) gives -1 step, which scrolls up 48 px. Integer division makes a touchpad
    // delta below 120 give 0 steps, although the range and timebase below still step by the sign
    // of the delta.
    const int steps = delta / -120;
    // Over the plot, except on the firmware and recharge pages: the plan page scrolls; otherwise
    // Shift steps channel 0's range and a plain wheel steps the timebase. The event is accepted
    // even when nothing applies.
    if (layout_.waveform.contains(pos) && page() != Page::Firmware && page() != Page::Recharge) {
        if (page() == Page::Plan) {
            if (AccountPages* account = accountPages())
                account->subscribePanel().scrollBy(steps * 48);
        } else if (DeviceTab* tab = activeTab(); tab && tab->session) {
            if (e->modifiers() & Qt::ShiftModifier)
                tab->session->rangeStep(0, delta > 0);
            else
                tab->session->timebaseStep(delta > 0);
        }
        e->accept();
        return;
    }
    if (layout_.leftPanel.contains(pos)) {
        leftPanel_.scrollByPixels(steps * 48);
        e->accept();
        return;
    }
    QWidget::wheelEvent(e);
}

// As an application filter, this sees events for every object.
bool MainFrame::eventFilter(QObject* watched, QEvent* e) {
    // A key released while another window has the focus never reaches us: a held arrow key
    // counts as released once the window is no longer active.
    if (watched == this && e->type() == QEvent::WindowDeactivate)
        recording_->releaseKeys();
    if (e->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(e);
        // Only left and right arrow releases that are not auto-repeats go to the recording
        // controller.
        if (!key->isAutoRepeat() && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right))
            recording_->handleKeyRelease(key->key());
    }
    if (e->type() == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Key presses are handled only for widgets inside this window. A handled key is consumed
        // before the focused widget gets it.
        if (w && w->window() == this) {
            auto* key = static_cast<QKeyEvent*>(e);
            if (handleKey(key->key(), key->isAutoRepeat())) {
                key->accept();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}

// Order of handling: typing inside the login or recharge page passes through untouched; then F5;
// then analysis keys, only with no page open; then Space; and the recording controller gets
// whatever is left.
bool MainFrame::handleKey(int key, bool autoRepeat) {
    if ((page() == Page::Login || page() == Page::Recharge) && accountPages()) {
        const QWidget* pageWidget = page() == Page::Login
                                        ? static_cast<const QWidget*>(&accountPages()->settingsPanel())
                                        : &accountPages()->rechargePanel();
        const QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == pageWidget || pageWidget->isAncestorOf(focus)))
            return false; // typing in the page's fields
    }
    if (key == Qt::Key_F5 && !autoRepeat) {
        toggleConnection();
        return true;
    }
    if (page() == Page::None && analysis_.handleKey(key, autoRepeat))
        return true;
    // Space is consumed even when no tab is active.
    if (key == Qt::Key_Space && !autoRepeat) {
        if (DeviceTab* tab = activeTab())
            setRunning(!tab->running);
        return true;
    }
    return recording_->handleKey(key, autoRepeat);
}

// ---------------------------------------------------------------------------------------------
// The control panel, the view callbacks, recording, playback, export and screenshots

std::vector<SourceChoice> MainFrame::currentSourceChoices() const {
    // Each tab contributes its title and the names of its shown channels. When the keeper is
    // enabled, the composite's references are appended after the tab and playback choices.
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
    auto choices = sourceChoices(tabs, loaded ? composite_.playbackLabel() : std::string(),
                                 loaded ? composite_.channelName(0) : std::string());
    if (keeper_->enabled())
        appendReferenceChoices(choices, composite_.references, ReferenceDevice);
    return choices;
}

void MainFrame::syncPanels() {
    // Does nothing before create or after shutdown.
    if (!created_ || shutDown_)
        return;
    // Bring the stored selections into range, then send what a newly ready session lacks: both
    // before the panel reads the model.
    DeviceTab* tab = activeTab();
    reconcilePanelModel(tabs_, composite_, selectors_, static_cast<int>(currentSourceChoices().size()),
                        tab && tab->session ? limitEnv(*tab) : LimitEnv{});
    if (tab)
        sendTriggerSettingsOnce(*tab);
    // The panel state is computed before the view takes the tab's settings, and connected is read
    // before the state is moved into the panel.
    LeftPanelState state = panelState();
    showPanelSettingsInView();
    const bool connected = state.connected;
    leftPanel_.setState(std::move(state));
    topBar_.setRunDisplay(connected, connected && tab && tab->running);
    tabStripView_.update();
}

LeftPanelState MainFrame::panelState() const {
    const auto sources = currentSourceChoices();
    PanelModel model{deviceList_, recording_->recordDir(), composite_, tabs_, selectors_, sources};
    model.exportShown = recording_->interopEnabled();
    model.loading = recording_->playbackLoading();
    if (model.loading)
        model.loadingPath = recording_->loadingPath();
    return panelStateOf(model);
}

void MainFrame::showPanelSettingsInView() {
    if (DeviceTab* tab = activeTab(); tab && tab->session) {
        waveformView_.setCursorMode(tab->state.cursorMode);
        waveformView_.setCursorChannel(tab->state.cursorChannel);
        waveformView_.setCursorReference(tab->state.cursorReference);
        waveformView_.setTriggerSource(tab->triggerSource);
        waveformView_.setLimits(limitList(tab->state, limitEnv(*tab)));
    }
    // When the composite holds something and no device tab is active (id 0 or below), its cursor
    // settings replace the ones above and limits are cleared.
    if (composite_.holdsSomething() && tabs_.activeId() <= 0) {
        waveformView_.setCursorMode(composite_.cursorMode);
        waveformView_.setCursorChannel(composite_.cursorChannel);
        waveformView_.setCursorReference(composite_.cursorReference);
        waveformView_.setLimits({});
    }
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
    leftPanel_.setDeviceHandler([this](const DeviceKey& key) {
        connectDevice(key);
        // The opened device is shown in the list unless the firmware page blocked the connection.
        if (page() != Page::Firmware)
            deviceTabs_->showOpened(key);
    });
    waveformView_.setOnTriggerPosition([this](int points) { panel_->triggerPositionDragged(points); });
    waveformView_.setOnTriggerLevel([this](int mv) { panel_->triggerLevelDragged(mv); });
    waveformView_.setOnCards([this](const std::vector<MeasureCard>& cards) {
        // Cursor cards are stored with the id of the tab that made them.
        cursorCards_.store(cards, tabs_.activeId());
        buildMeasureCards();
    });
    waveformView_.setOnLimitStates(
        [this](const std::vector<LevelLimitChannel>& s) { panel_->limitStates(s); });
    waveformView_.setOnLimitDragged(
        [this](int c, bool upper, int mv) { panel_->limitDragged(c, upper, mv); });
    waveformView_.setOnZeroDragged([this](int id, int c, int z) { intake_->onZeroDragged(id, c, z); });
    waveformView_.setOnXyOffsetDragged(
        [this](int id, int c, int x, int y) { intake_->onXyOffsetDragged(id, c, x, y); });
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

void MainFrame::buildMeasureCards() {
    ActiveTabView view;
    if (const DeviceTab* tab = activeTab()) {
        view.tab = &tab->state;
        view.channelNames = channelNamesOf(*tab);
    }
    measureContent_ = scope::buildMeasureCards(cursorCards_, composite_, tabs_.activeId(), view,
                                               page() != Page::None, recording_->screenshotNotice());
    // Analysis cards are added only while no page is open.
    if (page() == Page::None)
        analysis_.appendCards(view.channelNames, measureContent_.cards);
    measureBar_.setContent(measureContent_);
}

void MainFrame::afterCompositeChange() {
    // If the composite was active and now holds nothing, the active id becomes -1, meaning no tab
    // is active.
    if (tabs_.activeId() == 0 && !composite_.holdsSomething())
        tabs_.setActiveId(-1);
    analysis_.onComposite();
    rebuildTraces();
    waveformView_.markDirty();
    relayout();
    syncPanels();
}

void MainFrame::handlePanelAction(LeftPanel::Action action, int value) {
    panel_->handle(action, value);
}

void MainFrame::installDeviceTabs() {
    // Controllers get references to the shared window state and callbacks into the window.
    // deviceList returns a reference to deviceList_, so it always reads the current list.
    DeviceTabsController::Frame f{tabs_,      composite_, waveformView_, analysis_,
                                  discovery_, inbox_,     notifier()};
    f.relayout = [this] { relayout(); };
    f.syncPanels = [this] { syncPanels(); };
    f.refreshStatus = [this] { refreshStatus(); };
    f.rebuildTraces = [this] { rebuildTraces(); };
    f.rebuildDeviceList = [this] { rebuildDeviceList(); };
    f.stripChanged = [this] { tabStripView_.update(); };
    f.notice = [this](const std::string& text) { showNotice(text); };
    f.limitEnv = [this](const DeviceTab& tab) { return limitEnv(tab); };
    f.deviceList = [this]() -> const std::vector<DeviceEntry>& { return deviceList_; };
    f.tabState = [this](DeviceTab& tab) { keeper_->onTabState(tab); };
    f.tabClosing = [this](const DeviceTab& tab) { keeper_->onTabClosing(tab); };
    f.activeDeviceChanged = [this] {
        if (pages_)
            pages_->activeDeviceChanged();
    };
    f.shuttingDown = [this] { return shutDown_; };
    deviceTabs_ = std::make_unique<DeviceTabsController>(std::move(f));
}

void MainFrame::installPanelController() {
    PanelController::Frame f{tabs_, composite_, selectors_, &waveformView_};
    f.syncPanels = [this] { syncPanels(); };
    f.buildMeasureCards = [this] { buildMeasureCards(); };
    f.afterCompositeChange = [this] { afterCompositeChange(); };
    f.sourceChoices = [this] { return currentSourceChoices(); };
    f.limitEnv = [this](const DeviceTab& tab) { return limitEnv(tab); };
    f.clampTriggerLevel = [this](const DeviceTab& tab, int channel, int level) {
        return clampTriggerLevel(tab, channel, level);
    };
    f.refreshDevices = [this] {
        // The user's refresh also retries ports that failed probing (replugged, or released by
        // another program).
        discovery_.prober()->retryFailed();
        rebuildDeviceList();
    };
    f.toggleConnection = [this] { toggleConnection(); };
    f.chooseRecordDir = [this] { recording_->chooseRecordDir(); };
    f.toggleRecording = [this] {
        if (page() == Page::Firmware)
            showNotice(QCoreApplication::translate("MainFrame", "请先关闭升级页").toStdString());
        else if (activeTab()->state.recorder)
            recording_->stopRecording();
        else
            recording_->startRecording();
        syncPanels();
        buildMeasureCards();
    };
    f.loadPlayback = [this] { recording_->openPlaybackFile(); };
    f.exportFile = [this] { recording_->exportFromPanel(); };
    f.exportWindow = [this] { recording_->exportFromPanel(true); };
    f.closePlayback = [this] { recording_->closePlayback(); };
    panel_ = std::make_unique<PanelController>(std::move(f));
}

void MainFrame::installRecording() {
    RecordingController::Frame f{this, tabs_, composite_};
    f.now = [this] { return now(); };
    f.notice = [this](const std::string& text) { showNotice(text); };
    f.withdrawNotice = [this](const std::string& text) {
        if (notice_ == text)
            notice_.clear();
    };
    f.syncPanels = [this] { syncPanels(); };
    f.refreshStatus = [this] { refreshStatus(); };
    f.buildMeasureCards = [this] { buildMeasureCards(); };
    f.playbackShown = [this] {
        // Long runs come first, so following a long recording's summary starts at once. The cursor
        // cards are then cleared (id -1), since they belonged to the previous view.
        longRuns_->afterPlaybackLoaded();
        cursorCards_.store({}, -1);
        analysis_.onComposite();
        rebuildTraces();
        waveformView_.markDirty();
        relayout();
        syncPanels();
    };
    f.playbackMoved = [this] { afterPlaybackMove(); };
    f.playbackClosed = [this] {
        cursorCards_.store({}, -1);
        rebuildTraces();
        // If closing the playback leaves no tab active while device tabs exist, the first tab is
        // activated.
        if (tabs_.activeId() < 0 && !tabs_.empty())
            activateTab(tabs_.tabs().front()->id);
        waveformView_.markDirty();
        relayout();
        syncPanels();
    };
    f.recordingOpened = [this](const std::string& path) { keeper_->noteRecording(path); };
    f.shuttingDown = [this] { return shutDown_; };
    // Playback reads pass through long runs, which leave the read unchanged when the extension is
    // off. Split size also comes from long runs.
    f.wrapRead = [this](PlaybackLoader::ReadFunction read) { return longRuns_->wrapRead(std::move(read)); };
    f.splitBytes = [this] { return longRuns_->splitBytes(); };
    recording_ = std::make_unique<RecordingController>(std::move(f));
}

void MainFrame::installIntake() {
    FrameIntake::Frame f{tabs_, composite_, waveformView_, analysis_, inbox_};
    f.syncPanels = [this] { syncPanels(); };
    f.notice = [this](const std::string& text) { showNotice(text); };
    f.buildMeasureCards = [this] { buildMeasureCards(); };
    f.shuttingDown = [this] { return shutDown_; };
    f.onFrame = [this](int tabId, const std::vector<ChannelModel>& snapshot) {
        // Each frame also goes to long runs, which feeds the measurement log when it runs.
        longRuns_->onFrame(tabId, snapshot);
    };
    intake_ = std::make_unique<FrameIntake>(std::move(f));
}

void MainFrame::installKeeper() {
    // The keeper gets the recording controller by reference, which is why installRecording has to
    // run first.
    WorkKeeper::Frame f{*this, tabs_, composite_, waveformView_, *recording_};
    f.notice = [this](const std::string& text) { showNotice(text); };
    f.syncPanels = [this] { syncPanels(); };
    f.rebuildTraces = [this] { rebuildTraces(); };
    f.afterCompositeChange = [this] { afterCompositeChange(); };
    f.activateTab = [this](int id) { activateTab(id); };
    f.connectDevice = [this](const DeviceKey& key) { connectDevice(key); };
    f.deviceList = [this]() -> const std::vector<DeviceEntry>& { return deviceList_; };
    f.zeroPosition = [this](const DeviceTab& tab, int channel) { return zeroPosition(tab, channel); };
    f.addWaitingTab = [this](const DeviceKey& key, const std::string& name, int uniqueId) {
        return deviceTabs_->addWaiting(key, name, uniqueId);
    };
    f.activateComposite = [this] { activateComposite(); };
    f.buildMeasureCards = [this] { buildMeasureCards(); };
    f.cloudStatus = [this]() -> const CloudStatus& { return cloud_.status(); };
    f.firmwarePageOpen = [this] { return page() == Page::Firmware; };
    f.instrumentKnown = [this](int tabId, int uniqueId) { analysis_.keyByInstrument(tabId, uniqueId); };
    keeper_ = std::make_unique<WorkKeeper>(std::move(f));
}

void MainFrame::installLongRuns() {
    // Long runs open their menu from a right click on statusBar_ and use the recording controller
    // for files and warnings.
    LongRuns::Frame f{*this, statusBar_, tabs_, composite_, *recording_};
    f.notice = [this](const std::string& text) { showNotice(text); };
    f.playbackMoved = [this] { afterPlaybackMove(); };
    f.tabTitle = [this](const DeviceTab& tab) { return tabTitle(tab); };
    // Channel names come from FrameIntake's static helper, so this lambda needs no capture.
    f.channelNames = [](const DeviceTab& tab) { return FrameIntake::channelNamesOf(tab); };
    f.shuttingDown = [this] { return shutDown_; };
    longRuns_ = std::make_unique<LongRuns>(std::move(f));
}

std::vector<std::string> MainFrame::activeChannelNames() const {
    const DeviceTab* tab = activeTab();
    return tab ? channelNamesOf(*tab) : std::vector<std::string>{};
}

// ---------------------------------------------------------------------------------------------
// Pages

void MainFrame::createPages(const Notify& notify) {
    PageFlow::Hooks hooks;
    hooks.currentDevice = [this](FirmwarePage::Device& device) { return firmwareDevice(device); };
    hooks.pageChanged = [this] { relayout(); };
    // Confirmation questions default to No.
    hooks.confirm = [this](const QString& question) {
        return QMessageBox::question(this, windowTitleText(), question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    hooks.devicesChanged = [this] { rebuildDeviceList(); };
    hooks.loginDisplay = [this](int display, int count) { topBar_.setLoginDisplay(display, count); };
    hooks.deviceName = [this](int id) { return scope::cloudDeviceName(deviceList_, id, *profile_); };
    hooks.cancelRendezvous = [this] {
        if (discovery_.rendezvous())
            discovery_.rendezvous()->cancel();
    };
    hooks.clearPendingCloud = [this] { cloud_.reset(); };
    pages_ = std::make_unique<PageFlow>(this, *profile_, options_.deployment, std::move(hooks));
    pages_->start(notify);
}

void MainFrame::openFirmwarePage() {
    if (pages_)
        pages_->openFirmware();
}

void MainFrame::openLoginPage() {
    if (pages_)
        pages_->openLogin();
}

// Returns false without an active tab that has a session, and then leaves device unchanged.
// Otherwise, the listed name can replace the tab title.
bool MainFrame::firmwareDevice(FirmwarePage::Device& device) const {
    const DeviceTab* tab = activeTab();
    if (!tab || !tab->session)
        return false;
    device.session = tab->session;
    device.usb = tab->key.isUsb();
    device.name = tabTitle(*tab);
    device.id = tab->key.idHead();
    device.address = tab->key.address();
    PageFlow::applyListedName(deviceList_, tab->key, device);
    return true;
}

} // namespace scope
