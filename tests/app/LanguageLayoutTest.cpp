// Every text of the main window, its control panel, measurement bar, plot, spectrum, statistics
// table, pages, message boxes and the measurement log shows whole in Chinese and in English: the
// window is rendered offscreen, against the simulated instrument, firmware server and account
// server, and every text run is checked against the clip it was painted under.
#include "app/AnalysisPane.h"
#include "app/MainFrame.h"
#include "app/SimFrame.h"
#include "logging/MeasurementStore.h"
#include "logging/ui/MeasurementLogDialog.h"
#include "sim/AccountServer.h"
#include "sim/FirmwareServerSim.h"
#include "sim/SimFirmwareImage.h"
#include "support/PageTestSupport.h"
#include "support/TextCutProbe.h"
#include "support/Tr.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace scope {
namespace {

constexpr const char* FirmwareKey = "0123456789abcdef0123456789abcdef";
constexpr const char* AccountToken = "00112233445566778899aabbccddeeff";

std::string coreText(const char* context, const char* source) {
    return QCoreApplication::translate(context, source).toStdString();
}

// The catalogue's texts that end in "…" themselves (sources and translations, %N as any text):
// a drawn run ending in "…" that matches none of them was shortened to fit.
std::vector<QRegularExpression> ownEllipses() {
    std::vector<QRegularExpression> out;
    QFile file(QStringLiteral(SCOPE_TS_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || (xml.name() != u"source" && xml.name() != u"translation"))
            continue;
        const QString text = xml.readElementText();
        if (!text.contains(QChar(0x2026)))
            continue;
        QString pattern = QRegularExpression::escape(text);
        // escape() wrote "%1" as "\\%1".
        pattern.replace(QRegularExpression(QStringLiteral("\\\\%\\d+")), QStringLiteral(".*"));
        out.emplace_back(QRegularExpression::anchoredPattern(pattern));
    }
    return out;
}

// Drawn texts shortened with "…" to fit; a path may be shortened on purpose (the record folder).
std::string elided(const QStringList& drawn) {
    static const auto own = ownEllipses();
    std::string out;
    for (const QString& text : drawn) {
        if (!text.contains(QChar(0x2026)) || text.contains(QLatin1Char('/')))
            continue;
        if (std::none_of(own.begin(), own.end(), [&](const auto& re) { return re.match(text).hasMatch(); }))
            out += "\"" + text.toStdString() + "\" shortened\n";
    }
    return out;
}

struct Language {
    const char* name;
    bool english;
    // Texts that must be among those drawn: proves the language took and the probe sees text.
    QStringList expected;
    // The same for the plot, statistics and log test.
    QStringList expectedDetail;
};
void PrintTo(const Language& l, std::ostream* os) {
    *os << l.name;
}

class LanguageLayout : public ::testing::TestWithParam<Language> {
protected:
    QTemporaryDir home;
    QTranslator translator;
    sim::FirmwareServerSim firmware{FirmwareKey};
    std::unique_ptr<sim::AccountServer> accounts;
    std::unique_ptr<DeviceFrame> f;

    void SetUp() override {
        qputenv("TMPDIR", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/scope-test-bus");
        if (GetParam().english) {
            ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/scope_en.qm")));
            QCoreApplication::installTranslator(&translator);
            installTextTranslator(&coreText);
        }
        ASSERT_TRUE(firmware.start("127.0.0.1", 0));
        sim::FirmwareServerSim::Entry e;
        for (int version : {1020400, 1020300, 1020200}) {
            e.name = "fw-" + std::to_string(version);
            e.version = version;
            e.image = sim::makeSimFirmwareImage(version, 2400, 7);
            entries.push_back(e);
        }
        firmware.setCatalogue(1, entries);
        sim::AccountServer::Options so;
        so.token = AccountToken;
        accounts = std::make_unique<sim::AccountServer>(so);
        ASSERT_TRUE(accounts->start());
        accounts->addAccount({"13800000000", 123456, {4242, 0, 12}, 5000});

        auto config = instrumentNamed("Bench", 4242);
        config.board = 1;
        config.version = 1020300;
        f = std::make_unique<DeviceFrame>(std::vector<sim::InstrumentConfig>{config},
                                          [this](MainFrame::Options& o) {
                                              o.deployment.firmware.endpoints = {firmware.endpoint()};
                                              o.deployment.firmware.accessKey = FirmwareKey;
                                              o.deployment.account.endpoints = {accounts->endpoint()};
                                              o.deployment.account.token = AccountToken;
                                              o.deployment.service.website = "https://service.scope.test/";
                                              o.deployment.service.contact = "scope-support";
                                          });
        ASSERT_GT(f->openFirst(), 0);
    }
    void TearDown() override {
        f.reset();
        installTextTranslator(nullptr);
        QCoreApplication::removeTranslator(&translator);
        qunsetenv("TMPDIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The cut texts of the whole window as it is now; every drawn text goes to drawn_.
    std::string cut() {
        QCoreApplication::processEvents();
        QStringList drawn;
        const std::string out = test::cutTexts(*f->frame, &drawn);
        drawn_ += drawn;
        return out + elided(drawn);
    }
    static void press(QWidget& panel, const std::vector<page::PageItem>& items, int kind, int param = -999) {
        const auto* item = test::findItem(items, kind, param);
        ASSERT_NE(item, nullptr) << kind;
        test::clickAt(panel, item->rect.center());
    }

    std::vector<sim::FirmwareServerSim::Entry> entries;
    QStringList drawn_;
};

// The probe itself: a text clipped by its rectangle and a text shortened with "…" are found, a
// text that fits is not.
TEST(TextCutProbe, FindsClippedAndShortenedTextsOnly) {
    struct Painted : QWidget {
        QString text;
        bool elide = false;
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            const QRect box(4, 4, 60, 20);
            const QString shown =
                elide ? p.fontMetrics().elidedText(text, Qt::ElideRight, box.width()) : text;
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        }
    };
    Painted w;
    w.resize(200, 40);
    QStringList drawn;
    w.text = QStringLiteral("Trigger level and a long tail");
    EXPECT_NE(test::cutTexts(w), "");
    w.elide = true;
    EXPECT_EQ(test::cutTexts(w, &drawn), "");
    EXPECT_NE(elided(drawn), "");
    w.text = QStringLiteral("Edge");
    EXPECT_EQ(test::cutTexts(w, &drawn), "");
    EXPECT_EQ(drawn, QStringList{QStringLiteral("Edge")});
    EXPECT_EQ(elided(drawn), "");
}

// Without a clip rectangle a text past the edge of the widget that paints it is cut too, also
// when that widget is a child of the rendered one.
TEST(TextCutProbe, FindsTextsPastTheEdgeOfTheirWidget) {
    struct Painted : QWidget {
        using QWidget::QWidget;
        QString text;
        qreal x = 4;
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.drawText(QPointF(x, 20), text);
        }
    };
    QWidget window;
    window.resize(400, 40);
    Painted child(&window);
    child.setGeometry(100, 0, 200, 40);
    struct Case {
        const char* text;
        qreal x;
        bool cut;
    };
    const Case cases[] = {
        {"Edge", 4, false},
        {"Trigger level and a long tail", 4, false},
        {"Trigger level and a long tail", 150, true}, // inside the window, past the child's edge
        {"Edge", -10, true},
    };
    for (const auto& c : cases) {
        child.text = QString::fromUtf8(c.text);
        child.x = c.x;
        QStringList drawn;
        EXPECT_EQ(test::cutTexts(window, &drawn) != "", c.cut) << c.text << " at " << c.x;
        EXPECT_EQ(drawn, QStringList{child.text});
    }
}

TEST_P(LanguageLayout, NoTextIsCutInTheWindowThePanelTheBarOrAnyPage) {
    MainFrame& frame = *f->frame;
    // Measurement cards, cursor cards and a limit line: the bar and the panel at their fullest.
    frame.handlePanelAction(LeftPanel::Action::MeasureFrequencyToggle, -1);
    frame.handlePanelAction(LeftPanel::Action::MeasureVppToggle, -1);
    frame.handlePanelAction(LeftPanel::Action::MeasureAverageToggle, -1);
    frame.handlePanelAction(LeftPanel::Action::CursorVoltage, -1);
    frame.handlePanelAction(LeftPanel::Action::UpperLimitToggle, -1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& cards = frame.measureContent().cards;
            return std::any_of(cards.begin(), cards.end(), [](const MeasureCard& c) {
                return c.measurement && !c.lines.empty() && c.lines.front() != "--";
            });
        },
        10000));
    EXPECT_EQ(cut(), "") << "main window";

    frame.openFirmwarePage();
    auto& fw = frame.firmwarePage()->panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fw.model().loading && !fw.model().versions.empty(); }, 10000))
        << fw.model().listMessage.toStdString();
    EXPECT_EQ(cut(), "") << "firmware page";

    auto& pages = *frame.accountPages();
    auto& login = pages.settingsPanel();
    frame.openLoginPage();
    QTest::keyClicks(&login.accountBox(), QStringLiteral("13800000000"));
    QTest::keyClicks(&login.passwordBox(), QStringLiteral("123456"));
    EXPECT_EQ(cut(), "") << "login page";
    press(login, login.items(), int(SettingsPanel::Action::LogIn));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.state().loggedIn(); }, 20000));
    EXPECT_EQ(cut(), "") << "login page, logged in";

    press(login, login.items(), int(SettingsPanel::Action::OpenRecharge));
    ASSERT_EQ(frame.page(), MainFrame::Page::Recharge);
    EXPECT_EQ(cut(), "") << "recharge page";
    auto& recharge = pages.rechargePanel();
    press(recharge, recharge.items(), int(RechargePanel::Action::OpenPlans));
    ASSERT_EQ(frame.page(), MainFrame::Page::Plan);
    EXPECT_EQ(cut(), "") << "plan page";

    for (const QString& text : GetParam().expected)
        EXPECT_TRUE(drawn_.contains(text)) << text.toStdString() << " not drawn";
}

// Whether text was drawn: a line mixing Chinese and Latin letters is painted as one run per script,
// so the runs are joined, and spaces between runs are not drawn.
bool wasDrawn(const QStringList& drawn, QString text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return drawn.join(QString()).remove(space).contains(text.remove(space));
}

// The triggers of the analysis menu, found by their texts in the window's language.
QAction* menuAction(QMenu* menu, const QStringList& path) {
    for (const QString& part : path) {
        QAction* found = nullptr;
        for (QAction* a : menu ? menu->actions() : QList<QAction*>{})
            if (a->text() == part)
                found = a;
        if (!found || part == path.back())
            return found;
        menu = found->menu();
    }
    return nullptr;
}

// Every message box the window opens: its cut texts are kept, then it is answered "No".
struct BoxProbe {
    QStringList texts;
    std::string cut;
    QStringList drawn;
    QTimer timer;

    BoxProbe() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->button(QMessageBox::No) || !box->isVisible())
                return;
            texts << box->text();
            QStringList seen;
            cut += test::cutTexts(*box, &seen);
            drawn += seen;
            box->button(QMessageBox::No)->click();
        });
        timer.start();
    }
};

TEST_P(LanguageLayout, NoTextIsCutInThePlotSpectrumStatisticsMessageBoxesOrTheLog) {
    MainFrame& frame = *f->frame;
    const auto tr = [](const char* context, const char* text) {
        return QCoreApplication::translate(context, text);
    };
    const QString channel = QString::fromStdString(frame.activeChannelNames().front());

    // The plot with both cursor kinds' labels, both limit lines and the trigger mark; the panel
    // with its single-shot trigger and its recording button in the "stop" state.
    for (auto action : {LeftPanel::Action::CursorTime, LeftPanel::Action::UpperLimitToggle,
                        LeftPanel::Action::LowerLimitToggle, LeftPanel::Action::TriggerSingle,
                        LeftPanel::Action::ToggleRecording})
        frame.handlePanelAction(action, -1);
    ASSERT_NE(frame.activeTab()->state.recorder, nullptr) << frame.noticeText();

    // The measurements with the longest names as cards and in the statistics table, and the
    // spectrum beside the time plot with both of its cursors set.
    auto& analysis = frame.analysis();
    for (const char* quantity : {"交流有效值", "上升时间", "下降时间", "占空比"}) {
        QAction* a = menuAction(analysis.openMenu(frame.activeChannelNames(), nullptr),
                                {channel, tr("QuantityText", quantity)});
        ASSERT_NE(a, nullptr) << quantity;
        a->trigger();
    }
    QAction* table =
        menuAction(analysis.openMenu(frame.activeChannelNames(), nullptr), {tr("AnalysisPane", "统计表")});
    ASSERT_NE(table, nullptr);
    table->trigger();
    QTest::keyClick(&frame, Qt::Key_F);
    QTest::keyClick(&frame, Qt::Key_F);
    auto& spectrum = analysis.spectrumView();
    ASSERT_TRUE(spectrum.isVisible());
    ASSERT_TRUE(analysis.statsTable().isVisible());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !spectrum.peakTexts().empty() && !analysis.statsTable().rows().empty(); }, 10000));
    const QRectF plot = spectrum.plotRect();
    QTest::mouseClick(&spectrum, Qt::LeftButton, {}, plot.center().toPoint());
    QTest::mouseClick(&spectrum, Qt::RightButton, {},
                      QPoint(int(plot.left() + plot.width() * 0.8), int(plot.center().y())));
    ASSERT_GE(spectrum.cursorTexts().size(), 2u);
    // At the size the tests open the window with and at the smallest the window allows.
    for (const QSize size : {frame.size(), frame.minimumSize()}) {
        frame.resize(size);
        EXPECT_EQ(cut(), "") << "plot, spectrum, statistics and panel at " << size.width() << "x"
                             << size.height();
    }
    frame.stopRecording();
    // The bar's status text for a recording of a hundred million rows, beside a row of cards.
    auto& bar = *frame.findChild<MeasureBar*>(QStringLiteral("MeasureBar"));
    bar.setRecordStatus(true, 123456789);
    QStringList barTexts;
    EXPECT_EQ(test::cutTexts(bar, &barTexts), "") << "recording status";
    EXPECT_TRUE(wasDrawn(barTexts, tr("MeasureBar", "记录中 %1 点").arg(123456789)));

    // A real confirmation box: the downgrade question of the firmware page.
    frame.openFirmwarePage();
    auto& fw = frame.firmwarePage()->panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fw.model().loading && !fw.model().versions.empty(); }, 10000))
        << fw.model().listMessage.toStdString();
    BoxProbe boxes;
    press(fw, fw.items(), int(FwUpdatePanel::Action::SelectVersion), 1020200);
    press(fw, fw.items(), int(FwUpdatePanel::Action::MainButton));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], tr("FirmwarePage", "从 v%1 降到 v%2，确定吗？").arg("1.2.3", "1.2.2"));
    EXPECT_EQ(boxes.cut, "") << "message box";
    EXPECT_TRUE(wasDrawn(boxes.drawn, boxes.texts[0])) << boxes.drawn.join('|').toStdString();
    drawn_ += boxes.drawn;

    // The measurement log at the size it opens with and at the smallest its layout allows.
    const std::string db = home.filePath(QStringLiteral("log.db")).toStdString();
    {
        MeasurementStore store;
        ASSERT_TRUE(store.open(db));
        for (int s = 0; s < 30; ++s)
            ASSERT_TRUE(
                store.add({"7", "Bench", "CH1", "vppMv", "mV", 1700000000000 + s * 1000, 1000.0 + s}));
        ASSERT_TRUE(store.flush());
    }
    MeasurementLogDialog log(db);
    ASSERT_TRUE(log.isOpen());
    log.show();
    log.showSeries(0);
    for (const QSize size : {log.sizeHint(), log.minimumSizeHint()}) {
        log.resize(size);
        QCoreApplication::processEvents();
        QStringList drawn;
        EXPECT_EQ(test::cutTexts(log, &drawn) + elided(drawn), "")
            << "log dialog at " << size.width() << "x" << size.height();
        drawn_ += drawn;
    }

    for (const QString& text : GetParam().expectedDetail)
        EXPECT_TRUE(wasDrawn(drawn_, text)) << text.toStdString() << " not drawn";
}

// At the window's smallest size, eight measurement cards do not fit beside the measurement bar's
// status text: the text shows whole and no card lies under it, in either language.
TEST_P(LanguageLayout, TheBarsStatusTextLiesOverNoCardAtTheSmallestSize) {
    MainFrame& frame = *f->frame;
    frame.resize(frame.minimumSize());
    const QString channel = QString::fromStdString(frame.activeChannelNames().front());
    auto measurements = [&] {
        const auto& cards = frame.measureContent().cards;
        return std::count_if(cards.begin(), cards.end(), [](const MeasureCard& c) { return c.measurement; });
    };
    for (const char* quantity :
         {"频率", "周期", "占空比", "峰峰值", "平均值", "有效值", "交流有效值", "上升时间"}) {
        QAction* a = menuAction(frame.analysis().openMenu(frame.activeChannelNames(), nullptr),
                                {channel, QCoreApplication::translate("QuantityText", quantity)});
        ASSERT_NE(a, nullptr) << quantity;
        a->trigger();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return measurements() >= 8; }, 4000)) << measurements();
    frame.handlePanelAction(LeftPanel::Action::ToggleRecording, -1);
    ASSERT_NE(frame.activeTab()->state.recorder, nullptr) << frame.noticeText();
    auto& bar = *frame.findChild<MeasureBar*>(QStringLiteral("MeasureBar"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.isVisible() && bar.cards().size() >= 8; }, 4000));
    ASSERT_GT(bar.maxScroll(), 0) << "the cards do not all fit";
    QCoreApplication::processEvents();

    EXPECT_EQ(test::cutTexts(bar), "");
    test::TextCutDevice device(bar.size());
    bar.render(&device);
    const auto& engine = device.engine();
    const double statusLeft = bar.width() - 16 - bar.statusWidth();
    // The status text's runs, whatever the count of rows they show.
    const auto withoutDigits = [](QString text) {
        static const QRegularExpression digits(QStringLiteral("[0-9]+"));
        return text.remove(digits).simplified();
    };
    const QString status = withoutDigits(QCoreApplication::translate("MeasureBar", "记录中 %1 点").arg(0));
    std::vector<QRectF> statusRuns;
    bool words = false;
    for (const auto& run : engine.runs)
        if (run.box.left() >= statusLeft - 0.5 && status.contains(withoutDigits(run.text))) {
            statusRuns.push_back(run.box);
            words = words || !withoutDigits(run.text).isEmpty();
        }
    ASSERT_TRUE(words) << "the status text " << status.toStdString();
    // The cards' outlines (not the bar's own background and top rule).
    std::vector<QRectF> cards;
    for (const QRectF& shape : engine.shapes)
        if (shape.width() < bar.width() / 2.0)
            cards.push_back(shape);
    ASSERT_FALSE(cards.empty()) << "the cards";
    for (const QRectF& text : statusRuns)
        for (const QRectF& shape : cards)
            EXPECT_FALSE(shape.intersects(text))
                << "a card at " << shape.left() << "…" << shape.right() << " under the status text at "
                << text.left() << "…" << text.right();
    frame.stopRecording();
}

// The source texts of one context of the catalogue.
QStringList catalogueSources(const QString& context) {
    QStringList out;
    QFile file(QStringLiteral(SCOPE_TS_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    QString current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"name")
            current = xml.readElementText();
        else if (xml.name() == u"source" && current == context)
            out << xml.readElementText();
    }
    return out;
}

// Every status text of a firmware update (the page's, the download's and the updater's), with
// numbers for its placeholders, on the firmware page's status line at the window's smallest size.
TEST_P(LanguageLayout, EveryFirmwareStatusTextFitsItsLine) {
    MainFrame& frame = *f->frame;
    frame.resize(frame.minimumSize());
    frame.openFirmwarePage();
    auto& fw = frame.firmwarePage()->panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fw.model().loading && !fw.model().versions.empty(); }, 10000));
    int shown = 0;
    for (const char* context : {"FirmwarePage", "FirmwareServerClient", "FirmwareUpdater"}) {
        const QStringList sources = catalogueSources(QString::fromLatin1(context));
        EXPECT_GE(sources.size(), 5) << context;
        for (const QString& source : sources) {
            QString text = QCoreApplication::translate(context, source.toUtf8().constData());
            for (int n = 1; n <= 9; ++n)
                text.replace(QStringLiteral("%%1").arg(n), QStringLiteral("88"));
            FwUpdatePanelModel m = fw.model();
            m.statusText = text;
            m.statusIsError = true;
            fw.setModel(m);
            QStringList drawn;
            EXPECT_EQ(test::cutTexts(fw, &drawn) + elided(drawn), "")
                << context << ": " << text.toStdString();
            shown += wasDrawn(drawn, text);
        }
    }
    // The texts were drawn, in this language.
    EXPECT_GE(shown, 30);
    const QString english = QStringLiteral("Erasing flash…");
    EXPECT_EQ(QCoreApplication::translate("FirmwareUpdater", "正在擦除 Flash…") == english,
              GetParam().english);
}

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, LanguageLayout,
    ::testing::Values(Language{"Chinese",
                               false,
                               {QStringLiteral("时基设置"), QStringLiteral("触发设置"),
                                QStringLiteral("下载并升级"), QStringLiteral("退出登录")},
                               {QStringLiteral("CH1 交流有效值"), QStringLiteral("次数"),
                                QStringLiteral("重置"), QStringLiteral("导出 CSV…")}},
                      Language{"English",
                               true,
                               {QStringLiteral("Timebase"), QStringLiteral("Trigger"),
                                QStringLiteral("Download and update"), QStringLiteral("Log out")},
                               {QStringLiteral("CH1 AC RMS"), QStringLiteral("Count"),
                                QStringLiteral("Reset"), QStringLiteral("Export CSV…")}}),
    [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

} // namespace
} // namespace scope
