#include "views/WaveformView.h"

#include "ViewTestSupport.h"
#include "tabs/CompositeDevice.h"
#include "views/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>

using namespace scope;
using namespace scope::test;

namespace {

constexpr QRgb Blue = 0xFF2196F3u;   // first trace
constexpr QRgb Green = 0xFF4CAF50u;  // second trace
constexpr QRgb Orange = 0xFFFF8C1Au; // axes and trigger markers
constexpr QRgb Red = 0xFFE5484Du;
constexpr QRgb PlotBg = 0xFF0A0D10u;

bool eitherNear(const QImage& image, int x0, int x1, int y0, int y1, QRgb color, int tolerance = 8) {
    return colorDistance(image.pixel(x0, y0), color) <= tolerance ||
           colorDistance(image.pixel(x1, y1), color) <= tolerance;
}

// A view of 616 x 444 with a title: plot (8, 36) ... (608, 436), one unit per pixel each way.
struct ViewFixture : ::testing::Test {
    WaveformView view;
    ViewFixture() { view.resize(616, 444); }
    void show(FakeDevice& device, int id = 1, int zero = 200) {
        view.setSources({ViewSource{id, device.session, nullptr}}, {{0, 0, zero}});
        view.setActiveSource(id);
    }
    QImage frame() { return render(view); }
};

} // namespace

TEST(TraceEntries, UnplacedTracesSpreadAroundTheMiddle) {
    struct Row {
        std::vector<std::vector<int>> stored;
        std::vector<int> zeros;
    } rows[] = {
        {{{-1}}, {200}},
        {{{-1, -1}}, {160, 240}},
        {{{-1, -1}, {-1, -1}}, {114, 171, 228, 285}},
        {{{-1, 90}, {-1}}, {133, 90, 266}},
        {{}, {}},
    };
    for (const auto& row : rows) {
        const auto entries = buildTraceEntries(row.stored);
        ASSERT_EQ(entries.size(), row.zeros.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i].zeroPosition, row.zeros[i]) << "trace " << i;
    }
    const auto two = buildTraceEntries({{-1, -1}, {-1}});
    EXPECT_EQ(two[2], (TraceEntry{1, 0, 266}));
}

// Traces are stroked straight into whatever image the painter draws on: the window's backing
// store when shown, the target image of a render. Inside a window, at an offset, the view's
// pixels are the ones it paints alone, and nothing outside its own area changes.
TEST(WaveformRender, InAWindowTheSamePixelsAsAloneAndNothingOutside) {
    FakeDevice device(2, 500);
    std::vector<int> a(600), b(600);
    for (std::size_t i = 0; i < 600; ++i) {
        a[i] = int(std::lround(60 * std::sin(double(i) * 0.05)));
        b[i] = int(std::lround(140 * std::sin(double(i) * 0.013 + 1)));
    }
    device.feedFrame({a, b});
    QWidget window;
    window.resize(700, 520);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    window.setPalette(palette);
    WaveformView view(&window);
    view.setGeometry(37, 21, 616, 444);
    view.setSources({ViewSource{1, device.session, nullptr}}, {{0, 0, 200}, {0, 1, 260}});
    view.setActiveSource(1);

    const QImage alone = render(view);
    ASSERT_GT(countWhere(alone, alone.rect(), bluish), 100) << "the traces are drawn";
    const auto outsideIsUntouched = [](const QImage& img) {
        const QRect inner(37, 21, 616, 444);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (!inner.contains(x, y) && (img.pixel(x, y) & 0xFFFFFFu) != 0xFF00FFu)
                    return false;
        return true;
    };
    const QImage rendered = render(window);
    EXPECT_EQ(rendered.copy(37, 21, 616, 444), alone);
    EXPECT_TRUE(outsideIsUntouched(rendered));

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PaintCounter counter(view);
    view.markDirty();
    ASSERT_TRUE(counter.waitFor(counter.paints + 1));
    const QImage shown =
        window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), window.size());
    EXPECT_EQ(shown.copy(37, 21, 616, 444), alone);
    EXPECT_TRUE(outsideIsUntouched(shown));
}

// In a shown window each paint of new data puts back only what the last one drew, and the
// window shows what the view alone draws; a sibling that covered part of the view and went away
// leaves nothing behind.
TEST(WaveformRender, InAWindowPaintsOverTheLastOneShowTheViewAlone) {
    FakeDevice device(2, 500);
    const auto feed = [&device](double phase, double amplitude) {
        std::vector<int> a(600), b(600);
        for (std::size_t i = 0; i < 600; ++i) {
            a[i] = int(std::lround(amplitude * std::sin(double(i) * 0.05 + phase)));
            b[i] = int(std::lround(140 * std::sin(double(i) * 0.013 + phase)));
        }
        device.feedFrame({a, b});
    };
    feed(0, 60);
    QWidget window;
    window.resize(700, 520);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    window.setPalette(palette);
    WaveformView view(&window);
    view.setGeometry(37, 21, 616, 444);
    view.setSources({ViewSource{1, device.session, nullptr}}, {{0, 0, 200}, {0, 1, 260}});
    view.setActiveSource(1);
    QWidget cover(&window); // opaque and red, over the plot's left part
    cover.setAutoFillBackground(true);
    palette.setColor(QPalette::Window, QColor(255, 0, 0));
    cover.setPalette(palette);
    cover.setGeometry(60, 100, 200, 150);
    cover.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PaintCounter counter(view);
    const auto shown = [&window] {
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const auto paintFrame = [&](double phase, double amplitude) {
        feed(phase, amplitude);
        view.markDirty();
        return counter.waitFor(counter.paints + 1);
    };
    const long long whole = 616LL * 444;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(paintFrame(0.7 * k, 30.0 * k)); // after the render below: the whole layer
        ASSERT_TRUE(paintFrame(0.7 * k + 0.3, 100 - 25.0 * k));
        EXPECT_LT(view.restoredPixels(), whole / 2) << "only the last paint's traces and marks put back";
        const QImage onScreen = shown();
        const QImage alone = render(view);
        ASSERT_GT(countWhere(alone, alone.rect(), bluish), 100) << "the traces are drawn";
        EXPECT_EQ(onScreen.copy(37, 21, 616, 444), alone);
    }

    cover.show();
    ASSERT_TRUE(paintFrame(2.0, 80));
    EXPECT_EQ(view.restoredPixels(), whole) << "a sibling over the view: the whole layer each paint";
    ASSERT_TRUE(paintFrame(2.5, 40));
    EXPECT_EQ(view.restoredPixels(), whole);
    EXPECT_EQ(shown().pixel(150, 150), qRgb(255, 0, 0)) << "the cover is shown over the view";
    // Gone in the same turn of the event loop as new data: one paint over the whole view.
    cover.hide();
    ASSERT_TRUE(paintFrame(3.0, 70));
    ASSERT_TRUE(paintFrame(3.3, 20));
    const QImage uncovered = shown();
    EXPECT_EQ(uncovered.copy(37, 21, 616, 444), render(view));
}

TEST(WaveformRender, GraticuleWithoutSources) {
    WaveformView view;
    view.resize(616, 416); // no title: plot (8, 8) ... (608, 408), 50 px per division
    const QImage img = render(view);
    EXPECT_TRUE(pixelNear(img, 3, 3, 0xFF161A1Fu, 2));
    EXPECT_TRUE(pixelNear(img, 33, 33, PlotBg, 2));
    // Grid lines at every division; the border; the orange centre axes.
    for (int i = 1; i < 12; ++i) {
        if (i == 6)
            continue;
        const int x = 8 + 50 * i;
        EXPECT_TRUE(eitherNear(img, x - 1, x, 133, 133, 0xFF232A31u)) << "vertical line " << i;
    }
    EXPECT_TRUE(eitherNear(img, 33, 33, 57, 58, 0xFF232A31u));
    EXPECT_TRUE(eitherNear(img, 7, 8, 33, 33, 0xFF39424Cu));
    EXPECT_TRUE(eitherNear(img, 33, 33, 207, 208, Orange));
    EXPECT_TRUE(eitherNear(img, 307, 308, 133, 133, Orange));
    // A minor edge tick (i = 1 of 60 across the top) reaches 6 px in, not 10.
    EXPECT_TRUE(eitherNear(img, 17, 18, 11, 11, 0xFF39424Cu));
    EXPECT_TRUE(pixelNear(img, 17, 20, PlotBg, 2));
    EXPECT_TRUE(pixelNear(img, 18, 20, PlotBg, 2));
    // Ticks on the centre axes: every 10th of a division 3 to either side, every division 5.
    EXPECT_TRUE(pixelNear(img, 18, 206, Orange, 8)); // minor, on the horizontal axis (row 208)
    EXPECT_TRUE(pixelNear(img, 18, 210, Orange, 8));
    EXPECT_TRUE(pixelNear(img, 18, 203, PlotBg, 2));
    EXPECT_TRUE(pixelNear(img, 18, 212, PlotBg, 2));
    EXPECT_TRUE(pixelNear(img, 58, 204, Orange, 8)); // major (a grid line there too, below the tick)
    EXPECT_TRUE(pixelNear(img, 58, 212, Orange, 8));
    EXPECT_TRUE(pixelNear(img, 306, 18, Orange, 8)); // minor, on the vertical axis (column 308)
    EXPECT_TRUE(pixelNear(img, 303, 18, PlotBg, 2));
    EXPECT_TRUE(pixelNear(img, 304, 58, Orange, 8)); // major
    EXPECT_FALSE(view.lastGeometry().plot.isEmpty());
    EXPECT_DOUBLE_EQ(view.lastGeometry().unitY, 1.0);
}

// An exceeded limit's label is red like its band: it needs a dark backing to be read, and it
// must not cover a cursor letter on the same row.
TEST(WaveformRender, ExceededLimitLabelIsReadableAndClearOfTheCursorLetter) {
    const auto redText = [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 110 && qBlue(c) < 110; };
    const auto dark = [](QRgb c) { return qRed(c) < 45 && qGreen(c) < 45 && qBlue(c) < 45; };
    for (bool cursorOnTheLine : {false, true}) {
        SCOPED_TRACE(cursorOnTheLine ? "cursor B on the limit's row" : "no cursors");
        PlotScene scene;
        ChannelModel trace;
        trace.name = "CH1";
        trace.color = Blue;
        trace.millivoltsPerDiv = 1000;
        trace.zeroPosition = 200;
        trace.samples.assign(600, -120); // above the limit
        scene.traces.push_back(trace);
        // 1500 mV: 75 units above zero 200, row 8 + 125.
        scene.limits.push_back(LevelLimitChannel{true, false, 1500, 0, true, false});
        scene.blinkOn = true; // the band at its strongest
        if (cursorOnTheLine)
            scene.cursors = CursorSet{true, CursorMode::Voltage, 3333, 6666, 40, 125};
        QImage img(616, 416, QImage::Format_RGB32);
        PlotPainter painter;
        painter.paint(img, scene);
        ASSERT_DOUBLE_EQ(painter.geometry().traces.at(0).upperRow, 133.0);
        // The label's text starts at plot left + 40 (48) unless something is in its way. Inside
        // the band (the 10 rows above the line) the text has dark pixels around it.
        const QRect inBand(cursorOnTheLine ? 56 : 48, 125, 30, 7);
        EXPECT_GT(countWhere(img, inBand, redText), 4);
        EXPECT_GT(countWhere(img, inBand, dark), inBand.width() * inBand.height() / 3);
        if (!cursorOnTheLine)
            continue;
        // Cursor B's letter is centred on plot left + 40 on the same row: below the line (no
        // band there) only the letter, no red text.
        EXPECT_GT(
            countWhere(img, QRect(42, 134, 13, 6), [](QRgb c) { return qGreen(c) > 120 && qBlue(c) < 110; }),
            3);
        EXPECT_EQ(countWhere(img, QRect(42, 134, 13, 6), redText), 0);
    }
}

namespace {

ChannelModel sineTrace(const char* name, QRgb color, int zero, double amplitude, double phase) {
    ChannelModel t;
    t.name = name;
    t.color = color;
    t.millivoltsPerDiv = 1000;
    t.zeroPosition = zero;
    t.samples.resize(600);
    for (std::size_t i = 0; i < 600; ++i)
        t.samples[i] = std::int16_t(std::lround(amplitude * std::sin(double(i) * 0.031 + phase)));
    return t;
}

} // namespace

// A paint over the painter's own last paint puts back only what that one drew over the
// graticule: after any change of the scene the pixels are those of a fresh painter's whole paint,
// and nothing outside the view's part of the target is touched.
TEST(WaveformRender, KeptPaintEqualsAWholePaintAfterEveryChange) {
    const auto base = [] {
        PlotScene s;
        s.traces = {sineTrace("CH1", Blue, 120, 60, 0), sineTrace("CH2", Green, 290, 25, 1)};
        s.limits.assign(2, LevelLimitChannel{});
        s.title = QStringLiteral("CH1  1 V/div");
        s.trigger = TriggerMarker{true, 300, 500, 1000, 120};
        return s;
    };
    struct Case {
        const char* what;
        std::function<void(PlotScene&)> before, after;
    };
    const Case cases[] = {
        {"traces move", [](PlotScene&) {},
         [](PlotScene& s) {
             s.traces[0] = sineTrace("CH1", Blue, 120, 90, 2.1);
             s.traces[1] = sineTrace("CH2", Green, 300, 140, 0.4);
         }},
        {"a trace and its tag go", [](PlotScene&) {},
         [](PlotScene& s) {
             s.traces.pop_back();
             s.limits.pop_back();
         }},
        {"tag moves with the zero line", [](PlotScene&) {},
         [](PlotScene& s) { s.traces[1] = sineTrace("CH2", Green, 60, 25, 1); }},
        {"exceeded limit blinks off",
         [](PlotScene& s) {
             s.limits[0] = LevelLimitChannel{true, true, 500, -500, true, false};
             s.blinkOn = true;
         },
         [](PlotScene& s) {
             s.limits[0] = LevelLimitChannel{true, true, 500, -500, true, false};
             s.blinkOn = false;
         }},
        {"limits switched off",
         [](PlotScene& s) { s.limits[1] = LevelLimitChannel{true, true, 800, -300, false, true}; },
         [](PlotScene&) {}},
        {"voltage cursors go",
         [](PlotScene& s) { s.cursors = CursorSet{true, CursorMode::Voltage, 3333, 6666, 40, 330}; },
         [](PlotScene&) {}},
        {"time cursors move",
         [](PlotScene& s) { s.cursors = CursorSet{true, CursorMode::Time, 1200, 7000, 150, 250}; },
         [](PlotScene& s) { s.cursors = CursorSet{true, CursorMode::Time, 2500, 9000, 150, 250}; }},
        {"trigger moves and hides", [](PlotScene&) {},
         [](PlotScene& s) {
             s.trigger = TriggerMarker{false, 100, -900, 1000, 120};
         }},
        {"title shortens",
         [](PlotScene& s) { s.title = QStringLiteral("CH1  1 V/div  a long title for the badge"); },
         [](PlotScene& s) { s.titleDot = 0xFF4CAF50u; }},
        {"reference goes", [](PlotScene& s) { s.references = {sineTrace("R1", 0xFFFF00FFu, 200, 110, 3)}; },
         [](PlotScene&) {}},
        {"many traces come", [](PlotScene&) {},
         [](PlotScene& s) {
             for (int k = 0; k < 30; ++k) {
                 s.traces.push_back(sineTrace("CH1", Green, 40 + 11 * k, 30, 0.2 * k));
                 s.limits.emplace_back();
             }
         }},
        {"many traces go",
         [](PlotScene& s) {
             for (int k = 0; k < 30; ++k) {
                 s.traces.push_back(sineTrace("CH1", Green, 40 + 11 * k, 30, 0.2 * k));
                 s.limits.emplace_back();
             }
         },
         [](PlotScene&) {}},
        {"X-Y cloud goes",
         [](PlotScene& s) {
             ChannelModel xy = sineTrace("XY", 0xFFFFC107u, 200, 100, 0);
             xy.ySamples = sineTrace("", 0, 200, 100, 1.3).samples;
             xy.xyOffsetX = 500;
             xy.xyOffsetY = 60;
             s.traces.push_back(xy);
             s.limits.emplace_back();
         },
         [](PlotScene&) {}},
    };
    for (double dpr : {1.0, 2.0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << dpr);
            PlotScene a = base(), b = base();
            c.before(a);
            c.after(b);
            const QSize pixels = (QSizeF(616, 444) * dpr).toSize();
            const auto paintInto = [&](PlotPainter& painter, QImage& image, const PlotScene& scene,
                                       bool kept) {
                QPainter p(&image);
                painter.paint(p, pixels, dpr, scene, {&image, QPoint(0, 0), image.rect()}, kept);
            };
            QImage target(pixels, QImage::Format_ARGB32_Premultiplied);
            target.setDevicePixelRatio(dpr);
            PlotPainter painter;
            paintInto(painter, target, a, true); // nothing known yet: the whole layer
            EXPECT_EQ(painter.restoredPixels(), qint64(pixels.width()) * pixels.height());
            const QImage first = target.copy();
            paintInto(painter, target, b, true);
            QImage fresh(pixels, QImage::Format_ARGB32_Premultiplied);
            fresh.setDevicePixelRatio(dpr);
            PlotPainter freshPainter;
            paintInto(freshPainter, fresh, b, false);
            // The comparison can see a leftover: the two scenes differ on screen.
            ASSERT_NE(first, fresh);
            EXPECT_EQ(target, fresh);
            const qint64 whole = qint64(pixels.width()) * pixels.height();
            if (std::string(c.what) == "many traces go") {
                EXPECT_EQ(painter.restoredPixels(), whole)
                    << "putting back 32 traces costs more than the copy";
                // Not followed for a while after that; then put back piece by piece again.
                int paints = 0;
                while (painter.restoredPixels() == whole && paints < 40) {
                    paintInto(painter, target, b, true);
                    ++paints;
                }
                EXPECT_LT(painter.restoredPixels(), whole / 2);
                EXPECT_GT(paints, 20);
                EXPECT_EQ(target, fresh);
            } else if (std::string(c.what) != "X-Y cloud goes") { // the cloud may cover the plot
                EXPECT_LT(painter.restoredPixels(), whole / 2) << "only what the last paint drew is put back";
            }
        }
    }
}

TEST(WaveformRender, TooSmallClientDrawsOnlyBackgroundAndHitsNothing) {
    WaveformView view;
    view.resize(300, 20);
    const QImage img = render(view);
    EXPECT_EQ(countNear(img, img.rect(), 0xFF161A1Fu, 0), img.width() * img.height());
    EXPECT_FALSE(view.lastGeometry().valid);
    EXPECT_EQ(view.hitTest(QPointF(150, 10)).kind, WaveformView::Hit::None);
}

// At 1.5 and 2 device pixels per DIP the plot keeps its DIP geometry (what the hit tests use)
// and everything lands at the scaled pixel positions, the directly rasterised trace included.
TEST(WaveformRender, HighDpiKeepsTheGeometryInDips) {
    PlotScene scene;
    ChannelModel trace;
    trace.name = "CH1";
    trace.color = Blue;
    trace.millivoltsPerDiv = 1000;
    trace.zeroPosition = 200;
    trace.samples.assign(600, -50); // plot (8, 8) ... (608, 408): the trace on DIP row 158
    scene.traces.push_back(trace);
    scene.limits.assign(1, LevelLimitChannel{});
    for (double dpr : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(dpr);
        QImage img((QSizeF(616, 416) * dpr).toSize(), QImage::Format_RGB32);
        img.setDevicePixelRatio(dpr);
        PlotPainter painter;
        painter.paint(img, scene);
        const PlotGeometry& g = painter.geometry();
        EXPECT_EQ(g.plot, QRectF(8, 8, 600, 400));
        EXPECT_DOUBLE_EQ(g.unitY, 1.0);
        ASSERT_EQ(g.traces.size(), 1u);
        EXPECT_DOUBLE_EQ(g.traces[0].tagBox.top(), 194.0);
        auto px = [dpr](double dip) { return int(dip * dpr); };
        EXPECT_TRUE(pixelNear(img, px(450), px(158), Blue, 50));
        EXPECT_TRUE(pixelNear(img, px(450), px(150), PlotBg, 2));
        EXPECT_TRUE(pixelNear(img, px(450), px(166), PlotBg, 2));
        // The trace's ink per column grows with the scale: 1.8 DIPs of stroke.
        const int ink = countWhere(img, QRect(px(450), px(140), 1, px(40)), bluish);
        EXPECT_GE(ink, int(1.8 * dpr));
        EXPECT_LE(ink, int(std::ceil(1.8 * dpr)) + 1);
        EXPECT_TRUE(
            eitherNear(img, px(58) - 1, px(58), px(100), px(100), 0xFF232A31u)); // grid line at DIP 58
        EXPECT_TRUE(pixelNear(img, px(40), px(208), Blue, 10));                  // the tag's point
    }
}

TEST_F(ViewFixture, TraceLandsOnTheRowOfItsSamples) {
    // 200-DIP-high plot: unitY 0.5, so a sample of -50 on zero 200 is drawn at plot top + 75.
    view.resize(616, 244);
    FakeDevice device(1, 1000);
    device.feedFlat(-50);
    show(device);
    const QImage img = frame();
    EXPECT_DOUBLE_EQ(view.lastGeometry().plot.top(), 36.0);
    EXPECT_TRUE(pixelNear(img, 320, 110, Blue, 50));
    EXPECT_TRUE(pixelNear(img, 320, 111, Blue, 50));
    EXPECT_TRUE(pixelNear(img, 320, 106, PlotBg, 4));
    EXPECT_TRUE(pixelNear(img, 320, 116, PlotBg, 4));
    // Title badge with the first trace's colour dot.
    EXPECT_TRUE(pixelNear(img, 24, 22, Blue, 4));
    EXPECT_TRUE(pixelNear(img, 16, 30, 0xFF21272Eu, 4));
    ASSERT_EQ(view.drawnTraces().size(), 1u);
}

// The title badge names the active source's first channel with its scales; its dot takes the
// colour of that channel's trace when channel 0 is drawn, else the first palette colour. The
// view's badge must match the painter's badge for the expected text pixel for pixel.
TEST_F(ViewFixture, TitleNamesTheActiveSourcesFirstChannel) {
    FakeDevice a(2, 1000, "A"), b(2, 500, "B");
    a.feedFlat(0);
    b.feedFlat(0);
    const std::vector<ViewSource> both = {ViewSource{1, a.session, nullptr},
                                          ViewSource{2, b.session, nullptr}};
    struct Row {
        const char* what;
        std::vector<TraceEntry> traces;
        int active;
        const char* title;
        QRgb dot;
    } rows[] = {
        {"first device",
         {{0, 0, 100}, {0, 1, 150}, {1, 0, 250}},
         1,
         "CH1 1 V/div  \u2503  50 \u00B5s/div",
         Blue},
        {"second device, its channel 0 drawn third",
         {{0, 0, 100}, {0, 1, 150}, {1, 0, 250}},
         2,
         "CH1 500 mV/div  \u2503  50 \u00B5s/div",
         0xFFFF9800u},
        {"second device without its channel 0",
         {{0, 0, 100}, {1, 1, 250}},
         2,
         "CH1 500 mV/div  \u2503  50 \u00B5s/div",
         Blue},
        {"no active source", {{0, 0, 100}}, 5, "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        view.setSources(both, row.traces);
        view.setActiveSource(row.active);
        const QImage shown = frame();

        PlotScene expected;
        expected.title = QString::fromUtf8(row.title);
        expected.titleDot = row.dot;
        QImage img(616, 444, QImage::Format_RGB32);
        PlotPainter painter;
        painter.paint(img, expected);
        const int top = *row.title ? 36 : 8; // the plot's top: nothing above it but the badge
        EXPECT_DOUBLE_EQ(view.lastGeometry().plot.top(), top);
        EXPECT_EQ(shown.copy(0, 0, 616, top), img.copy(0, 0, 616, top));
    }
}

TEST_F(ViewFixture, ZeroTagSitsOnTheZeroLineWithItsName) {
    FakeDevice device(2, 1000);
    device.feedFlat(0);
    view.setSources({ViewSource{1, device.session, nullptr}}, {{0, 0, 100}, {0, 1, 300}});
    view.setActiveSource(1);
    const QImage img = frame();
    const auto& g = view.lastGeometry();
    ASSERT_EQ(g.traces.size(), 2u);
    // Tag boxes 28 high centred on the zero lines (rows 136 and 336).
    EXPECT_DOUBLE_EQ(g.traces[0].tagBox.top(), 122.0);
    EXPECT_DOUBLE_EQ(g.traces[1].tagBox.top(), 322.0);
    EXPECT_TRUE(pixelNear(img, 8 + 32, 136, Blue, 10));
    EXPECT_TRUE(pixelNear(img, 8 + 32, 336, Green, 10));
    EXPECT_TRUE(pixelNear(img, 8 + 40, 120, PlotBg, 4)); // right of the tag's point, above the trace
    // "CH1" / "CH2" in white inside the tags.
    EXPECT_GT(countNear(img, QRect(8, 122, 30, 28), 0xFFFFFFFFu, 60), 5);
    EXPECT_GT(countNear(img, QRect(8, 322, 30, 28), 0xFFFFFFFFu, 60), 5);
}

// Setters that get the value already shown leave the view clean; the others mark it dirty.
TEST_F(ViewFixture, SettersMarkDirtyOnlyOnChange) {
    FakeDevice first(1, 1000, "A"), second(1, 1000, "B");
    const std::vector<ViewSource> sources = {ViewSource{1, first.session, nullptr}};
    const std::vector<TraceEntry> traces = {{0, 0, 200}};
    struct Row {
        const char* what;
        std::function<void(WaveformView&)> set;
        bool dirty;
    } rows[] = {
        {"same sources", [&](WaveformView& v) { v.setSources(sources, traces); }, false},
        {"same sources, a new session",
         [&](WaveformView& v) {
             v.setSources({ViewSource{1, second.session, nullptr}}, traces);
         },
         true},
        {"same sources, another id",
         [&](WaveformView& v) {
             v.setSources({ViewSource{2, first.session, nullptr}}, traces);
         },
         true},
        {"another zero position",
         [&](WaveformView& v) {
             v.setSources(sources, {{0, 0, 201}});
         },
         true},
        {"same active source", [](WaveformView& v) { v.setActiveSource(1); }, false},
        {"another active source", [](WaveformView& v) { v.setActiveSource(0); }, true},
        {"same cursor mode", [](WaveformView& v) { v.setCursorMode(CursorMode::Off); }, false},
        {"another cursor mode", [](WaveformView& v) { v.setCursorMode(CursorMode::Time); }, true},
        {"same cursor channel", [](WaveformView& v) { v.setCursorChannel(0); }, false},
        {"another cursor channel", [](WaveformView& v) { v.setCursorChannel(1); }, true},
        {"same trigger source", [](WaveformView& v) { v.setTriggerSource(0); }, false},
        {"another trigger source", [](WaveformView& v) { v.setTriggerSource(1); }, true},
        // These are always applied.
        {"same trigger level", [](WaveformView& v) { v.setTriggerLevel(0); }, true},
        {"same trigger position", [](WaveformView& v) { v.setTriggerPosition(300); }, true},
        {"same limits", [](WaveformView& v) { v.setLimits({}); }, true},
        {"new data", [](WaveformView& v) { v.markDirty(); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WaveformView v;
        v.resize(616, 444);
        v.setSources(sources, traces);
        v.setActiveSource(1);
        render(v);
        ASSERT_FALSE(v.isDirty());
        row.set(v);
        EXPECT_EQ(v.isDirty(), row.dirty);
    }
}

// A channel without samples (here a math channel whose source has none yet) is not drawn: no
// trace, no tag, no limit line, and the next drawn trace takes the first palette colour.
TEST_F(ViewFixture, ChannelWithoutSamplesTakesNoSlot) {
    FakeDevice live(1, 1000);
    live.feedFlat(0);
    bool sourceHasData = false;
    CompositeDevice composite;
    composite.resolver = [&](const SynthSource&, ChannelModel* out) {
        *out = sourceHasData ? live.session->channelsSnapshot().at(0) : ChannelModel{};
        return true;
    };
    composite.addMath(MathChannel{MathOp::Add, {1, 0}, {1, 0}});
    view.setSources({ViewSource{0, {}, &composite}, ViewSource{1, live.session, nullptr}},
                    {{0, 0, 100}, {1, 0, 300}});
    view.setActiveSource(0);
    view.setLimits({LevelLimitChannel{true, false, 500, 0, false, false}}); // row 111 when drawn
    QImage img = frame();
    ASSERT_EQ(view.drawnTraces().size(), 1u);
    EXPECT_EQ(view.drawnTraces()[0], (TraceEntry{1, 0, 300}));
    ASSERT_EQ(view.lastGeometry().traces.size(), 1u);
    EXPECT_FALSE(view.lastGeometry().traces[0].upperShown);
    EXPECT_TRUE(pixelNear(img, 10, 328, Blue, 10));  // the device's tag, first colour
    EXPECT_TRUE(pixelNear(img, 10, 128, PlotBg, 4)); // no tag for the empty channel
    EXPECT_EQ(countWhere(img, QRect(100, 105, 400, 12), bluish), 0);
    EXPECT_EQ(view.hitTest(QPointF(20, 136)).kind, WaveformView::Hit::None);

    // Once its source has data it is drawn first, and the device moves to the second colour.
    sourceHasData = true;
    img = frame();
    ASSERT_EQ(view.drawnTraces().size(), 2u);
    EXPECT_TRUE(pixelNear(img, 10, 128, Blue, 10));
    EXPECT_TRUE(pixelNear(img, 10, 328, Green, 10));
    EXPECT_TRUE(view.lastGeometry().traces[0].upperShown);
    EXPECT_GT(countWhere(img, QRect(300, 105, 1, 12), bluish), 0);
    EXPECT_EQ(view.hitTest(QPointF(20, 136)).kind, WaveformView::Hit::ZeroTag);
}

TEST_F(ViewFixture, TagAtTheBottomStaysInsideThePlot) {
    FakeDevice device(1, 1000);
    device.feedFlat(0);
    show(device, 1, 400);
    frame();
    EXPECT_DOUBLE_EQ(view.lastGeometry().traces.at(0).tagBox.bottom(), 436.0);
}

TEST_F(ViewFixture, LimitLinesAndLabels) {
    FakeDevice device(1, 1000);
    struct Row {
        const char* what;
        int signal;    // flat signal, screen units
        bool exceeded; // upper limit (1500 mV) crossed
    } rows[] = {{"inside", 0, false}, {"above the upper limit", -80, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        device.feedFlat(row.signal);
        std::vector<LevelLimitChannel> reported;
        int reports = 0;
        view.setOnLimitStates([&](const std::vector<LevelLimitChannel>& s) {
            reported = s;
            ++reports;
        });
        show(device);
        view.setLimits({LevelLimitChannel{true, true, 1500, -300, false, false}});
        const QImage img = frame();
        const auto& t = view.lastGeometry().traces.at(0);
        // 1500 mV at 1000 mV/div is 75 units above zero 200: row 36 + 125; -300 mV: 36 + 215.
        EXPECT_DOUBLE_EQ(t.upperRow, 161.0);
        EXPECT_DOUBLE_EQ(t.lowerRow, 251.0);
        // The lines in the trace colour, or red (blinking) when exceeded; nothing between them.
        const auto upperLike = row.exceeded ? reddish : bluish;
        EXPECT_EQ(countWhere(img, QRect(300, 160, 1, 2), upperLike), 2);
        EXPECT_EQ(countWhere(img, QRect(300, 250, 1, 2), bluish), 2);
        EXPECT_EQ(countWhere(img, QRect(300, 200, 1, 30), row.exceeded ? reddish : bluish), 0);
        // Labels from plot left + 40 on the lines, in the same colours.
        EXPECT_GT(countWhere(img, QRect(48, 154, 120, 5), upperLike), 4);
        EXPECT_GT(countWhere(img, QRect(48, 244, 120, 5), bluish), 4);
        EXPECT_EQ(countWhere(img, QRect(170, 244, 100, 5), bluish), 0);
        if (row.exceeded) {
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_TRUE(reported[0].upperExceeded);
            EXPECT_FALSE(reported[0].lowerExceeded);
            EXPECT_TRUE(view.isDirty()); // blinking keeps repainting
        }
        const int before = reports;
        frame();
        EXPECT_EQ(reports, before) << "unchanged flags are not reported again";
    }
}

TEST_F(ViewFixture, TriggerMarkersOnlyForATab) {
    FakeDevice device(1, 1000);
    device.feedFlat(0);
    show(device);
    view.setTriggerPosition(150); // column 8 + 150
    view.setTriggerLevel(1000);   // one division above zero 200: row 36 + 150
    QImage img = frame();
    EXPECT_TRUE(pixelNear(img, 158, 40, Orange, 10));
    EXPECT_TRUE(pixelNear(img, 604, 186, Orange, 10));
    EXPECT_TRUE(pixelNear(img, 604, 236, PlotBg, 60) || !pixelNear(img, 604, 236, Orange, 10));

    // The composite shows the same channel through a math channel, but no trigger markers.
    CompositeDevice composite;
    composite.resolver = [&](const SynthSource&, ChannelModel* out) {
        *out = device.session->channelsSnapshot().at(0);
        return true;
    };
    composite.addMath(MathChannel{MathOp::Add, {1, 0}, {1, 0}});
    view.setSources({ViewSource{0, {}, &composite}}, {{0, 0, 200}});
    view.setActiveSource(0);
    img = frame();
    EXPECT_EQ(view.drawnTraces().size(), 1u);
    EXPECT_FALSE(view.lastGeometry().trigger.shown);
    EXPECT_FALSE(pixelNear(img, 158, 40, Orange, 10));
}

// Cursor A in blue, B in amber: solid columns across the plot for time cursors with their
// letters at the top; dashed rows (30 on, 5 off from the plot's left, the last dash cut at the
// right edge) for voltage cursors with their letters at plot left + 40.
TEST_F(ViewFixture, CursorLinesAndLabels) {
    constexpr QRgb Amber = 0xFFE8B33Au;
    FakeDevice device(1, 1000);
    device.feedFlat(0);
    show(device, 1, 100); // the trace on row 136, above the rows checked below
    auto ink = [](const QImage& img, QRect r, QRgb c) { return countNear(img, r, c, 30); };
    auto amberish = [](QRgb c) { return qRed(c) > qBlue(c) + 60 && qGreen(c) > qBlue(c) + 40; };

    view.setCursorMode(CursorMode::Time); // columns 8 + 199.98 and 8 + 399.96
    QImage img = frame();
    EXPECT_EQ(ink(img, QRect(207, 150, 2, 280), Blue), 280);
    EXPECT_EQ(ink(img, QRect(407, 150, 2, 280), Amber), 280);
    EXPECT_EQ(ink(img, QRect(210, 150, 190, 280), Amber) + ink(img, QRect(210, 150, 190, 280), Blue), 0);
    EXPECT_GT(countWhere(img, QRect(196, 38, 10, 15), bluish),
              5); // "A" beside its line, top + 2 ... top + 16
    EXPECT_GT(countWhere(img, QRect(396, 38, 10, 15), amberish), 5); // "B"
    EXPECT_EQ(countWhere(img, QRect(196, 60, 10, 15), bluish), 0);

    view.setCursorMode(CursorMode::Voltage); // rows 36 + 150 and 36 + 250
    img = frame();
    for (const auto& [row, colour] : {std::pair{186, Blue}, std::pair{286, Amber}}) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(pixelNear(img, 70, row, colour, 30));   // in the second dash (43 ... 73)
        EXPECT_FALSE(pixelNear(img, 75, row, colour, 30));  // the gap 73 ... 78
        EXPECT_TRUE(pixelNear(img, 80, row, colour, 30));   // the third dash
        EXPECT_TRUE(pixelNear(img, 606, row, colour, 30));  // the last dash, from 603
        EXPECT_FALSE(pixelNear(img, 609, row, colour, 30)); // nothing past the plot
        // The letter sits on the line at plot left + 40: ink above the line there, none further on.
        const auto like = [&, blue = colour == Blue](QRgb c) { return blue ? bluish(c) : amberish(c); };
        EXPECT_GT(countWhere(img, QRect(40, row - 6, 16, 5), like), 5);
        EXPECT_EQ(countWhere(img, QRect(100, row - 6, 16, 5), like), 0);
    }
}

TEST_F(ViewFixture, HiddenTriggerSourceHidesTheMarkers) {
    FakeDevice device(1, 1000);
    device.feedFlat(0);
    show(device);
    view.setTriggerSource(1); // no such drawn channel
    frame();
    EXPECT_FALSE(view.lastGeometry().trigger.shown);
}

TEST_F(ViewFixture, XyCloudSkipsPointsOutsideThePlot) {
    FakeDevice device(2, 1000);
    std::vector<int> x(600), y(600);
    for (int i = 0; i < 600; ++i) {
        x[std::size_t(i)] = (i % 2) ? 100 : 400; // 400 lies beyond the right edge from column 300
        y[std::size_t(i)] = -50;                 // XY points rise with Y: -50 is 50 rows below the origin
    }
    device.feedFrame({x, y});
    CompositeDevice composite;
    composite.resolver = [&](const SynthSource& s, ChannelModel* out) {
        *out = device.session->channelsSnapshot().at(std::size_t(s.channel));
        return true;
    };
    composite.addXy({1, 0}, {1, 1});
    composite.appendXy(1);
    view.setSources({ViewSource{0, {}, &composite}}, {{0, 0, -1}});
    view.setActiveSource(0);
    const QImage img = frame();
    ASSERT_EQ(view.lastGeometry().traces.size(), 1u);
    EXPECT_TRUE(view.lastGeometry().traces[0].xy);
    // Origin at column 300, row 200 (308, 236): dot in the trace colour; points at x + 100 and y - (-50).
    EXPECT_TRUE(pixelNear(img, 308, 236, Blue, 10));
    EXPECT_TRUE(pixelNear(img, 408, 286, Blue, 10));
    EXPECT_EQ(countNear(img, QRect(600, 280, 8, 12), Blue, 10), 0);
}

// ---- interaction ----

namespace {
struct Reports {
    std::optional<int> level, position;
    std::optional<std::tuple<int, int, int>> zero;
    std::optional<std::tuple<int, int, int, int>> xy;
    std::optional<std::tuple<int, bool, int>> limit;
    void attach(WaveformView& v) {
        v.setOnTriggerLevel([this](int mv) { level = mv; });
        v.setOnTriggerPosition([this](int p) { position = p; });
        v.setOnZeroDragged([this](int id, int ch, int z) { zero = {id, ch, z}; });
        v.setOnXyOffsetDragged([this](int id, int ch, int c, int r) { xy = {id, ch, c, r}; });
        v.setOnLimitDragged([this](int ch, bool up, int mv) { limit = {ch, up, mv}; });
    }
    bool any() const { return level || position || zero || xy || limit; }
};

void drag(QWidget& w, QPoint from, QPoint to) {
    QTest::mousePress(&w, Qt::LeftButton, {}, from);
    QTest::mouseMove(&w, to);
    QTest::mouseRelease(&w, Qt::LeftButton, {}, to);
}
} // namespace

TEST_F(ViewFixture, DragsReportTheirValues) {
    // 500 mV/div, zero at 200 (row 236): the screen spans +2000 ... -2000 mV.
    FakeDevice device(1, 500);
    device.feedFlat(0);
    struct Row {
        const char* what;
        CursorMode cursorMode;
        QPoint from, to;
        std::function<void(const Reports&, const WaveformView&)> check;
    } rows[] = {
        {"trigger level far above",
         CursorMode::Off,
         {600, 236},
         {600, -500},
         [](const Reports& r, const WaveformView&) { EXPECT_EQ(r.level, 2000); }},
        {"trigger level far below",
         CursorMode::Off,
         {600, 236},
         {600, 1500},
         [](const Reports& r, const WaveformView&) { EXPECT_EQ(r.level, -2000); }},
        {"trigger level one division up",
         CursorMode::Off,
         {600, 236},
         {600, 186},
         [](const Reports& r, const WaveformView&) { EXPECT_EQ(r.level, 500); }},
        {"trigger position",
         CursorMode::Off,
         {308, 40},
         {158, 80},
         [](const Reports& r, const WaveformView&) { EXPECT_EQ(r.position, 150); }},
        {"zero tag above the plot",
         CursorMode::Off,
         {20, 236},
         {20, -40},
         [](const Reports& r, const WaveformView&) { EXPECT_EQ(r.zero, std::make_tuple(1, 0, 14)); }},
        {"zero tag below the plot",
         CursorMode::Off,
         {20, 236},
         {20, 900},
         [](const Reports& r, const WaveformView&) { EXPECT_EQ(r.zero, std::make_tuple(1, 0, 386)); }},
        {"zero tag inside",
         CursorMode::Off,
         {20, 236},
         {20, 136},
         [](const Reports& r, const WaveformView&) { EXPECT_EQ(r.zero, std::make_tuple(1, 0, 100)); }},
        {"time cursor A to the left edge",
         CursorMode::Time,
         {208, 300},
         {-30, 300},
         [](const Reports& r, const WaveformView& v) {
             EXPECT_FALSE(r.any());
             EXPECT_EQ(v.cursorTimeA(), 0);
             EXPECT_EQ(v.cursorTimeB(), 6666);
         }},
        {"time cursor B",
         CursorMode::Time,
         {408, 300},
         {458, 300},
         [](const Reports&, const WaveformView& v) { EXPECT_EQ(v.cursorTimeB(), 7500); }},
        {"voltage cursor A",
         CursorMode::Voltage,
         {400, 186},
         {400, 236},
         [](const Reports&, const WaveformView& v) { EXPECT_EQ(v.cursorRowA(), 200); }},
        {"voltage cursor B to the bottom",
         CursorMode::Voltage,
         {400, 286},
         {400, 999},
         [](const Reports&, const WaveformView& v) { EXPECT_EQ(v.cursorRowB(), 400); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WaveformView v;
        v.resize(616, 444);
        Reports reports;
        reports.attach(v);
        v.setSources({ViewSource{1, device.session, nullptr}}, {{0, 0, 200}});
        v.setActiveSource(1);
        v.setCursorMode(row.cursorMode);
        render(v);
        drag(v, row.from, row.to);
        row.check(reports, v);
    }
}

TEST_F(ViewFixture, LimitLineDragReportsChannelKindAndValue) {
    FakeDevice device(2, 500);
    device.feedFlat(0);
    Reports reports;
    reports.attach(view);
    view.setSources({ViewSource{1, device.session, nullptr}}, {{0, 0, 100}, {0, 1, 200}});
    view.setActiveSource(1);
    view.setTriggerSource(0);
    // Channel 1 carries the limits: upper 1000 mV is 100 units above its zero (row 136), lower -500 (row
    // 286).
    view.setLimits({LevelLimitChannel{}, LevelLimitChannel{true, true, 1000, -500, false, false}});
    render(view);
    drag(view, {400, 137}, {400, 86});
    EXPECT_EQ(reports.limit, std::make_tuple(1, true, 1500));
    reports.limit.reset();
    drag(view, {400, 286}, {400, 336});
    EXPECT_EQ(reports.limit, std::make_tuple(1, false, -1000));
}

TEST_F(ViewFixture, DragFollowsTheMouseBeforeItIsCommitted) {
    FakeDevice device(1, 1000);
    device.feedFlat(0);
    show(device);
    render(view);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 236));
    QTest::mouseMove(&view, QPoint(20, 136));
    EXPECT_DOUBLE_EQ(view.lastGeometry().traces.at(0).tagBox.top(), 222.0);
    render(view);
    EXPECT_DOUBLE_EQ(view.lastGeometry().traces.at(0).tagBox.top(), 122.0);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(20, 136));
}

TEST_F(ViewFixture, LostMouseDropsTheDrag) {
    // However the mouse is taken away in the middle of a drag (the window deactivates, a dialog
    // blocks it, the grab ends, the view is hidden), the drag ends unreported and the release
    // that follows changes nothing.
    struct Row {
        const char* what;
        std::function<void(WaveformView&)> takeAway;
    } rows[] = {
        {"deactivated",
         [](WaveformView& v) {
             QEvent e(QEvent::WindowDeactivate);
             QCoreApplication::sendEvent(&v, &e);
         }},
        {"blocked by a dialog",
         [](WaveformView& v) {
             QEvent e(QEvent::WindowBlocked);
             QCoreApplication::sendEvent(&v, &e);
         }},
        {"grab ended",
         [](WaveformView& v) {
             QEvent e(QEvent::UngrabMouse);
             QCoreApplication::sendEvent(&v, &e);
         }},
        {"hidden", [](WaveformView& v) { v.hide(); }},
    };
    FakeDevice device(1, 1000);
    device.feedFlat(0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WaveformView v;
        v.resize(616, 444);
        Reports reports;
        reports.attach(v);
        v.setSources({ViewSource{1, device.session, nullptr}}, {{0, 0, 200}});
        v.setActiveSource(1);
        v.show();
        render(v);
        // A zero-tag drag, then a trigger-position drag: both dropped.
        QTest::mousePress(&v, Qt::LeftButton, {}, QPoint(20, 236));
        QTest::mouseMove(&v, QPoint(20, 100));
        row.takeAway(v);
        QTest::mouseRelease(&v, Qt::LeftButton, {}, QPoint(20, 100));
        EXPECT_FALSE(reports.any());
        render(v);
        EXPECT_DOUBLE_EQ(v.lastGeometry().traces.at(0).tagBox.top(), 222.0);
        v.show();
        render(v);
        QTest::mousePress(&v, Qt::LeftButton, {}, QPoint(308, 40));
        QTest::mouseMove(&v, QPoint(100, 40));
        row.takeAway(v);
        QTest::mouseRelease(&v, Qt::LeftButton, {}, QPoint(100, 40));
        EXPECT_FALSE(reports.any());
        render(v);
        EXPECT_DOUBLE_EQ(v.lastGeometry().triggerColumn, 308.0);
    }
}

TEST_F(ViewFixture, OnlyTheLeftButtonDrags) {
    FakeDevice device(1, 1000);
    device.feedFlat(0);
    Reports reports;
    reports.attach(view);
    show(device);
    render(view);
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        QTest::mousePress(&view, button, {}, QPoint(20, 236));
        QTest::mouseMove(&view, QPoint(20, 100));
        QTest::mouseRelease(&view, button, {}, QPoint(20, 100));
    }
    EXPECT_FALSE(reports.any());
    render(view);
    EXPECT_DOUBLE_EQ(view.lastGeometry().traces.at(0).tagBox.top(), 222.0);
}

// Where several things can be grabbed at one point, the trigger markers come first, then the
// zero tags, then the limit lines, then the cursors; among tags and among limit lines the
// nearest wins (tags: the first on a tie; lines: the later one).
TEST_F(ViewFixture, HitPriorityAndNearestCandidate) {
    // 500 mV/div. Channel 0 zero 200 (row 236), channel 1 zero 210 (row 246). Trigger at column
    // 208 (time cursor A's column too), level 0 on channel 0: row 236. Channel 0's limits at
    // 500 mV (row 186, voltage cursor A's row) and 460 mV (row 190); channel 1's upper limit at
    // 100 mV lies on row 236 as well.
    FakeDevice device(2, 500);
    device.feedFlat(0);
    view.setSources({ViewSource{1, device.session, nullptr}}, {{0, 0, 200}, {0, 1, 210}});
    view.setActiveSource(1);
    view.setTriggerPosition(200);
    view.setLimits({LevelLimitChannel{true, true, 500, 460, false, false},
                    LevelLimitChannel{true, false, 100, 0, false, false}});
    using H = WaveformView::Hit;
    struct Row {
        CursorMode cursorMode;
        QPointF p;
        H hit;
        int trace;
    } rows[] = {
        {CursorMode::Time, {208, 40}, H::TriggerPosition, -1}, // before time cursor A
        {CursorMode::Time, {208, 300}, H::CursorTimeA, -1},
        {CursorMode::Off, {600, 236}, H::TriggerLevel, -1}, // before channel 1's limit line
        {CursorMode::Off, {300, 236}, H::UpperLimit, 1},
        {CursorMode::Off, {20, 236}, H::ZeroTag, 0}, // before the limit line; tag 0 centred here
        {CursorMode::Off, {20, 242}, H::ZeroTag, 1}, // 6 from tag 0, 4 from tag 1
        {CursorMode::Off, {20, 241}, H::ZeroTag, 0}, // 5 and 5: the first
        {CursorMode::Off, {20, 258}, H::ZeroTag, 1}, // inside tag 1 only
        {CursorMode::Off, {20, 262}, H::None, -1},
        {CursorMode::Off, {300, 187}, H::UpperLimit, 0}, // 1 from the upper, 3 from the lower line
        {CursorMode::Off, {300, 188}, H::LowerLimit, 0}, // 2 and 2: the later line
        {CursorMode::Off, {300, 189}, H::LowerLimit, 0},
        {CursorMode::Off, {300, 180}, H::UpperLimit, 0}, // 6 away still hits
        {CursorMode::Off, {300, 179}, H::None, -1},
        {CursorMode::Off, {7, 187}, H::None, -1},            // left of the plot
        {CursorMode::Voltage, {300, 186}, H::UpperLimit, 0}, // before voltage cursor A
        {CursorMode::Voltage, {300, 286}, H::CursorRowB, -1},
        {CursorMode::Time, {208, 442}, H::CursorTimeA, -1}, // 6 below the plot still hits a time cursor
        {CursorMode::Time, {208, 443}, H::None, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(row.cursorMode) << " at "
                                          << row.p.x() << "," << row.p.y());
        view.setCursorMode(row.cursorMode);
        render(view);
        const auto hit = view.hitTest(row.p);
        EXPECT_EQ(hit.kind, row.hit);
        if (row.trace >= 0) {
            EXPECT_EQ(hit.trace, row.trace);
        }
    }
}

TEST_F(ViewFixture, CursorsOnTopOfEachOtherAndAcrossTabs) {
    FakeDevice first(1, 500, "A"), second(1, 500, "B");
    first.feedFlat(0);
    second.feedFlat(0);
    view.setSources({ViewSource{1, first.session, nullptr}, ViewSource{2, second.session, nullptr}},
                    {{0, 0, 100}, {1, 0, 300}});
    view.setActiveSource(1);
    view.setCursorMode(CursorMode::Time);
    render(view);
    // B dropped onto A: both at 3333; the shared column then grabs A (B only when strictly nearer).
    drag(view, {408, 300}, {208, 300});
    EXPECT_EQ(view.cursorTimeB(), 3333);
    render(view);
    EXPECT_EQ(view.hitTest(QPointF(208, 300)).kind, WaveformView::Hit::CursorTimeA);
    drag(view, {209, 300}, {58, 300});
    EXPECT_EQ(view.cursorTimeA(), 833);
    EXPECT_EQ(view.cursorTimeB(), 3333);
    // Another tab becomes active and back: the cursors stay where they were, also on screen.
    view.setActiveSource(2);
    render(view);
    EXPECT_NEAR(view.lastGeometry().columnA, 8 + 0.0833 * 600, 1e-9);
    view.setActiveSource(1);
    render(view);
    EXPECT_EQ(view.cursorTimeA(), 833);
    EXPECT_EQ(view.cursorTimeB(), 3333);
    EXPECT_EQ(view.hitTest(QPointF(208, 300)).kind, WaveformView::Hit::CursorTimeB);
}

namespace {
// A composite holding one XY trace of a device's two channels (X from channel 0, Y from 1).
struct XyComposite {
    CompositeDevice composite;
    explicit XyComposite(FakeDevice& device) {
        composite.resolver = [&device](const SynthSource& s, ChannelModel* out) {
            *out = device.session->channelsSnapshot().at(std::size_t(s.channel));
            return true;
        };
        composite.addXy({1, 0}, {1, 1});
        composite.appendXy(1);
    }
};
} // namespace

TEST_F(ViewFixture, XyOriginDragStaysFourteenUnitsInside) {
    FakeDevice device(2, 1000);
    device.feedFrame({std::vector<int>(600, 20), std::vector<int>(600, 20)});
    XyComposite xy(device);
    Reports reports;
    reports.attach(view);
    view.setSources({ViewSource{0, {}, &xy.composite}}, {{0, 0, -1}});
    view.setActiveSource(0);
    const QImage img = render(view);
    // The origin marker: a ring of radius 14 (width 2) around a faint disc, a dot of radius 3,
    // and the channel's name from 20 right of the origin, all in the trace colour.
    EXPECT_TRUE(pixelNear(img, 318, 226, Blue, 40));            // on the ring (14.1 out)
    EXPECT_TRUE(pixelNear(img, 314, 230, qRgb(16, 47, 72), 8)); // inside: the colour at 64/255
    EXPECT_TRUE(pixelNear(img, 309, 237, Blue, 10));            // the dot
    EXPECT_TRUE(pixelNear(img, 320, 250, PlotBg, 4));           // outside the ring
    EXPECT_GT(countWhere(img, QRect(328, 224, 80, 24), bluish), 10);
    EXPECT_EQ(countWhere(img, QRect(270, 224, 16, 24), bluish), 0); // nothing left of the ring
    // The origin sits at column 300, row 200: (308, 236); its 28 x 28 box grabs with the four-way arrow.
    EXPECT_EQ(view.hitTest(QPointF(318, 246)).kind, WaveformView::Hit::XyOrigin);
    EXPECT_EQ(view.cursorShapeAt(QPointF(318, 246)), Qt::SizeAllCursor);
    EXPECT_EQ(view.hitTest(QPointF(323, 236)).kind, WaveformView::Hit::None);

    struct Row {
        QPoint to;
        int column, row;
    } rows[] = {
        {{-100, -100}, 14, 14}, // top-left corner
        {{999, 999}, 586, 386}, // bottom-right corner
        {{700, -5}, 586, 14},   // top-right
        {{108, 136}, 100, 100}, // inside
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.to.x() << "," << row.to.y());
        reports.xy.reset();
        const QPointF origin = view.lastGeometry().traces.at(0).origin;
        QTest::mousePress(&view, Qt::LeftButton, {}, origin.toPoint());
        QTest::mouseMove(&view, row.to);
        render(view); // the origin follows the mouse before the drop
        EXPECT_EQ(view.lastGeometry().traces.at(0).origin, QPointF(8 + row.column, 36 + row.row));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, row.to);
        EXPECT_EQ(reports.xy, std::make_tuple(0, 0, row.column, row.row));
        EXPECT_FALSE(reports.zero);
        // The main window stores the drop; the composite then draws the origin there.
        xy.composite.setXyOffset(0, row.column, row.row);
        render(view);
    }
}

TEST_F(ViewFixture, OnlyTheActiveSourcesTagsCanBeDragged) {
    FakeDevice first(1, 1000, "A"), second(1, 1000, "B");
    first.feedFlat(0);
    second.feedFlat(0);
    Reports reports;
    reports.attach(view);
    view.setSources({ViewSource{1, first.session, nullptr}, ViewSource{2, second.session, nullptr}},
                    {{0, 0, 100}, {1, 0, 300}});
    view.setActiveSource(1);
    render(view);
    EXPECT_EQ(view.hitTest(QPointF(20, 336)).kind, WaveformView::Hit::None);
    drag(view, {20, 336}, {20, 200});
    EXPECT_FALSE(reports.zero);
    drag(view, {20, 136}, {20, 200});
    EXPECT_EQ(reports.zero, std::make_tuple(1, 0, 164));
}

TEST_F(ViewFixture, HitTestsAndMouseCursors) {
    FakeDevice device(1, 500);
    device.feedFlat(0);
    show(device);
    view.setLimits({LevelLimitChannel{true, false, 1000, 0, false, false}}); // row 136
    using H = WaveformView::Hit;
    struct Row {
        CursorMode cursorMode;
        QPointF p;
        H hit;
        Qt::CursorShape shape;
    } rows[] = {
        {CursorMode::Off, {308, 36}, H::TriggerPosition, Qt::SizeHorCursor},
        {CursorMode::Off, {322, 50}, H::TriggerPosition, Qt::SizeHorCursor},
        {CursorMode::Off, {308, 56}, H::None, Qt::ArrowCursor},
        {CursorMode::Off, {605, 240}, H::TriggerLevel, Qt::SizeVerCursor},
        {CursorMode::Off, {20, 240}, H::ZeroTag, Qt::SizeVerCursor},
        {CursorMode::Off, {50, 240}, H::None, Qt::ArrowCursor},
        {CursorMode::Off, {300, 140}, H::UpperLimit, Qt::SizeVerCursor},
        {CursorMode::Off, {300, 143}, H::None, Qt::ArrowCursor},
        {CursorMode::Time, {210, 300}, H::CursorTimeA, Qt::SizeHorCursor},
        {CursorMode::Time, {406, 300}, H::CursorTimeB, Qt::SizeHorCursor},
        {CursorMode::Voltage, {400, 188}, H::CursorRowA, Qt::SizeVerCursor},
        {CursorMode::Voltage, {400, 284}, H::CursorRowB, Qt::SizeVerCursor},
        {CursorMode::Voltage, {400, 230}, H::None, Qt::ArrowCursor},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.p.x() << "," << row.p.y());
        view.setCursorMode(row.cursorMode);
        render(view);
        EXPECT_EQ(view.hitTest(row.p).kind, row.hit);
        EXPECT_EQ(view.cursorShapeAt(row.p), row.shape);
        QMouseEvent hover(QEvent::MouseMove, row.p, view.mapToGlobal(row.p), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &hover);
        EXPECT_EQ(view.cursor().shape(), row.shape);
    }
}

TEST_F(ViewFixture, CursorCardsAfterEveryPaint) {
    FakeDevice device(1, 500);
    device.feedFlat(0);
    std::vector<MeasureCard> cards;
    int calls = 0;
    view.setOnCards([&](const std::vector<MeasureCard>& c) {
        cards = c;
        ++calls;
    });
    show(device);
    view.setCursorMode(CursorMode::Voltage);
    render(view);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].title, "CH1 光标A");
    EXPECT_EQ(cards[0].lines, std::vector<std::string>{"500 mV"});
    EXPECT_EQ(cards[2].lines, std::vector<std::string>{"1.00 V"});
    render(view);
    EXPECT_EQ(calls, 2);
}

// What the view hands to the cursor readouts: the cursor channel drawn (its drawn zero), hidden
// (a copy at its trace-list zero, 200 without one), or missing ("--"); times from the record
// length and sample interval.
TEST_F(ViewFixture, CursorCardsReadTheCursorChannel) {
    FakeDevice device(2, 500);
    device.feedFlat(0);
    struct Row {
        const char* what;
        std::vector<TraceEntry> traces;
        CursorMode mode;
        int channel;
        std::vector<std::string> titles, lines;
    } rows[] = {
        {"channel 2 drawn at zero 250",
         {{0, 0, 200}, {0, 1, 250}},
         CursorMode::Voltage,
         1,
         {"CH2 光标A", "CH2 光标B", "ΔV"},
         {"1.00 V", "0 mV", "1.00 V"}},
        {"channel 2 not drawn: zero 200",
         {{0, 0, 100}},
         CursorMode::Voltage,
         1,
         {"CH2 光标A", "CH2 光标B", "ΔV"},
         {"500 mV", "-500 mV", "1.00 V"}},
        {"no such channel",
         {{0, 0, 200}},
         CursorMode::Voltage,
         5,
         {"光标A", "光标B", "ΔV"},
         {"--", "--", "--"}},
        {"time cursors",
         {{0, 0, 200}},
         CursorMode::Time,
         0,
         {"光标A", "光标B", "ΔT", "1/ΔT"},
         {"199.98 \u00B5s", "399.96 \u00B5s", "199.98 \u00B5s", "5.0005 kHz"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WaveformView v;
        v.resize(616, 444);
        std::vector<MeasureCard> cards;
        v.setOnCards([&](const std::vector<MeasureCard>& c) { cards = c; });
        v.setSources({ViewSource{1, device.session, nullptr}}, row.traces);
        v.setActiveSource(1);
        v.setCursorMode(row.mode);
        v.setCursorChannel(row.channel);
        render(v);
        ASSERT_EQ(cards.size(), row.titles.size());
        for (std::size_t k = 0; k < cards.size(); ++k) {
            EXPECT_EQ(cards[k].title, row.titles[k]);
            EXPECT_EQ(cards[k].lines, std::vector<std::string>{row.lines[k]});
        }
    }
}

TEST_F(ViewFixture, RepaintTimerRunsOnlyWhileThereIsSomethingToPaint) {
    FakeDevice device(1, 500);
    device.feedFlat(0);
    show(device);
    int paints = 0;
    view.setOnCards([&](const std::vector<MeasureCard>&) { ++paints; });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Only the view's 33 ms timer paints it: count its ticks.
    auto* timer = view.findChild<QTimer*>(QStringLiteral("repaintTimer"));
    ASSERT_NE(timer, nullptr);
    int ticks = 0;
    QObject::connect(timer, &QTimer::timeout, &view, [&] { ++ticks; });
    // Idle: nothing new to show, so the timer sleeps and nothing wakes the window for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive() && !view.isDirty(); }, 3000));
    const int settled = paints;
    const int ticksBefore = ticks;
    for (int i = 0; i < 50; ++i)
        view.markDirty(); // a burst of frames
    EXPECT_TRUE(timer->isActive());
    // The burst is painted at one tick; three more find nothing and put the timer back to sleep.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 3000));
    EXPECT_EQ(paints, settled + 1) << "a burst is painted once per tick, not once per frame";
    EXPECT_EQ(ticks, ticksBefore + 4);
}

TEST_F(ViewFixture, MarkDirtyIsPaintedByTheTimerAtMostOncePerTick) {
    FakeDevice device(1, 500);
    device.feedFlat(0);
    show(device);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintCounter counter(view);
    QTest::qWait(150);
    ASSERT_FALSE(view.isDirty());

    // markDirty only raises the flag: delivering every pending event paints nothing ...
    int before = counter.paints;
    view.markDirty();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(counter.paints, before);
    EXPECT_TRUE(view.isDirty());
    // ... the next tick does, and takes the flag down.
    ASSERT_TRUE(counter.waitFor(before + 1));
    EXPECT_FALSE(view.isDirty());

    // Frames arriving far faster than the tick: at most one paint per 33 ms (coarse timers may
    // fire up to 5 % early), and the screen still keeps up.
    before = counter.paints;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 600) {
        view.markDirty();
        QTest::qWait(2);
    }
    const qint64 elapsed = clock.elapsed();
    const int painted = counter.paints - before;
    EXPECT_LE(painted, elapsed / 31 + 2) << elapsed << " ms";
    EXPECT_GE(painted, 2);
}

// An exceeded limit blinks at 2 Hz: band and line in full strength in one 250 ms phase, faded in
// the other. A limit that is not exceeded does not blink.
TEST(LimitBlink, ExceededLineAndBandFadeInTheOffPhase) {
    PlotScene scene;
    ChannelModel trace;
    trace.name = "CH1";
    trace.color = Blue;
    trace.millivoltsPerDiv = 1000;
    trace.zeroPosition = 200;
    trace.samples.assign(600, -50); // 1000 mV: over the 500 mV upper limit
    scene.traces.push_back(trace);
    // Plot (8, 8) ... (608, 408): the upper limit's row is 8 + 175 = 183, the lower's 8 + 225 = 233.
    scene.limits = {LevelLimitChannel{true, true, 500, -500, true, false}};
    auto paint = [&](bool on) {
        scene.blinkOn = on;
        QImage img(616, 416, QImage::Format_RGB32);
        PlotPainter painter;
        painter.paint(img, scene);
        return img;
    };
    const QImage on = paint(true), off = paint(false);
    auto mix = [](double opacity, QRgb over) {
        return qRgb(int(std::lround(opacity * 229 + (1 - opacity) * qRed(over))),
                    int(std::lround(opacity * 72 + (1 - opacity) * qGreen(over))),
                    int(std::lround(opacity * 77 + (1 - opacity) * qBlue(over))));
    };
    // The line (2 wide on row 183, the band's 10 rows above it).
    EXPECT_TRUE(pixelNear(on, 300, 183, Red, 3));
    EXPECT_TRUE(pixelNear(off, 300, 183, mix(0.35, PlotBg), 3));
    EXPECT_TRUE(pixelNear(on, 300, 182, Red, 3));
    EXPECT_TRUE(pixelNear(off, 300, 182, mix(0.35, mix(0.12, PlotBg)), 3));
    // The band.
    EXPECT_TRUE(pixelNear(on, 300, 177, mix(0.4, PlotBg), 3));
    EXPECT_TRUE(pixelNear(off, 300, 177, mix(0.12, PlotBg), 3));
    EXPECT_TRUE(pixelNear(on, 300, 172, PlotBg, 1));
    // The label "上限 500 mV" in full red only in the on phase.
    // (rows 176 ... 181: the upper half of the text, clear of the line)
    EXPECT_GT(countNear(on, QRect(48, 176, 120, 6), Red, 30), 4);
    EXPECT_EQ(countNear(off, QRect(48, 176, 120, 14), Red, 30), 0);
    // The lower line is not exceeded: the same in both phases.
    EXPECT_EQ(on.copy(0, 225, 616, 16), off.copy(0, 225, 616, 16));
    EXPECT_GT(countWhere(on, QRect(300, 231, 1, 5), bluish), 0);
}

TEST_F(ViewFixture, ExceededLimitKeepsBlinkingWithoutNewData) {
    FakeDevice device(1, 1000);
    device.feedFlat(-80); // above the 1500 mV upper limit (row 161)
    show(device);
    view.setLimits({LevelLimitChannel{true, false, 1500, 0, false, false}});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintCounter counter(view);
    // The view repaints on its own at the timer rate, with no markDirty ...
    EXPECT_TRUE(counter.waitFor(counter.paints + 4));
    // ... and what it paints alternates between the two phases (a band pixel between the line and the trace).
    bool seenOn = false, seenOff = false;
    QElapsedTimer clock;
    clock.start();
    while (!(seenOn && seenOff) && clock.elapsed() < 3000) {
        const int red = qRed(render(view).pixel(300, 152));
        seenOn = seenOn || red > 80;
        seenOff = seenOff || red < 50;
        QTest::qWait(20);
    }
    EXPECT_TRUE(seenOn);
    EXPECT_TRUE(seenOff);
}

// The direct trace stroke against QPainter's antialiased 1.8-wide pen on the same polylines: no
// ink far from the line, and about the same ink. The per-column runs are known to be somewhat
// bolder on slanted stretches (a run spans the line's rise across the whole column on top of the
// stroke's thickness): up to about 40 % more ink on jagged signals; more than that, or less ink
// than the pen, is a fault.
TEST(TraceStroke, MatchesAWideAntialiasedPenOnRandomPolylines) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> step(-12, 12);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<QPointF> pts;
        double y = 100;
        for (int i = 0; i < 150; ++i) {
            y = std::clamp(y + step(rng) * (round % 2 ? 0.2 : 1.0), 20.0, 180.0);
            pts.emplace_back(10 + i * 2.0, y);
        }
        QImage ours(320, 200, QImage::Format_RGB32), theirs(320, 200, QImage::Format_RGB32);
        ours.fill(Qt::black);
        theirs.fill(Qt::black);
        PlotPainter::strokeRising(ours, pts.data(), int(pts.size()), 1.8, 0xFFFFFFFFu);
        {
            QPainter p(&theirs);
            p.setRenderHint(QPainter::Antialiasing, true);
            QPen pen(Qt::white, 1.8);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.drawPolyline(pts.data(), int(pts.size()));
        }
        double inkOurs = 0, inkTheirs = 0;
        for (int x = 12; x < 306; ++x) {
            double a = 0, b = 0;
            for (int r = 0; r < 200; ++r) {
                a += qGreen(ours.pixel(x, r)) / 255.0;
                b += qGreen(theirs.pixel(x, r)) / 255.0;
                if (qGreen(ours.pixel(x, r)) > 0) {
                    const int near = qGreen(theirs.pixel(x, r)) +
                                     qGreen(theirs.pixel(x, std::max(0, r - 1))) +
                                     qGreen(theirs.pixel(x, std::min(199, r + 1))) +
                                     qGreen(theirs.pixel(x - 1, r)) + qGreen(theirs.pixel(x + 1, r));
                    EXPECT_GT(near, 0) << "ink at " << x << "," << r << " far from the line";
                }
            }
            inkOurs += a;
            inkTheirs += b;
        }
        EXPECT_GT(inkOurs / inkTheirs, 0.9);
        EXPECT_LT(inkOurs / inkTheirs, 1.45);
    }
}

TEST(TraceStroke, HorizontalLineCoverage) {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::black);
    const QPointF pts[] = {{5, 10}, {35, 10}};
    PlotPainter::strokeRising(img, pts, 2, 1.8, 0xFFFFFFFFu);
    // 1.8 wide around y = 10: rows 9 and 10 nearly full (0.9 each), nothing beyond.
    EXPECT_NEAR(qGreen(img.pixel(20, 9)), 230, 3);
    EXPECT_NEAR(qGreen(img.pixel(20, 10)), 230, 3);
    EXPECT_EQ(qGreen(img.pixel(20, 8)), 0);
    EXPECT_EQ(qGreen(img.pixel(20, 11)), 0);
}
