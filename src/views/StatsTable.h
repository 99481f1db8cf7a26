#pragma once

// The statistics panel that can be shown below the plot: one row per shown measurement with its
// last value, minimum, maximum, mean, standard deviation and count since the last reset, and a
// "重置" button in the header row.

#include "analysis/QuantityText.h"

#include <QWidget>
#include <functional>
#include <vector>

namespace scope {

class StatsTable : public QWidget {
public:
    static constexpr int RowHeight = 20;

    explicit StatsTable(QWidget* parent = nullptr);

    // True when the rows changed (and a repaint was scheduled).
    bool setRows(std::vector<StatsRowText> rows);
    const std::vector<StatsRowText>& rows() const { return rows_; }
    void setResetHandler(std::function<void()> onReset) { onReset_ = std::move(onReset); }

    // Header plus one line per row (of rows() or of a given count).
    int preferredHeight() const;
    static int heightFor(std::size_t rows);
    QRectF resetButtonRect() const;
    // Left edge of column c (0 the name, 1 ... 6 the values). The name column is as wide as its
    // widest text, the value columns share the rest and are at least as wide as their widest
    // text; the window's language and the values decide, not a fixed width.
    double columnLeft(int c) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void measureColumns();

    std::vector<StatsRowText> rows_;
    double nameWidth_ = 0;
    double valueWidth_ = 0;
    double buttonWidth_ = 0;
    std::function<void()> onReset_;
};

} // namespace scope
