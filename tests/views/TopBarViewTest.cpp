// The top bar rendered offscreen: button geometry, the clickable rules, icon and login colours.
#include "views/TopBarView.h"

#include "ViewTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace scope {
namespace {

using Action = TopBarView::Action;

constexpr QRgb Background = qRgb(10, 13, 16);
constexpr QRgb Hover = qRgb(28, 34, 40);
constexpr QRgb Primary = qRgb(200, 205, 210);
constexpr QRgb Secondary = qRgb(138, 147, 156);
constexpr QRgb Green = qRgb(76, 175, 80);
constexpr QRgb Red = qRgb(229, 72, 77);

struct BarFixture {
    TopBarView bar;
    std::vector<Action> actions;

    BarFixture() {
        bar.resize(800, 48);
        bar.show();
        bar.setActionHandler([this](Action a) { actions.push_back(a); });
    }
    QImage render(qreal dpr = 1.0) {
        QImage img((QSizeF(bar.size()) * dpr).toSize(), QImage::Format_RGB32);
        img.setDevicePixelRatio(dpr);
        bar.render(&img);
        return img;
    }
    // Centre of button k (1 … 5) at 800 DIPs: right edges 644, 680, 716, 752, 788.
    static QPoint centre(int k) { return {800 - 12 - (5 - k) * 36 - 16, 24}; }
    void click(QPoint p) {
        QTest::mousePress(&bar, Qt::LeftButton, {}, p);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, p);
    }
};

TEST(TopBarView, ButtonsHitFromTenToThirtyEightDips) {
    BarFixture f;
    struct Case {
        QPointF at;
        int button;
    };
    const Case cases[] = {
        {{612, 10}, 1}, {{643.9, 37.9}, 1}, {{644, 20}, 0}, {{611.9, 20}, 0}, {{612, 9.9}, 0},
        {{612, 38}, 0}, {{648, 20}, 2},     {{756, 24}, 5}, {{787.9, 24}, 5}, {{788, 24}, 0},
        {{753, 24}, 0}, {{720, 11}, 4},     {{10, 24}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.bar.buttonAt(c.at), c.button) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(f.bar.buttonRect(5), QRectF(756, 10, 32, 28));
}

TEST(TopBarView, ClickableRules) {
    struct Case {
        bool connected;
        int button;
        bool reported;
    };
    const Case cases[] = {
        {false, 1, true}, {false, 2, false}, {false, 3, false}, {false, 4, false}, {false, 5, true},
        {true, 1, true},  {true, 2, true},   {true, 3, true},   {true, 4, true},   {true, 5, true},
    };
    for (const auto& c : cases) {
        BarFixture f;
        f.bar.setRunDisplay(c.connected, false);
        f.click(BarFixture::centre(c.button));
        if (c.reported) {
            ASSERT_EQ(f.actions.size(), 1u) << c.connected << " button " << c.button;
            EXPECT_EQ(f.actions[0], TopBarView::actionOf(c.button));
        } else {
            EXPECT_TRUE(f.actions.empty()) << c.connected << " button " << c.button;
        }
    }
    EXPECT_EQ(TopBarView::actionOf(1), Action::OpenSettings);
    EXPECT_EQ(TopBarView::actionOf(5), Action::Screenshot);
}

TEST(TopBarView, PressOnOneButtonReleaseOnAnotherReportsNothing) {
    BarFixture f;
    f.bar.setRunDisplay(true, true);
    QTest::mousePress(&f.bar, Qt::LeftButton, {}, BarFixture::centre(1));
    QTest::mouseRelease(&f.bar, Qt::LeftButton, {}, BarFixture::centre(5));
    QTest::mousePress(&f.bar, Qt::LeftButton, {}, BarFixture::centre(2));
    QTest::mouseRelease(&f.bar, Qt::LeftButton, {}, {10, 24});
    QTest::mousePress(&f.bar, Qt::LeftButton, {}, {10, 24});
    QTest::mouseRelease(&f.bar, Qt::LeftButton, {}, BarFixture::centre(3));
    EXPECT_TRUE(f.actions.empty());
    EXPECT_EQ(f.bar.pressedButton(), 0);
}

TEST(TopBarView, IconColoursFollowTheRunState) {
    struct Case {
        bool connected, running;
        QRgb run, stop, firmware;
    };
    const Case cases[] = {
        {false, false, Secondary, Secondary, Secondary},
        {false, true, Secondary, Secondary, Secondary},
        {true, true, Green, Secondary, Primary},
        {true, false, Secondary, Primary, Primary},
    };
    for (const auto& c : cases) {
        BarFixture f;
        f.bar.setRunDisplay(c.connected, c.running);
        const QImage img = f.render();
        const QPoint run = BarFixture::centre(2);
        const QPoint stop = BarFixture::centre(3);
        const QPoint fw = BarFixture::centre(4);
        EXPECT_EQ(img.pixel(run.x() - 2, run.y()), c.run) << c.connected << c.running; // inside the triangle
        EXPECT_EQ(img.pixel(stop.x() - 5, stop.y()), c.stop) << c.connected << c.running; // left bar
        EXPECT_EQ(img.pixel(stop.x() + 4, stop.y()), c.stop);                             // right bar
        EXPECT_EQ(img.pixel(stop.x(), stop.y()), Background);                             // between the bars
        EXPECT_EQ(img.pixel(fw.x(), fw.y() + 3), c.firmware) << c.connected << c.running; // upward triangle
        EXPECT_EQ(img.pixel(BarFixture::centre(5).x(), BarFixture::centre(5).y() - 6), Primary); // camera top
    }
}

TEST(TopBarView, LoginTextAndColour) {
    struct Case {
        int state, count;
        const char* text;
        QRgb colour;
    };
    const Case cases[] = {
        {0, 0, "未登录", Secondary}, {1, 0, "正在登录…", Secondary}, {2, 3, "已登录 · 3 台设备", Green},
        {3, 0, "未登录", Red},       {9, 0, "", Secondary},
    };
    for (const auto& c : cases) {
        BarFixture f;
        f.bar.setLoginDisplay(c.state, c.count);
        EXPECT_EQ(f.bar.loginText().toStdString(), c.text);
        const QImage img = f.render();
        // The login text ends at W − 200, right-aligned.
        const QRect area(336, 0, 600 - 336, 48);
        const QRect end(600 - 60, 8, 60, 32);
        for (QRgb colour : {Secondary, Green, Red}) {
            const int n = test::countNear(img, area, colour, 25);
            if (*c.text && colour == c.colour)
                EXPECT_GT(test::countNear(img, end, colour, 25), 0) << c.state;
            else
                EXPECT_EQ(n, 0) << c.state;
        }
        EXPECT_EQ(test::countNear(img, QRect(601, 0, 10, 48), c.colour, 25), 0); // nothing past W − 200
    }
}

TEST(TopBarView, UntilToldItShowsLoggedOutAndNotConnected) {
    BarFixture f;
    EXPECT_EQ(f.bar.loginText(), QStringLiteral("未登录"));
    EXPECT_FALSE(f.bar.connected());
    EXPECT_EQ(TopBarView::titleText(), QStringLiteral("Scope 2026.11.03.01"));
    const QImage img = f.render();
    EXPECT_EQ(img.pixel(18, 24), qRgb(33, 150, 243));                       // the logo square
    EXPECT_EQ(img.pixel(0, 20), qRgb(38, 45, 52));                          // the border
    EXPECT_GT(test::countNear(img, QRect(32, 8, 200, 32), Primary, 25), 0); // the title
}

TEST(TopBarView, HoverOnlyOnClickableButtonsAndStaysAtTenToThirtyEightDipsAt144Dpi) {
    BarFixture f;
    QTest::mouseMove(&f.bar, BarFixture::centre(2)); // run: not clickable while disconnected
    EXPECT_EQ(f.bar.hoveredButton(), 2);
    QImage img = f.render();
    EXPECT_EQ(img.pixel(BarFixture::centre(2).x() - 13, 12), Background);
    QTest::mouseMove(&f.bar, BarFixture::centre(1));
    EXPECT_EQ(f.bar.hoveredButton(), 1);
    img = f.render(1.5);
    // Button 1 spans 612 … 644 DIPs: at 1.5 pixels per DIP x 918 … 966, y 15 … 57 (beside the
    // gear, clear of the rounded corners).
    const int x = 926;
    EXPECT_EQ(img.pixel(x, 15), Hover);
    EXPECT_EQ(img.pixel(x, 56), Hover);
    EXPECT_EQ(img.pixel(x, 14), Background);
    EXPECT_EQ(img.pixel(x, 57), Background);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.bar, &leave);
    EXPECT_EQ(f.bar.hoveredButton(), 0);
}

// Pixels of button k's hover fill: the inside of its rounded rectangle, clear of the icon.
int hoverPixels(const QImage& img, int k) {
    const QRectF r = QRectF(800 - 12 - (5 - k) * 36 - 32, 10, 32, 28);
    return test::countNear(img, r.toRect(), Hover, 2);
}

TEST(TopBarView, HoverRepaintsTheButtonUnderTheMouse) {
    BarFixture f;
    f.bar.setRunDisplay(true, false); // every button clickable
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.bar));
    // The pointer may still be where an earlier test left it; a move to the same place is no move.
    QTest::mouseMove(&f.bar, {100, 30});
    test::PaintCounter counter(f.bar);
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(hoverPixels(f.render(), k), 0) << "button " << k << " before any hover";

    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        const int before = counter.paints;
        QTest::mouseMove(&f.bar, BarFixture::centre(k));
        ASSERT_TRUE(counter.waitFor(before + 1)) << "entering a button repaints";
        const QImage img = f.render();
        // The rounded rectangle fills most of the 32 x 28 box (the icon and corners excepted) ...
        EXPECT_GT(hoverPixels(img, k), 32 * 28 / 2);
        // ... but not its corners (radius 4), nor any other button.
        const QRect box = f.bar.buttonRect(k).toRect();
        EXPECT_EQ(img.pixel(box.left(), box.top()), Background);
        EXPECT_EQ(img.pixel(box.right(), box.bottom()), Background);
        EXPECT_EQ(img.pixel(box.left() + 2, box.top() + 14), Hover);
        for (int other = 1; other <= 5; ++other) {
            if (other != k) {
                EXPECT_EQ(hoverPixels(img, other), 0) << "button " << other;
            }
        }

        // Moving within the same button changes nothing, so nothing is repainted (the same wait
        // delivered the paint of entering the button above).
        ASSERT_TRUE(test::deliverPendingPaints());
        const int settled = counter.paints;
        QTest::mouseMove(&f.bar, BarFixture::centre(k) + QPoint(5, 3));
        ASSERT_TRUE(test::deliverPendingPaints());
        EXPECT_EQ(counter.paints, settled);
    }

    // Off the buttons (the title area) and out of the window: the fill goes away.
    QTest::mouseMove(&f.bar, {100, 24});
    EXPECT_EQ(f.bar.hoveredButton(), 0);
    EXPECT_EQ(hoverPixels(f.render(), 5), 0);
    QTest::mouseMove(&f.bar, BarFixture::centre(3));
    int before = counter.paints;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.bar, &leave);
    EXPECT_TRUE(counter.waitFor(before + 1)) << "leaving repaints";
    EXPECT_EQ(hoverPixels(f.render(), 3), 0);
}

TEST(TopBarView, HoverFillFollowsWhetherTheButtonIsClickable) {
    BarFixture f;
    QTest::mouseMove(&f.bar, {100, 30});
    QTest::mouseMove(&f.bar, BarFixture::centre(4)); // firmware: not clickable yet
    EXPECT_EQ(hoverPixels(f.render(), 4), 0);
    f.bar.setRunDisplay(true, true); // a device connects under the mouse
    EXPECT_GT(hoverPixels(f.render(), 4), 32 * 28 / 2);
    f.bar.setRunDisplay(false, false);
    EXPECT_EQ(hoverPixels(f.render(), 4), 0);
    // A press does not paint anything of its own.
    QTest::mouseMove(&f.bar, BarFixture::centre(5));
    const QImage hovered = f.render();
    QTest::mousePress(&f.bar, Qt::LeftButton, {}, BarFixture::centre(5));
    EXPECT_EQ(f.bar.pressedButton(), 5);
    EXPECT_EQ(f.render(), hovered);
    QTest::mouseRelease(&f.bar, Qt::LeftButton, {}, BarFixture::centre(5));
}

} // namespace
} // namespace scope
