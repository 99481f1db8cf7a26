#pragma once

// Draws one frame of the oscilloscope screen from an already prepared scene, and remembers the
// geometry of what it drew so the view can hit-test the mouse against it. All coordinates are
// device-independent pixels (Qt logical pixels).

#include "model/ChannelModel.h"
#include "model/LevelLimits.h"
#include "model/Measure.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QStaticText>
#include <QString>
#include <cstdint>
#include <vector>

class QPainter;

namespace scope {

struct TriggerMarker {
    bool shown = false;
    int position = 300; // points 0 ... 600
    int level = 0;      // mV
    int mvPerDiv = 1000;
    int zero = 200; // screen units
};

struct CursorSet {
    bool shown = false;
    CursorMode mode = CursorMode::Off;
    int timeA = 3333; // 0 ... 10000 of the plot width
    int timeB = 6666;
    int rowA = 150; // screen units
    int rowB = 250;
};

// Everything one paint shows. traces are the drawn traces in drawing order, each with its
// colour and zero position set; limits has one record per trace with the exceeded flags filled.
struct PlotScene {
    std::vector<ChannelModel> traces;
    // Kept traces (R1 …), drawn dimmed under the live ones with their tags in a second column;
    // each with its colour, zero position and name set.
    std::vector<ChannelModel> references;
    std::vector<LevelLimitChannel> limits;
    TriggerMarker trigger;
    CursorSet cursors;
    QString title;
    std::uint32_t titleDot = 0; // ARGB; 0 = no dot
    bool blinkOn = true;        // phase of the exceeded-limit blinking
};

// Per drawn trace: what the hit tests need.
struct TraceGeometry {
    bool xy = false;
    int zero = 200;
    QRectF tagBox; // Y-T: the zero tag's rows (x is the plot's left 36); XY: 28 x 28 around the origin
    QPointF origin;
    bool upperShown = false;
    bool lowerShown = false;
    bool upperExceeded = false;
    bool lowerExceeded = false;
    int mvPerDiv = 0;
    double upperRow = 0;
    double lowerRow = 0;
};

struct PlotGeometry {
    bool valid = false; // false: nothing drawn, nothing can be hit
    double scale = 1;   // DIPs per logical pixel (always 1 under Qt)
    QRectF plot;
    double unitX = 0;
    double unitY = 0;
    std::vector<TraceGeometry> traces;
    std::vector<TraceGeometry> references; // one per scene reference
    TriggerMarker trigger;
    double triggerColumn = 0;
    double triggerZeroRow = 0;
    double triggerLevelRow = 0;
    CursorSet cursors;
    double columnA = 0, columnB = 0;
    double rowA = 0, rowB = 0;
    // Where the level-limit labels (with their backing boxes) and the cursor letters were drawn.
    std::vector<QRectF> limitLabels;
    std::vector<QRectF> cursorLabels;
};

// Where traces may be stroked straight into pixels instead of through QPainter: the image the
// painter draws on, the device pixel of the drawing's (0, 0) in it, and the part of it (device
// pixels) that may be written.
struct RasterTarget {
    QImage* image = nullptr; // none: QPainter strokes
    QPoint origin;
    QRect clip;
};

class PlotPainter {
public:
    PlotPainter();

    // Draws the scene over the whole of target (its size divided by its device pixel ratio is
    // the client area in DIPs). Traces on RGB32 and premultiplied ARGB32 images are rasterised
    // directly; other formats fall back to QPainter strokes.
    void paint(QImage& target, const PlotScene& scene);
    // The same through a painter already open on a device of `pixels` device pixels (a widget
    // during its paint event, drawing into the window's backing store). `kept`: nothing but this
    // painter has drawn on the raster target's part since its last paint there (a backing store
    // the widget alone covers), so only what that paint drew over the static layer is put back
    // from the layer instead of the whole layer; the result is the same pixel for pixel. The
    // painter still copies the whole layer when the target, its place, the size or the layer
    // changed, or when the paint covers less than all of it.
    void paint(QPainter& p, QSize pixels, double dpr, const PlotScene& scene, const RasterTarget& raster,
               bool kept = false);
    const PlotGeometry& geometry() const { return geometry_; }
    void clearGeometry() { geometry_ = PlotGeometry{}; }
    // The next kept paint copies the whole layer again (something else drew on the target).
    void forgetOverdraw() { overdraw_.known = false; }
    // Device pixels the last paint put back from the layer (all of them for a whole copy).
    long long restoredPixels() const { return restoredPixels_; }

    // Stroke of a Y-T trace (1.8 DIPs wide, antialiased) through points with rising x, blended
    // straight into the image's pixels; coordinates in device pixels. Exposed for the benchmark.
    static void strokeRising(QImage& image, const QPointF* points, int count, double width, QRgb color);

private:
    void drawGraticule(QPainter& p, const QRectF& plot);
    // The background, plot fill and graticule for this size, made again only when it changes.
    const QImage& staticLayer(QSize pixels, double dpr, const QRectF& plot);
    void drawTrace(QPainter& p, const ChannelModel& trace, int index);
    void drawReferences(QPainter& p, const PlotScene& scene);
    void drawLimits(QPainter& p, const PlotScene& scene);
    void drawTrigger(QPainter& p);
    void drawCursors(QPainter& p);
    // Where the cursor letters go (A then B), from geometry_.cursors.
    std::vector<QPointF> cursorLabelPositions(const QSizeF& letter) const;
    void drawTitle(QPainter& p, const PlotScene& scene);
    QStaticText& cachedText(const QString& text, int fontKind);
    const QImage& tagImage(QRgb color, double dpr);

    // What one paint drew over the static layer, in device pixels of the drawing: rectangles,
    // and for each trace stroked straight into the pixels the rows [top, bottom) it covers in
    // each column (the trace k's at [k * width + column]).
    struct Overdraw {
        bool known = false;
        qint64 image = 0; // serial number of the target image
        QPoint origin;
        QSize pixels;
        int layer = 0;
        std::vector<QRect> rects;
        std::vector<int> columnTop, columnBottom;
        // Pixels that putting it back copies (pixelCost: worked out at the end of the paint).
        long long cost() const;
        long long pixelCost = 0;
    };
    void overdrawn(const QRectF& dips);
    void overdrawnColumns(const QPointF* points, int count, double width);
    void restoreOverdraw(QImage& image, const QPoint& origin);

    PlotGeometry geometry_;
    Overdraw overdraw_; // of the last paint
    Overdraw drawing_;  // of the paint under way (known: still tracked)
    int layerGeneration_ = 0;
    int untracked_ = 0;                    // paints still not to follow
    std::vector<std::uint64_t> rowBlocks_; // restoreOverdraw's marks, kept for the next paint
    long long restoredPixels_ = 0;
    double dpr_ = 1;      // of the paint under way
    RasterTarget raster_; // of the paint under way
    QImage layer_;
    double layerDpr_ = 0;
    QRectF layerPlot_;
    std::vector<QPointF> points_; // reused path buffer
    QStaticText titleText_;
    QString titleKey_;
    struct TextEntry {
        QString text;
        int fontKind;
        QStaticText staticText;
    };
    std::vector<TextEntry> texts_;
    struct TagEntry {
        QRgb color;
        double dpr;
        QImage image;
    };
    std::vector<TagEntry> tags_;
};

} // namespace scope
