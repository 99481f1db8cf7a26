// Recording, playback, export and screenshots without the main window: a plain widget as the
// window, a real profile file, real recordings on disk and the real background reader; the
// window's hooks are counted.

#include "app/RecordingController.h"

#include "app/Profile.h"
#include "interop/Formats.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace scope {
namespace {

using namespace std::chrono_literals;

// A short recording as the recorder writes it: one channel, 1 us per point, 1000 mV/div.
void writeRecording(const QString& path, int points) {
    std::ofstream out(path.toStdString());
    out << "# 采样: 1.000 us/点\n# 档位: CH1=1000 mV/div\nn,t_us,CH1_mV\n";
    for (int i = 0; i < points; ++i)
        out << i << ',' << i << ',' << (i % 2 ? 500 : -500) << '\n';
}

struct Files : ::testing::Test {
    QTemporaryDir dir;
    QWidget window;
    TabList tabs;
    CompositeDevice composite;
    std::unique_ptr<Profile> profile;
    std::shared_ptr<std::atomic<long long>> offset = std::make_shared<std::atomic<long long>>(0);
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    std::vector<std::string> notices, withdrawn, opened;
    std::vector<QString> warnings;
    int shown = 0, moved = 0, closed = 0, cards = 0;
    std::unique_ptr<RecordingController> files;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window.resize(320, 200);
        profile = std::make_unique<Profile>(dir.filePath(QStringLiteral("profile.ini")));
        make();
    }
    void make(PlaybackLoader::ReadFunction read = {}, const std::string& recordDir = {}) {
        files.reset();
        RecordingController::Frame f{&window, tabs, composite};
        f.now = [this] { return origin + std::chrono::nanoseconds(offset->load()); };
        f.notice = [this](const std::string& text) { notices.push_back(text); };
        f.withdrawNotice = [this](const std::string& text) { withdrawn.push_back(text); };
        f.syncPanels = [] {};
        f.refreshStatus = [] {};
        f.buildMeasureCards = [this] { ++cards; };
        f.playbackShown = [this] { ++shown; };
        f.playbackMoved = [this] { ++moved; };
        f.playbackClosed = [this] { ++closed; };
        f.recordingOpened = [this](const std::string& path) { opened.push_back(path); };
        files = std::make_unique<RecordingController>(std::move(f));
        FrameDialogs d;
        d.warn = [this](const QString& text) { warnings.push_back(text); };
        files->setDialogs(std::move(d));
        files->start(profile.get(),
                     recordDir.empty() ? dir.filePath(QStringLiteral("records")).toStdString() : recordDir,
                     std::move(read));
    }
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST_F(Files, RecordFolderComesFromTheCallerThenTheProfileAndIsKept) {
    // Given folder first; without one the profile's; a chosen folder is stored in the profile.
    profile->setValue("Settings", "RecordDir", "/stored/in/profile");
    make({}, "/given");
    EXPECT_EQ(files->recordDir(), "/given");
    RecordingController::Frame f{&window, tabs, composite};
    f.syncPanels = [] {};
    RecordingController bare(std::move(f));
    bare.start(profile.get(), "", {});
    EXPECT_EQ(bare.recordDir(), "/stored/in/profile");

    FrameDialogs d;
    QString answer;
    d.chooseFolder = [&](const QString&, const QString&) { return answer; };
    bare.setDialogs(d);
    bare.chooseRecordDir(); // cancelled: nothing changes
    EXPECT_EQ(bare.recordDir(), "/stored/in/profile");
    answer = path("chosen");
    bare.chooseRecordDir();
    EXPECT_EQ(bare.recordDir(), answer.toStdString());
    EXPECT_EQ(Profile(profile->fileName()).value("Settings", "RecordDir"), answer.toStdString());
}

TEST_F(Files, ALoadedRecordingIsShownAndAFailedOneChangesNothing) {
    const QString good = path("wave.csv");
    writeRecording(good, 400);
    const QString bad = path("bad.csv");
    std::ofstream(bad.toStdString()) << "not a recording\n";

    std::string error;
    EXPECT_FALSE(files->loadPlaybackFile(bad.toStdString(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(composite.playback, nullptr);
    EXPECT_EQ(shown, 0);

    ASSERT_TRUE(files->loadPlaybackFile(good.toStdString(), &error)) << error;
    ASSERT_NE(composite.playback, nullptr);
    EXPECT_EQ(composite.playback->fileName, "wave.csv");
    EXPECT_EQ(shown, 1);

    // Closing it drops it from the composite and tells the window once; a second close is a no-op.
    files->closePlayback();
    EXPECT_EQ(composite.playback, nullptr);
    EXPECT_FALSE(composite.holdsSomething());
    EXPECT_EQ(closed, 1);
    files->closePlayback();
    EXPECT_EQ(closed, 1);
}

// A read that waits at a gate the test opens.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> started{0};
    PlaybackLoader::ReadFunction function() {
        return [this](PlaybackChannel& target, const std::string& path, std::string* error) {
            ++started;
            while (!open)
                std::this_thread::sleep_for(1ms);
            return readCsv(target, path, error);
        };
    }
};

TEST_F(Files, BackgroundLoadShowsItsNoticeAndCloseCancelsIt) {
    Gate gate;
    make(gate.function());
    const QString first = path("first.csv");
    const QString second = path("second.csv");
    writeRecording(first, 400);
    writeRecording(second, 500);

    files->startPlaybackLoad(first.toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.started == 1; }, 5000));
    EXPECT_TRUE(files->playbackLoading());
    EXPECT_EQ(files->loadingPath(), first.toStdString());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "正在加载记录…");
    EXPECT_EQ(opened, std::vector<std::string>{first.toStdString()});

    // "关闭" while reading cancels the read and withdraws its notice; the playback never shows.
    files->closePlayback();
    EXPECT_FALSE(files->playbackLoading());
    EXPECT_EQ(withdrawn, std::vector<std::string>{"正在加载记录…"});
    EXPECT_EQ(closed, 0);

    // The next load arrives after the cancelled one would have: only it is shown.
    files->startPlaybackLoad(second.toStdString());
    gate.open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown > 0; }, 10000));
    ASSERT_NE(composite.playback, nullptr);
    EXPECT_EQ(composite.playback->fileName, "second.csv");
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(warnings.empty());
    files.reset(); // the reader stops before the gate goes
}

TEST_F(Files, ExportTakesTheChosenFormatAndAddsItsExtension) {
    const QString wave = path("wave.csv");
    writeRecording(wave, 400);
    std::string error;
    ASSERT_TRUE(files->loadPlaybackFile(wave.toStdString(), &error)) << error;
    composite.measureChannel = 0; // the panel's source: the recording

    struct Case {
        const char* filter; // the filter the user picks
        const char* name;   // the name typed
        const char* written;
    };
    const Case cases[] = {
        {"WAV 音频 (*.wav)", "a", "a.wav"},
        {"sigrok 会话 (*.sr)", "b", "b.sr"},
        {"记录波形 (*.csv)", "c", "c.csv"},
        {"sigrok 会话 (*.sr)", "d.bin", "d.bin"}, // a typed extension stays
    };
    for (const Case& c : cases) {
        FrameDialogs d;
        QString offered;
        d.saveFile = [&](const QString&, const QString& all, QString* chosen) {
            offered = all;
            *chosen = QString::fromUtf8(c.filter);
            return path(c.name);
        };
        d.warn = [this](const QString& text) { warnings.push_back(text); };
        files->setDialogs(d);
        files->exportFromPanel();
        EXPECT_TRUE(offered.contains(QString::fromUtf8(c.filter))) << c.filter;
        EXPECT_TRUE(QFileInfo::exists(path(c.written))) << c.written;
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back(), "已导出: " + path(c.written).toStdString());
    }
    // What was written reads back as the recording.
    PlaybackChannel back;
    ASSERT_TRUE(interop::openRecording(back, path("b.sr").toStdString(), 0, &error)) << error;
    EXPECT_EQ(back.samples.size(), 400u);
    EXPECT_TRUE(warnings.empty());

    // Cancelled: no file, no notice.
    const auto before = notices.size();
    FrameDialogs cancel;
    cancel.saveFile = [](const QString&, const QString&, QString*) { return QString(); };
    files->setDialogs(cancel);
    files->exportFromPanel();
    EXPECT_EQ(notices.size(), before);
}

TEST_F(Files, ExportWithNothingToExportOpensNoDialog) {
    int asked = 0;
    FrameDialogs d;
    d.saveFile = [&](const QString&, const QString&, QString*) {
        ++asked;
        return path("x");
    };
    d.warn = [this](const QString& text) { warnings.push_back(text); };
    files->setDialogs(d);
    files->exportFromPanel();
    EXPECT_EQ(asked, 0);
    // Positive control: with a recording loaded the same call asks.
    writeRecording(path("wave.csv"), 10);
    std::string error;
    ASSERT_TRUE(files->loadPlaybackFile(path("wave.csv").toStdString(), &error)) << error;
    composite.measureChannel = 0; // the panel's source: the recording
    files->exportFromPanel();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Files, ScreenshotNoticeLastsThreeSecondsOnTheGivenClock) {
    ASSERT_TRUE(QDir().mkpath(path("records")));
    ASSERT_TRUE(files->takeScreenshot());
    const std::string shown = files->screenshotNotice();
    ASSERT_EQ(shown.rfind("Scope_", 0), 0u) << shown;
    EXPECT_EQ(cards, 1);
    QImageReader reader(path("records") + QStringLiteral("/") + QString::fromStdString(shown));
    EXPECT_EQ(reader.size(), window.size());

    *offset += std::chrono::nanoseconds(2999ms).count();
    EXPECT_FALSE(files->expireScreenshotNotice());
    EXPECT_EQ(files->screenshotNotice(), shown);
    *offset += std::chrono::nanoseconds(1ms).count();
    EXPECT_TRUE(files->expireScreenshotNotice());
    EXPECT_TRUE(files->screenshotNotice().empty());
    EXPECT_FALSE(files->expireScreenshotNotice()); // once
}

TEST_F(Files, ScreenshotIntoAnImpossibleFolderWarns) {
    const QString blocker = path("file");
    std::ofstream(blocker.toStdString()) << "x";
    files->setRecordDir((blocker + QStringLiteral("/shots")).toStdString());
    EXPECT_FALSE(files->takeScreenshot());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("写 PNG 失败（0x"))) << warnings[0].toStdString();
    EXPECT_TRUE(files->screenshotNotice().empty());
    EXPECT_EQ(cards, 0);
}

TEST_F(Files, ArrowKeysMoveOnlyALoadedRecordingAndAHeldKeyRepeats) {
    // Without a recording the keys are not taken.
    EXPECT_FALSE(files->handleKey(Qt::Key_Left, false));
    EXPECT_EQ(moved, 0);

    writeRecording(path("long.csv"), 50000);
    std::string error;
    ASSERT_TRUE(files->loadPlaybackFile(path("long.csv").toStdString(), &error)) << error;
    auto* repeat = window.findChild<QTimer*>(QStringLiteral("playbackRepeatTimer"));
    ASSERT_NE(repeat, nullptr);
    EXPECT_FALSE(files->handleKey(Qt::Key_A, false)); // not an arrow key

    // Right moves the window; held, the repeat timer moves it further until released.
    const auto start = composite.playback->offset;
    EXPECT_TRUE(files->handleKey(Qt::Key_Right, false));
    EXPECT_GT(composite.playback->offset, start);
    EXPECT_TRUE(repeat->isActive());
    const int afterPress = moved;
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved > afterPress + 1; }, 5000));
    files->handleKeyRelease(Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !repeat->isActive(); }, 5000));

    // Closing the recording stops a held key's repeat at once.
    EXPECT_TRUE(files->handleKey(Qt::Key_Left, false));
    EXPECT_TRUE(repeat->isActive());
    files->closePlayback();
    EXPECT_FALSE(repeat->isActive());
}

} // namespace
} // namespace scope
