#pragma once

// Finds texts that a widget paints cut: renders it into a paint device whose engine records each
// text run with the painter's clip at that moment. QPainter::drawText(rect, …) clips to rect when
// the text does not fit it, and widgets clip to their own areas, so a run reaching beyond the
// clip's left or right, or beyond the rendered widget's edge, shows only in part. (Only the width counts: a
// line box taller than its row still shows its glyphs, the font's ascent and descent include spare room.)
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QTextItem>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace scope::test {

struct CutText {
    QString text;
    QRectF box;  // where the run would be drawn whole
    QRectF clip; // what the painter let through
};

class TextCutEngine : public QPaintEngine {
public:
    TextCutEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath& path) override {
        if (QPainter* painter = this->painter())
            shapes.push_back(painter->deviceTransform().mapRect(path.boundingRect()));
    }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const QString text = item.text();
        if (text.trimmed().isEmpty())
            return;
        drawn.push_back(text);
        QPainter* painter = this->painter();
        if (!painter)
            return;
        const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        // What shows: the area of the widget being painted (a text past its edge is cut too),
        // within the painter's clip when there is one. Half a pixel either way: a run may touch the edge.
        QRectF shown(0, 0, paintDevice()->width(), paintDevice()->height());
        if (!systemClip().isEmpty()) // the widget being painted, in the device's coordinates
            shown = shown.intersected(systemClip().boundingRect());
        QRectF clip = painter->deviceTransform().inverted().mapRect(shown);
        if (painter->hasClipping())
            clip = clip.intersected(painter->clipBoundingRect());
        runs.push_back({text, painter->deviceTransform().mapRect(box)});
        if (box.left() < clip.left() - 0.5 || box.right() > clip.right() + 0.5)
            cut.push_back({text, box, clip});
    }
    Type type() const override { return QPaintEngine::User; }

    QStringList drawn;
    std::vector<CutText> cut;
    // Every text run where it is drawn, and the outline of every shape (rounded cards, dots), in
    // the painted widget's coordinates.
    struct Run {
        QString text;
        QRectF box;
    };
    std::vector<Run> runs;
    std::vector<QRectF> shapes;
};

class TextCutDevice : public QPaintDevice {
public:
    explicit TextCutDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    TextCutEngine& engine() const { return engine_; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(m);
        }
    }

private:
    QSize size_;
    mutable TextCutEngine engine_;
};

// The texts widget paints cut, one line each ("text" needs … px, has … px); empty when none.
// `drawn` gets every text painted.
inline std::string cutTexts(QWidget& widget, QStringList* drawn = nullptr) {
    TextCutDevice device(widget.size());
    widget.render(&device);
    QString out;
    for (const auto& c : device.engine().cut) {
        const double shown = std::min(c.box.right(), c.clip.right()) - std::max(c.box.left(), c.clip.left());
        out += QStringLiteral("\"%1\" needs %2 px, has %3 px\n")
                   .arg(c.text)
                   .arg(c.box.width(), 0, 'f', 1)
                   .arg(std::max(0.0, shown), 0, 'f', 1);
    }
    if (drawn)
        *drawn = device.engine().drawn;
    return out.toStdString();
}

} // namespace scope::test
