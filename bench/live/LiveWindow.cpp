// The measured side of the live-CPU benchmark: the main window, made as the application makes
// it, opening every instrument it lists until N are open (the last one opened stays the shown
// tab; the others sit behind hidden tabs). After SETTLE seconds it measures itself for SECONDS:
// CPU of the process, wake-ups of the UI thread's event loop, the thread's voluntary context
// switches (these also count its waits on the X server inside a paint), paints of the plot, the
// share of the graticule layer each paint put back (1: a whole copy) and frames taken in. Then, with a
// sampler thread noting when each frame of the shown tab arrives, it times frame to screen (arrival to the
// start of the paint that shows it) over LATENCY seconds, outside the CPU window. Prints one line of figures
// and quits.
//   bench_live_window N SETTLE SECONDS LATENCY
// The deployment file (SCOPE_DEPLOYMENT) lists the instruments: extra serial ports, LAN ports.
#include "ProcSample.h"
#include "app/MainFrame.h"
#include "views/WaveformView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class PaintCounter : public QObject {
public:
    std::function<void()> onPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && onPaint)
            onPaint();
        return QObject::eventFilter(watched, event);
    }
};

long long framesOf(const scope::MainFrame& frame) {
    long long n = 0;
    for (const auto& t : frame.tabs())
        if (t->session)
            n += t->session->statistics().frames;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_live_window N SETTLE SECONDS LATENCY\n");
        return 2;
    }
    const std::size_t wanted = std::size_t(std::atoi(argv[1]));
    const int settle = std::atoi(argv[2]), seconds = std::atoi(argv[3]), latencySeconds = std::atoi(argv[4]);
    QTemporaryDir dir;
    scope::MainFrame::Options options;
    options.profilePath = dir.filePath(QStringLiteral("profile.ini"));
    options.recordDir = dir.filePath(QStringLiteral("records"));
    options.deployment = scope::loadDeployment();
    scope::MainFrame frame(std::move(options));
    if (!frame.create())
        return 1;
    frame.resize(1200, 800);
    frame.show();

    auto* plot = frame.findChild<scope::WaveformView*>(QStringLiteral("WaveformView"));
    PaintCounter counter;
    long long paints = 0;
    // Share of the graticule layer each paint put back (1: the whole copy), summed over the
    // paints: read as the next paint begins.
    double restoredShare = 0;
    std::mutex latencyMutex;
    bool timing = false;
    std::vector<Clock::time_point> arrivals; // arrival time of frame k of the shown tab at [k]
    std::vector<double> latenciesMs;
    std::shared_ptr<scope::DeviceSession> shown;
    counter.onPaint = [&] {
        ++paints;
        if (plot && paints > 1) {
            const double whole = double(plot->width()) * plot->height() * plot->devicePixelRatioF() *
                                 plot->devicePixelRatioF();
            restoredShare += whole > 0 ? double(plot->restoredPixels()) / whole : 0;
        }
        if (!shown)
            return;
        const auto now = Clock::now();
        const auto k = std::size_t(shown->statistics().frames);
        std::lock_guard lock(latencyMutex);
        if (timing && k < arrivals.size() && arrivals[k] != Clock::time_point{})
            latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - arrivals[k]).count());
    };
    if (plot)
        plot->installEventFilter(&counter);
    // A wake-up is the event loop coming back from waiting: the dispatcher says so each time.
    long long wakeups = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &app,
                     [&wakeups] { ++wakeups; });

    std::atomic<bool> samplerRun{false};
    std::thread sampler;
    scope::bench::ProcSample start;
    long long paintsAtStart = 0, framesAtStart = 0, wakeupsAtStart = 0;
    double restoredAtStart = 0;

    const auto finish = [&] {
        samplerRun = false;
        if (sampler.joinable())
            sampler.join();
        std::vector<double> l;
        {
            std::lock_guard lock(latencyMutex);
            l = latenciesMs;
        }
        std::sort(l.begin(), l.end());
        const auto pct = [&](double q) {
            return l.empty() ? -1.0 : l[std::size_t(q * double(l.size() - 1))];
        };
        std::printf(" latency_p50_ms=%.1f latency_p90_ms=%.1f latency_samples=%zu\n", pct(0.5), pct(0.9),
                    l.size());
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    const auto measure = [&] {
        start = scope::bench::ProcSample::take();
        paintsAtStart = paints;
        wakeupsAtStart = wakeups;
        framesAtStart = framesOf(frame);
        restoredAtStart = restoredShare;
        QTimer::singleShot(seconds * 1000, &app, [&] {
            const auto end = scope::bench::ProcSample::take();
            const double t = scope::bench::secondsBetween(start, end);
            const long long painted = paints - paintsAtStart;
            std::printf("restored_share=%.3f ",
                        painted > 0 ? (restoredShare - restoredAtStart) / double(painted) : 0.0);
            std::printf("cpu_percent=%.3f cpu_ms=%.1f wakeups_per_s=%.1f switches_per_s=%.1f "
                        "paints_per_s=%.1f frames_per_s=%.1f",
                        100 * (end.cpuSeconds - start.cpuSeconds) / t,
                        1000 * (end.cpuSeconds - start.cpuSeconds), double(wakeups - wakeupsAtStart) / t,
                        double(end.mainThreadSwitches - start.mainThreadSwitches) / t,
                        double(paints - paintsAtStart) / t, double(framesOf(frame) - framesAtStart) / t);
            std::fflush(stdout);
            if (wanted == 0 || latencySeconds <= 0)
                return finish();
            shown = frame.activeTab() ? frame.activeTab()->session : nullptr;
            if (!shown)
                return finish();
            // Notes the arrival of each frame of the shown tab, polling its counter every 200 µs.
            samplerRun = true;
            sampler = std::thread([&] {
                int last = shown->statistics().frames;
                while (samplerRun) {
                    const int now = shown->statistics().frames;
                    if (now != last) {
                        std::lock_guard lock(latencyMutex);
                        if (arrivals.size() <= std::size_t(now))
                            arrivals.resize(std::size_t(now) * 2 + 1024);
                        arrivals[std::size_t(now)] = Clock::now();
                        timing = true;
                        last = now;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            QTimer::singleShot(latencySeconds * 1000, &app, finish);
        });
    };

    // Opens what the list shows until N sessions are ready, then settles.
    QTimer opener;
    const auto began = Clock::now();
    QObject::connect(&opener, &QTimer::timeout, &app, [&] {
        std::size_t ready = 0;
        for (const auto& t : frame.tabs())
            ready += t->session && t->session->isReady() ? 1 : 0;
        if (ready >= wanted) {
            opener.stop();
            QTimer::singleShot(settle * 1000, &app, measure);
            return;
        }
        if (Clock::now() - began > std::chrono::seconds(60)) {
            std::fprintf(stderr, "bench_live_window: only %zu of %zu instruments opened\n", ready, wanted);
            QCoreApplication::exit(1);
            return;
        }
        if (frame.tabs().size() < wanted)
            for (const auto& e : frame.deviceList())
                if (e.online && !e.connected && !e.connecting) {
                    frame.connectDevice(e.key);
                    break;
                }
    });
    opener.start(100);
    const int code = app.exec();
    frame.shutdown();
    return code;
}
