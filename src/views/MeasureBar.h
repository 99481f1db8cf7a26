#pragma once

// The 64-pixel strip under the plot: a row of cards (cursor readouts, then measurements) and,
// at its right end, one status text (a screenshot just saved, the playback position, or the
// progress of a running recording). It has no mouse interaction. Each setter repaints only when
// the value differs from what is shown, so the main window may push the same content freely.

#include "model/Measure.h"
#include "tabs/TabMeasure.h"

#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace scope {

class MeasureBar : public QWidget {
public:
    static constexpr int BarHeight = 64;
    // The status area at the right end is this wide, or as wide as its text when that is longer.
    static constexpr double MinStatusWidth = 160;

    explicit MeasureBar(QWidget* parent = nullptr);

    // Each returns true when the value changed (and a repaint was scheduled).
    // active: values in their card colours; false: dimmed.
    bool setCards(bool active, std::vector<MeasureCard> cards);
    bool setRecordStatus(bool recording, std::int64_t rows);
    // The name of a screenshot just saved; empty to clear.
    bool setNotice(const std::string& text);
    // "%.1f%%" of the playback position, or empty.
    bool setPlaybackPosition(const std::string& text);
    // All four at once, as the main window assembles them.
    bool setContent(const MeasureBarContent& content);

    // Card width for a bar `width` wide holding `count` cards (88 ... 120) beside a status area
    // `statusWidth` wide.
    static double cardWidth(double width, int count, double statusWidth = MinStatusWidth);
    // The status area's width for the text it shows now.
    double statusWidth() const;
    // The width the cards are drawn with: cardWidth(), or wider where a title needs it.
    double shownCardWidth() const;
    // Card k's rectangle at the current width and scroll position.
    QRectF cardRect(int k) const;
    // Cards that do not fit before the status area scroll with the wheel, so none is cut off for
    // good; 0 while they fit.
    double maxScroll() const;
    double scrollOffset() const { return std::min(scroll_, maxScroll()); }

    bool isActive() const { return active_; }
    const std::vector<MeasureCard>& cards() const { return cards_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool changed();
    QString recordingText() const;

    bool active_ = false;
    std::vector<MeasureCard> cards_;
    bool recording_ = false;
    std::int64_t rows_ = 0;
    std::string notice_;
    std::string playbackPosition_;
    double scroll_ = 0;
    double titleWidth_ = 0; // of the longest card title
    static constexpr double MaxTitleCard = 200;
};

} // namespace scope
