#include "app/MainFrame.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace scope {
namespace {

// A frame with its profile in a temporary folder, shown offscreen at 1200 x 800.
struct FrameFixture {
    QTemporaryDir dir;
    std::unique_ptr<MainFrame> frame;

    FrameFixture() {
        MainFrame::Options o;
        o.profilePath = dir.filePath("profile.ini");
        o.recordDir = dir.filePath("records");
        o.deployment.lan.bindAddress = "127.0.0.1";
        o.deployment.lan.ports = {0, 0, 0};
        frame = std::make_unique<MainFrame>(std::move(o));
        EXPECT_TRUE(frame->create());
        frame->resize(1200, 800);
        frame->show();
    }
    QImage render() const { return frame->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST(MainFrame, TitleAndEmptyState) {
    FrameFixture f;
    EXPECT_EQ(f.frame->windowTitle(), QStringLiteral("Scope 2026.11.03.01"));
    EXPECT_EQ(f.frame->activeId(), -1);
    EXPECT_EQ(f.frame->diagnosticsText(), "未连接");
    const std::string& line = f.frame->statusLineText();
    EXPECT_NE(line.find("采样率: --    |    运行状态: 已暂停    |    触发状态: 等待"), std::string::npos) << line;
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
    QTest::mouseClick(f.frame.get(), Qt::LeftButton, {}, button.center());
    EXPECT_TRUE(f.frame->diagnosticsShown());
    EXPECT_EQ(f.frame->frameLayout().waveform.height(), waveformHeight - 28);
    EXPECT_EQ(f.frame->frameLayout().diagnostics.height(), 28);
    // Press on the button, release elsewhere: nothing changes.
    QTest::mousePress(f.frame.get(), Qt::LeftButton, {}, button.center());
    QTest::mouseRelease(f.frame.get(), Qt::LeftButton, {}, QPoint(600, 400));
    EXPECT_TRUE(f.frame->diagnosticsShown());
    QTest::mouseClick(f.frame.get(), Qt::LeftButton, {}, button.center());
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

} // namespace
} // namespace scope
