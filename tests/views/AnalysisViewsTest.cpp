// The spectrum view and the statistics table, rendered offscreen and driven with QTest.

#include "../analysis/Signals.h"
#include "ViewTestSupport.h"
#include "support/TextCutProbe.h"
#include "views/FftView.h"
#include "views/StatsTable.h"

#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace scope;
using namespace scope::test;

namespace {

constexpr QRgb Green = 0xFF4CAF50u;
constexpr QRgb PeakOrange = 0xFFFF8C1Au;

// A 1 V-peak sine of 10 kHz sampled at 1 MHz, 4096 points.
Spectrum sineSpectrum(SpectrumAnalyzer& analyzer) {
    return analyzer.analyze(test::sineWave(4096, 100, 1.0), 1.0);
}

bool starts(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

} // namespace

TEST(SpectrumView, DrawsTheTraceAndMarksAndListsThePeaks) {
    SpectrumAnalyzer analyzer;
    SpectrumView view;
    view.resize(800, 440);
    view.setSpectrum(sineSpectrum(analyzer), Green, "CH1");
    EXPECT_DOUBLE_EQ(view.lowHz(), 0);
    EXPECT_DOUBLE_EQ(view.highHz(), 500000);
    const QImage image = render(view);

    const int x = static_cast<int>(view.xOf(10000));
    const int y = static_cast<int>(view.yOf(-3.01));
    // The trace reaches the peak's level at its column, and the marker sits just above it.
    EXPECT_GT(countNear(image, QRect(x - 2, y - 3, 5, 7), Green, 60), 0);
    EXPECT_GT(countNear(image, QRect(x - 6, y - 14, 13, 12), PeakOrange, 50), 5);
    // Far from any peak the trace stays near the floor: nothing green in the upper half.
    const int quiet = static_cast<int>(view.xOf(300000));
    EXPECT_EQ(countNear(image, QRect(quiet - 5, static_cast<int>(view.yOf(10)), 10, 100), Green, 60), 0);
    // Grid lines: the 0 dBV row is grey across the plot.
    EXPECT_GT(countNear(image, QRect(quiet - 20, static_cast<int>(view.yOf(0)), 40, 1), 0xFF262D34u, 8), 30);

    const auto peaks = view.peakTexts();
    ASSERT_FALSE(peaks.empty());
    EXPECT_TRUE(starts(peaks[0], "1  10.00 kHz  ")) << peaks[0];
    EXPECT_NE(peaks[0].find("-3.0 dBV"), std::string::npos) << peaks[0];
    // The list is painted in the top-right corner, in the marker colour.
    const QRectF r = view.plotRect();
    EXPECT_GT(countNear(image,
                        QRect(static_cast<int>(r.right()) - 200, static_cast<int>(r.top()) + 4, 200, 16),
                        PeakOrange, 60),
              10);
}

TEST(SpectrumView, CursorsReadFrequencyAndLevel) {
    SpectrumAnalyzer analyzer;
    SpectrumView view;
    view.resize(800, 440);
    view.setSpectrum(sineSpectrum(analyzer), Green, "CH1");
    view.show();
    EXPECT_TRUE(view.cursorTexts().empty());
    const int y = static_cast<int>(view.plotRect().center().y());
    // Zoomed in so that a pixel is a small part of a bin (244 Hz).
    view.setFrequencyRange(5000, 205000);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(static_cast<int>(std::lround(view.xOf(10000))), y));
    ASSERT_TRUE(view.cursorA().has_value());
    // Within a pixel's worth of frequency.
    EXPECT_NEAR(*view.cursorA(), 10000, 200000 / view.plotRect().width());
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(static_cast<int>(std::lround(view.xOf(200000))), y));
    ASSERT_TRUE(view.cursorB().has_value());
    const auto texts = view.cursorTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_TRUE(starts(texts[0], "A  ")) << texts[0];
    EXPECT_NE(texts[0].find(" dBV"), std::string::npos);
    EXPECT_TRUE(starts(texts[2], "Δ  ")) << texts[2];
    // Level at A is near the tone's, at B near the floor.
    EXPECT_GT(*view.levelAt(*view.cursorA()), -10);
    EXPECT_LT(*view.levelAt(*view.cursorB()), -60);
    const QImage image = render(view);
    const int ax = static_cast<int>(view.xOf(*view.cursorA()));
    EXPECT_GT(countWhere(image, QRect(ax - 1, static_cast<int>(view.plotRect().top()) + 100, 3, 200), bluish),
              40);
    // A click outside the plot moves nothing.
    const double before = *view.cursorA();
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(*view.cursorA(), before);
}

TEST(SpectrumView, WheelZoomsAroundThePointerWithinTheSpectrum) {
    SpectrumAnalyzer analyzer;
    SpectrumView view;
    view.resize(800, 440);
    view.setSpectrum(sineSpectrum(analyzer), Green, "CH1");
    const QPointF at(view.xOf(100000), view.plotRect().center().y());
    auto wheel = [&](int delta) {
        QWheelEvent e(at, view.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &e);
    };
    wheel(120);
    EXPECT_NEAR(view.lowHz(), 50000, 1e-6);
    EXPECT_NEAR(view.highHz(), 300000, 1e-6);
    EXPECT_NEAR(view.frequencyAt(at.x()), 100000, 1e-6); // the pointer keeps its frequency
    for (int i = 0; i < 20; ++i)
        wheel(120);
    // Never narrower than four bins.
    EXPECT_NEAR(view.highHz() - view.lowHz(), 4 * 1e6 / 4096, 1e-6);
    for (int i = 0; i < 30; ++i)
        wheel(-120);
    EXPECT_DOUBLE_EQ(view.lowHz(), 0);
    EXPECT_DOUBLE_EQ(view.highHz(), 500000);
}

TEST(SpectrumView, LinearScaleReadsVoltsRms) {
    SpectrumAnalyzer analyzer;
    SpectrumView view;
    view.resize(800, 440);
    view.setSpectrum(sineSpectrum(analyzer), Green, "CH1");
    view.setScale(SpectrumScale::LinearVolts);
    const double bin41 = 41 * 1e6 / 4096; // the bin nearest the tone
    EXPECT_NEAR(*view.levelAt(bin41), 0.707, 0.01);
    EXPECT_NE(view.peakTexts()[0].find("707"), std::string::npos) << view.peakTexts()[0];
    const QImage image = render(view);
    // The tone rises from the bottom line to near the top of the 1 V scale.
    const int x = static_cast<int>(view.xOf(bin41));
    EXPECT_GT(countNear(image, QRect(x - 2, static_cast<int>(view.yOf(0.7)) - 3, 5, 7), Green, 60), 0);
}

TEST(StatsTable, RowsAndTheResetButton) {
    StatsTable table;
    table.resize(900, 120);
    table.show();
    MeasurementStats stats;
    MeasurementSet set;
    set[Quantity::Frequency] = 1000.0;
    stats.add(set, {});
    set[Quantity::Frequency] = 3000.0;
    stats.add(set, {});
    EXPECT_TRUE(table.setRows(statsRows(stats, {Quantity::Frequency, Quantity::Rise}, "CH1")));
    EXPECT_FALSE(table.setRows(table.rows())); // same rows: nothing to repaint
    ASSERT_EQ(table.rows().size(), 2u);
    EXPECT_EQ(table.rows()[0],
              (StatsRowText{"CH1 频率", "3.00 kHz", "1.00 kHz", "3.00 kHz", "2.00 kHz", "1.00 kHz", "2"}));
    EXPECT_EQ(table.rows()[1], (StatsRowText{"CH1 上升时间", "--", "--", "--", "--", "--", "0"}));
    EXPECT_EQ(table.preferredHeight(), StatsTable::RowHeight * 3 + 8);

    const QImage image = render(table);
    // Text in the value cells of both rows, none below them.
    auto inked = [&](int row) {
        return countWhere(image,
                          QRect(static_cast<int>(table.columnLeft(1)), 2 + StatsTable::RowHeight * row, 60,
                                StatsTable::RowHeight),
                          [](QRgb c) { return qGray(c) > 60; });
    };
    EXPECT_GT(inked(1), 10);
    EXPECT_GT(inked(2), 2); // "--"
    EXPECT_EQ(inked(4), 0);

    int resets = 0;
    table.setResetHandler([&] { ++resets; });
    QTest::mouseClick(&table, Qt::LeftButton, {}, QPoint(100, 60));
    EXPECT_EQ(resets, 0);
    QTest::mouseClick(&table, Qt::LeftButton, {}, table.resetButtonRect().center().toPoint());
    EXPECT_EQ(resets, 1);
}

// The name and value columns are as wide as their texts (a long English label, a long value),
// never narrower than the Chinese layout's; a table too narrow for them all shows the cut.
TEST(StatsTable, ColumnsWidenToTheirTexts) {
    const StatsRowText shortRow{"CH1 频率", "3.00 kHz", "1.00 kHz", "3.00 kHz", "2.00 kHz", "1.00 kHz", "2"};
    const StatsRowText longRow{"CH1 Duty cycle (summary) of a long record",
                               "-1234.567 mV",
                               "-1234.567 mV",
                               "-1234.567 mV",
                               "-1234.567 mV",
                               "1234.567 mV",
                               "123456789"};
    struct Case {
        const char* what;
        StatsRowText row;
        int width;
        bool fits;
    };
    const Case cases[] = {
        {"short texts", shortRow, 900, true},
        {"long texts", longRow, 1200, true},
        {"long texts, narrow table", longRow, 600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatsTable table;
        table.resize(c.width, 80);
        table.setRows({c.row});
        EXPECT_EQ(test::cutTexts(table) == "", c.fits) << test::cutTexts(table);
        // The Chinese layout's name column (150 px) is the narrowest.
        EXPECT_GE(table.columnLeft(1), 12 + 150);
    }
    StatsTable table;
    table.resize(900, 80);
    table.setRows({shortRow});
    EXPECT_EQ(table.columnLeft(1), 12 + 150);
}
