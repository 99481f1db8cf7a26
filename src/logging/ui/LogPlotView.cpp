/*
 * Draws one logged series as lines inside a framed area. setSeries() stores the points, the time
 * window and the unit, then asks for a repaint. paintEvent() scales the value range of all runs to
 * the area's height and the window to its width. The extreme values and the window's start and end
 * times go in the margins.
 */
#include "logging/ui/LogPlotView.h"

#include "views/Theme.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace scope {

namespace {

QString valueText(double v, const std::string& unit) {
    return QString::number(v, 'g', 6) + ' ' + theme::toQString(unit);
}

// "05:06:07" of an UTC time: the day is in the export.
QString timeText(std::int64_t utcMs) {
    const std::string iso = isoUtc(utcMs);
    // Characters 11 to 18 of the isoUtc text; in a YYYY-MM-DDThh:mm:ss layout that is hh:mm:ss.
    return theme::toQString(iso.substr(11, 8));
}

} // namespace

LogPlotView::LogPlotView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 180);
}

void LogPlotView::setSeries(LogSeries series, std::int64_t fromMs, std::int64_t toMs, std::string unit) {
    series_ = std::move(series);
    fromMs_ = fromMs;
    // A window of at least 1 ms keeps the x scale from dividing by zero; 500 to 500 becomes 500 to
    // 501.
    toMs_ = std::max(toMs, fromMs + 1);
    unit_ = std::move(unit);
    update();
}

QRect LogPlotView::plotRect() const {
    // 96 px on the left hold the value labels and 28 px below hold the time labels.
    return rect().adjusted(96, 12, -12, -28);
}

void LogPlotView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(theme::Background));
    const QRect area = plotRect();
    p.setPen(QColor(theme::Separator));
    p.drawRect(area.adjusted(0, 0, -1, -1));
    p.setFont(theme::uiFont(12));
    p.setPen(QColor(theme::SecondaryText));
    if (series_.values == 0) {
        p.drawText(area, Qt::AlignCenter, QCoreApplication::translate("LogPlotView", "没有记录"));
        return;
    }
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& run : series_.runs)
        for (const auto& pt : run) {
            lo = std::min(lo, pt.value);
            hi = std::max(hi, pt.value);
        }
    // Example: every value is 3, which gives 2 to 4; the 5 % padding then makes 1.9 to 4.1.
    if (hi - lo < 1e-12) { // a flat line sits in the middle
        lo -= 1;
        hi += 1;
    }
    const double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
    p.drawText(QRect(0, area.top(), area.left() - 6, 16), Qt::AlignRight | Qt::AlignTop,
               valueText(hi, unit_));
    p.drawText(QRect(0, area.bottom() - 16, area.left() - 6, 16), Qt::AlignRight | Qt::AlignBottom,
               valueText(lo, unit_));
    p.drawText(QRect(area.left(), area.bottom() + 4, area.width(), 18), Qt::AlignLeft, timeText(fromMs_));
    p.drawText(QRect(area.left(), area.bottom() + 4, area.width(), 18), Qt::AlignRight, timeText(toMs_));

    // Example: window 0 to 1000 ms, area left 96, width 200; t = 500 maps to x 196. y is flipped
    // because screen y grows downwards.
    auto x = [&](std::int64_t t) {
        return area.left() +
               static_cast<double>(t - fromMs_) / static_cast<double>(toMs_ - fromMs_) * area.width();
    };
    auto y = [&](double v) { return area.bottom() - (v - lo) / (hi - lo) * area.height(); };
    p.setRenderHint(QPainter::Antialiasing);
    // Clipping keeps points outside the window from drawing over the margin labels.
    p.setClipRect(area);
    p.setPen(QPen(QColor(theme::traceColor(0)), 1.5));
    for (const auto& run : series_.runs) {
        if (run.size() == 1) { // a lone value between gaps is a dot
            p.drawEllipse(QPointF(x(run[0].utcMs), y(run[0].value)), 1.5, 1.5);
            continue;
        }
        QPainterPath path(QPointF(x(run[0].utcMs), y(run[0].value)));
        for (std::size_t i = 1; i < run.size(); ++i)
            path.lineTo(x(run[i].utcMs), y(run[i].value));
        p.drawPath(path);
    }
}

} // namespace scope
