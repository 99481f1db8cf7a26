/*
 * Renders the plot: a cached static layer holds the background and graticule, and each paint lays
 * references, traces, limit lines, trigger marks, cursors and the title badge over it, recording
 * their positions in geometry_. On a 32-bit raster target with no transform, Y-t traces are
 * stroked straight into the pixels by strokeRising, and every drawn area is noted in drawing_
 * through overdrawn and overdrawnColumns. At the end drawing_ becomes overdraw_, so the next paint
 * over the same image can copy back just those areas from the layer instead of all of it. Tag
 * images and prepared texts are cached in small vectors.
 */
#include "views/PlotPainter.h"

#include "views/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace scope {

namespace {

constexpr QRgb BackgroundColor = 0xFF161A1Fu;
constexpr QRgb PlotColor = 0xFF0A0D10u;
constexpr QRgb GridColor = 0xFF232A31u;
constexpr QRgb BorderColor = 0xFF39424Cu;
constexpr QRgb AxesColor = 0xFFFF8C1Au;
constexpr QRgb LabelColor = 0xFFFFFFFFu;
constexpr QRgb BadgeColor = 0xFF21272Eu;
constexpr QRgb TitleColor = 0xFFC8CDD2u;
constexpr QRgb ExceededColor = 0xFFE5484Du;
constexpr double LabelPad = 3; // around a limit label's text, inside its box

constexpr double TraceWidth = 1.8;
constexpr int UntrackedPaints = 30; // a second of paints at the repaint tick
constexpr double TagHeight = 28;
constexpr double TagWidth = 36;

enum FontKind { LabelFont = 0, TitleFont = 1, LimitFont = 2 };

const QFont& fontOf(int kind) {
    // Built once: a QFont with a family list is not free to make, and a paint uses it many times.
    static const QFont label = theme::latinFont(12);
    static const QFont title = theme::monoFont(14);
    static const QFont limit = theme::monoFont(10);
    // Any kind other than the title and limit kinds gets the label font.
    switch (kind) {
    case TitleFont:
        return title;
    case LimitFont:
        return limit;
    default:
        return label;
    }
}

QColor withOpacity(QRgb rgb, double opacity) {
    // Scales the colour's own alpha instead of replacing it: opacity 0.5 gives alpha 0.5 on an
    // opaque colour and 0.25 on a half-transparent one.
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// Pentagon of a zero tag, its box at (0, 0) ... (36, 28): a rounded left side, a point at the right.
QPainterPath tagShape() {
    // The body spans x 0 to 30 with radius-4 corners on the left; the point reaches x 36 at
    // mid-height 14, which is why tag labels are centred in the first 30 px.
    QPainterPath path;
    const double top = 0, bottom = TagHeight, middle = TagHeight / 2;
    path.moveTo(0, top + 4);
    path.lineTo(0, bottom - 4);
    path.quadTo(0, bottom, 4, bottom);
    path.lineTo(30, bottom);
    path.lineTo(TagWidth, middle);
    path.lineTo(30, top);
    path.lineTo(4, top);
    path.quadTo(0, top, 0, top + 4);
    path.closeSubpath();
    return path;
}

inline std::uint32_t blendPixel(std::uint32_t dst, std::uint32_t src, std::uint32_t a) {
    // a in 0 ... 256; src is opaque and premultiplied, so all four bytes mix the same way.
    const std::uint32_t na = 256 - a;
    // Red and blue share one 32-bit multiply, each in its own 16-bit lane, then shift back by 8;
    // with a = 256 the destination weight is 0 and the result is src.
    const std::uint32_t rb = (((src & 0x00FF00FFu) * a + (dst & 0x00FF00FFu) * na) >> 8) & 0x00FF00FFu;
    // Alpha and green are taken shifted down by 8, so their products already sit at bit 8 and up,
    // and the mask alone puts them back in place without a second shift.
    const std::uint32_t ag = (((src >> 8) & 0x00FF00FFu) * a + ((dst >> 8) & 0x00FF00FFu) * na) & 0xFF00FF00u;
    return rb | ag;
}

} // namespace

PlotPainter::PlotPainter() = default;

const QImage& PlotPainter::tagImage(QRgb color, double dpr) {
    // Rasterising the curved outline for every trace on every paint costs more than all the
    // graticule together; the tag only changes with its colour.
    for (const auto& t : tags_) {
        if (t.color == color && t.dpr == dpr)
            return t.image;
    }
    // Past 32 entries the whole cache is dropped and refilled as tags are asked for again.
    if (tags_.size() > 32)
        tags_.clear();
    // Sized in device pixels and given the ratio, so drawPath works in tagShape's 36 x 28 logical
    // units; at ratio 1.5 the image is 54 x 42 pixels.
    QImage image(QSize(int(std::ceil(TagWidth * dpr)), int(std::ceil(TagHeight * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(color));
        p.drawPath(tagShape());
    }
    tags_.push_back({color, dpr, std::move(image)});
    return tags_.back().image;
}

QStaticText& PlotPainter::cachedText(const QString& text, int fontKind) {
    // Matched on both text and font kind, since the same string is prepared separately for each
    // font.
    for (auto& e : texts_) {
        if (e.fontKind == fontKind && e.text == text)
            return e.staticText;
    }
    // Labels come from a small set (channel names, limit values); a runaway set starts over.
    if (texts_.size() > 96)
        texts_.clear();
    TextEntry e{text, fontKind, QStaticText(text)};
    e.staticText.setTextFormat(Qt::PlainText);
    e.staticText.setPerformanceHint(QStaticText::AggressiveCaching);
    // Laid out once for its font, so each drawStaticText reuses that layout.
    e.staticText.prepare(QTransform(), fontOf(fontKind));
    texts_.push_back(std::move(e));
    return texts_.back().staticText;
}

void PlotPainter::strokeRising(QImage& image, const QPointF* points, int count, double width, QRgb color) {
    // Fewer than two points make no stroke; other formats are left alone because the loop writes
    // 32-bit words directly.
    if (count < 2 || image.isNull())
        return;
    const QImage::Format format = image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return;

    // One pass per pixel column. Within a column the stroke covers one vertical run: the
    // centre line's lowest to highest y over the column (widened sideways for steep parts,
    // so that edges keep their width), extended by the stroke's vertical half-thickness,
    // hw * sqrt(1 + slope^2), capped at 2 hw where the line turns vertical. Pixels inside the run
    // are painted, the two end pixels blended by their overlap. Joins need no extra work and no
    // pixel is blended twice; a QPainter stroke of the same polyline costs several times more.
    const double hw = width / 2;
    // sideways is how far a column's window widens for a vertical segment; at the 1.8 trace width,
    // hw is 0.9 and sideways 0.4.
    const double sideways = std::max(0.0, hw - 0.5);
    const int w = image.width(), h = image.height();
    // Forced opaque so that blendPixel's equal mixing of all four bytes is right.
    const std::uint32_t src = color | 0xFF000000u;
    // Counted in 32-bit words per row, as a row's bytes can exceed width * 4.
    const qsizetype stride = image.bytesPerLine() / 4;
    auto* bits = reinterpret_cast<std::uint32_t*>(image.bits());
    const double firstX = points[0].x(), lastX = points[count - 1].x();

    // Per segment, once: its slope, how far a column's window widens sideways there, and the
    // stroke's vertical half-thickness. The column loop then needs no division or root.
    struct Segment {
        double slope, widen, halfThickness;
    };
    thread_local std::vector<Segment> segments;
    segments.resize(std::size_t(count - 1));
    for (int i = 0; i + 1 < count; ++i) {
        const double dx = points[i + 1].x() - points[i].x(), dy = points[i + 1].y() - points[i].y();
        // A segment with dx at or below 1e-9 gets a slope of plus or minus 1e9 by the sign of dy,
        // standing for vertical without dividing by zero.
        const double slope = dx > 1e-9 ? dy / dx : (dy >= 0 ? 1e9 : -1e9);
        const double slope2 = slope * slope;
        // Worked values at hw 0.9 and sideways 0.4: slope 0 gives widen 0 and half-thickness 0.9;
        // slope 1 gives widen 0.2 and half-thickness about 1.27; a near-vertical slope gives widen
        // about 0.4 and the 1.8 cap.
        segments[std::size_t(i)] = {slope, sideways * slope2 / (1 + slope2),
                                    hw * std::min(std::sqrt(1 + slope2), 2.0)};
    }

    // y of the polyline at x (x within the points' range); k walks with x.
    auto yAt = [&](double x, int& k) {
        // k only advances up to count - 2, so points[k + 1] and segments[k] always exist.
        while (k + 2 < count && points[k + 1].x() < x)
            ++k;
        // Walking back is needed when a window's left edge lies left of the segment k reached for
        // the previous column, as it can when widen changes from one segment to the next.
        while (k > 0 && points[k].x() > x)
            --k;
        const QPointF& a = points[k];
        return a.y() + (std::clamp(x, a.x(), points[k + 1].x()) - a.x()) * segments[std::size_t(k)].slope;
    };

    // From half a width left of the first point to half a width right of the last, kept inside the
    // image; a first x of 10.2 with hw 0.9 starts at column 9.
    const int firstColumn = std::max(0, int(std::floor(firstX - hw)));
    const int lastColumn = std::min(w - 1, int(std::ceil(lastX + hw)));
    int k = 0, seg = 0;
    for (int c = firstColumn; c <= lastColumn; ++c) {
        // The column centre, clamped to the points' range, picks the segment whose slope sets this
        // column's widening and thickness.
        const double cx = std::clamp(c + 0.5, firstX, lastX);
        while (seg + 2 < count && points[seg + 1].x() < cx)
            ++seg;
        const Segment& here = segments[std::size_t(seg)];
        // The window is the column's pixel span widened by that segment's widen, clamped to the
        // polyline; its y at both edges plus every vertex inside it gives the centre line's extent
        // over the column.
        const double xa = std::clamp(double(c) - here.widen, firstX, lastX);
        const double xb = std::clamp(double(c + 1) + here.widen, firstX, lastX);
        double lo = yAt(xa, k), hi = lo;
        // j starts from k so that the right edge's walk begins where the left edge's ended, and
        // the vertices between k and j are those inside the window.
        int j = k;
        const double yb = yAt(xb, j);
        lo = std::min(lo, yb);
        hi = std::max(hi, yb);
        for (int v = k + 1; v <= j && v < count; ++v) { // vertices inside the window
            lo = std::min(lo, points[v].y());
            hi = std::max(hi, points[v].y());
        }
        const double hv = here.halfThickness;
        // A column only partly covered by the stroke's ends (left of the first point, right of
        // the last) is blended by that share.
        const double across =
            std::clamp(std::min(c + 1.0, lastX + hw) - std::max(double(c), firstX - hw), 0.0, 1.0);
        // Example: lo 10.8, hi 11.6 and half-thickness 0.9 give top 9.9 and bottom 12.5, then
        // clipped to the image's rows.
        const double top = std::max(lo - hv, 0.0), bottom = std::min(hi + hv, double(h));
        if (bottom <= top || across <= 0)
            continue;
        // Continuing the example, the run covers rows 9 (r0) to 12 (r1).
        const int r0 = int(top), r1 = std::min(h - 1, int(std::ceil(bottom)) - 1);
        // Coverage maps to 0 ... 256 with rounding: 0.5 gives 128 and full coverage 256, which
        // writes src without blending.
        auto alphaOf = [](double cover) { return std::uint32_t(std::clamp(cover, 0.0, 1.0) * 256.0 + 0.5); };
        auto put = [src](std::uint32_t* px, std::uint32_t alpha) {
            *px = alpha >= 256 ? src : blendPixel(*px, src, alpha);
        };
        std::uint32_t* px = bits + qsizetype(r0) * stride + c;
        // A run inside a single row is blended by its height times the end share.
        if (r1 <= r0) {
            put(px, alphaOf((bottom - top) * across));
            continue;
        }
        // The top pixel gets the part of row r0 below top (0.1 in the example), inner rows the
        // full end share, and the bottom pixel the part of row r1 above bottom (0.5).
        put(px, alphaOf((r0 + 1 - top) * across));
        px += stride;
        const std::uint32_t inner = alphaOf(across);
        for (int r = r0 + 1; r < r1; ++r, px += stride)
            put(px, inner);
        put(px, alphaOf((std::min(bottom, r1 + 1.0) - r1) * across));
    }
}

void PlotPainter::paint(QImage& target, const PlotScene& scene) {
    // A zero or negative ratio is taken as 1; the image is also the raster target, with origin (0,
    // 0) and a clip of all of it.
    const double dpr = target.devicePixelRatio() > 0 ? target.devicePixelRatio() : 1.0;
    QPainter p(&target);
    paint(p, target.size(), dpr, scene, {&target, QPoint(0, 0), target.rect()});
}

void PlotPainter::paint(QPainter& p, QSize pixels, double dpr, const PlotScene& scene,
                        const RasterTarget& raster, bool kept) {
    // Layout runs in device-independent pixels, the device size divided by the ratio.
    const QRectF client(0, 0, pixels.width() / dpr, pixels.height() / dpr);
    dpr_ = dpr;
    raster_ = raster;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);

    // 8 px margins, and 28 more at the top for the title badge that drawTitle places at y 8, 28
    // high.
    QRectF plot = client.adjusted(8, 8, -8, -8);
    if (!scene.title.isEmpty())
        plot.setTop(plot.top() + 28);
    // Too small to plot: only background is filled, and geometry_ and overdraw_ are reset so
    // nothing stale is hit-tested or put back.
    if (plot.width() < 8 || plot.height() < 8) {
        p.fillRect(client, QColor::fromRgba(BackgroundColor));
        geometry_ = PlotGeometry{};
        overdraw_.known = false;
        return;
    }
    // The background, the plot and its graticule change only with the size: drawn once into a
    // layer. A paint over the whole of an image the painter drew last (the window's backing
    // store between ticks) puts back only what that paint drew over the layer; any other paint
    // copies all of the layer in one step.
    const QImage& layer = staticLayer(pixels, dpr, plot);
    QImage* image = raster.image;
    const QImage::Format format = image ? image->format() : QImage::Format_Invalid;
    const QRect whole(raster.origin, pixels);
    // Pixel tracking needs a 32-bit image, no painter transform, a clip equal to the painted area,
    // and that area lying inside the image.
    const bool trackable =
        (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) &&
        p.transform().isIdentity() && raster.clip == whole && image->rect().contains(whole);
    // Compared with the previous paint's value to tell whether the same image is painted again.
    const qint64 serial = image ? image->cacheKey() >> 32 : 0;
    // Many traces (every open instrument's) can make putting back cost more than the whole copy.
    if (kept && trackable && overdraw_.known && overdraw_.image == serial &&
        overdraw_.origin == raster.origin && overdraw_.pixels == pixels &&
        overdraw_.layer == layerGeneration_ &&
        overdraw_.pixelCost < qint64(pixels.width()) * pixels.height() / 2) {
        // Only with kept set and a previous record for this image, origin, size and layer
        // generation that covers under half the pixels is just that record copied back from the
        // layer.
        restoreOverdraw(*image, raster.origin);
    } else {
        p.drawImage(QPointF(0, 0), layer);
        // restoredPixels_ counts the pixels put back, here all of them.
        restoredPixels_ = qint64(pixels.width()) * pixels.height();
    }
    // Following what a paint draws costs time too: after a paint that was not worth putting back
    // piece by piece, the next second of paints is not followed.
    drawing_.known = trackable && untracked_ == 0;
    // Counts down once per paint; a costly paint sets 30, and the 31st paint after it tracks
    // again.
    untracked_ = std::max(0, untracked_ - 1);
    drawing_.image = serial;
    drawing_.origin = raster.origin;
    drawing_.pixels = pixels;
    drawing_.layer = layerGeneration_;
    drawing_.rects.clear();
    drawing_.columnTop.clear();
    drawing_.columnBottom.clear();

    geometry_ = PlotGeometry{};
    geometry_.valid = true;
    geometry_.plot = plot;
    // Plot units: PlotHeightUnits rows down and PlotPoints columns across the plot.
    geometry_.unitY = plot.height() / PlotHeightUnits;
    geometry_.unitX = plot.width() / PlotPoints;

    p.setRenderHint(QPainter::Antialiasing, true);
    // Drawn before the live traces so those lie on top, while geometry_.traces is still empty.
    if (!scene.references.empty())
        drawReferences(p, scene);
    geometry_.traces.reserve(scene.traces.size());
    for (std::size_t i = 0; i < scene.traces.size(); ++i)
        drawTrace(p, scene.traces[i], int(i));
    // The cursors are placed first: the limit labels keep clear of their letters.
    geometry_.cursors = scene.cursors;
    // The label rectangles are recorded now, but the cursor lines and letters are drawn after the
    // limits and trigger, on top of them.
    const bool cursorsShown = scene.cursors.shown && scene.cursors.mode != CursorMode::Off;
    if (cursorsShown) {
        const QSizeF letter = cachedText(QStringLiteral("A"), LabelFont).size();
        for (const QPointF& at : cursorLabelPositions(letter))
            geometry_.cursorLabels.push_back(QRectF(at, letter));
    }
    drawLimits(p, scene);
    geometry_.trigger = scene.trigger;
    if (scene.trigger.shown)
        drawTrigger(p);
    if (cursorsShown)
        drawCursors(p);
    drawTitle(p, scene);
    // A paint whose recorded area reaches half the pixels is not worth putting back piece by
    // piece, so tracking pauses for UntrackedPaints paints.
    if (drawing_.known) {
        drawing_.pixelCost = drawing_.cost();
        if (drawing_.pixelCost >= qint64(pixels.width()) * pixels.height() / 2)
            untracked_ = UntrackedPaints;
    }
    // This paint's record becomes overdraw_ for the next one; the old record becomes drawing_, its
    // vectors cleared at the start of the next paint.
    std::swap(overdraw_, drawing_);
}

void PlotPainter::overdrawn(const QRectF& dips) {
    // Nothing is noted once this paint is untracked, for instance after a painter-stroked trace.
    if (!drawing_.known)
        return;
    // Antialiased edges and glyphs reach a little past the shapes' own rectangles.
    const QRect r = QRectF(dips.x() * dpr_, dips.y() * dpr_, dips.width() * dpr_, dips.height() * dpr_)
                        .toAlignedRect()
                        .adjusted(-3, -3, 3, 3)
                        .intersected(QRect(QPoint(0, 0), drawing_.pixels));
    // Converted to device pixels, padded by 3 on every side and cut to the painted size: a 10 x 10
    // area at ratio 2 records 26 x 26 pixels.
    if (!r.isEmpty())
        drawing_.rects.push_back(r);
}

void PlotPainter::overdrawnColumns(const QPointF* points, int count, double width) {
    if (!drawing_.known)
        return;
    // Each segment's stroke lies within its width of the segment's box, rounded outward.
    const int columns = drawing_.pixels.width(), rows = drawing_.pixels.height();
    // Each call appends one full row of columns for this trace, tops at rows and bottoms at 0
    // meaning empty; forEachColumnBlock reads these slices one trace at a time.
    const std::size_t first = drawing_.columnTop.size();
    drawing_.columnTop.resize(first + std::size_t(columns), rows);
    drawing_.columnBottom.resize(first + std::size_t(columns), 0);
    int* const tops = drawing_.columnTop.data() + first;
    int* const bottoms = drawing_.columnBottom.data() + first;
    // Points are in device pixels; each segment marks its bounding box grown by width + 2 on all
    // sides, with bottom exclusive.
    const double reach = width + 2;
    for (int i = 0; i + 1 < count; ++i) {
        const QPointF a = points[i], b = points[i + 1];
        const int left = std::max(0, int(std::floor(std::min(a.x(), b.x()) - reach)));
        const int right = std::min(columns - 1, int(std::ceil(std::max(a.x(), b.x()) + reach)));
        const int top = std::max(0, int(std::floor(std::min(a.y(), b.y()) - reach)));
        const int bottom = std::min(rows, int(std::ceil(std::max(a.y(), b.y()) + reach)) + 1);
        for (int x = left; x <= right; ++x) {
            tops[x] = std::min(tops[x], top);
            bottoms[x] = std::max(bottoms[x], bottom);
        }
    }
}

namespace {

// Traces are put back in blocks of columns as wide as a cache line, each block over the rows any
// of its columns needs: a steep trace touches the same lines either way, and whole lines copy
// far faster than pixels a row apart.
constexpr int ColumnBlock = 16;

template <typename Each>
void forEachColumnBlock(const std::vector<int>& tops, const std::vector<int>& bottoms, int columns,
                        Each each) {
    // Each slice of `columns` entries is one trace's record; a block of up to 16 columns takes the
    // union of its columns' spans, and a block whose top is not above its bottom is empty and
    // skipped.
    for (std::size_t start = 0; start < tops.size(); start += std::size_t(columns)) {
        for (int left = 0; left < columns; left += ColumnBlock) {
            const int right = std::min(columns, left + ColumnBlock);
            int top = INT_MAX, bottom = 0;
            for (int x = left; x < right; ++x) {
                top = std::min(top, tops[start + std::size_t(x)]);
                bottom = std::max(bottom, bottoms[start + std::size_t(x)]);
            }
            if (top < bottom)
                each(left, right, top, bottom);
        }
    }
}

} // namespace

long long PlotPainter::Overdraw::cost() const {
    // Pixels a restore would copy: every rectangle's area plus every block's width times its row
    // span; overlapping areas are counted once for each record.
    long long cost = 0;
    for (const QRect& r : rects)
        cost += qint64(r.width()) * r.height();
    forEachColumnBlock(
        columnTop, columnBottom, pixels.width(),
        [&cost](int left, int right, int top, int bottom) { cost += qint64(right - left) * (bottom - top); });
    return cost;
}

void PlotPainter::restoreOverdraw(QImage& image, const QPoint& origin) {
    long long restored = 0;
    const qsizetype targetStride = image.bytesPerLine(), layerStride = layer_.bytesPerLine();
    // The layer has the painted area's pixel size, so its pixel (x, y) belongs at (origin.x + x,
    // origin.y + y) of the target, 4 bytes per pixel.
    uchar* target = image.bits() + qsizetype(origin.y()) * targetStride + qsizetype(origin.x()) * 4;
    const uchar* source = layer_.constBits();
    const auto copy = [&](int y, int left, int right) {
        std::memcpy(target + y * targetStride + left * 4, source + y * layerStride + left * 4,
                    std::size_t(right - left) * 4);
        restored += right - left;
    };
    // Rectangles first, row by row, with the right edge inclusive.
    for (const QRect& r : overdraw_.rects)
        for (int y = r.top(); y <= r.bottom(); ++y)
            copy(y, r.left(), r.right() + 1);
    // The traces' blocks are marked per row first, then copied row by row in runs of
    // neighbouring blocks: memory in the order it lies, as a whole copy reads it.
    const int columns = overdraw_.pixels.width(), rows = overdraw_.pixels.height();
    const int blocks = (columns + ColumnBlock - 1) / ColumnBlock;
    // One bit per block, 64 blocks to a word; 1000 columns make 63 blocks, one word per row.
    const int words = (blocks + 63) / 64;
    // Marks are cleared on each restore; a block marked by several traces in a row is still copied
    // once.
    rowBlocks_.assign(std::size_t(rows) * std::size_t(words), 0);
    forEachColumnBlock(
        overdraw_.columnTop, overdraw_.columnBottom, columns, [&](int left, int, int top, int bottom) {
            const int block = left / ColumnBlock;
            const std::uint64_t bit = std::uint64_t(1) << (block % 64);
            for (int y = top; y < bottom; ++y)
                rowBlocks_[std::size_t(y) * std::size_t(words) + std::size_t(block / 64)] |= bit;
        });
    for (int y = 0; y < rows; ++y) {
        const std::uint64_t* marks = rowBlocks_.data() + std::size_t(y) * std::size_t(words);
        int block = 0;
        while (block < blocks) {
            // The bits from this block on; if none is set, the search jumps to the next word.
            const std::uint64_t rest = marks[block / 64] >> (block % 64);
            if (rest == 0) {
                block = (block / 64 + 1) * 64;
                continue;
            }
            // countr_zero skips to the next marked block, then end extends over the marked blocks
            // that follow so the run is one memcpy.
            block += std::countr_zero(rest);
            int end = block;
            while (end < blocks && (marks[end / 64] >> (end % 64) & 1u))
                ++end;
            // The last block is cut at the image width.
            copy(y, block * ColumnBlock, std::min(columns, end * ColumnBlock));
            block = end;
        }
    }
    restoredPixels_ = restored;
}

const QImage& PlotPainter::staticLayer(QSize pixels, double dpr, const QRectF& plot) {
    // Rebuilt only when pixel size, ratio or plot rectangle changes; bumping the generation stops
    // an overdraw record made over the old layer from being used.
    if (layer_.size() == pixels && layerDpr_ == dpr && layerPlot_ == plot)
        return layer_;
    layer_ = QImage(pixels, QImage::Format_RGB32);
    layer_.setDevicePixelRatio(dpr);
    ++layerGeneration_;
    layerDpr_ = dpr;
    layerPlot_ = plot;
    const QRectF client(0, 0, pixels.width() / dpr, pixels.height() / dpr);
    QPainter p(&layer_);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    // Background around the plot only: the plot fill covers the rest, so each pixel is filled once.
    const QColor background = QColor::fromRgba(BackgroundColor);
    p.fillRect(QRectF(client.left(), client.top(), client.width(), plot.top() - client.top()), background);
    p.fillRect(QRectF(client.left(), plot.bottom(), client.width(), client.bottom() - plot.bottom()),
               background);
    p.fillRect(QRectF(client.left(), plot.top(), plot.left() - client.left(), plot.height()), background);
    p.fillRect(QRectF(plot.right(), plot.top(), client.right() - plot.right(), plot.height()), background);
    drawGraticule(p, plot);
    return layer_;
}

// References: each trace stroked in its colour mixed halfway into the plot's, so a live trace
// drawn over it stays the brighter one; its tag sits right of the live tags' column.
void PlotPainter::drawReferences(QPainter& p, const PlotScene& scene) {
    // Each reference goes through drawTrace with index -1 (no tag or name drawn there), then its
    // geometry moves from the live list into geometry_.references with the tag box shifted right.
    const QRectF& plot = geometry_.plot;
    const auto mix = [](QRgb a, QRgb b) {
        // Averaged per channel with integer division: 200 and 11 give 105.
        return qRgb((qRed(a) + qRed(b)) / 2, (qGreen(a) + qGreen(b)) / 2, (qBlue(a) + qBlue(b)) / 2);
    };
    const std::size_t liveTraces = geometry_.traces.size();
    for (const ChannelModel& reference : scene.references) {
        ChannelModel dimmed = reference;
        dimmed.color = mix(reference.color, PlotColor);
        drawTrace(p, dimmed, -1);
        // drawTrace recorded it among the live traces and drew a tag in their column: move both.
        TraceGeometry g = geometry_.traces.back();
        geometry_.traces.resize(liveTraces);
        // The live tag column's width plus a 4 px gap from the plot's left edge.
        const double left = plot.left() + TagWidth + 4;
        g.tagBox.moveLeft(left);
        geometry_.references.push_back(g);
        p.drawImage(QPointF(left, g.tagBox.top()), tagImage(dimmed.color, dpr_));
        overdrawn(QRectF(left, g.tagBox.top(), TagWidth, TagHeight));
        if (!reference.name.empty()) {
            QStaticText& text = cachedText(theme::toQString(reference.name), LabelFont);
            const QSizeF size = text.size();
            p.setFont(fontOf(LabelFont));
            p.setPen(QColor::fromRgba(LabelColor));
            // Centred in the tag's 30 px body, clear of the point.
            const QPointF at(left + (30 - size.width()) / 2,
                             g.tagBox.top() + (TagHeight - size.height()) / 2);
            p.drawStaticText(at, text);
            overdrawn(QRectF(at, size));
            p.setPen(Qt::NoPen);
        }
    }
}

void PlotPainter::drawGraticule(QPainter& p, const QRectF& plot) {
    const double left = plot.left(), top = plot.top(), w = plot.width(), h = plot.height();
    const double right = plot.right(), bottom = plot.bottom();
    p.fillRect(plot, QColor::fromRgba(PlotColor));

    // Aliased one-pixel lines are rectangles snapped to the pixel grid; filling them in batches
    // is much cheaper than stroking each one.
    std::vector<QRectF> rects;
    rects.reserve(160);
    // 12 columns and 8 rows of divisions give 11 inner vertical and 7 inner horizontal lines; the
    // - 0.5 centres each 1 px rect on its line.
    for (int i = 1; i < 12; ++i)
        rects.emplace_back(left + i * w / 12 - 0.5, top, 1, h);
    for (int i = 1; i < 8; ++i)
        rects.emplace_back(left, top + i * h / 8 - 0.5, w, 1);
    p.setBrush(QColor::fromRgba(GridColor));
    p.drawRects(rects.data(), int(rects.size()));

    rects.clear();
    // The plot's outline, then 6 px ticks inward from all four edges at every fifth of a division,
    // skipping the places where division lines already run.
    rects.emplace_back(left - 0.5, top - 0.5, w + 1, 1);
    rects.emplace_back(left - 0.5, bottom - 0.5, w + 1, 1);
    rects.emplace_back(left - 0.5, top - 0.5, 1, h + 1);
    rects.emplace_back(right - 0.5, top - 0.5, 1, h + 1);
    for (int i = 1; i < 60; ++i) {
        if (i % 5 == 0)
            continue;
        const double x = left + i * w / 60 - 0.5;
        rects.emplace_back(x, top, 1, 6);
        rects.emplace_back(x, bottom - 6, 1, 6);
    }
    for (int i = 1; i < 40; ++i) {
        if (i % 5 == 0)
            continue;
        const double y = top + i * h / 40 - 0.5;
        rects.emplace_back(left, y, 6, 1);
        rects.emplace_back(right - 6, y, 6, 1);
    }
    p.setBrush(QColor::fromRgba(BorderColor));
    p.drawRects(rects.data(), int(rects.size()));

    rects.clear();
    // Centre axes in the accent colour, crossed at every fifth of a division by ticks 2 px wide
    // and 10 px long on division lines, 1 px wide and 6 px long between.
    const double cx = left + w / 2, cy = top + h / 2;
    rects.emplace_back(left, cy - 0.5, w, 1);
    rects.emplace_back(cx - 0.5, top, 1, h);
    for (int i = 1; i < 60; ++i) {
        const double x = left + i * w / 60;
        const bool major = i % 5 == 0;
        const double reach = major ? 5 : 3, width = major ? 2 : 1;
        rects.emplace_back(x - width / 2, cy - reach, width, 2 * reach);
    }
    for (int i = 1; i < 40; ++i) {
        const double y = top + i * h / 40;
        const bool major = i % 5 == 0;
        const double reach = major ? 5 : 3, width = major ? 2 : 1;
        rects.emplace_back(cx - reach, y - width / 2, 2 * reach, width);
    }
    p.setBrush(QColor::fromRgba(AxesColor));
    p.drawRects(rects.data(), int(rects.size()));
}

void PlotPainter::drawTrace(QPainter& p, const ChannelModel& trace, int index) {
    const QRectF& plot = geometry_.plot;
    const double unitX = geometry_.unitX, unitY = geometry_.unitY;
    const QRgb color = trace.color;
    TraceGeometry g;
    g.zero = trace.zeroPosition;
    g.mvPerDiv = trace.millivoltsPerDiv;

    // No ySamples means a Y-t trace: samples spread evenly over the plot width, each at
    // zeroPosition plus its value in plot units, clamped into the plot.
    if (trace.ySamples.empty()) {
        const double y0 = trace.zeroPosition * unitY + plot.top();
        const std::size_t n = trace.samples.size();
        if (n >= 2) {
            const double dpr = dpr_;
            points_.resize(n);
            // n points span the width in n - 1 steps; 601 samples across 600 px land one per
            // pixel.
            const double step = plot.width() / double(n - 1);
            for (std::size_t i = 0; i < n; ++i) {
                const double y = std::clamp(trace.samples[i] * unitY + y0, plot.top(), plot.bottom());
                // Kept in device pixels for strokeRising; the painter path divides them back.
                points_[i] = QPointF((plot.left() + double(i) * step) * dpr, y * dpr);
            }
            QImage* image = raster_.image;
            const QImage::Format format = image ? image->format() : QImage::Format_Invalid;
            // Only the part of the clip inside the image is written.
            const QRect clip = image ? raster_.clip.intersected(image->rect()) : QRect();
            const bool direct =
                (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) &&
                p.transform().isIdentity() && !clip.isEmpty();
            if (direct) {
                // Recorded before the shift, in the painted area's own device pixels, which is how
                // restoreOverdraw reads them.
                overdrawnColumns(points_.data(), int(n), TraceWidth * dpr);
                // Stroked into the pixels of the clip only, through an image over that part of
                // the target: the widget's own area of a window's backing store, say.
                QImage part(image->bits() + qsizetype(clip.top()) * image->bytesPerLine() + clip.left() * 4,
                            clip.width(), clip.height(), image->bytesPerLine(), format);
                // Points are relative to raster_.origin; adding origin minus the clip's corner
                // makes them relative to the part image.
                const QPointF shift = QPointF(raster_.origin - clip.topLeft());
                for (auto& pt : points_)
                    pt += shift;
                strokeRising(part, points_.data(), int(n), TraceWidth * dpr, color);
            } else {
                drawing_.known = false; // a painter's stroke: its pixels are not followed
                for (auto& pt : points_)
                    pt /= dpr;
                QPen pen(QColor::fromRgba(color), TraceWidth);
                pen.setCapStyle(Qt::RoundCap);
                pen.setJoinStyle(Qt::RoundJoin);
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                p.drawPolyline(points_.data(), int(n));
                p.setPen(Qt::NoPen);
            }
        }
        // Zero tag.
        const double boxTop =
            std::clamp(y0 - 14, plot.top(), std::max(plot.top(), plot.bottom() - TagHeight));
        // The 28 px tag is centred on the zero row (y0 - 14) but kept inside the plot; in a plot
        // shorter than the tag it sits at the top.
        g.tagBox = QRectF(plot.left(), boxTop, TagWidth, TagHeight);
        if (index >= 0) { // a reference (index -1) has its tag drawn by drawReferences
            p.drawImage(QPointF(plot.left(), boxTop), tagImage(color, dpr_));
            overdrawn(QRectF(plot.left(), boxTop, TagWidth, TagHeight));
        }
        if (index >= 0 && !trace.name.empty()) {
            QStaticText& text = cachedText(theme::toQString(trace.name), LabelFont);
            const QSizeF size = text.size();
            p.setFont(fontOf(LabelFont));
            p.setPen(QColor::fromRgba(LabelColor));
            const QPointF at(plot.left() + (30 - size.width()) / 2, boxTop + (TagHeight - size.height()) / 2);
            p.drawStaticText(at, text);
            overdrawn(QRectF(at, size));
            p.setPen(Qt::NoPen);
        }
    } else {
        g.xy = true;
        // Dots inside the plot, the origin's rings and the name past it, clipped to the plot.
        overdrawn(plot.adjusted(-18, -18, 18, 18));
        // A negative offset means the default origin, column 300 and row 200 in plot units.
        const int column = trace.xyOffsetX < 0 ? 300 : trace.xyOffsetX;
        const int row = trace.xyOffsetY < 0 ? 200 : trace.xyOffsetY;
        const double x0 = column * unitX + plot.left(), y0 = row * unitY + plot.top();
        const std::size_t n = std::min(trace.samples.size(), trace.ySamples.size());
        std::vector<QRectF> dots;
        dots.reserve(n);
        for (std::size_t j = 0; j < n; ++j) {
            // In XY mode y grows upward, hence the minus; dots outside the plot are dropped, not
            // clamped.
            const double px = x0 + trace.samples[j] * unitX, py = y0 - trace.ySamples[j] * unitY;
            if (px >= plot.left() && px <= plot.right() && py >= plot.top() && py <= plot.bottom())
                dots.emplace_back(px - 1, py - 1, 2, 2);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(color));
        p.setRenderHint(QPainter::Antialiasing, false);
        if (!dots.empty())
            p.drawRects(dots.data(), int(dots.size()));
        p.setRenderHint(QPainter::Antialiasing, true);
        const QPointF origin(x0, y0);
        // A translucent disc at 64/255 of the colour's opacity, a 2 px ring and a 3 px centre dot
        // mark the origin.
        p.setBrush(withOpacity(color, 64.0 / 255.0));
        p.drawEllipse(origin, 14, 14);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(color), 2));
        p.drawEllipse(origin, 14, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(color));
        p.drawEllipse(origin, 3, 3);
        // The name needs more than 20 px between origin and right edge, and is clipped to the plot
        // and a 28 px band.
        if (!trace.name.empty() && x0 + 20 < plot.right()) {
            QStaticText& text = cachedText(theme::toQString(trace.name), LabelFont);
            p.setFont(fontOf(LabelFont));
            p.setPen(QColor::fromRgba(color));
            p.save();
            p.setClipRect(QRectF(x0 + 20, y0 - 14, plot.right() - x0 - 20, 28));
            p.drawStaticText(QPointF(x0 + 20, y0 - text.size().height() / 2), text);
            p.restore();
            p.setPen(Qt::NoPen);
        }
        g.origin = origin;
        // The 28 x 28 square around the origin stands as this trace's tag box.
        g.tagBox = QRectF(x0 - 14, y0 - 14, 28, 28);
    }
    geometry_.traces.push_back(g);
}

void PlotPainter::drawLimits(QPainter& p, const PlotScene& scene) {
    const QRectF& plot = geometry_.plot;
    const double unitY = geometry_.unitY;
    // Limits pair with traces by index; traces beyond the last limit entry have none.
    for (std::size_t i = 0; i < scene.traces.size() && i < geometry_.traces.size(); ++i) {
        if (i >= scene.limits.size())
            break;
        const ChannelModel& trace = scene.traces[i];
        const LevelLimitChannel& limit = scene.limits[i];
        TraceGeometry& g = geometry_.traces[i];
        g.upperExceeded = limit.upperExceeded;
        g.lowerExceeded = limit.lowerExceeded;
        // upper = 1 then 0: the upper limit's label is placed first, so the lower one moves past
        // it when they meet.
        for (int upper = 1; upper >= 0; --upper) {
            const bool on = upper ? limit.upperOn : limit.lowerOn;
            if (!on)
                continue;
            const int value = upper ? limit.upper : limit.lower;
            const bool exceeded = upper ? limit.upperExceeded : limit.lowerExceeded;
            // The limit's value becomes plot units from the trace's zero, then a row clamped into
            // the plot.
            const double row = std::clamp(
                (millivoltsToScreen(value, trace.millivoltsPerDiv) + trace.zeroPosition) * unitY + plot.top(),
                plot.top(), plot.bottom());
            if (upper) {
                g.upperShown = true;
                g.upperRow = row;
            } else {
                g.lowerShown = true;
                g.lowerRow = row;
            }
            double opacity = 0.85;
            QRgb lineColor = trace.color;
            double width = 1.5;
            // An exceeded limit gets a 10 px red band above its line, a 2 px red line, and an
            // opacity switching between 1 and 0.35 with blinkOn.
            if (exceeded) {
                p.fillRect(QRectF(plot.left(), row - 10, plot.width(), 10),
                           withOpacity(ExceededColor, scene.blinkOn ? 0.4 : 0.12));
                overdrawn(QRectF(plot.left(), row - 10, plot.width(), 10));
                opacity = scene.blinkOn ? 1.0 : 0.35;
                lineColor = ExceededColor;
                width = 2;
            }
            p.fillRect(QRectF(plot.left(), row - width / 2, plot.width(), width),
                       withOpacity(lineColor, opacity));
            overdrawn(QRectF(plot.left(), row - width / 2, plot.width(), width));
            QStaticText& text = cachedText(theme::toQString(limitLabel(upper != 0, value)), LimitFont);
            // On a dark box, so red text stays readable on the red band; moved along its line past
            // the cursor letters and the labels already drawn.
            const QSizeF size = text.size();
            // The box starts 40 px into the plot, the same column as voltage-cursor letters, which
            // is where they can meet.
            QRectF box(plot.left() + 40 - LabelPad, row - size.height() / 2 - 1, size.width() + 2 * LabelPad,
                       size.height() + 2);
            // Repeats until a whole pass moves nothing or the box passes the plot's right edge;
            // each overlap, with 2 px slack, puts the box 4 px right of what it hit.
            for (bool moved = true; moved && box.right() < plot.right();) {
                moved = false;
                for (const auto* taken : {&geometry_.cursorLabels, &geometry_.limitLabels})
                    for (const QRectF& r : *taken)
                        if (box.intersects(r.adjusted(-2, 0, 2, 0))) {
                            box.moveLeft(r.right() + 4);
                            moved = true;
                        }
            }
            geometry_.limitLabels.push_back(box);
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(PlotColor, 0.85));
            p.drawRoundedRect(box, 3, 3);
            p.setBrush(Qt::NoBrush);
            p.setFont(fontOf(LimitFont));
            p.setPen(withOpacity(exceeded ? ExceededColor : trace.color, opacity));
            p.drawStaticText(QPointF(box.left() + LabelPad, row - size.height() / 2), text);
            overdrawn(box.united(QRectF(QPointF(box.left() + LabelPad, row - size.height() / 2), size)));
            p.setPen(Qt::NoPen);
        }
    }
}

void PlotPainter::drawTrigger(QPainter& p) {
    const QRectF& plot = geometry_.plot;
    const TriggerMarker& t = geometry_.trigger;
    // A zero per-division value is taken as 1000 so the level never divides by zero.
    const int mv = t.mvPerDiv == 0 ? 1000 : t.mvPerDiv;
    const double column = plot.left() + t.position * plot.width() / PlotPoints;
    const double zeroRow = t.zero * geometry_.unitY + plot.top();
    // Example: level 500 at 1000 per division sits half a division, UnitsPerDiv / 2 units, above
    // the zero row.
    const double levelRow = zeroRow - (double(t.level) / mv) * geometry_.unitY * UnitsPerDiv;
    geometry_.triggerColumn = column;
    geometry_.triggerZeroRow = zeroRow;
    geometry_.triggerLevelRow = levelRow;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(AxesColor));
    // A triangle 18 px wide and 12 px deep points down from the plot top at the trigger position;
    // another points left from the right edge at the level row.
    const QPointF top[3] = {{column - 9, plot.top()}, {column + 9, plot.top()}, {column, plot.top() + 12}};
    p.drawPolygon(top, 3);
    overdrawn(QRectF(column - 9, plot.top(), 18, 12));
    const QPointF side[3] = {
        {plot.right(), levelRow - 9}, {plot.right(), levelRow + 9}, {plot.right() - 12, levelRow}};
    p.drawPolygon(side, 3);
    overdrawn(QRectF(plot.right() - 12, levelRow - 9, 12, 18));
}

std::vector<QPointF> PlotPainter::cursorLabelPositions(const QSizeF& size) const {
    const QRectF& plot = geometry_.plot;
    const CursorSet& c = geometry_.cursors;
    // Cursor positions are ten-thousandths of the plot width, clamped to 0 ... 1; 5000 is the
    // centre.
    auto columnOf = [&](int pos) { return std::clamp(pos / 10000.0, 0.0, 1.0) * plot.width() + plot.left(); };
    auto rowOf = [&](int row) {
        return std::clamp(row * geometry_.unitY + plot.top(), plot.top(), plot.bottom());
    };
    std::vector<QPointF> at;
    for (int which = 0; which < 2; ++which) {
        // Voltage cursors are labelled 40 px into the plot at their rows, time cursors 9 px below
        // the plot top at their columns, each letter centred on that point.
        if (c.mode == CursorMode::Voltage)
            at.emplace_back(plot.left() + 40 - size.width() / 2,
                            rowOf(which == 0 ? c.rowA : c.rowB) - size.height() / 2);
        else
            at.emplace_back(columnOf(which == 0 ? c.timeA : c.timeB) - size.width() / 2,
                            plot.top() + 9 - size.height() / 2);
    }
    return at;
}

void PlotPainter::drawCursors(QPainter& p) {
    const QRectF& plot = geometry_.plot;
    const CursorSet& c = geometry_.cursors;
    auto columnOf = [&](int pos) { return std::clamp(pos / 10000.0, 0.0, 1.0) * plot.width() + plot.left(); };
    auto rowOf = [&](int row) {
        return std::clamp(row * geometry_.unitY + plot.top(), plot.top(), plot.bottom());
    };
    // All four positions are stored in geometry_ whatever the mode.
    geometry_.columnA = columnOf(c.timeA);
    geometry_.columnB = columnOf(c.timeB);
    geometry_.rowA = rowOf(c.rowA);
    geometry_.rowB = rowOf(c.rowB);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(fontOf(LabelFont));
    for (int which = 0; which < 2; ++which) {
        const QColor color = QColor::fromRgba(which == 0 ? CursorAColor : CursorBColor);
        QStaticText& label = cachedText(which == 0 ? QStringLiteral("A") : QStringLiteral("B"), LabelFont);
        // Computed the same way as in paint, so the letters land on the rectangles the limit
        // labels moved past.
        const QPointF labelAt = cursorLabelPositions(label.size())[std::size_t(which)];
        if (c.mode == CursorMode::Voltage) {
            const double row = which == 0 ? geometry_.rowA : geometry_.rowB;
            // Voltage cursors are dashed, 30 px on and 5 off, the last dash cut at the right edge.
            for (double x = plot.left(); x < plot.right(); x += 35)
                p.fillRect(QRectF(x, row - 0.5, std::min(30.0, plot.right() - x), 1), color);
            overdrawn(QRectF(plot.left(), row - 0.5, plot.width(), 1));
        } else {
            const double column = which == 0 ? geometry_.columnA : geometry_.columnB;
            p.fillRect(QRectF(column - 0.5, plot.top(), 1, plot.height()), color);
            overdrawn(QRectF(column - 0.5, plot.top(), 1, plot.height()));
        }
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(color);
        p.drawStaticText(labelAt, label);
        overdrawn(QRectF(labelAt, label.size()));
        p.setPen(Qt::NoPen);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
}

void PlotPainter::drawTitle(QPainter& p, const PlotScene& scene) {
    if (scene.title.isEmpty())
        return;
    // The prepared text is rebuilt only when the title changes.
    if (titleKey_ != scene.title) {
        titleKey_ = scene.title;
        titleText_ = QStaticText(scene.title);
        titleText_.setTextFormat(Qt::PlainText);
        titleText_.setPerformanceHint(QStaticText::AggressiveCaching);
        titleText_.prepare(QTransform(), fontOf(TitleFont));
    }
    const QSizeF size = titleText_.size();
    const bool dot = scene.titleDot != 0;
    // 12 px padding on each side, 16 more for the dot, and the text width capped at 2048; a 100 px
    // title with a dot gives a 140 px badge.
    const double width = 12 + (dot ? 16 : 0) + std::min(size.width(), 2048.0) + 12;
    const QRectF badge(8, 8, width, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(BadgeColor));
    p.drawRoundedRect(badge, 14, 14);
    overdrawn(badge);
    double textLeft = 20;
    if (dot) {
        p.setBrush(QColor::fromRgba(scene.titleDot));
        // An 8 px rounded square at x 20, centred vertically in the badge; the text then starts at
        // 36 instead of 20.
        p.drawRoundedRect(QRectF(20, badge.center().y() - 4, 8, 8), 1.5, 1.5);
        textLeft += 16;
    }
    p.setFont(fontOf(TitleFont));
    p.setPen(QColor::fromRgba(TitleColor));
    p.drawStaticText(QPointF(textLeft, badge.center().y() - size.height() / 2), titleText_);
    overdrawn(QRectF(QPointF(textLeft, badge.center().y() - size.height() / 2), size));
    p.setPen(Qt::NoPen);
}

} // namespace scope
