// CSV recording and playback against the tools a user would compare them with, in one run:
//   readCsv of a 2,000,000-row recording   vs  `wc -l` (the floor of reading and scanning the
//                                              file) and Python's csv module reading the rows;
//   CsvRecorder::appendFrame of 600-sample frames  vs  a plain snprintf + fwrite loop;
//   decimateMinMax of 2,000,000 points into 600 buckets;
//   opening a 2,000,001-row recording for playback of any length (straight to the long reader)
//   vs  the plain read refusing it followed by the long reader, as it used to open, and opening
//   the 2,000,000-row one (its point count estimated first) vs  readCsv alone.
// The subprocess figures are whole-process wall times; Python also reports its own time for
// the reading loop alone (counter "py_read_s").

#include "model/ChannelModel.h"
#include "record/CsvRecorder.h"
#include "record/LongPlayback.h"
#include "record/LongRecording.h"
#include "record/PlaybackChannel.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int Rows = 2000000;

std::vector<std::int16_t> randomSamples(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-400, 400);
    std::vector<std::int16_t> v(n);
    for (auto& s : v)
        s = static_cast<std::int16_t>(d(rng));
    return v;
}

// A recording of `rows` rows written by CsvRecorder into the temporary folder.
std::string writeRecording(int rows, const std::string& tag) {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("scope-bench-" + std::to_string(::getpid()) + tag + ".csv"))
                              .string();
    scope::CsvRecorder rec;
    rec.open(p, scope::csvHeaderLines("Bench", 1, 0.5, "CH1", 1000), {"CH1_mV"}, 0.5);
    scope::ChannelModel frame;
    frame.samples = randomSamples(600, 1);
    for (int written = 0; written < rows; written += 600) {
        frame.samples.resize(std::min<std::size_t>(600, static_cast<std::size_t>(rows - written)));
        rec.appendFrame(frame, 1000);
    }
    rec.close();
    return p;
}

// The same with one row more than the plain reader holds, removed at exit.
const std::string& overLimitPath() {
    static const std::string path = [] {
        const std::string p = writeRecording(Rows + 1, "-over");
        std::atexit([] { std::filesystem::remove(overLimitPath()); });
        return p;
    }();
    return path;
}

// A 2,000,000-row recording written once by CsvRecorder, removed at exit.
const std::string& recordingPath() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("scope-bench-" + std::to_string(::getpid()) + ".csv"))
                .string();
        scope::CsvRecorder rec;
        rec.open(p, scope::csvHeaderLines("Bench", 1, 0.5, "CH1", 1000), {"CH1_mV"}, 0.5);
        scope::ChannelModel frame;
        frame.samples = randomSamples(600, 1);
        for (int written = 0; written < Rows; written += 600) {
            frame.samples.resize(std::min<std::size_t>(600, static_cast<std::size_t>(Rows - written)));
            rec.appendFrame(frame, 1000);
        }
        rec.close();
        std::atexit([] { std::filesystem::remove(recordingPath()); });
        return p;
    }();
    return path;
}

// Runs argv with stdout into `out` (or /dev/null); wall seconds, negative on failure.
double runProcess(const std::vector<std::string>& args, std::string* out = nullptr) {
    int pipeFds[2] = {-1, -1};
    if (out && ::pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        ::close(pipeFds[1]);
        char buf[256];
        ssize_t n;
        while (rc == 0 && (n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
            out->append(buf, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
    }
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

void BM_ReadCsv(benchmark::State& state) {
    const std::string& path = recordingPath();
    std::size_t points = 0;
    for (auto _ : state) {
        scope::PlaybackChannel pb;
        std::string error;
        if (!scope::readCsv(pb, path, &error))
            state.SkipWithError(error.c_str());
        points = pb.samples.size();
        benchmark::DoNotOptimize(pb.samples.data());
    }
    state.counters["points"] = static_cast<double>(points);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

// Playback of any length: the call returns once the file is open (a long recording's summary
// is built afterwards, in the background, and is stopped untimed with the channel).
void openAnyLength(benchmark::State& state, const std::string& path, bool wantLong) {
    for (auto _ : state) {
        auto pb = std::make_unique<scope::PlaybackChannel>();
        std::string error;
        if (!scope::readRecordingOfAnyLength(*pb, path, std::filesystem::temp_directory_path().string(), {},
                                             &error) ||
            (pb->longRecording != nullptr) != wantLong)
            state.SkipWithError(error.empty() ? "wrong path" : error.c_str());
        state.PauseTiming();
        pb.reset();
        state.ResumeTiming();
    }
}
void BM_OpenAnyLengthOverLimit(benchmark::State& state) {
    openAnyLength(state, overLimitPath(), true);
}
BENCHMARK(BM_OpenAnyLengthOverLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the plain reader spent on that file before it refused it as too large.
void BM_ReadCsvRefusingOverLimit(benchmark::State& state) {
    for (auto _ : state) {
        scope::PlaybackChannel pb;
        std::string error;
        if (scope::readCsv(pb, overLimitPath(), &error))
            state.SkipWithError("read whole");
        benchmark::DoNotOptimize(pb.samples.data());
    }
}
BENCHMARK(BM_ReadCsvRefusingOverLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The way the same file used to open: the plain read refusing it, then the long reader.
void BM_OpenOverLimitThroughThePlainRead(benchmark::State& state) {
    for (auto _ : state) {
        scope::PlaybackChannel pb;
        std::string error;
        if (scope::readCsv(pb, overLimitPath(), &error))
            state.SkipWithError("read whole");
        auto recording = std::make_unique<scope::LongRecording>();
        if (!recording->open({overLimitPath()}, std::filesystem::temp_directory_path().string(), &error))
            state.SkipWithError(error.c_str());
        state.PauseTiming();
        recording.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenOverLimitThroughThePlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAnyLengthAtLimit(benchmark::State& state) {
    openAnyLength(state, recordingPath(), false);
}
BENCHMARK(BM_OpenAnyLengthAtLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WcL(benchmark::State& state) {
    const std::string& path = recordingPath();
    for (auto _ : state) {
        const double s = runProcess({"wc", "-l", path});
        if (s < 0)
            state.SkipWithError("wc failed");
        state.SetIterationTime(s);
    }
}
BENCHMARK(BM_WcL)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PythonCsv(benchmark::State& state) {
    const std::string& path = recordingPath();
    const std::string script =
        "import csv, sys, time\n"
        "t = time.perf_counter()\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    v = [int(r[2]) for r in csv.reader(f) if len(r) > 2 and r[0][:1] != '#' and r[0] != 'n']\n"
        "print(len(v), time.perf_counter() - t)\n";
    double inner = 0;
    for (auto _ : state) {
        std::string out;
        const double s = runProcess({"python3", "-c", script, path}, &out);
        if (s < 0) {
            state.SkipWithError("python3 failed");
            break;
        }
        inner = std::strtod(out.substr(out.find(' ') + 1).c_str(), nullptr);
        state.SetIterationTime(s);
    }
    state.counters["py_read_s"] = inner;
}
BENCHMARK(BM_PythonCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_DecimateMinMax(benchmark::State& state) {
    const auto src = randomSamples(2000000, 2);
    for (auto _ : state) {
        auto out = scope::decimateMinMax(src, 0, src.size(), 600);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_DecimateMinMax)->Unit(benchmark::kMicrosecond);

void BM_AppendFrame(benchmark::State& state) {
    scope::CsvRecorder rec;
    if (!rec.open("/dev/null", {"a", "b", "c"}, {"CH1_mV"}, 0.5)) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    scope::ChannelModel frame;
    frame.samples = randomSamples(600, 3);
    for (auto _ : state)
        rec.appendFrame(frame, 1000);
    state.SetItemsProcessed(state.iterations() * 600);
}
BENCHMARK(BM_AppendFrame);

// The same rows the plain way: one snprintf and one fwrite per row.
void BM_AppendFrameSnprintfReference(benchmark::State& state) {
    std::FILE* f = std::fopen("/dev/null", "wb");
    const auto samples = randomSamples(600, 3);
    long long row = 0;
    for (auto _ : state) {
        for (std::int16_t s : samples) {
            char buf[64];
            const int n = std::snprintf(buf, sizeof buf, "%lld,%.3f,%d\r\n", row,
                                        static_cast<double>(row) * 0.5, scope::screenToMillivolts(s, 1000));
            std::fwrite(buf, 1, static_cast<std::size_t>(n), f);
            ++row;
        }
    }
    std::fclose(f);
    state.SetItemsProcessed(state.iterations() * 600);
}
BENCHMARK(BM_AppendFrameSnprintfReference);

} // namespace
