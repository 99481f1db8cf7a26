// The window with the long-runs extension ([Extensions] LongRuns=1): recordings over the reader's
// 2,000,000 points and split sets play back through the long reader; the measurement log runs
// from the window into a real SQLite file and to a real mosquitto broker, the MQTT password kept
// in the keyring store, never in the profile. Off, the window behaves as it always did.
#include "app/SimFrame.h"
#include "logging/MeasurementStore.h"
#include "logging/ui/LogPlotView.h"
#include "record/CsvRecorder.h"
#include "record/LongRecording.h"
#include "support/FakeSecretStore.h"
#include "support/MosquittoBroker.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

namespace scope {
namespace {

constexpr std::size_t Over = PlaybackChannel::MaxSamples + 1;

// Point i of every test recording: a sawtooth of period 401, so a window tells where it is.
std::int16_t pointAt(std::size_t i) {
    return static_cast<std::int16_t>(static_cast<int>(i % 401) - 200);
}

// Points [first, first + count) as a recording at path.
void writeRecording(const std::string& path, std::size_t first, std::size_t count, int mvPerDiv = 1000) {
    CsvRecorder rec;
    ASSERT_TRUE(rec.open(path, csvHeaderLines("S", 1, 1.0, "CH1", mvPerDiv), {"CH1_mV"}, 1.0));
    ChannelModel frame;
    frame.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        frame.samples[i] = pointAt(first + i);
    ASSERT_TRUE(rec.appendFrame(frame, mvPerDiv));
    ASSERT_TRUE(rec.close());
}

// A window whose profile has the switch set as given before it starts.
std::unique_ptr<DeviceFrame> frameWith(bool on, std::vector<sim::InstrumentConfig> instruments = {}) {
    return std::make_unique<DeviceFrame>(std::move(instruments), [on](MainFrame::Options& o) {
        std::ofstream(o.profilePath.toStdString()) << "[Extensions]\nLongRuns=" << (on ? "1" : "0") << "\n";
    });
}

struct Warnings {
    std::vector<QString> texts;
    MainFrame::Dialogs make() {
        MainFrame::Dialogs d;
        d.warn = [this](const QString& text) { texts.push_back(text); };
        return d;
    }
};

// Loads a recording through the panel's path (the background loader) and waits until it shows
// and, for a long one, until its summary is complete.
bool loadAndSettle(MainFrame& frame, const std::string& path, const Warnings& warnings) {
    frame.startPlaybackLoad(path);
    return QTest::qWaitFor(
        [&] {
            return (!frame.playbackLoading() && frame.playbackLoaded() &&
                    !frame.longRuns().followingSummary()) ||
                   !warnings.texts.empty();
        },
        30000);
}

class LongRunsFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = new QTemporaryDir;
        writeRecording(file("over.csv"), 0, Over);
        writeRecording(file("set.csv"), 0, 700);
        writeRecording(file("set-part2.csv"), 700, 700);
        // A set whose second part was recorded at another scale.
        writeRecording(file("mixed.csv"), 0, 700);
        writeRecording(file("mixed-part2.csv"), 700, 700, 500);
    }
    static void TearDownTestSuite() { delete files_; }
    static std::string file(const char* name) {
        return files_->filePath(QString::fromLatin1(name)).toStdString();
    }
    static QTemporaryDir* files_;
};
QTemporaryDir* LongRunsFrame::files_ = nullptr;

TEST_F(LongRunsFrame, OffTheWindowRefusesLongRecordingsAndHasNoMenu) {
    auto f = frameWith(false);
    Warnings warnings;
    f->frame->setDialogs(warnings.make());
    EXPECT_FALSE(f->frame->longRuns().enabled());
    EXPECT_EQ(f->frame->longRuns().openMenu(nullptr), nullptr);
    EXPECT_EQ(f->frame->longRuns().openSetup(), nullptr);
    EXPECT_EQ(f->frame->longRuns().splitBytes(), 0u);
    ASSERT_TRUE(loadAndSettle(*f->frame, file("over.csv"), warnings));
    ASSERT_EQ(warnings.texts.size(), 1u);
    EXPECT_EQ(warnings.texts[0], QStringLiteral("文件太大（超过 200 万点）"));
    EXPECT_FALSE(f->frame->playbackLoaded());
    // A split set's first part is just its own recording.
    warnings.texts.clear();
    ASSERT_TRUE(loadAndSettle(*f->frame, file("set.csv"), warnings));
    ASSERT_TRUE(f->frame->playbackLoaded());
    EXPECT_FALSE(f->frame->composite().playback->longRecording);
    EXPECT_EQ(f->frame->composite().playback->length(), 700u);
}

TEST_F(LongRunsFrame, OnLongRecordingsAndSplitSetsPlayBackAndScroll) {
    auto f = frameWith(true);
    Warnings warnings;
    f->frame->setDialogs(warnings.make());
    ASSERT_TRUE(f->frame->longRuns().enabled());
    struct Case {
        const char* name;
        std::uint64_t points;
        const char* movedTo; // the position text after the steps below
    };
    const Case cases[] = {{"over.csv", Over, "0.0%"}, {"set.csv", 1400, "20.5%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(loadAndSettle(*f->frame, file(c.name), warnings));
        ASSERT_TRUE(warnings.texts.empty()) << warnings.texts[0].toStdString();
        const PlaybackChannel* p = f->frame->composite().playback.get();
        ASSERT_TRUE(p && p->longRecording);
        EXPECT_EQ(p->length(), c.points);
        EXPECT_EQ(f->frame->measureContent().playbackPosition, "0.0%");
        // The arrow keys scroll and zoom it like any recording; what is shown follows.
        EXPECT_TRUE(f->frame->handleKey(Qt::Key_Up, false)); // zoom in: 300 points
        ASSERT_EQ(p->window, 300);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(f->frame->handleKey(Qt::Key_Right, false));
        f->frame->handleKeyRelease(Qt::Key_Right);
        ASSERT_GT(p->offset, 0);
        const ChannelModel shown = f->frame->composite().channelModel(0);
        ASSERT_EQ(shown.samples.size(), 300u);
        for (std::size_t i = 0; i < shown.samples.size(); i += 37)
            EXPECT_EQ(shown.samples[i], pointAt(static_cast<std::size_t>(p->offset) + i)) << i;
        EXPECT_EQ(p->offset, 225); // zoomed about the centre (150), then three page steps of 25
        EXPECT_EQ(f->frame->measureContent().playbackPosition, c.movedTo);
    }
    // The window paints the long recording offscreen without trouble.
    EXPECT_FALSE(f->frame->grab().isNull());
}

// Holds the summary's build once `holdAt` of the file is read, until released: a recording on a
// very slow disk. If nobody releases it (a window that blocked on the build), it opens by itself
// after a while and says so, so that such a fault fails the test instead of hanging it.
struct SummaryGate {
    explicit SummaryGate(double holdAt) : holdAt(holdAt) {}
    const double holdAt;
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
    bool open = false;
    bool openedByItself = false;

    LongRecording::BuildProgress function() {
        return [this](std::uint64_t read, std::uint64_t total) {
            std::unique_lock lock(mutex);
            if (open || static_cast<double>(read) < holdAt * static_cast<double>(total))
                return;
            held = true;
            cv.notify_all();
            if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; }))
                open = openedByItself = true;
        };
    }
    bool isHeld() {
        std::lock_guard lock(mutex);
        return held && !open;
    }
    bool wasOpenedByItself() {
        std::lock_guard lock(mutex);
        return openedByItself;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// The "（已读 N%）" part of a position text: N, or -1 when it has none.
int percentRead(const std::string& position) {
    static const QRegularExpression pattern(QStringLiteral("^\\d+\\.\\d%（已读 (\\d+)%）$"));
    const auto match = pattern.match(QString::fromStdString(position));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST_F(LongRunsFrame, WhileTheSummaryIsBuiltThePartReadShowsScrollsAndTheWindowAnswers) {
    auto f = frameWith(true);
    Warnings warnings;
    f->frame->setDialogs(warnings.make());
    // A file of its own: no summary of it is kept anywhere yet, so it is built now.
    const std::string path = f->dir.filePath("held.csv").toStdString();
    writeRecording(path, 0, Over);
    SummaryGate gate(0.4);
    f->frame->longRuns().setSummaryProgress(gate.function());
    struct ReleaseAtEnd {
        SummaryGate& gate;
        ~ReleaseAtEnd() { gate.release(); }
    } releaseAtEnd{gate};

    f->frame->startPlaybackLoad(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.isHeld() && f->frame->playbackLoaded(); }, 20000))
        << (warnings.texts.empty() ? std::string() : warnings.texts[0].toStdString());
    PlaybackChannel* p = f->frame->composite().playback.get();
    ASSERT_TRUE(p && p->longRecording);
    EXPECT_TRUE(f->frame->longRuns().followingSummary());

    // The window goes on handling events while the build waits: a timer of the test keeps
    // firing, and the summary's own refresh keeps the position text up to date.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
        ++ticks;
    });
    probe.start(20);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ticks >= 25 && percentRead(f->frame->measureContent().playbackPosition) >= 0; }, 10000))
        << f->frame->measureContent().playbackPosition;
    const int read = percentRead(f->frame->measureContent().playbackPosition);
    EXPECT_GT(read, 0);
    EXPECT_LT(read, 100);
    EXPECT_GE(read, 40); // the gate holds it once 40 % are read
    const std::uint64_t available = p->length();
    EXPECT_GT(available, 0u);
    EXPECT_LT(available, Over);

    // The part read scrolls with the keys, and shows the file's own points.
    EXPECT_TRUE(f->frame->handleKey(Qt::Key_Right, false));
    f->frame->handleKeyRelease(Qt::Key_Right);
    EXPECT_EQ(p->offset, 50); // one page step of the 600-point window
    // To the end of what is read, and no further.
    p->scrollBy(static_cast<int>(Over));
    ASSERT_EQ(static_cast<std::uint64_t>(p->offset) + static_cast<std::uint64_t>(p->window), available);
    const ChannelModel end = f->frame->composite().channelModel(0);
    ASSERT_EQ(end.samples.size(), static_cast<std::size_t>(p->window));
    for (std::size_t i = 0; i < end.samples.size(); i += 53)
        EXPECT_EQ(end.samples[i], pointAt(static_cast<std::size_t>(p->offset) + i)) << i;
    EXPECT_EQ(end.samples.back(), pointAt(static_cast<std::size_t>(available - 1)));
    // Zoomed out as far as it goes, the window holds what is read so far.
    for (int i = 0; i < 16; ++i)
        f->frame->handleKey(Qt::Key_Down, false);
    EXPECT_EQ(p->longRecording->window, available);
    EXPECT_FALSE(f->frame->grab().isNull());
    probe.stop();
    EXPECT_LT(longestGap, 3000) << "the window stopped handling events while the build waited";
    EXPECT_TRUE(gate.isHeld());

    // Released: the build completes, the progress goes from the text and the whole file shows.
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f->frame->longRuns().followingSummary(); }, 30000));
    EXPECT_FALSE(gate.wasOpenedByItself());
    EXPECT_TRUE(p->longRecording->complete());
    EXPECT_EQ(p->length(), Over);
    EXPECT_EQ(percentRead(f->frame->measureContent().playbackPosition), -1)
        << f->frame->measureContent().playbackPosition;
    EXPECT_EQ(f->frame->measureContent().playbackPosition.find("已读"), std::string::npos);
    for (int i = 0; i < 4; ++i)
        f->frame->handleKey(Qt::Key_Down, false);
    EXPECT_EQ(p->longRecording->window, Over);
    bool fromSummary = false;
    const ChannelModel whole = p->longRecording->toChannelModel(&fromSummary);
    EXPECT_TRUE(fromSummary);
    ASSERT_FALSE(whole.samples.empty());
    EXPECT_EQ(*std::min_element(whole.samples.begin(), whole.samples.end()), -200);
    EXPECT_EQ(*std::max_element(whole.samples.begin(), whole.samples.end()), 200);
    EXPECT_TRUE(warnings.texts.empty());
}

TEST_F(LongRunsFrame, ASetThatTurnsOutBadIsClosedWithTheReadersMessage) {
    auto f = frameWith(true);
    Warnings warnings;
    f->frame->setDialogs(warnings.make());
    // Positive control: a good set shows and stays.
    ASSERT_TRUE(loadAndSettle(*f->frame, file("set.csv"), warnings));
    ASSERT_TRUE(f->frame->playbackLoaded());
    ASSERT_TRUE(warnings.texts.empty());
    // The second part's scale differs: found while the summary is built, after the first part showed.
    f->frame->startPlaybackLoad(file("mixed.csv"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warnings.texts.empty(); }, 10000));
    EXPECT_EQ(warnings.texts, std::vector<QString>{QStringLiteral("分段记录的通道或档位不一致")});
    EXPECT_FALSE(f->frame->playbackLoaded());
    EXPECT_FALSE(f->frame->longRuns().followingSummary());
}

TEST_F(LongRunsFrame, SplitChoiceIsKeptAndGivenToTheRecorder) {
    auto f = frameWith(true, {instrumentNamed("Split", 74)});
    const int id = f->openFirst();
    ASSERT_GT(id, 0);
    LongRuns& runs = f->frame->longRuns();
    EXPECT_EQ(runs.splitBytes(), 0u);
    QMenu* menu = runs.openMenu(nullptr);
    ASSERT_NE(menu, nullptr);
    QMenu* split = nullptr;
    for (QAction* a : menu->actions())
        if (a->menu() && a->text() == QStringLiteral("分段记录"))
            split = a->menu();
    ASSERT_NE(split, nullptr);
    QStringList texts;
    for (QAction* a : split->actions())
        texts << a->text();
    EXPECT_EQ(texts, QStringList({"不分段", "每 100 MB", "每 1 GB", "每 4 GB"}));
    EXPECT_TRUE(split->actions()[0]->isChecked());
    split->actions()[2]->trigger();
    menu->close();
    EXPECT_EQ(runs.splitBytes(), 1000000000u);
    EXPECT_EQ(f->frame->profile().value("Record", "SplitMb"), "1000");
    // The next recording splits at that size; the menu shows the choice.
    f->frame->startRecording();
    const DeviceTab* tab = f->frame->findTab(id);
    ASSERT_TRUE(tab->state.recorder);
    EXPECT_EQ(tab->state.recorder->splitBytes(), 1000000000u);
    f->frame->stopRecording();
    menu = runs.openMenu(nullptr);
    for (QAction* a : menu->actions()) {
        if (a->menu() && a->text() == QStringLiteral("分段记录")) {
            EXPECT_TRUE(a->menu()->actions()[2]->isChecked());
        }
    }
    menu->close();
}

// Clicks "开始" of the chooser.
void clickStart(LogSetupDialog* dialog) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("开始"))
            return b->click();
    ADD_FAILURE() << "no start button";
}

TEST_F(LongRunsFrame, LogsAnInstrumentIntoSqliteAndShowsThePlotAndExport) {
    auto f = frameWith(true, {instrumentNamed("Logged", 72)});
    Warnings warnings;
    f->frame->setDialogs(warnings.make());
    const int id = f->openFirst();
    ASSERT_GT(id, 0);
    LogSetupDialog* setup = f->frame->longRuns().openSetup();
    ASSERT_NE(setup, nullptr);
    const std::string db = f->dir.filePath("log.db").toStdString();
    setup->databaseEdit()->setText(QString::fromStdString(db));
    setup->everyEdit()->setValue(0.2);
    // A wrong choice keeps the chooser open and says why; nothing starts.
    setup->chooseMeasurements({});
    clickStart(setup);
    EXPECT_EQ(setup->problemText(), QStringLiteral("请至少选一个测量"));
    EXPECT_FALSE(f->frame->longRuns().logging());
    setup->chooseMeasurements({"vppMv", "meanMv"});
    QPointer<LogSetupDialog> guard = setup;
    clickStart(setup);
    ASSERT_TRUE(f->frame->longRuns().logging()) << setup->problemText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 2000)); // it closed
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->frame->longRuns().rowsLogged() >= 6; }, 10000));

    MeasurementLogDialog* view = f->frame->longRuns().openLogView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->keys().size(), 4u); // two channels, two measurements
    for (const auto& k : view->keys()) {
        EXPECT_EQ(k.instrumentId, "72");
        EXPECT_EQ(k.instrumentName, f->frame->tabTitle(*f->frame->findTab(id)));
    }
    view->showSeries(0);
    const std::size_t before = view->plot()->series().values;
    EXPECT_GT(before, 0u);
    // The running log's plot follows new values.
    const auto rows = f->frame->longRuns().rowsLogged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->frame->longRuns().rowsLogged() >= rows + 8; }, 10000));
    EXPECT_GT(view->plot()->series().values, before);

    f->frame->longRuns().stopLog();
    EXPECT_FALSE(f->frame->longRuns().logging());
    EXPECT_NE(f->frame->noticeText().find("测量记录已停止"), std::string::npos) << f->frame->noticeText();
    const std::string csv = f->dir.filePath("export.csv").toStdString();
    ASSERT_TRUE(view->exportTo(csv)) << view->statusText().toStdString();
    const std::string text = test::readAll(csv);
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(lines, f->frame->longRuns().rowsLogged() + 1); // a header line, then every value
    EXPECT_NE(text.find("vppMv"), std::string::npos);
    EXPECT_TRUE(warnings.texts.empty());
    // The choices are kept for the next time.
    EXPECT_EQ(f->frame->profile().value("MeasurementLog", "Database"), db);
    EXPECT_EQ(f->frame->profile().value("MeasurementLog", "Measurements"), "vppMv,meanMv");
}

TEST_F(LongRunsFrame, PublishesToABrokerWithThePasswordInTheKeyringOnly) {
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.ok() && broker.start()) << broker.log();
    test::MqttCollector collector(broker.port(), "scope/#");
    ASSERT_TRUE(collector.waitSubscribed());

    auto f = frameWith(true, {instrumentNamed("Mqtt", 73)});
    Warnings warnings;
    f->frame->setDialogs(warnings.make());
    auto store = std::make_unique<test::FakeSecretStore>();
    test::FakeSecretStore* keyring = store.get();
    f->frame->longRuns().setSecretStore(std::move(store));
    ASSERT_GT(f->openFirst(), 0);

    struct Case {
        const char* password;
        bool accepted;
    };
    const Case cases[] = {{"wrong one", false}, {test::MosquittoBroker::Password, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        LogSetupDialog* setup = f->frame->longRuns().openSetup();
        ASSERT_NE(setup, nullptr);
        setup->databaseEdit()->setText(f->dir.filePath("mqtt.db"));
        setup->everyEdit()->setValue(0.2);
        setup->chooseMeasurements({"vppMv"});
        setup->mqttBox()->setChecked(true);
        setup->brokerEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(broker.port()));
        setup->userEdit()->setText(QString::fromLatin1(test::MosquittoBroker::User));
        setup->passwordEdit()->setText(QString::fromLatin1(c.password));
        clickStart(setup);
        ASSERT_TRUE(f->frame->longRuns().logging()) << setup->problemText().toStdString();
        if (c.accepted) {
            // The window's event loop runs the logging ticks meanwhile.
            std::vector<test::MqttCollector::Message> got;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    got = collector.waitFor(3, 0ms);
                    return got.size() >= 3;
                },
                20000));
            ASSERT_GE(got.size(), 3u) << f->frame->noticeText();
            const std::string channel =
                f->frame->findTab(f->frame->tabs().front()->id)->session->channelName(0);
            EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const auto& m) {
                return m.topic == "scope/73/" + channel + "/vppMv";
            })) << got.back().topic;
            EXPECT_NE(got.back().payload.find(R"("unit":"mV")"), std::string::npos) << got.back().payload;
        } else {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return f->frame->noticeText().find("MQTT 拒绝连接") != std::string::npos; }, 10000))
                << f->frame->noticeText();
        }
        f->frame->longRuns().stopLog();
    }
    // The password went to the keyring, never into the profile; the next chooser has it back.
    EXPECT_EQ(keyring->entries.at(LongRuns::PasswordKey).reveal(), test::MosquittoBroker::Password);
    f->frame->profile().sync();
    const std::string profile = test::readAll(f->frame->profile().fileName().toStdString());
    EXPECT_NE(profile.find("User=logger"), std::string::npos) << profile;
    EXPECT_EQ(profile.find(test::MosquittoBroker::Password), std::string::npos) << profile;
    EXPECT_EQ(profile.find("wrong one"), std::string::npos);
    LogSetupDialog* again = f->frame->longRuns().openSetup();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->passwordEdit()->text(), QString::fromLatin1(test::MosquittoBroker::Password));
    EXPECT_TRUE(warnings.texts.empty());
}

// Fills the chooser for one vppMv every 0.2 s to the broker at 127.0.0.1:port with the test
// broker's credentials; SQLite as given.
void chooseBroker(LogSetupDialog* setup, bool sqlite, const QString& db, int port) {
    setup->sqliteBox()->setChecked(sqlite);
    setup->databaseEdit()->setText(db);
    setup->everyEdit()->setValue(0.2);
    setup->chooseMeasurements({"vppMv"});
    setup->mqttBox()->setChecked(true);
    setup->brokerEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    setup->userEdit()->setText(QString::fromLatin1(test::MosquittoBroker::User));
    setup->passwordEdit()->setText(QString::fromLatin1(test::MosquittoBroker::Password));
}

// Messages of instrument `id` among those arrived.
std::size_t messagesOf(const std::vector<test::MqttCollector::Message>& got, int id) {
    const std::string prefix = "scope/" + std::to_string(id) + "/";
    return static_cast<std::size_t>(
        std::count_if(got.begin(), got.end(), [&](const auto& m) { return m.topic.starts_with(prefix); }));
}

TEST_F(LongRunsFrame, LogsIntoSqliteAndMqttOrMqttOnlyAndTheViewSaysWhenNoFileIsWritten) {
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.ok() && broker.start()) << broker.log();
    test::MqttCollector collector(broker.port(), "scope/#");
    ASSERT_TRUE(collector.waitSubscribed());
    auto f = frameWith(true, {instrumentNamed("Where", 75)});
    Warnings warnings;
    f->frame->setDialogs(warnings.make());
    f->frame->longRuns().setSecretStore(std::make_unique<test::FakeSecretStore>());
    ASSERT_GT(f->openFirst(), 0);
    LongRuns& runs = f->frame->longRuns();

    // Neither: the chooser says one is needed and nothing starts.
    LogSetupDialog* setup = runs.openSetup();
    ASSERT_NE(setup, nullptr);
    chooseBroker(setup, false, f->dir.filePath("none.db"), broker.port());
    setup->mqttBox()->setChecked(false);
    clickStart(setup);
    EXPECT_EQ(setup->problemText(), QStringLiteral("SQLite 文件和 MQTT 至少选一个"));
    EXPECT_FALSE(runs.logging());
    setup->reject();

    struct Case {
        const char* name;
        bool sqlite;
    };
    const Case cases[] = {{"both.db", true}, {"mqtt-only.db", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString db = f->dir.filePath(QString::fromLatin1(c.name));
        setup = runs.openSetup();
        ASSERT_NE(setup, nullptr);
        chooseBroker(setup, c.sqlite, db, broker.port());
        const std::size_t before = messagesOf(collector.waitFor(0, 0ms), 75);
        clickStart(setup);
        ASSERT_TRUE(runs.logging()) << setup->problemText().toStdString();
        std::vector<test::MqttCollector::Message> got;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                got = collector.waitFor(0, 0ms);
                return messagesOf(got, 75) >= before + 3;
            },
            20000))
            << f->frame->noticeText();
        EXPECT_EQ(f->frame->profile().value("MeasurementLog", "Sqlite"), c.sqlite ? "1" : "0");
        if (c.sqlite) {
            QPointer<MeasurementLogDialog> view = runs.openLogView();
            ASSERT_NE(view, nullptr);
            view->close(); // it goes with the next turn of the event loop
            ASSERT_TRUE(QTest::qWaitFor([&] { return view.isNull(); }, 2000));
        } else {
            warnings.texts.clear();
            EXPECT_EQ(runs.openLogView(), nullptr);
            EXPECT_EQ(warnings.texts, std::vector<QString>{QStringLiteral(
                                          "测量只发布到 MQTT，没有写入 SQLite 文件，无法查看")});
        }
        runs.stopLog();
        // The SQLite file holds what was logged, or was never made.
        EXPECT_EQ(QFileInfo::exists(db), c.sqlite);
        if (c.sqlite) {
            MeasurementStore store;
            ASSERT_TRUE(store.open(db.toStdString()));
            EXPECT_GE(store.range(0, INT64_MAX).size(), 3u);
        }
        const QStringList logs =
            QDir(f->dir.filePath("records")).entryList({QStringLiteral("*.db")}, QDir::Files);
        EXPECT_TRUE(logs.isEmpty()) << logs.join(' ').toStdString();
    }
    // Stopped, the view still goes by the last choice: MQTT only, nothing to show.
    warnings.texts.clear();
    EXPECT_EQ(runs.openLogView(), nullptr);
    EXPECT_EQ(warnings.texts,
              std::vector<QString>{QStringLiteral("测量只发布到 MQTT，没有写入 SQLite 文件，无法查看")});
}

TEST_F(LongRunsFrame, TheLogOutlivesABrokerRestartAndEveryValueArrivesInOrder) {
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.ok()) << broker.log();
    test::MqttCollector collector(broker.port(), "scope/#");
    ASSERT_TRUE(collector.waitSubscribed());
    auto f = frameWith(true, {instrumentNamed("Restart", 77)});
    Warnings warnings;
    f->frame->setDialogs(warnings.make());
    f->frame->longRuns().setSecretStore(std::make_unique<test::FakeSecretStore>());
    ASSERT_GT(f->openFirst(), 0);
    LongRuns& runs = f->frame->longRuns();
    LogSetupDialog* setup = runs.openSetup();
    ASSERT_NE(setup, nullptr);
    const QString db = f->dir.filePath("restart.db");
    chooseBroker(setup, true, db, broker.port());
    clickStart(setup);
    ASSERT_TRUE(runs.logging()) << setup->problemText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messagesOf(collector.waitFor(0, 0ms), 77) >= 3; }, 20000))
        << f->frame->noticeText();

    // The broker goes away; the log goes on, and the window says where the values wait.
    broker.stop();
    const auto rowsAtStop = runs.rowsLogged();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return f->frame->noticeText().find("MQTT 暂时连不上") != std::string::npos &&
                   runs.rowsLogged() >= rowsAtStop + 10;
        },
        20000))
        << f->frame->noticeText();
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f->frame->noticeText().find("MQTT 已连接") != std::string::npos; }, 20000))
        << f->frame->noticeText();
    const auto rowsAtRestart = runs.rowsLogged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.rowsLogged() >= rowsAtRestart + 5; }, 20000));
    ASSERT_TRUE(
        runs.logger()->publisher()->drain(std::chrono::steady_clock::now() + std::chrono::seconds(20)))
        << runs.logger()->publisher()->status().error;
    runs.stopLog();

    // Every row of the SQLite log reached the broker, in the log's order; repeats of what was
    // in flight at the stop (QoS 1: at least once) are taken once.
    MeasurementStore store;
    ASSERT_TRUE(store.open(db.toStdString()));
    const auto rows = store.range(0, INT64_MAX);
    ASSERT_GE(rows.size(), 18u);
    const auto got = collector.waitForDistinct(rows.size());
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<test::MqttCollector::Message> once;
    for (const auto& m : got)
        if (seen.insert({m.topic, m.payload}).second)
            once.push_back(m);
    ASSERT_EQ(once.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto expected = mqttMessage("scope", rows[i]);
        EXPECT_EQ(once[i].topic, expected.topic) << i;
        EXPECT_EQ(once[i].payload, expected.payload) << i;
    }
    EXPECT_TRUE(warnings.texts.empty());
}

TEST_F(LongRunsFrame, ABrokerThatWantsAClientCertificateTakesTheRightOneAndRefusesWithoutIt) {
    test::MosquittoBroker broker(true, true);
    ASSERT_TRUE(broker.ok()) << broker.log();
    test::MqttCollector collector(broker.port(), "scope/#");
    ASSERT_TRUE(collector.waitSubscribed());
    auto f = frameWith(true, {instrumentNamed("Tls", 76)});
    Warnings warnings;
    f->frame->setDialogs(warnings.make());
    f->frame->longRuns().setSecretStore(std::make_unique<test::FakeSecretStore>());
    ASSERT_GT(f->openFirst(), 0);
    LongRuns& runs = f->frame->longRuns();
    const auto& certs = broker.dir();

    struct Case {
        const char* what;
        std::string cert, key;
        bool accepted;
    };
    const Case cases[] = {
        {"with the client certificate", certs.file("client.crt"), certs.file("client.key"), true},
        {"without one", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogSetupDialog* setup = runs.openSetup();
        ASSERT_NE(setup, nullptr);
        chooseBroker(setup, false, QString(), broker.clientTlsPort());
        setup->caEdit()->setText(QString::fromStdString(certs.file("ca.crt")));
        setup->certEdit()->setText(QString::fromStdString(c.cert));
        setup->keyEdit()->setText(QString::fromStdString(c.key));
        clickStart(setup);
        ASSERT_TRUE(runs.logging()) << setup->problemText().toStdString();
        if (c.accepted) {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return messagesOf(collector.waitFor(0, 0ms), 76) >= 3; }, 20000))
                << f->frame->noticeText();
            EXPECT_EQ(f->frame->profile().value("MeasurementLog", "CertFile"), c.cert);
            EXPECT_EQ(f->frame->profile().value("MeasurementLog", "KeyFile"), c.key);
        } else {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return f->frame->noticeText().find("MQTT 拒绝连接") != std::string::npos; }, 10000))
                << f->frame->noticeText();
            EXPECT_NE(f->frame->noticeText().find("它是否要求客户端证书"), std::string::npos)
                << f->frame->noticeText();
            ASSERT_NE(runs.logger()->publisher(), nullptr);
            EXPECT_EQ(runs.logger()->publisher()->status().acknowledged, 0);
        }
        runs.stopLog();
    }
    EXPECT_TRUE(warnings.texts.empty());
}

} // namespace
} // namespace scope
