// Playback of a recording of any length, with its references measured in the same run:
//   the complete summary of a 100,000,000-row recording (about 2.4 GB, written by the benchmark in
//   a temporary folder and removed at exit)  vs  `wc -l` on the same file (target: ≤ 4×);
//   the time to the first shown window, and the peak memory the summary build adds (≤ 64 MB);
//   one zoom or scroll step on it  vs  the same step on a 2,000,000-point file loaded whole by
//   today's PlaybackChannel (target: ≤ 2×), and on the same 2,000,000-point file played back as
//   a long recording (the cost must not grow with the file).
// SCOPE_BENCH_LONG_ROWS sets another row count for a quick run.

#include "model/ChannelModel.h"
#include "record/CsvRecorder.h"
#include "record/LongRecording.h"
#include "record/PlaybackChannel.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::uint64_t longRows() {
    const char* v = std::getenv("SCOPE_BENCH_LONG_ROWS");
    return v && *v ? std::strtoull(v, nullptr, 10) : 100000000ULL;
}

// Never destroyed: the exit handler that removes it runs after static destructors would.
const std::filesystem::path& benchFolder() {
    static const auto* folder = [] {
        auto* f = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("scope-bench-long-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*f);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(benchFolder(), ec);
        });
        return f;
    }();
    return *folder;
}

std::string writeRecording(const std::string& name, std::uint64_t rows) {
    const std::string p = (benchFolder() / name).string();
    scope::CsvRecorder rec;
    rec.open(p, scope::csvHeaderLines("Bench", 1, 10.0, "CH1", 1000), {"CH1_mV"}, 10.0);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-400, 400);
    scope::ChannelModel frame;
    frame.samples.resize(6000);
    for (auto& s : frame.samples)
        s = static_cast<std::int16_t>(d(rng));
    for (std::uint64_t written = 0; written < rows; written += frame.samples.size()) {
        frame.samples.resize(static_cast<std::size_t>(std::min<std::uint64_t>(6000, rows - written)));
        rec.appendFrame(frame, 1000);
    }
    rec.close();
    return p;
}

const std::string& longPath() {
    static const std::string p = writeRecording("long.csv", longRows());
    return p;
}
const std::string& shortPath() {
    static const std::string p = writeRecording("short.csv", 2000000);
    return p;
}

void removeCache(const std::string& path) {
    const auto p = std::filesystem::path(path);
    std::filesystem::remove(p.parent_path() / ("." + p.filename().string() + ".summary"));
}

double runQuiet(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resident-set high-water mark of this process in kB, after resetting it when asked.
long peakRssKb(bool reset) {
    if (reset)
        std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}
long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

void BM_WcLines(benchmark::State& state) {
    const std::string& path = longPath();
    runQuiet({"cat", path}); // the same warm page cache for both
    for (auto _ : state) {
        const double s = runQuiet({"wc", "-l", path});
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_WcLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LongSummary(benchmark::State& state) {
    const std::string& path = longPath();
    double firstMs = 0;
    long extraKb = 0;
    for (auto _ : state) {
        removeCache(path);
        const long before = rssKb();
        peakRssKb(true);
        const auto start = std::chrono::steady_clock::now();
        scope::LongRecording rec;
        rec.setBuildSplit(static_cast<unsigned>(state.range(0)));
        rec.open({path}, {}, nullptr);
        rec.waitForPoints(600);
        benchmark::DoNotOptimize(rec.toChannelModel());
        firstMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        rec.waitUntilComplete();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        extraKb = std::max(extraKb, peakRssKb(false) - before);
    }
    state.counters["first_window_ms"] = firstMs / static_cast<double>(state.iterations());
    state.counters["peak_extra_MB"] = static_cast<double>(extraKb) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
// state.range(0): worker threads (0: one per core, at most 4; 1: the builder's thread alone).
BENCHMARK(BM_LongSummary)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One step: alternately zoom in, page right, scroll left and zoom out, then the shown window.
template <typename Channel> void step(Channel& c, long i) {
    switch (i % 4) {
    case 0:
        c.zoomIn();
        break;
    case 1:
        c.scrollBy(c.pageStep());
        break;
    case 2:
        c.scrollBy(-c.scrollStep());
        break;
    default:
        c.zoomOut();
        break;
    }
    benchmark::DoNotOptimize(c.toChannelModel());
}

// state.range(0): the window in points the steps start from.
void BM_StepLong(benchmark::State& state) {
    static scope::LongRecording rec;
    static const bool opened = rec.open({longPath()}, {}, nullptr) && rec.waitUntilComplete();
    if (!opened) {
        state.SkipWithError("no long recording");
        return;
    }
    rec.window = static_cast<std::uint64_t>(state.range(0));
    rec.offset = rec.availablePoints() / 3;
    long i = 0;
    for (auto _ : state)
        step(rec, i++);
}
// The same machinery on the 2,000,000-point file: the cost must not grow with the file.
void BM_StepLongOn2M(benchmark::State& state) {
    static scope::LongRecording rec;
    static const bool opened = rec.open({shortPath()}, {}, nullptr) && rec.waitUntilComplete();
    if (!opened) {
        state.SkipWithError("no 2M recording");
        return;
    }
    rec.window = static_cast<std::uint64_t>(state.range(0));
    rec.offset = rec.availablePoints() / 3;
    long i = 0;
    for (auto _ : state)
        step(rec, i++);
}
void BM_StepWhole2M(benchmark::State& state) {
    static scope::PlaybackChannel pb;
    static const bool opened = scope::readCsv(pb, shortPath(), nullptr);
    if (!opened) {
        state.SkipWithError("no 2M recording");
        return;
    }
    pb.window = static_cast<int>(state.range(0));
    pb.offset = static_cast<int>(pb.samples.size() / 3);
    long i = 0;
    for (auto _ : state)
        step(pb, i++);
}
BENCHMARK(BM_StepWhole2M)->Arg(600)->Arg(50000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepLongOn2M)->Arg(600)->Arg(50000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepLong)->Arg(600)->Arg(50000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace
