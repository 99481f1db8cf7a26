// The measurement log in the window, rendered offscreen: the plot of one quantity over time
// with a gap, and the export of a range.
#include "logging/ui/MeasurementLogDialog.h"

#include "logging/ui/LogPlotView.h"
#include "support/ScratchDir.h"
#include "support/Tr.h"
#include "views/Theme.h"

#include <QCoreApplication>
#include <QImage>
#include <QTranslator>
#include <gtest/gtest.h>

namespace scope {
namespace {

// Columns of the plot area holding trace-coloured pixels.
std::vector<bool> tracedColumns(LogPlotView& view) {
    QImage image(view.size(), QImage::Format_ARGB32);
    view.render(&image);
    const QRect area = view.plotRect().adjusted(2, 2, -2, -2);
    const QColor trace(theme::traceColor(0));
    std::vector<bool> traced(static_cast<std::size_t>(image.width()), false);
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // Antialiased edges blend with the background: the trace's hue, brighter than it.
            if (std::abs(c.hue() - trace.hue()) < 12 && c.value() > 120 && c.saturation() > 120)
                traced[static_cast<std::size_t>(x)] = true;
        }
    return traced;
}

void writeLog(const std::string& path) {
    MeasurementStore store;
    ASSERT_TRUE(store.open(path));
    // 0 … 40 s a sine-ish ramp, offline from 40 s to 60 s, back until 100 s.
    for (int s = 0; s <= 100; ++s) {
        if (s > 40 && s < 60)
            continue;
        if (s == 40) {
            ASSERT_TRUE(store.addGap("7", "Bench", 40000));
            continue;
        }
        ASSERT_TRUE(store.add({"7", "Bench", "CH1", "vppMv", "mV", s * 1000, 1000.0 + (s % 10) * 50}));
        ASSERT_TRUE(store.add({"7", "Bench", "CH2", "meanMv", "mV", s * 1000, -20.0}));
    }
    ASSERT_TRUE(store.flush());
}

TEST(MeasurementLogDialog, PlotsAQuantityWithNoLineAcrossTheGap) {
    test::ScratchDir dir;
    const std::string db = dir.file("log.db");
    writeLog(db);
    MeasurementLogDialog dialog(db);
    ASSERT_TRUE(dialog.isOpen());
    ASSERT_EQ(dialog.keys().size(), 2u);
    EXPECT_EQ(dialog.keys()[0].measurement, "vppMv");
    dialog.resize(700, 420);
    dialog.show();
    dialog.setRange(0, 100001);
    dialog.showSeries(0);
    EXPECT_EQ(dialog.statusText(), QStringLiteral("81 个值"));

    LogPlotView& plot = *dialog.plot();
    const QRect area = plot.plotRect();
    const auto traced = tracedColumns(plot);
    auto columnAt = [&](double seconds) {
        return area.left() + static_cast<int>(seconds / 100.0 * area.width());
    };
    // Traced where values were logged, nothing inside the outage.
    for (double s : {5.0, 20.0, 35.0, 65.0, 90.0})
        EXPECT_TRUE(traced[static_cast<std::size_t>(columnAt(s))]) << s << " s";
    for (double s : {44.0, 50.0, 56.0})
        EXPECT_FALSE(traced[static_cast<std::size_t>(columnAt(s))]) << s << " s";

    // A range before any value: nothing drawn, and said so.
    dialog.setRange(200000, 300000);
    EXPECT_EQ(dialog.statusText(), QStringLiteral("0 个值"));
    const auto empty = tracedColumns(plot);
    EXPECT_EQ(std::count(empty.begin(), empty.end(), true), 0);
}

TEST(MeasurementLogDialog, ExportsTheChosenRange) {
    test::ScratchDir dir;
    const std::string db = dir.file("log.db");
    writeLog(db);
    MeasurementLogDialog dialog(db);
    dialog.setRange(10000, 13000); // 10, 11, 12 s: both channels
    ASSERT_TRUE(dialog.exportTo(dir.file("range.csv")));
    const std::string csv = test::readAll(dir.file("range.csv"));
    EXPECT_EQ(csv, "utc,instrument_id,instrument_name,channel,measurement,unit,value\r\n"
                   "1970-01-01T00:00:10.000Z,7,Bench,CH1,vppMv,mV,1000\r\n"
                   "1970-01-01T00:00:10.000Z,7,Bench,CH2,meanMv,mV,-20\r\n"
                   "1970-01-01T00:00:11.000Z,7,Bench,CH1,vppMv,mV,1050\r\n"
                   "1970-01-01T00:00:11.000Z,7,Bench,CH2,meanMv,mV,-20\r\n"
                   "1970-01-01T00:00:12.000Z,7,Bench,CH1,vppMv,mV,1100\r\n"
                   "1970-01-01T00:00:12.000Z,7,Bench,CH2,meanMv,mV,-20\r\n");
    EXPECT_FALSE(dialog.exportTo(dir.file("no/such/folder/x.csv")));
    EXPECT_TRUE(dialog.statusText().startsWith(QStringLiteral("导出失败：")));

    MeasurementLogDialog missing(dir.file("no/such/folder/log.db"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.statusText().startsWith(QStringLiteral("无法打开记录：")));
}

// The store's own errors reach the dialog in the window's language: Chinese as written, English
// from the window's catalogue (the one --lang en installs, core texts included).
std::string coreText(const char* context, const char* source) {
    return QCoreApplication::translate(context, source).toStdString();
}

class MeasurementLogLanguage : public ::testing::TestWithParam<bool> {
protected:
    QTranslator translator;
    void SetUp() override {
        if (GetParam()) {
            ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/scope_en.qm")));
            QCoreApplication::installTranslator(&translator);
            installTextTranslator(&coreText);
        }
    }
    void TearDown() override {
        installTextTranslator(nullptr);
        QCoreApplication::removeTranslator(&translator);
    }
};

TEST_P(MeasurementLogLanguage, StoreErrorsShowInTheWindowsLanguage) {
    const bool english = GetParam();
    test::ScratchDir dir;
    const std::string db = dir.file("log.db");
    writeLog(db);
    MeasurementLogDialog dialog(db);
    ASSERT_TRUE(dialog.isOpen());
    const std::string target = dir.file("no/such/folder/x.csv");
    EXPECT_FALSE(dialog.exportTo(target));
    EXPECT_EQ(dialog.statusText().toStdString(),
              english ? "Export failed: cannot create " + target : "导出失败：无法创建 " + target);

    // The database's reason comes from SQLite; the words around it are ours.
    const std::string missingDb = dir.file("no/such/folder/log.db");
    MeasurementLogDialog missing(missingDb);
    EXPECT_FALSE(missing.isOpen());
    const std::string shown = missing.statusText().toStdString();
    EXPECT_TRUE(shown.starts_with(english ? "Cannot open the log: " + missingDb + ": "
                                          : "无法打开记录：" + missingDb + "："))
        << shown;
    EXPECT_GT(shown.size(), missingDb.size() + 24) << "no reason given: " << shown;
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, MeasurementLogLanguage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "English" : "Chinese");
                         });

} // namespace
} // namespace scope
