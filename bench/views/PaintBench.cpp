// One full paint of the oscilloscope screen (graticule, 8 traces of 600 points with the 1.8-wide
// antialiased stroke, zero tags, trigger markers, cursors, limit lines, title) into a 1200 x 800
// image, against the reference: clearing the image and drawing the same traces as aliased
// one-pixel polylines. Two naive ways of drawing the wide stroke are measured for comparison.

#include "views/PlotPainter.h"
#include "views/Theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

using namespace scope;

namespace {

constexpr int Width = 1200, Height = 800, Traces = 8, Points = 600;

PlotScene makeScene() {
    PlotScene scene;
    for (int t = 0; t < Traces; ++t) {
        ChannelModel m;
        m.name = "CH" + std::to_string(t + 1);
        m.color = theme::traceColor(t);
        m.millivoltsPerDiv = 1000;
        m.zeroPosition = 60 + 40 * t;
        m.samples.resize(Points);
        for (int i = 0; i < Points; ++i) {
            // Sines of a few periods with a little ripple: steep and flat stretches like real signals.
            const double v = 45 * std::sin(2 * M_PI * (t + 2) * i / Points + t) + 4 * std::sin(i * 0.9);
            m.samples[std::size_t(i)] = std::int16_t(std::lround(v));
        }
        scene.traces.push_back(std::move(m));
    }
    scene.limits.assign(Traces, LevelLimitChannel{});
    scene.limits[0] = {true, true, 800, -800, true, false};
    scene.trigger = {true, 300, 500, 1000, 60};
    scene.cursors = {true, scope::CursorMode::Time, 3333, 6666, 150, 250};
    scene.title = QStringLiteral("CH1 1 V/div  \u2503  50 \u00B5s/div");
    scene.titleDot = theme::traceColor(0);
    return scene;
}

// The traces' points as the painter places them in a 1200 x 800 client with a title.
std::vector<std::vector<QPointF>> tracePoints(const PlotScene& scene) {
    const QRectF plot(8, 36, Width - 16, Height - 44);
    const double unitY = plot.height() / 400;
    std::vector<std::vector<QPointF>> out;
    for (const auto& m : scene.traces) {
        std::vector<QPointF> pts;
        const double y0 = m.zeroPosition * unitY + plot.top();
        for (int i = 0; i < Points; ++i)
            pts.emplace_back(plot.left() + i * plot.width() / (Points - 1),
                             std::clamp(m.samples[std::size_t(i)] * unitY + y0, plot.top(), plot.bottom()));
        out.push_back(std::move(pts));
    }
    return out;
}

void BM_WaveformPaint(benchmark::State& state) {
    QImage image(Width, Height, QImage::Format_RGB32);
    const PlotScene scene = makeScene();
    PlotPainter painter;
    for (auto _ : state) {
        painter.paint(image, scene);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_WaveformPaint)->Unit(benchmark::kMillisecond);

void BM_ReferenceClearAndPolylines(benchmark::State& state) {
    QImage image(Width, Height, QImage::Format_RGB32);
    const PlotScene scene = makeScene();
    const auto points = tracePoints(scene);
    for (auto _ : state) {
        image.fill(0xFF0A0D10u);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        for (std::size_t t = 0; t < points.size(); ++t) {
            QPen pen(QColor::fromRgba(theme::traceColor(int(t))), 1);
            pen.setCosmetic(true);
            p.setPen(pen);
            p.drawPolyline(points[t].data(), int(points[t].size()));
        }
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ReferenceClearAndPolylines)->Unit(benchmark::kMillisecond);

// For comparison only: the wide antialiased stroke through QPainter, as one polyline and as segments.
void BM_NaiveWidePolyline(benchmark::State& state) {
    QImage image(Width, Height, QImage::Format_RGB32);
    const auto points = tracePoints(makeScene());
    for (auto _ : state) {
        image.fill(0xFF0A0D10u);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        for (std::size_t t = 0; t < points.size(); ++t) {
            p.setPen(QPen(QColor::fromRgba(theme::traceColor(int(t))), 1.8));
            p.drawPolyline(points[t].data(), int(points[t].size()));
        }
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_NaiveWidePolyline)->Unit(benchmark::kMillisecond);

void BM_NaiveWideSegments(benchmark::State& state) {
    QImage image(Width, Height, QImage::Format_RGB32);
    const auto points = tracePoints(makeScene());
    std::vector<QLineF> lines;
    for (auto _ : state) {
        image.fill(0xFF0A0D10u);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        for (std::size_t t = 0; t < points.size(); ++t) {
            lines.clear();
            for (std::size_t i = 0; i + 1 < points[t].size(); ++i)
                lines.emplace_back(points[t][i], points[t][i + 1]);
            p.setPen(QPen(QColor::fromRgba(theme::traceColor(int(t))), 1.8));
            p.drawLines(lines.data(), int(lines.size()));
        }
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_NaiveWideSegments)->Unit(benchmark::kMillisecond);

// The traces alone through the direct stroke (no graticule or labels).
void BM_DirectStrokeOnly(benchmark::State& state) {
    QImage image(Width, Height, QImage::Format_RGB32);
    const auto points = tracePoints(makeScene());
    for (auto _ : state) {
        image.fill(0xFF0A0D10u);
        for (std::size_t t = 0; t < points.size(); ++t)
            PlotPainter::strokeRising(image, points[t].data(), int(points[t].size()), 1.8,
                                      theme::traceColor(int(t)));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_DirectStrokeOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Fonts need a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // SCOPE_PAINT_PNG=file saves the measured frame, to look at what is being timed.
    if (const QString file = qEnvironmentVariable("SCOPE_PAINT_PNG"); !file.isEmpty()) {
        QImage image(Width, Height, QImage::Format_RGB32);
        PlotPainter painter;
        painter.paint(image, makeScene());
        image.save(file);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
