// The window with the long-runs extension ([Extensions] LongRuns=1): recordings over the reader's
// 2,000,000 points and split sets play back through the long reader; the measurement log runs
// from the window into a real SQLite file and to a real mosquitto broker, the MQTT password kept
// in the keyring store, never in the profile. Off, the window behaves as it always did.
#include "app/SimFrame.h"
#include "logging/ui/LogPlotView.h"
#include "record/CsvRecorder.h"
#include "record/LongRecording.h"
#include "support/FakeSecretStore.h"
#include "support/MosquittoBroker.h"

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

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

} // namespace
} // namespace scope
