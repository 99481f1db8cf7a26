// The reference of the live-CPU benchmark: a bare Qt 6 window of 1200 x 800 that repaints two
// 600-point polylines 30 times a second, built with the same flags as the application. After
// SETTLE seconds it measures itself for SECONDS and prints one line of figures, then quits.
//   bench_polyline_window SETTLE SECONDS
#include "ProcSample.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A widget whose timer advances a phase every 33 ms and asks for a repaint, and whose paint
// rebuilds both polylines from that phase and counts itself in paints.
class Window : public QWidget {
public:
    Window() : line_{QPolygonF(600), QPolygonF(600)} {
        // Tells Qt that paintEvent covers every pixel, so Qt skips clearing the background before
        // each paint; the full-rect fill keeps that promise.
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(&timer_, &QTimer::timeout, this, [this] {
            phase_ += 0.2;
            update();
        });
        // A 33 ms interval gives about 30 repaints a second, since each tick asks for one repaint
        // through update().
        timer_.start(33);
    }
    // main reads this at the start and the end of the measuring window, and divides the difference
    // by the elapsed time.
    long long paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        p.fillRect(rect(), QColor(10, 13, 16));
        p.setRenderHint(QPainter::Antialiasing);
        const double w = width(), h = height();
        for (int c = 0; c < 2; ++c) {
            // x runs from 0 at point 0 to w at point 599, so at w = 1200 point 300 lands near 601.
            // Line c is centred at 30 % or 70 % of the height, swings by 15 % of it, and the
            // second line's wave is twice as dense.
            for (int i = 0; i < 600; ++i)
                line_[c][i] = QPointF(w * i / 599.0,
                                      h * (0.3 + 0.4 * c) + h * 0.15 * std::sin(phase_ + i * 0.05 * (c + 1)));
            p.setPen(QPen(c == 0 ? QColor(255, 220, 0) : QColor(0, 200, 255), 1.5));
            p.drawPolyline(line_[c]);
        }
    }

private:
    // These are members, so the two 600-point buffers are allocated once and overwritten in each
    // paint.
    QPolygonF line_[2];
    QTimer timer_;
    double phase_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_polyline_window SETTLE SECONDS\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, and a timer of 0 seconds fires at once.
    const int settle = std::atoi(argv[1]), seconds = std::atoi(argv[2]);
    Window w;
    w.resize(1200, 800);
    w.show();
    long long wakeups = 0;
    // The dispatcher emits awake each time the event loop wakes, so this counts every wake-up of
    // the main thread.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &app,
                     [&wakeups] { ++wakeups; });
    scope::bench::ProcSample start;
    long long paintsAtStart = 0, wakeupsAtStart = 0;
    // The first shot takes the start sample after SETTLE seconds and then arms the second one. The
    // lambdas hold locals by reference, which stay alive because app.exec() returns only after
    // quit.
    QTimer::singleShot(settle * 1000, &app, [&] {
        start = scope::bench::ProcSample::take();
        paintsAtStart = w.paints;
        wakeupsAtStart = wakeups;
        QTimer::singleShot(seconds * 1000, &app, [&] {
            const auto end = scope::bench::ProcSample::take();
            const double t = scope::bench::secondsBetween(start, end);
            // cpu_percent is per cent of one core: 0.15 s of CPU over 10 s gives 1.5.
            std::printf("cpu_percent=%.3f cpu_ms=%.1f wakeups_per_s=%.1f switches_per_s=%.1f "
                        "paints_per_s=%.1f\n",
                        100 * (end.cpuSeconds - start.cpuSeconds) / t,
                        1000 * (end.cpuSeconds - start.cpuSeconds), double(wakeups - wakeupsAtStart) / t,
                        double(end.mainThreadSwitches - start.mainThreadSwitches) / t,
                        double(w.paints - paintsAtStart) / t);
            QCoreApplication::quit();
        });
    });
    return app.exec();
}
