/*
 * Draws a magnitude spectrum held as one dBV value per bin, either in dBV or as linear RMS volts,
 * over a zoomable frequency window, with numbered peak markers and two frequency cursors.
 * setSpectrum replaces the data each frame and keeps the chosen window unless the bin layout
 * changes. xOf, frequencyAt and yOf map between frequency, level and pixels for both painting and
 * input. A mouse press places cursor A or B, the wheel zooms around the pointer through
 * setFrequencyRange, and paintEvent reads that same state to draw the grid, trace, markers and the
 * readouts built by peakTexts and cursorTexts.
 */
#include "views/FftView.h"

#include "model/Format.h"
#include "views/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace scope {

namespace {
constexpr QRgb GridColor = 0xFF262D34u;
constexpr QRgb LabelColor = 0xFF8A939Cu;
constexpr QRgb PeakColor = 0xFFFF8C1Au;
constexpr QRgb CursorAColorRgb = 0xFF2196F3u;
constexpr QRgb CursorBColorRgb = 0xFFE8B33Au;
// Vertical grid lines; every second one gets a frequency label.
constexpr int FrequencyDivisions = 10;

std::string frequencyText(double hz) {
    // From 1 MHz up, three decimals in MHz; below that, formatFrequency chooses the unit.
    if (hz >= 1e6)
        return formatFixed(hz / 1e6, 3) + " MHz";
    return formatFrequency(hz);
}
} // namespace

SpectrumView::SpectrumView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SpectrumView"));
    // paintEvent fills the whole widget first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SpectrumView::setSpectrum(const Spectrum& s, std::uint32_t color, const std::string& channel) {
    // Compared before dbv_ is replaced. A new bin width or count moves the Nyquist frequency: an
    // unzoomed view snaps to the new full range, while a zoomed one keeps its bounds, clamped to
    // the new range.
    const bool rateChanged = s.binHz != binHz_ || s.bins() != dbv_.size();
    dbv_ = s.dBV;
    binHz_ = s.binHz;
    peaks_ = s.peaks;
    color_ = color;
    channel_ = channel;
    if (rateChanged && !zoomed_)
        resetZoom();
    else if (rateChanged)
        setFrequencyRange(lowHz_, highHz_);
    update();
}

void SpectrumView::setScale(SpectrumScale scale) {
    if (scale_ == scale)
        return;
    scale_ = scale;
    update();
}

double SpectrumView::nyquist() const {
    // The frequency of the last bin: 513 bins of 100 Hz give 51200 Hz. It is 0 without data.
    return dbv_.empty() ? 0 : static_cast<double>(dbv_.size() - 1) * binHz_;
}

void SpectrumView::resetZoom() {
    zoomed_ = false;
    lowHz_ = 0;
    highHz_ = nyquist();
    update();
}

void SpectrumView::setFrequencyRange(double lowHz, double highHz) {
    const double top = nyquist();
    // The window is at least four bins wide, or the whole range when that is shorter.
    const double minSpan = std::min(top, 4 * binHz_);
    double lo = std::clamp(std::min(lowHz, highHz), 0.0, top);
    double hi = std::clamp(std::max(lowHz, highHz), 0.0, top);
    // A request that is too narrow is widened about its middle and shifted to fit: with 10 Hz bins
    // and 5000 Hz on top, 1000…1010 becomes 985…1025.
    if (hi - lo < minSpan) {
        const double mid = (lo + hi) / 2;
        lo = std::clamp(mid - minSpan / 2, 0.0, top - minSpan);
        hi = lo + minSpan;
    }
    lowHz_ = lo;
    highHz_ = hi;
    // Zoomed means any window short of 0…Nyquist; setSpectrum relies on it to keep the window.
    zoomed_ = lo > 0 || hi < top;
    update();
}

void SpectrumView::setCursors(std::optional<double> aHz, std::optional<double> bHz) {
    cursorA_ = aHz;
    cursorB_ = bHz;
    update();
}

QRectF SpectrumView::plotRect() const {
    // The left and bottom margins hold the labels; width and height stay at least 1, so
    // frequencyAt never divides by zero.
    return QRectF(Margin + 16, 12, std::max(1.0, width() - Margin - 32),
                  std::max(1.0, height() - Margin - 12));
}

double SpectrumView::xOf(double hz) const {
    const QRectF r = plotRect();
    const double span = highHz_ - lowHz_;
    // A zero span, as before the first spectrum arrives, puts every frequency at the left edge.
    return span > 0 ? r.left() + (hz - lowHz_) / span * r.width() : r.left();
}

double SpectrumView::frequencyAt(double x) const {
    const QRectF r = plotRect();
    // The inverse of xOf, not clamped: a point outside the plot gives a frequency outside the
    // window.
    return lowHz_ + (x - r.left()) / r.width() * (highHz_ - lowHz_);
}

double SpectrumView::linearTop() const {
    // Needs at least one bin; yOf and paintEvent call it only when there is data.
    float top = *std::max_element(dbv_.begin(), dbv_.end());
    const double v = std::pow(10.0, top / 20.0);
    // A 1-2-5 step above the largest bin.
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= v)
            return m * decade;
    return 10 * decade;
}

double SpectrumView::yOf(double level) const {
    const QRectF r = plotRect();
    if (scale_ == SpectrumScale::DbV)
        return r.top() + (TopDbV - level) / (DbPerDivision * Divisions) * r.height();
    const double top = dbv_.empty() ? 1.0 : linearTop();
    // Linear: 0 V at the bottom edge and linearTop at the top; with no data the top is 1.
    return r.bottom() - level / top * r.height();
}

double SpectrumView::levelOf(float dbv) const {
    // 0 dBV is 1 V RMS, so -20 dBV gives 0.1 V.
    return scale_ == SpectrumScale::DbV ? static_cast<double>(dbv) : std::pow(10.0, dbv / 20.0);
}

std::string SpectrumView::levelText(double level) const {
    if (scale_ == SpectrumScale::DbV)
        return formatFixed(level, 1) + " dBV";
    // The linear level is in volts and goes to formatVoltage multiplied by 1000.
    return formatVoltage(level * 1000) + " RMS";
}

std::optional<double> SpectrumView::levelAt(double hz) const {
    // !(binHz_ > 0) also rejects a NaN bin width.
    if (dbv_.empty() || !(binHz_ > 0) || hz < 0 || hz > nyquist())
        return std::nullopt;
    const double pos = hz / binHz_;
    const auto k = static_cast<std::size_t>(pos);
    // At or beyond the last bin there is no neighbour to interpolate with.
    if (k + 1 >= dbv_.size())
        return levelOf(dbv_.back());
    const double f = pos - static_cast<double>(k);
    // Interpolated in the shown scale, dB in dB and volts in volts: with 10 Hz bins, 25 Hz gives
    // the mean of bins 2 and 3.
    return levelOf(dbv_[k]) * (1 - f) + levelOf(dbv_[k + 1]) * f;
}

std::vector<std::string> SpectrumView::peakTexts() const {
    std::vector<std::string> out;
    // Numbered from 1, like the markers painted over the trace.
    for (std::size_t i = 0; i < peaks_.size(); ++i)
        out.push_back(std::to_string(i + 1) + "  " + frequencyText(peaks_[i].frequencyHz) + "  " +
                      levelText(levelOf(static_cast<float>(peaks_[i].dBV))));
    return out;
}

std::vector<std::string> SpectrumView::cursorTexts() const {
    std::vector<std::string> out;
    auto line = [&](const char* name, std::optional<double> hz) {
        if (!hz)
            return;
        const auto level = levelAt(*hz);
        out.push_back(std::string(name) + "  " + frequencyText(*hz) + "  " +
                      (level ? levelText(*level) : "--"));
    };
    line("A", cursorA_);
    line("B", cursorB_);
    // The delta line is B minus A: a difference in dB on the dBV scale and a voltage otherwise.
    // Its frequency is the absolute distance.
    if (cursorA_ && cursorB_) {
        const auto a = levelAt(*cursorA_), b = levelAt(*cursorB_);
        out.push_back("Δ  " + frequencyText(std::abs(*cursorB_ - *cursorA_)) + "  " +
                      (a && b ? (scale_ == SpectrumScale::DbV ? formatFixed(*b - *a, 1) + " dB"
                                                              : formatVoltage((*b - *a) * 1000))
                              : "--"));
    }
    return out;
}

void SpectrumView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgb(theme::Background));
    const QRectF r = plotRect();
    p.setFont(theme::latinFont(11));

    // Grid and labels.
    p.setPen(QPen(QColor::fromRgba(GridColor), 1));
    for (int i = 0; i <= Divisions; ++i) {
        const double y = r.top() + r.height() * i / Divisions;
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
    for (int i = 0; i <= FrequencyDivisions; ++i) {
        const double x = r.left() + r.width() * i / FrequencyDivisions;
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
    p.setPen(QColor::fromRgba(LabelColor));
    for (int i = 0; i <= Divisions; ++i) {
        const double y = r.top() + r.height() * i / Divisions;
        std::string text;
        if (scale_ == SpectrumScale::DbV)
            text = formatFixed(TopDbV - DbPerDivision * i, 0);
        else if (!dbv_.empty())
            text = formatVoltage(linearTop() * (Divisions - i) / Divisions * 1000);
        // Linear labels run from linearTop at the top down to 0 at the bottom; without data they
        // stay empty.
        p.drawText(QRectF(0, y - 8, Margin + 12, 16), Qt::AlignRight | Qt::AlignVCenter,
                   theme::toQString(text));
    }
    p.drawText(QRectF(0, r.bottom() + 18, Margin + 12, 16), Qt::AlignRight | Qt::AlignVCenter,
               scale_ == SpectrumScale::DbV ? QStringLiteral("dBV") : QStringLiteral("V"));
    for (int i = 0; i <= FrequencyDivisions; i += 2) {
        const double x = r.left() + r.width() * i / FrequencyDivisions;
        const double hz = lowHz_ + (highHz_ - lowHz_) * i / FrequencyDivisions;
        // Centred under its line, as wide as its text, moved inside the view at either end.
        const QString label = theme::toQString(frequencyText(hz));
        const double w = p.fontMetrics().horizontalAdvance(label) + 4;
        const double left = std::clamp(x - w / 2, 0.0, std::max(0.0, width() - w));
        p.drawText(QRectF(left, r.bottom() + 4, w, 16), Qt::AlignCenter, label);
    }
    // Without data, or with an empty window, only the grid and labels are drawn.
    if (dbv_.empty() || !(highHz_ > lowHz_))
        return;

    // The trace: one min/max column per pixel when bins outnumber pixels.
    p.save();
    p.setClipRect(r);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(theme::argbColor(color_), 1.2));
    // The visible bins, widened to the bin at or below the low edge and at or above the high edge
    // so the trace reaches both sides; the clip trims the overshoot.
    const std::size_t first = static_cast<std::size_t>(std::max(0.0, std::floor(lowHz_ / binHz_)));
    const std::size_t last = std::min(dbv_.size() - 1, static_cast<std::size_t>(std::ceil(highHz_ / binHz_)));
    QPainterPath path;
    const int columns = std::max(1, static_cast<int>(r.width()));
    // With more than two bins per pixel column, each column draws a vertical stroke from the
    // highest to the lowest bin up to its right edge, so narrow peaks survive the reduction.
    if (last - first > static_cast<std::size_t>(2 * columns)) {
        std::size_t k = first;
        bool started = false;
        for (int c = 0; c < columns && k <= last; ++c) {
            const double edge = frequencyAt(r.left() + c + 1);
            // lo and hi start from the next unused bin, so a column that no bin reaches repeats
            // that bin's level.
            float lo = dbv_[k], hi = dbv_[k];
            for (; k <= last && static_cast<double>(k) * binHz_ <= edge; ++k) {
                lo = std::min(lo, dbv_[k]);
                hi = std::max(hi, dbv_[k]);
            }
            const double x = r.left() + c + 0.5;
            if (!started) {
                path.moveTo(x, yOf(levelOf(hi)));
                started = true;
            } else {
                path.lineTo(x, yOf(levelOf(hi)));
            }
            path.lineTo(x, yOf(levelOf(lo)));
        }
    } else {
        // Otherwise a polyline runs through every visible bin at its own frequency.
        for (std::size_t k = first; k <= last; ++k) {
            const QPointF pt(xOf(static_cast<double>(k) * binHz_), yOf(levelOf(dbv_[k])));
            if (k == first)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
    }
    p.drawPath(path);

    // Peak markers: a small triangle above each peak with its number.
    p.setFont(theme::latinFont(10));
    for (std::size_t i = 0; i < peaks_.size(); ++i) {
        const double x = xOf(peaks_[i].frequencyHz);
        const double y = yOf(levelOf(static_cast<float>(peaks_[i].dBV)));
        // A peak outside the zoom window gets no marker, but its readout line is still shown.
        if (x < r.left() || x > r.right())
            continue;
        QPainterPath tri;
        // The tip sits 3 px above the peak, and the number is drawn above the triangle.
        tri.moveTo(x, y - 3);
        tri.lineTo(x - 5, y - 12);
        tri.lineTo(x + 5, y - 12);
        tri.closeSubpath();
        p.fillPath(tri, QColor::fromRgba(PeakColor));
        p.setPen(QColor::fromRgba(PeakColor));
        p.drawText(QRectF(x - 10, y - 28, 20, 14), Qt::AlignCenter, QString::number(i + 1));
    }

    // Cursors.
    for (const auto& [hz, rgb] :
         {std::pair{cursorA_, CursorAColorRgb}, std::pair{cursorB_, CursorBColorRgb}}) {
        if (!hz)
            continue;
        const double x = xOf(*hz);
        p.setPen(QPen(QColor::fromRgba(rgb), 1, Qt::DashLine));
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
    // Restoring drops the clip and antialiasing before the text readouts are drawn.
    p.restore();

    // Readouts: peaks at the top right, cursors at the top left.
    p.setFont(theme::monoFont(11));
    const auto peaks = peakTexts();
    p.setPen(QColor::fromRgba(PeakColor));
    for (std::size_t i = 0; i < peaks.size(); ++i)
        p.drawText(QRectF(r.right() - 230, r.top() + 4 + 16 * static_cast<double>(i), 226, 16),
                   Qt::AlignRight | Qt::AlignVCenter, theme::toQString(peaks[i]));
    const auto cursors = cursorTexts();
    for (std::size_t i = 0; i < cursors.size(); ++i) {
        p.setPen(QColor::fromRgba(i == 0 && cursorA_ ? CursorAColorRgb
                                  : i < 2            ? CursorBColorRgb
                                                     : theme::PrimaryText));
        p.drawText(QRectF(r.left() + 6, r.top() + 4 + 16 * static_cast<double>(i), 260, 16),
                   Qt::AlignLeft | Qt::AlignVCenter, theme::toQString(cursors[i]));
    }
    p.setPen(theme::argbColor(color_));
    p.setFont(theme::latinFont(11));
    p.drawText(QRectF(r.left() + 6, r.bottom() - 20, 200, 16), Qt::AlignLeft | Qt::AlignVCenter,
               theme::toQString(channel_));
}

void SpectrumView::mousePressEvent(QMouseEvent* event) {
    const QRectF r = plotRect();
    const QPointF pos = event->position();
    // Clicks outside the plot, or before any data arrives, are ignored.
    if (!r.contains(pos) || dbv_.empty())
        return;
    const double hz = std::clamp(frequencyAt(pos.x()), 0.0, nyquist());
    // Left places A and right places B; any other button changes nothing but still repaints.
    if (event->button() == Qt::LeftButton)
        cursorA_ = hz;
    else if (event->button() == Qt::RightButton)
        cursorB_ = hz;
    update();
}

void SpectrumView::wheelEvent(QWheelEvent* event) {
    if (dbv_.empty())
        return;
    const double at = frequencyAt(event->position().x());
    const double factor = event->angleDelta().y() > 0 ? 0.5 : 2.0;
    // Wheel up halves the span and wheel down doubles it, keeping the frequency under the pointer
    // in place: 0…1000 Hz with the pointer at 250 Hz zooms in to 125…625 Hz. setFrequencyRange
    // clamps, so zooming out stops at the full range.
    setFrequencyRange(at - (at - lowHz_) * factor, at + (highHz_ - at) * factor);
    event->accept();
}

} // namespace scope
