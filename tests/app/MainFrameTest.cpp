#include "app/MainFrame.h"

#include "app/SimFrame.h"

#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimerEvent>
#include <QWheelEvent>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace scope {
namespace {

using namespace std::chrono_literals;

// A frame with its profile in a temporary folder, shown offscreen at 1200 x 800. `tweak` changes
// the options before the window is made.
struct FrameFixture {
    QTemporaryDir dir;
    std::unique_ptr<MainFrame> frame;

    explicit FrameFixture(const std::function<void(MainFrame::Options&)>& tweak = {}) {
        MainFrame::Options o;
        o.profilePath = dir.filePath("profile.ini");
        o.recordDir = dir.filePath("records");
        o.deployment.lan.bindAddress = "127.0.0.1";
        o.deployment.lan.ports = {0, 0, 0};
        if (tweak)
            tweak(o);
        frame = std::make_unique<MainFrame>(std::move(o));
        EXPECT_TRUE(frame->create());
        frame->resize(1200, 800);
        frame->show();
    }
    QImage render() const { return frame->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QTimer* timer(const char* name) const { return frame->findChild<QTimer*>(QString::fromLatin1(name)); }
};

// One tick of a running timer, delivered now instead of when the event loop gets to it.
void tick(QTimer* timer) {
    ASSERT_TRUE(timer->isActive());
    QTimerEvent e(timer->timerId());
    QCoreApplication::sendEvent(timer, &e);
}

// A recording of `points` rows in the CSV shape the recorder writes.
std::string writeRecording(const QTemporaryDir& dir, int points) {
    const std::string path = dir.filePath("rec.csv").toStdString();
    std::ofstream out(path);
    out << "# 1 us/\n# 1000 mV/div\nn,t_us,CH1_mV\n";
    for (int i = 0; i < points; ++i)
        out << i << "," << i << "," << (i % 100) * 10 << "\n";
    return path;
}

// The widget the pointer was last over (hover), which gets the leave when the pointer moves on.
QPointer<QWidget> hovered;

// The pointer moves over the frame with no button held, delivered to the widget under it as the
// window system would, with a leave for the widget it came from (sent directly: no window system
// needed).
void hover(QWidget* frame, QPoint pos) {
    QWidget* w = widgetAt(frame, pos);
    if (hovered && hovered != w && !hovered->isAncestorOf(w)) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(hovered, &leave);
    }
    hovered = w;
    const QPointF local(w->mapFrom(frame, pos));
    QMouseEvent e(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The pointer leaves the window: the widget under it and the window get their leave.
void leaveWindow(QWidget* frame) {
    QEvent leave(QEvent::Leave);
    if (hovered && hovered != frame)
        QApplication::sendEvent(hovered, &leave);
    hovered = nullptr;
    QApplication::sendEvent(frame, &leave);
}

// Brightest channel value inside a rectangle: tells which text colour a label was drawn in.
int brightest(const QImage& img, const QRect& r) {
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c(img.pixel(x, y));
            best = std::max({best, c.red(), c.green(), c.blue()});
        }
    return best;
}

// Each extension's switch follows the profile file as edited by hand while the window runs: on
// and off again, from the window's next second-tick on.
TEST(MainFrame, ExtensionSwitchesFollowAProfileEditedWhileTheWindowRuns) {
    const auto menuOpens = [](QMenu* menu) {
        const bool opened = menu != nullptr;
        delete menu;
        return opened;
    };
    const struct {
        const char* key;
        std::function<bool(MainFrame&)> on;
    } rows[] = {
        {"Analysis", [](MainFrame& w) { return w.analysis().buttonEnabled(); }},
        {"Interop", [](MainFrame& w) { return w.interopEnabled(); }},
        {"LongRuns", [&](MainFrame& w) { return menuOpens(w.longRuns().openMenu(nullptr)); }},
        {"KeepWork", [&](MainFrame& w) { return menuOpens(w.keeper().openMenu(nullptr)); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        FrameFixture f;
        MainFrame& w = *f.frame;
        const QString key = QStringLiteral("Extensions/") + QLatin1String(row.key);
        EXPECT_FALSE(row.on(w));
        {
            QSettings editor(f.dir.filePath("profile.ini"), QSettings::IniFormat);
            editor.setValue(key, "1");
        }
        tick(f.timer("refreshTimer"));
        EXPECT_TRUE(row.on(w)) << "switched on";
        {
            QSettings editor(f.dir.filePath("profile.ini"), QSettings::IniFormat);
            editor.remove(key);
        }
        tick(f.timer("refreshTimer"));
        EXPECT_FALSE(row.on(w)) << "switched off again";
    }
}

TEST(MainFrame, TitleAndEmptyState) {
    FrameFixture f;
    EXPECT_EQ(f.frame->windowTitle(), QStringLiteral("Scope 2026.11.03.01"));
    EXPECT_EQ(f.frame->activeId(), -1);
    EXPECT_EQ(f.frame->diagnosticsText(), "未连接");
    const std::string& line = f.frame->statusLineText();
    EXPECT_NE(line.find("采样率: --    |    运行状态: 已暂停    |    触发状态: 等待"), std::string::npos)
        << line;
    // No tabs: no tab strip, the waveform area starts under the top bar.
    EXPECT_EQ(f.frame->frameLayout().tabStrip.height(), 0);
    EXPECT_EQ(f.frame->frameLayout().waveform.top(), 48);
}

TEST(MainFrame, NoticeAppearsInTheStatusLine) {
    FrameFixture f;
    f.frame->showNotice("设备地址无效");
    EXPECT_NE(f.frame->statusLineText().find(" · 设备地址无效    |    "), std::string::npos);
    f.frame->showNotice("请先关闭升级页"); // a new notice replaces the old one at once
    EXPECT_EQ(f.frame->statusLineText().find("设备地址无效"), std::string::npos);
}

TEST(MainFrame, PaintsStatusBarAndSplitter) {
    FrameFixture f;
    const QImage img = f.render();
    ASSERT_EQ(img.size(), QSize(1200, 800));
    const FrameLayout& l = f.frame->frameLayout();
    // Separator along the status bar's top edge; background just below it.
    EXPECT_EQ(QColor(img.pixel(600, l.statusBar.top())), QColor(38, 45, 52));
    EXPECT_EQ(QColor(img.pixel(600, l.statusBar.top() + 2)), QColor(10, 13, 16));
    // The splitter line sits at the centre of its region.
    const int x = l.splitter.left() + l.splitter.width() / 2;
    EXPECT_EQ(QColor(img.pixel(x, l.splitter.top() + 100)), QColor(38, 45, 52));
    EXPECT_EQ(QColor(img.pixel(x - 2, l.splitter.top() + 100)), QColor(10, 13, 16));
    // "诊断" is drawn in the button (some pixel brighter than the background).
    bool text = false;
    for (int y = l.diagnosticsButton.top() + 2; y < l.diagnosticsButton.bottom(); ++y)
        for (int px = l.diagnosticsButton.left(); px <= l.diagnosticsButton.right(); ++px)
            text = text || qGray(img.pixel(px, y)) > 60;
    EXPECT_TRUE(text);
}

TEST(MainFrame, DiagnosticsButtonTogglesTheStrip) {
    FrameFixture f;
    const QRect button = f.frame->frameLayout().diagnosticsButton;
    const int waveformHeight = f.frame->frameLayout().waveform.height();
    clickAt(f.frame.get(), button.center());
    EXPECT_TRUE(f.frame->diagnosticsShown());
    EXPECT_EQ(f.frame->frameLayout().waveform.height(), waveformHeight - 28);
    EXPECT_EQ(f.frame->frameLayout().diagnostics.height(), 28);
    // Press on the button, release elsewhere: nothing changes.
    // The release goes where the press went, as the window system delivers it.
    QWidget* pressed = widgetAt(f.frame.get(), button.center());
    QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->mapFrom(f.frame.get(), button.center()));
    QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->mapFrom(f.frame.get(), QPoint(600, 400)));
    EXPECT_TRUE(f.frame->diagnosticsShown());
    clickAt(f.frame.get(), button.center());
    EXPECT_FALSE(f.frame->diagnosticsShown());
}

TEST(MainFrame, SplitterDragStopsAtItsBounds) {
    FrameFixture f;
    const QRect splitter = f.frame->frameLayout().splitter;
    const QPoint grab(splitter.left() + 2, splitter.top() + 50);
    QTest::mousePress(f.frame.get(), Qt::LeftButton, {}, grab);
    QTest::mouseMove(f.frame.get(), QPoint(grab.x() + 50, grab.y()));
    EXPECT_EQ(f.frame->leftPanelWidth(), 350);
    QTest::mouseMove(f.frame.get(), QPoint(grab.x() + 500, grab.y()));
    EXPECT_EQ(f.frame->leftPanelWidth(), 420);
    QTest::mouseMove(f.frame.get(), QPoint(5, grab.y()));
    EXPECT_EQ(f.frame->leftPanelWidth(), 240);
    QTest::mouseRelease(f.frame.get(), Qt::LeftButton, {}, QPoint(5, grab.y()));
    EXPECT_EQ(f.frame->frameLayout().leftPanel.width(), 240);
    // The drag ended: moving no longer resizes.
    QTest::mouseMove(f.frame.get(), QPoint(grab.x() + 50, grab.y()));
    EXPECT_EQ(f.frame->leftPanelWidth(), 240);
}

TEST(MainFrame, WorkerMessagesArriveAsPostedEvents) {
    FrameFixture f;
    const Notify notify = f.frame->notifier();
    // From another thread, as a session's callback would.
    std::thread([notify] { notify(WorkerMessage::SessionState, 42); }).join();
    // An unknown tab id is ignored, the event loop survives; the message is delivered once.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frame->activeId(), -1);
    // After the frame is gone, a late message is dropped instead of reaching a dead window.
    f.frame.reset();
    notify(WorkerMessage::SessionData, 1);
    QCoreApplication::processEvents();
}

TEST(MainFrame, WorkerMessagesAreRoutedByNumberOnTheUiThread) {
    FrameFixture f;
    // A LAN tab where nothing answers: its session sends nothing of its own.
    f.frame->connectDevice({DeviceKind::Wifi, "5@127.0.0.77"});
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    DeviceTab* tab = f.frame->tabs()[0].get();
    const Notify notify = f.frame->notifier();
    const auto fromWorker = [&](int message, long long wParam) {
        std::thread([&] { notify(message, wParam); }).join();
    };
    // 2: frames are waiting in the inbox. With none there, the wake-up counts nothing (the
    // frames themselves come through the session, see FrameIntakeFrameTest).
    fromWorker(WorkerMessage::SessionData, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->frameCounter, 0);
    // Timer 2 turns the count into frames per second and starts again.
    tab->frameCounter = 2;
    tick(f.timer("refreshTimer"));
    EXPECT_EQ(tab->framesPerSecond, 2);
    EXPECT_EQ(tab->frameCounter, 0);

    // 9: the rendezvous client's progress codes become notices and phases.
    const struct {
        long long code;
        const char* notice;
        CloudPhase phase;
    } progress[] = {
        {-3, "正在联系服务器 3/11", CloudPhase::Idle},
        {45, "设备直连 1/45", CloudPhase::Idle},
        {0, "服务中转", CloudPhase::Relay},
    };
    for (const auto& p : progress) {
        fromWorker(WorkerMessage::CloudProgress, p.code);
        QCoreApplication::processEvents();
        EXPECT_EQ(f.frame->noticeText(), p.notice) << p.code;
        EXPECT_EQ(f.frame->cloudStatus().phase, p.phase) << p.code;
    }
    // 8 with no result waiting, and the page messages with nothing behind them, change nothing.
    f.frame->showNotice("x");
    for (int m : {WorkerMessage::CloudResult, WorkerMessage::FirmwareProgress, WorkerMessage::FirmwareList,
                  WorkerMessage::FirmwareDownload, WorkerMessage::Account, WorkerMessage::LanDevices,
                  WorkerMessage::SessionState})
        fromWorker(m, m == WorkerMessage::SessionState ? tab->id : 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frame->noticeText(), "x");
    EXPECT_EQ(f.frame->tabs().size(), 1u);
}

TEST(MainFrame, HeldArrowKeyPagesOnceThenRepeatsThroughTimer3) {
    FrameFixture f;
    std::string error;
    ASSERT_TRUE(f.frame->loadPlaybackFile(writeRecording(f.dir, 2000), &error)) << error;
    const PlaybackChannel& pb = *f.frame->composite().playback;
    ASSERT_EQ(pb.window, 600); // page step 50, scroll step 12
    QTimer* t3 = f.timer("playbackRepeatTimer");
    ASSERT_NE(t3, nullptr);
    EXPECT_FALSE(t3->isActive());
    const auto key = [&](QEvent::Type type, int k, bool repeat) {
        QKeyEvent e(type, k, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(f.frame.get(), &e);
    };

    // Key-down: one page at once, then 350 ms until the timer's first tick.
    key(QEvent::KeyPress, Qt::Key_Right, false);
    EXPECT_EQ(pb.offset, 50);
    ASSERT_TRUE(t3->isActive());
    EXPECT_EQ(t3->interval(), 350);
    EXPECT_FALSE(t3->isSingleShot());
    // The system's own key repeats are swallowed: the timer sets the pace.
    key(QEvent::KeyPress, Qt::Key_Right, true);
    EXPECT_EQ(pb.offset, 50);
    EXPECT_EQ(t3->interval(), 350);
    // The first tick only switches to 30 ms; every later tick moves one scroll step.
    tick(t3);
    EXPECT_EQ(t3->interval(), 30);
    EXPECT_EQ(pb.offset, 50);
    tick(t3);
    EXPECT_EQ(pb.offset, 62);
    tick(t3);
    EXPECT_EQ(pb.offset, 74);
    // Released: the next tick stops the timer without moving.
    key(QEvent::KeyRelease, Qt::Key_Right, false);
    tick(t3);
    EXPECT_FALSE(t3->isActive());
    EXPECT_EQ(pb.offset, 74);

    // Held Left runs into the start of the recording: the move that fails stops the timer.
    key(QEvent::KeyPress, Qt::Key_Left, false);
    EXPECT_EQ(pb.offset, 24);
    tick(t3);
    tick(t3);
    tick(t3);
    EXPECT_EQ(pb.offset, 0);
    EXPECT_TRUE(t3->isActive());
    tick(t3);
    EXPECT_FALSE(t3->isActive());
    key(QEvent::KeyRelease, Qt::Key_Left, false);

    // Up and Down zoom on a first press only; their repeats are not the frame's.
    key(QEvent::KeyPress, Qt::Key_Up, false);
    EXPECT_EQ(pb.window, 300);
    key(QEvent::KeyPress, Qt::Key_Up, true);
    EXPECT_EQ(pb.window, 300);
    key(QEvent::KeyPress, Qt::Key_Down, false);
    EXPECT_EQ(pb.window, 600);

    // The same through the event loop: the first repeated move never comes before 350 + 30 ms.
    const int before = pb.offset;
    const auto pressed = std::chrono::steady_clock::now();
    key(QEvent::KeyPress, Qt::Key_Right, false);
    EXPECT_EQ(pb.offset, before + 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pb.offset > before + 50; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, 375ms);
    key(QEvent::KeyRelease, Qt::Key_Right, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !t3->isActive(); }, 5000));

    // The window loses the focus while the key is held: the release never comes, the repeat
    // stops at the next tick anyway.
    key(QEvent::KeyPress, Qt::Key_Right, false);
    tick(t3);
    tick(t3);
    const int held = pb.offset;
    ASSERT_LT(held, 1400 - 12); // room for more steps
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(f.frame.get(), &deactivate);
    tick(t3);
    EXPECT_FALSE(t3->isActive());
    EXPECT_EQ(pb.offset, held);

    // Closing the recording stops a running repeat.
    key(QEvent::KeyPress, Qt::Key_Left, false);
    ASSERT_TRUE(t3->isActive());
    f.frame->handlePanelAction(LeftPanel::Action::ClosePlayback, -1);
    EXPECT_FALSE(t3->isActive());
    EXPECT_FALSE(f.frame->playbackLoaded());
}

TEST(MainFrame, KeysGoToTheLoginPageOnlyWhileItsFieldHasTheFocus) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/scope-test-bus"); // no keyring
    FrameFixture f;
    std::string error;
    ASSERT_TRUE(f.frame->loadPlaybackFile(writeRecording(f.dir, 2000), &error)) << error;
    const PlaybackChannel& pb = *f.frame->composite().playback;
    f.frame->openLoginPage();
    ASSERT_EQ(f.frame->page(), MainFrame::Page::Login);
    QLineEdit& account = f.frame->accountPages()->settingsPanel().accountBox();
    f.frame->activateWindow();
    account.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &account; }, 2000));
    // Typing in the account field: the arrow keys move its cursor, not the recording.
    QTest::keyClick(&account, Qt::Key_Right);
    EXPECT_EQ(pb.offset, 0);
    // Focus outside the page: the frame takes the key.
    f.frame->leftPanel().window()->setFocus();
    account.clearFocus();
    ASSERT_NE(QApplication::focusWidget(), &account);
    QTest::keyClick(f.frame.get(), Qt::Key_Right);
    EXPECT_EQ(pb.offset, 50);
}

TEST(MainFrame, HoverLightsTheTabItsCloseBoxAndTheDiagnosticsButton) {
    FrameFixture f;
    // Two LAN tabs on loopback addresses where nothing answers: they stay open, not connected.
    f.frame->connectDevice({DeviceKind::Wifi, "5@127.0.0.77"});
    f.frame->connectDevice({DeviceKind::Wifi, "6@127.0.0.78"});
    ASSERT_EQ(f.frame->tabs().size(), 2u);
    const TabStripLayout strip = f.frame->tabStrip();
    ASSERT_EQ(strip.tabs.size(), 2u);
    ASSERT_EQ(f.frame->activeId(), strip.tabs[1].id);
    const QRect idle = strip.tabs[0].rect;
    const QRect active = strip.tabs[1].rect;
    const QPoint idleFill(idle.left() + 5, idle.center().y()); // left of the title, inside the corners
    const QRect idleClose = strip.tabs[0].close;
    const QRect button = f.frame->frameLayout().diagnosticsButton;
    constexpr QColor Card(20, 24, 29), Hover(28, 34, 40), Active(35, 43, 51), Accent(255, 140, 26);
    constexpr int Dim = 156;    // brightest channel of the secondary text colour
    constexpr int Bright = 180; // the primary text colour reaches 200 … 210

    QImage img = f.render();
    EXPECT_EQ(QColor(img.pixel(idleFill)), Card);
    EXPECT_EQ(QColor(img.pixel(active.left() + 5, active.center().y())), Active);
    EXPECT_EQ(QColor(img.pixel(active.center().x(), active.bottom())), Accent); // the active tab's bar
    EXPECT_EQ(QColor(img.pixel(idle.center().x(), idle.bottom())), QColor(38, 45, 52)); // border only
    EXPECT_LE(brightest(img, idleClose), Dim);
    EXPECT_GE(brightest(img, strip.tabs[1].close), Bright); // the active tab's close box is bright
    EXPECT_LE(brightest(img, button), Dim);
    // Titles: bright on the active tab only.
    const auto title = [](const QRect& tab, const QRect& close) {
        return QRect(tab.left() + 10, tab.top() + 4, close.left() - 4 - (tab.left() + 10), tab.height() - 8);
    };
    const QRect idleTitle = title(idle, idleClose);
    EXPECT_GE(brightest(img, title(active, strip.tabs[1].close)), Bright);
    EXPECT_LE(brightest(img, idleTitle), Dim);
    EXPECT_GT(brightest(img, idleTitle), 60); // something is written there

    // Over the idle tab: hover fill and a bright close box; the status bar is unchanged.
    hover(f.frame.get(), idle.center());
    img = f.render();
    EXPECT_EQ(QColor(img.pixel(idleFill)), Hover);
    EXPECT_GE(brightest(img, idleClose), Bright);
    EXPECT_LE(brightest(img, idleTitle), Dim); // the title stays dim: only the active tab's is bright
    EXPECT_LE(brightest(img, button), Dim);
    // On its close box the tab stays hovered.
    hover(f.frame.get(), idleClose.center());
    EXPECT_EQ(QColor(f.render().pixel(idleFill)), Hover);

    // Over "诊断": the label turns bright, the tab goes back to its idle look.
    hover(f.frame.get(), button.center());
    img = f.render();
    EXPECT_GE(brightest(img, button), Bright);
    EXPECT_EQ(QColor(img.pixel(idleFill)), Card);
    EXPECT_LE(brightest(img, idleClose), Dim);

    // Leaving the window clears every hover.
    hover(f.frame.get(), idle.center());
    leaveWindow(f.frame.get());
    img = f.render();
    EXPECT_EQ(QColor(img.pixel(idleFill)), Card);
    EXPECT_LE(brightest(img, button), Dim);
}

TEST(MainFrame, SplitterCursorAndWheelOverTheLeftPanel) {
    FrameFixture f;
    f.frame->resize(900, 640); // the control panel's content is taller than its region
    const FrameLayout& l = f.frame->frameLayout();
    hover(f.frame.get(), l.splitter.center());
    EXPECT_EQ(f.frame->cursor().shape(), Qt::SizeHorCursor);
    hover(f.frame.get(), l.diagnosticsButton.center());
    EXPECT_EQ(widgetAt(f.frame.get(), l.diagnosticsButton.center())->cursor().shape(), Qt::ArrowCursor);

    // One notch down over the left panel scrolls it by 48; a zero delta does nothing.
    const auto wheel = [&](QPoint at, int delta) {
        QWheelEvent e(QPointF(at), f.frame->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.frame.get(), &e);
        return e.isAccepted();
    };
    ASSERT_EQ(f.frame->leftPanel().scrollOffset(), 0);
    EXPECT_TRUE(wheel(l.leftPanel.center(), -120));
    EXPECT_EQ(f.frame->leftPanel().scrollOffset(), 48);
    wheel(l.leftPanel.center(), 0);
    EXPECT_EQ(f.frame->leftPanel().scrollOffset(), 48);
    EXPECT_TRUE(wheel(l.leftPanel.center(), 120));
    EXPECT_EQ(f.frame->leftPanel().scrollOffset(), 0);
    // Over the waveform area with no tab: handled, nothing else moves.
    EXPECT_TRUE(wheel(l.waveform.center(), -120));
    EXPECT_EQ(f.frame->leftPanel().scrollOffset(), 0);
}

TEST(MainFrame, CompositeTabAndDiagnosticsStripArePainted) {
    FrameFixture f;
    std::string error;
    ASSERT_TRUE(f.frame->loadPlaybackFile(writeRecording(f.dir, 700), &error)) << error;
    const QRect composite = f.frame->tabStrip().composite;
    ASSERT_FALSE(composite.isEmpty());
    EXPECT_EQ(composite, QRect(f.frame->frameLayout().right.left() + 8, 48 + 4, 180, 24));
    // With no device tab active the composite tab counts as active: active fill, accent bar,
    // bright title over its whole width (no close box).
    QImage img = f.render();
    EXPECT_EQ(QColor(img.pixel(composite.left() + 5, composite.center().y())), QColor(35, 43, 51));
    EXPECT_EQ(QColor(img.pixel(composite.center().x(), composite.bottom())), QColor(255, 140, 26));
    EXPECT_GE(brightest(img, composite.adjusted(10, 4, -10, -4)), 180);

    // The strip: a separator along its top and the diagnostics text in the secondary colour.
    clickAt(f.frame.get(), f.frame->frameLayout().diagnosticsButton.center());
    const QRect strip = f.frame->frameLayout().diagnostics;
    ASSERT_EQ(strip.height(), 28);
    EXPECT_EQ(f.frame->diagnosticsText(), "未连接");
    img = f.render();
    EXPECT_EQ(QColor(img.pixel(600, strip.top())), QColor(38, 45, 52));
    EXPECT_EQ(QColor(img.pixel(600, strip.top() + 1)), QColor(10, 13, 16));
    const QRect text(strip.left() + 12, strip.top() + 2, 200, strip.height() - 4);
    EXPECT_GT(brightest(img, text), 60);
    EXPECT_LE(brightest(img, text), 156);
    EXPECT_EQ(brightest(img, QRect(strip.left(), strip.top() + 2, 11, strip.height() - 4)), 16); // margin
}

TEST(MainFrame, NoticeLastsUntilTheFirstTickAfterTenSeconds) {
    ManualClock clock;
    FrameFixture f([&](MainFrame::Options& o) { o.clock = clock.source(); });
    QTimer* t2 = f.timer("refreshTimer");
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(t2->interval(), 1000);
    f.frame->showNotice("设备地址无效");
    clock.advance(9999ms);
    tick(t2);
    EXPECT_EQ(f.frame->noticeText(), "设备地址无效");
    EXPECT_NE(f.frame->statusLineText().find(" · 设备地址无效    |    "), std::string::npos);
    clock.advance(1ms);
    tick(t2);
    EXPECT_EQ(f.frame->noticeText(), "");
    EXPECT_EQ(f.frame->statusLineText().find("设备地址无效"), std::string::npos);
    // A new notice starts its own ten seconds.
    f.frame->showNotice("请先关闭升级页");
    clock.advance(5s);
    tick(t2);
    EXPECT_EQ(f.frame->noticeText(), "请先关闭升级页");
}

TEST(MainFrame, ChildWindowsAndPagesFollowTheLayout) {
    FrameFixture f;
    const FrameLayout& l = f.frame->frameLayout();
    EXPECT_EQ(f.frame->minimumSize(), QSize(900, 640));
    const auto childrenInPlace = [&] {
        EXPECT_EQ(f.frame->topBarView().geometry(), l.topBar);
        EXPECT_EQ(f.frame->leftPanel().geometry(), l.leftPanel);
        EXPECT_EQ(f.frame->measureBar().geometry(), l.measureBar);
        EXPECT_EQ(f.frame->waveformView().geometry(), l.waveform);
    };
    childrenInPlace();
    EXPECT_TRUE(f.frame->waveformView().isVisible());

    // A tab brings the strip; the waveform area starts below it.
    f.frame->connectDevice({DeviceKind::Wifi, "5@127.0.0.77"});
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    EXPECT_EQ(l.tabStrip, QRect(l.right.left(), 48, l.right.width(), 32));
    EXPECT_EQ(l.waveform.top(), 48 + 32);
    childrenInPlace();

    // The strip toggled: status and measure bars stay, the middle area gives up 28 at its bottom.
    const FrameLayout before = l;
    clickAt(f.frame.get(), l.diagnosticsButton.center());
    ASSERT_TRUE(f.frame->diagnosticsShown());
    EXPECT_EQ(l.statusBar, before.statusBar);
    EXPECT_EQ(l.measureBar, before.measureBar);
    EXPECT_EQ(l.diagnostics, QRect(0, before.measureBar.top() - 28, 1200, 28));
    EXPECT_EQ(l.leftPanel.bottom(), before.leftPanel.bottom() - 28);
    EXPECT_EQ(l.waveform.bottom(), before.waveform.bottom() - 28);
    childrenInPlace();

    // A page hides the strip and the waveform view and covers the whole right area.
    f.frame->openFirmwarePage();
    ASSERT_EQ(f.frame->page(), MainFrame::Page::Firmware);
    EXPECT_EQ(l.tabStrip.height(), 0);
    EXPECT_FALSE(f.frame->waveformView().isVisible());
    EXPECT_EQ(f.frame->firmwarePage()->panel().geometry(), l.right);
    EXPECT_FALSE(f.frame->accountPages()->settingsPanel().isVisible());
    // While it is open, devices are neither opened nor closed.
    f.frame->connectDevice({DeviceKind::Wifi, "6@127.0.0.78"});
    EXPECT_EQ(f.frame->tabs().size(), 1u);
    EXPECT_EQ(f.frame->noticeText(), "请先关闭升级页");
    f.frame->showNotice("");
    QTest::keyClick(f.frame.get(), Qt::Key_F5);
    EXPECT_EQ(f.frame->tabs().size(), 1u);
    EXPECT_EQ(f.frame->noticeText(), "请先关闭升级页");

    f.frame->firmwarePage()->close();
    EXPECT_EQ(f.frame->page(), MainFrame::Page::None);
    EXPECT_EQ(l.tabStrip.height(), 32);
    EXPECT_TRUE(f.frame->waveformView().isVisible());
    EXPECT_FALSE(f.frame->firmwarePage()->panel().isVisible());
    childrenInPlace();
}

TEST(MainFrame, RecordFolderComesFromTheSettingsSection) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("profile.ini");
    const QString folder = dir.filePath("我的记录");
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("Settings/RecordDir"), folder);
    }
    FrameFixture f([&](MainFrame::Options& o) {
        o.profilePath = ini;
        o.recordDir.clear();
    });
    EXPECT_EQ(f.frame->recordDir(), folder.toStdString());
}

TEST(MainFrame, WithoutSettingTheRecordFolderFollowsXdgDocumentsDir) {
    QTemporaryDir docs;
    const char* old = std::getenv("XDG_DOCUMENTS_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DOCUMENTS_DIR", docs.path().toUtf8().constData(), 1);
    {
        FrameFixture f([&](MainFrame::Options& o) { o.recordDir.clear(); });
        EXPECT_EQ(f.frame->recordDir(), (docs.path() + QStringLiteral("/Scope")).toStdString());
    }
    if (old)
        ::setenv("XDG_DOCUMENTS_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DOCUMENTS_DIR");
}

TEST(Profile, SectionsAndKeysAreThoseOfTheIniFile) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("profile.ini");
    {
        Profile p(ini);
        p.setValue("Settings", "RecordDir", "/data/录制");
        p.storeName(31, "示波器 甲");
        p.setValue("ZeroPos", "31.1", "-120");
        p.setValue("Account", "Tel", "13800000000");
        p.sync();
    }
    // Another reader of the same file sees the same sections and keys.
    QSettings raw(ini, QSettings::IniFormat);
    const QStringList groups = raw.childGroups();
    for (const char* g : {"Settings", "DeviceName", "ZeroPos", "Account"})
        EXPECT_TRUE(groups.contains(QString::fromLatin1(g))) << g;
    EXPECT_EQ(raw.value("Settings/RecordDir").toString(), QStringLiteral("/data/录制"));
    EXPECT_EQ(raw.value("DeviceName/31").toString(), QStringLiteral("示波器 甲"));
    EXPECT_EQ(raw.value("ZeroPos/31.1").toString(), QStringLiteral("-120"));

    const Profile again(ini);
    EXPECT_EQ(again.storedName(31), "示波器 甲");
    EXPECT_EQ(again.value("ZeroPos", "31.1"), "-120");
    EXPECT_EQ(again.storedName(32), ""); // a missing value reads as empty
    EXPECT_EQ(again.value("Settings", "Nothing"), "");
}

} // namespace
} // namespace scope
