/*
 * Checks the measurement bar's card layout, its rendering, its status area, its change-detecting
 * setters and its wheel scrolling. Every test drives a bar sized to MeasureBar::BarHeight through
 * setCards, setRecordStatus, setNotice, setPlaybackPosition or setContent. Render tests read
 * pixels from the offscreen render() with pixelNear, countNear and countWhere, so each expected
 * colour holds within a tolerance. Paint tests show the bar and count real paints with
 * PaintCounter after deliverPendingPaints has flushed the paints already queued.
 */
#include "views/MeasureBar.h"

#include "ViewTestSupport.h"

#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace scope;
using namespace scope::test;

namespace {
// Expected colours of the background, the two card fills and the text, compared with a tolerance
// in the render tests.
constexpr QRgb Background = 0xFF0A0D10u;
constexpr QRgb CursorFill = 0xFF1A2733u;
constexpr QRgb MeasureFill = 0xFF2A2320u;
constexpr QRgb Green = 0xFF4CAF50u;
constexpr QRgb Dim = 0xFF8A939Cu;
constexpr QRgb Light = 0xFFC8CDD2u;

// The last argument picks the card kind: a measurement card fills with MeasureFill and a cursor
// card with CursorFill, as the render test shows.
MeasureCard card(std::string title, std::vector<std::string> lines, std::uint32_t color, bool measurement) {
    return MeasureCard{std::move(title), std::move(lines), color, measurement};
}
} // namespace

// Each left edge steps by the card width plus an 8 px gap, for example 16, then 16 + 120 + 8 =
// 144. The width is (width − 224) / count, kept between 88 and 120. With 600 px that is 376 / 4 =
// 94; with 400 px it is negative, so it is raised to 88.
TEST(MeasureBarLayout, CardWidthsAndPositions) {
    struct Row {
        int width, count;
        double cardWidth;
        std::vector<double> lefts;
    } rows[] = {
        {800, 4, 120, {16, 144, 272, 400}},          // (800 - 200 - 24) / 4 = 144, at most 120
        {400, 6, 88, {16, 112, 208, 304, 400, 496}}, // negative, at least 88: runs under the status area
        {600, 4, 94, {16, 118, 220, 322}},           // (600 - 224) / 4
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        MeasureBar bar;
        bar.resize(row.width, MeasureBar::BarHeight);
        // cardRect only has cards to measure once setCards has stored them; the content of the
        // cards does not matter here.
        bar.setCards(true, std::vector<MeasureCard>(std::size_t(row.count), card("t", {"1"}, 0, false)));
        EXPECT_DOUBLE_EQ(MeasureBar::cardWidth(row.width, row.count), row.cardWidth);
        for (int k = 0; k < row.count; ++k) {
            EXPECT_DOUBLE_EQ(bar.cardRect(k).left(), row.lefts[std::size_t(k)]);
            EXPECT_DOUBLE_EQ(bar.cardRect(k).top(), 10);
            EXPECT_DOUBLE_EQ(bar.cardRect(k).bottom(), 54);
        }
    }
}

TEST(MeasureBarRender, CardsInTheirKindsAndColours) {
    MeasureBar bar;
    bar.resize(800, MeasureBar::BarHeight);
    bar.setCards(
        true, {card("光标A", {"1.00 V"}, 0xFF2196F3u, false), card("CH1 频率", {"50.00 kHz"}, Green, true)});
    // y 60 lies below the cards, which end at 54. x 140 lies in the gap between the first card,
    // which ends at 136, and the second, which starts at 144.
    QImage img = render(bar);
    EXPECT_TRUE(pixelNear(img, 400, 60, Background, 2));
    EXPECT_TRUE(pixelNear(img, 400, 0, 0xFF262D34u, 2)); // top rule
    EXPECT_TRUE(pixelNear(img, 16 + 5, 50, CursorFill, 2));
    EXPECT_TRUE(pixelNear(img, 144 + 5, 50, MeasureFill, 2));
    EXPECT_TRUE(pixelNear(img, 140, 30, Background, 2)); // the gap between the cards
    // Values in the card colours, titles dim.
    EXPECT_GT(countNear(img, QRect(144 + 10, 26, 100, 16), Green, 40), 5);
    EXPECT_GT(countNear(img, QRect(16 + 10, 12, 100, 13), Dim, 40), 3);

    // Inactive: the values are dimmed.
    bar.setCards(false, bar.cards());
    img = render(bar);
    EXPECT_EQ(countNear(img, QRect(144 + 10, 26, 100, 16), Green, 40), 0);
    EXPECT_GT(countNear(img, QRect(144 + 10, 26, 100, 16), Dim, 40), 5);
}

TEST(MeasureBarRender, TwoLinesFitAThirdIsNotDrawn) {
    MeasureBar two, three;
    for (MeasureBar* bar : {&two, &three})
        bar->resize(600, MeasureBar::BarHeight);
    two.setCards(true, {card("ΔV", {"111", "222"}, Light, false)});
    three.setCards(true, {card("ΔV", {"111", "222", "333"}, Light, false)});
    const QImage a = render(two), b = render(three);
    // Identical images prove that the third line leaves no pixel anywhere.
    EXPECT_EQ(a, b);
    // The second line is drawn below the first.
    EXPECT_GT(countNear(a, QRect(26, 44, 100, 10), Light, 40), 3);
}

TEST(MeasureBarRender, StatusAreaShowsOneOfNoticePlaybackRecording) {
    MeasureBar bar;
    bar.resize(800, MeasureBar::BarHeight);
    // The status area is the 160 px just left of a 16 px right margin, with the same vertical span
    // as the cards.
    const QRect status(800 - 176, 10, 160, 44);
    const QRect dot(800 - 176, 28, 8, 8);
    auto redDot = [](const QImage& img, QRect r) { return countWhere(img, r, reddish); };

    // Tolerance 0: before any status is set, every pixel of the area is background.
    EXPECT_EQ(countNear(render(bar), status, Background, 0), status.width() * status.height());

    bar.setRecordStatus(true, 1234);
    QImage img = render(bar);
    EXPECT_GT(redDot(img, dot), 20);
    EXPECT_GT(countNear(img, QRect(800 - 162, 25, 140, 14), Dim, 40), 5);

    // A screenshot notice takes the area while it lasts, then the recording comes back.
    bar.setNotice("scope_20261216_223000.png");
    img = render(bar);
    EXPECT_EQ(redDot(img, dot), 0);
    EXPECT_GT(countNear(img, QRect(800 - 176, 31, 160, 15), Light, 40), 5);
    EXPECT_GT(countNear(img, QRect(800 - 176, 16, 60, 14), Dim, 40), 3);
    bar.setNotice("");
    EXPECT_GT(redDot(render(bar), dot), 20);

    // Playback also hides the recording dot and shows its position as dim text.
    bar.setPlaybackPosition("42.0%");
    img = render(bar);
    EXPECT_EQ(redDot(img, dot), 0);
    EXPECT_GT(countNear(img, QRect(800 - 176, 25, 60, 14), Dim, 40), 5);
}

// Each setter returns whether what is shown changed. A card's colour and measurement flag count,
// and so does the active flag.
TEST(MeasureBarSetters, RepaintOnlyOnChange) {
    MeasureBar bar;
    const std::vector<MeasureCard> cards = {card("光标A", {"1 ms"}, 0xFF2196F3u, false),
                                            card("光标B", {"2 ms"}, 0xFFE8B33Au, false)};
    EXPECT_TRUE(bar.setCards(true, cards));
    EXPECT_FALSE(bar.setCards(true, cards));
    auto recoloured = cards;
    recoloured[1].color = 0xFF4CAF50u;
    EXPECT_TRUE(bar.setCards(true, recoloured));
    EXPECT_TRUE(bar.setCards(false, recoloured));
    auto flagged = recoloured;
    flagged[0].measurement = true;
    EXPECT_TRUE(bar.setCards(false, flagged));

    EXPECT_TRUE(bar.setRecordStatus(true, 0));
    EXPECT_FALSE(bar.setRecordStatus(true, 0));
    EXPECT_TRUE(bar.setRecordStatus(true, 600));
    EXPECT_TRUE(bar.setNotice("a.png"));
    EXPECT_FALSE(bar.setNotice("a.png"));
    EXPECT_TRUE(bar.setPlaybackPosition("1.0%"));
    EXPECT_FALSE(bar.setPlaybackPosition("1.0%"));

    MeasureBarContent content;
    content.cards = flagged;
    content.recording = true;
    content.rows = 600;
    content.notice = "a.png";
    content.playbackPosition = "1.0%";
    // This content equals the state the setters above left, so setContent reports no change; one
    // different row count is enough to report one.
    EXPECT_FALSE(bar.setContent(content));
    content.rows = 601;
    EXPECT_TRUE(bar.setContent(content));
}

// On screen: pushing what is already shown schedules no paint; a change does.
TEST(MeasureBarSetters, UnchangedContentIsNotRepainted) {
    MeasureBar bar;
    bar.resize(800, MeasureBar::BarHeight);
    const std::vector<MeasureCard> cards = {card("光标A", {"1 ms"}, 0xFF2196F3u, false)};
    bar.setCards(true, cards);
    bar.setRecordStatus(true, 600);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // The baseline is taken after the paints of showing the bar have been delivered, so later
    // counts only see paints caused by the setters.
    PaintCounter counter(bar);
    ASSERT_TRUE(deliverPendingPaints());
    const int settled = counter.paints;
    // Repeating the current values, including the default empty notice and playback text, must
    // queue nothing.
    bar.setCards(true, cards);
    bar.setRecordStatus(true, 600);
    bar.setNotice("");
    bar.setPlaybackPosition("");
    ASSERT_TRUE(deliverPendingPaints());
    EXPECT_EQ(counter.paints, settled);

    // The same wait sees the paint a change schedules.
    auto recoloured = cards;
    recoloured[0].color = 0xFF4CAF50u;
    bar.setCards(true, recoloured);
    ASSERT_TRUE(deliverPendingPaints());
    EXPECT_EQ(counter.paints, settled + 1);
    bar.setRecordStatus(true, 1200);
    EXPECT_TRUE(counter.waitFor(settled + 2));
}

// With 9 cards the width drops to its 88 px floor, so each wheel notch of 120 moves the cards by
// one pitch of 96 px. Scrolling is clamped between 0 and maxScroll.
TEST(MeasureBarLayout, CardsThatDoNotFitScrollWithTheWheel) {
    MeasureBar bar;
    bar.resize(800, MeasureBar::BarHeight);
    auto wheel = [&](int delta) {
        // The point lies over the cards, left of the status area.
        const QPointF at(100, 30);
        QWheelEvent e(at, bar.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&bar, &e);
    };
    // Four cards fit: the wheel moves nothing.
    bar.setCards(true, std::vector<MeasureCard>(4, card("t", {"1"}, 0, true)));
    EXPECT_DOUBLE_EQ(bar.maxScroll(), 0);
    wheel(-120);
    EXPECT_DOUBLE_EQ(bar.cardRect(0).left(), 16);
    // Nine cards of 88 px need 16 + 9 * 96 - 8 = 872 px; the cards may reach 800 - 160 - 24 = 616.
    bar.setCards(true, std::vector<MeasureCard>(9, card("t", {"1"}, 0, true)));
    EXPECT_DOUBLE_EQ(bar.maxScroll(), 872 - 616);
    wheel(-120);
    EXPECT_DOUBLE_EQ(bar.cardRect(0).left(), 16 - 96);
    // Ten more notches would go past the limit; the clamp stops them at maxScroll = 256.
    for (int i = 0; i < 10; ++i)
        wheel(-120);
    // The last card ends where the status area begins.
    EXPECT_DOUBLE_EQ(bar.cardRect(8).right(), 616);
    for (int i = 0; i < 10; ++i)
        wheel(120);
    EXPECT_DOUBLE_EQ(bar.cardRect(0).left(), 16);
    // Fewer cards again: back to the start, whatever was scrolled.
    wheel(-240);
    bar.setCards(true, std::vector<MeasureCard>(2, card("t", {"1"}, 0, true)));
    EXPECT_DOUBLE_EQ(bar.cardRect(0).left(), 16);
}
