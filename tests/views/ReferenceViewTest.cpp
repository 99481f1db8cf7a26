// References on the waveform view, rendered offscreen: dimmed under the live traces, their own
// tag, zero line and scale, hidden when switched off, dragged and rescaled from their tag.

#include "ViewTestSupport.h"
#include "tabs/References.h"
#include "views/WaveformView.h"

#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace scope;
using namespace scope::test;

namespace {

constexpr QRgb Blue = 0xFF2196F3u; // first palette colour: CH1 and R1
constexpr QRgb PlotBg = 0xFF0A0D10u;
// R1's colour mixed halfway into the plot's.
constexpr QRgb DimBlue = 0xFF155181u;

ChannelModel flatTrace(int value, int mvPerDiv) {
    ChannelModel m;
    m.name = "CH1";
    m.millivoltsPerDiv = mvPerDiv;
    m.sampleIntervalUs = 1;
    m.samples.assign(600, static_cast<std::int16_t>(value));
    return m;
}

struct ReferenceView : ::testing::Test {
    WaveformView view;
    ReferenceSet set;
    ReferenceView() { view.resize(616, 444); }

    void show() {
        std::vector<WaveformView::ViewReference> refs;
        for (int slot = 0; slot < ReferenceSet::Slots; ++slot)
            if (const Reference* r = set.at(slot))
                refs.push_back({slot, [&] {
                                    ChannelModel m = set.channelModel(slot);
                                    m.visible = r->visible;
                                    return m;
                                }()});
        view.setReferences(std::move(refs));
    }
    // Whether the line at `row` (or the row either side: the plot need not be a whole number of
    // pixels per unit) has the colour at column x.
    static bool lineNear(const QImage& img, int x, int row, QRgb color, int tolerance) {
        for (int y = row - 1; y <= row + 1; ++y)
            if (pixelNear(img, x, y, color, tolerance))
                return true;
        return false;
    }
    // Row of a screen value on zero line `zero`, against the last paint.
    int rowOf(int zero, int value) const {
        const PlotGeometry& g = view.lastGeometry();
        return static_cast<int>(std::lround(g.plot.top() + (zero + value) * g.unitY));
    }
};

} // namespace

TEST_F(ReferenceView, DrawnDimmedWithItsOwnTagAndZeroLine) {
    ChannelModel trace = flatTrace(-50, 1000);
    trace.zeroPosition = 250;
    ASSERT_EQ(set.store(trace, "CH1"), 0);
    show();
    const QImage img = render(view);
    const int row = rowOf(250, -50);
    EXPECT_TRUE(lineNear(img, 320, row, DimBlue, 30));
    EXPECT_FALSE(lineNear(img, 320, row, Blue, 40)) << "a reference is never drawn at full brightness";
    EXPECT_TRUE(pixelNear(img, 320, row - 8, PlotBg, 4));
    // Its tag: in the second column, on its zero line, named R1, and what the mouse finds there.
    const PlotGeometry& g = view.lastGeometry();
    ASSERT_EQ(g.references.size(), 1u);
    const QRectF tag = g.references[0].tagBox;
    EXPECT_NEAR(tag.left(), g.plot.left() + 40, 0.5);
    EXPECT_NEAR(tag.center().y(), rowOf(250, 0), 1.0);
    EXPECT_GT(countNear(img, tag.toRect(), DimBlue, 30), 200);
    EXPECT_GT(countNear(img, tag.toRect(), 0xFFFFFFFFu, 60), 5) << "the name label";
    EXPECT_EQ(view.hitTest(tag.center()).kind, WaveformView::Hit::ReferenceTag);
    EXPECT_EQ(view.hitTest(tag.center()).trace, 0);
    EXPECT_EQ(countNear(img, QRect(int(g.plot.left()), int(tag.top()), 36, 28), DimBlue, 30), 0)
        << "no tag in the live traces' column";
}

TEST_F(ReferenceView, LiveTraceIsDrawnOverTheReference) {
    FakeDevice device(1, 1000);
    device.feedFlat(-50);
    view.setSources({ViewSource{1, device.session, nullptr}}, {{0, 0, 200}});
    view.setActiveSource(1);
    ChannelModel trace = flatTrace(-50, 1000);
    trace.zeroPosition = 200;
    set.store(trace, "CH1");
    show();
    const QImage img = render(view);
    EXPECT_TRUE(pixelNear(img, 320, rowOf(200, -50), Blue, 50));
    ASSERT_EQ(view.lastGeometry().references.size(), 1u);
}

TEST_F(ReferenceView, OwnScaleAndSwitchingOff) {
    ChannelModel trace = flatTrace(-100, 1000);
    trace.zeroPosition = 200;
    set.store(trace, "CH1");
    show();
    QImage before = render(view);
    EXPECT_TRUE(lineNear(before, 320, rowOf(200, -100), DimBlue, 30)) << "positive control at its own scale";
    ASSERT_TRUE(set.stepRange(0, true)); // 2000 mV/div: the same volts take half the height
    show();
    QImage img = render(view);
    EXPECT_TRUE(lineNear(img, 320, rowOf(200, -50), DimBlue, 30));
    EXPECT_FALSE(lineNear(img, 320, rowOf(200, -100), DimBlue, 30));

    set.setVisible(0, false);
    show();
    img = render(view);
    EXPECT_FALSE(lineNear(img, 320, rowOf(200, -50), DimBlue, 30));
    EXPECT_TRUE(view.lastGeometry().references.empty());
    EXPECT_EQ(view.hitTest(QPointF(60, rowOf(200, 0))).kind, WaveformView::Hit::None);
}

TEST_F(ReferenceView, TagDragMovesTheZeroLineAndWheelAsksForAnotherScale) {
    ChannelModel a = flatTrace(-50, 1000), b = flatTrace(40, 500);
    a.zeroPosition = 150;
    b.zeroPosition = 300;
    set.store(a, "CH1");
    set.store(b, "CH2");
    set.setVisible(0, false); // hidden R1: the drawn tag is R2's, the callbacks must say slot 1
    show();
    render(view);
    ASSERT_EQ(view.lastGeometry().references.size(), 1u);
    std::vector<std::pair<int, int>> dragged;
    std::vector<std::pair<int, bool>> steps;
    view.setOnReferenceZeroDragged([&](int slot, int zero) { dragged.emplace_back(slot, zero); });
    view.setOnReferenceScaleStep([&](int slot, bool up) { steps.emplace_back(slot, up); });

    const QPointF from = view.lastGeometry().references[0].tagBox.center();
    const QPoint to(int(from.x()), rowOf(100, 0));
    QTest::mousePress(&view, Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(&view, to);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, to);
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(dragged[0].first, 1);
    EXPECT_NEAR(dragged[0].second, 100, 1);
    // The view keeps the dropped position until the window sends the references again.
    const QImage img = render(view);
    EXPECT_TRUE(lineNear(img, 320, rowOf(dragged[0].second, 40), 0xFF2A5E30u, 30)) << "R2 moved up";

    const auto wheel = [&](QPointF at, int delta) {
        QWheelEvent e(at, view.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &e);
        return e.isAccepted();
    };
    const QPointF tag = view.lastGeometry().references[0].tagBox.center();
    EXPECT_TRUE(wheel(tag, 120));
    EXPECT_TRUE(wheel(tag, -120));
    EXPECT_FALSE(wheel(QPointF(320, 300), 120)) << "elsewhere the wheel is the window's";
    EXPECT_EQ(steps, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}}));
}
