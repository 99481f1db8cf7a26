// Export of a 2,000,000-point recording against the floor of writing the same float32 samples
// with one fwrite, in one run:
//   BM_FwriteFloor      fopen, one fwrite of 2,000,000 floats, fclose
//   BM_WavExport        writeWav of the recording's volts
//   BM_SigrokExport     writeSigrokSession of them (zip of 4 MiB entries in uncompressed blocks)
//   BM_WavExportFromScreenUnits   the volts made from the player's int16 samples, then writeWav
// Targets: WAV <= 2x the floor, sigrok <= 3x. Each export benchmark also writes the floor's file
// (untimed by the framework) between its iterations and reports vs_fwrite: its own time over that
// of the fwrite, both from the same iterations, so the two see the same load. All files go to the temp folder
// (page cache); each is removed untimed before the next write, so no iteration pays for truncating the last
// one (ext4 flushes a truncated file's data at close).

#include "interop/Formats.h"
#include "interop/SigrokSession.h"
#include "interop/WavFile.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t Points = 2000000;

const scope::PlaybackChannel& recording() {
    static const scope::PlaybackChannel pb = [] {
        scope::PlaybackChannel p;
        p.columnName = "CH1";
        p.intervalUs = 0.5;
        p.millivoltsPerDiv = 1000;
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> d(-200, 200);
        p.samples.resize(Points);
        for (auto& s : p.samples)
            s = static_cast<std::int16_t>(d(rng));
        return p;
    }();
    return pb;
}

std::string scratch(const char* name) {
    return (std::filesystem::temp_directory_path() / ("scope-bench-" + std::to_string(::getpid()) + name))
        .string();
}

// One fopen, fwrite of the samples, fclose; false when the file cannot be written.
bool writeFloor(const std::string& path, const std::vector<float>& volts) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(volts.data(), 4, volts.size(), f) == volts.size();
    return std::fclose(f) == 0 && ok;
}

void BM_FwriteFloor(benchmark::State& state) {
    const scope::interop::Signal s = scope::interop::signalOf(recording());
    const std::string path = scratch(".raw");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
        if (!writeFloor(path, s.volts)) {
            state.SkipWithError("cannot write");
            break;
        }
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Points * 4));
}

// Kind 0: WAV, 1: sigrok session, both from volts already held (as scopectl export and the
// Python module hold them after reading or capturing); 2: WAV including the conversion from
// the player's int16 screen units into a fresh buffer (which pays the page faults of 8 MB).
template <int Kind> void BM_Export(benchmark::State& state) {
    const std::string path = scratch(Kind == 1 ? ".sr" : ".wav");
    scope::interop::SignalSet held;
    held.intervalUs = recording().intervalUs;
    held.channels.push_back(scope::interop::signalOf(recording()));
    const std::string floorPath = scratch(".floor");
    using Clock = std::chrono::steady_clock;
    Clock::duration exported{}, floor{};
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        std::filesystem::remove(floorPath);
        auto t0 = Clock::now();
        if (!writeFloor(floorPath, held.channels[0].volts)) {
            state.SkipWithError("cannot write");
            break;
        }
        floor += Clock::now() - t0;
        t0 = Clock::now();
        state.ResumeTiming();
        std::string error;
        bool ok;
        if (Kind == 2) {
            scope::interop::SignalSet set;
            set.intervalUs = recording().intervalUs;
            set.channels.push_back(scope::interop::signalOf(recording()));
            ok = scope::interop::writeWav(path, set, &error);
        } else {
            ok = Kind == 1 ? scope::interop::writeSigrokSession(path, held, &error)
                           : scope::interop::writeWav(path, held, &error);
        }
        state.PauseTiming();
        exported += Clock::now() - t0;
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::filesystem::remove(path);
    std::filesystem::remove(floorPath);
    if (floor.count() > 0)
        state.counters["vs_fwrite"] =
            static_cast<double>(exported.count()) / static_cast<double>(floor.count());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Points * 4));
}

BENCHMARK(BM_FwriteFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Export, 0)->Name("BM_WavExport")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Export, 1)->Name("BM_SigrokExport")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Export, 2)
    ->Name("BM_WavExportFromScreenUnits")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace
