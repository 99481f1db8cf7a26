// scopectl csv-summary FILE [--steps N]: opens a recording of any length (and the parts
// "<name>-part2.csv" … of a split one) as the player does, builds or loads its summary and prints
// one JSON object: channel, interval, scale, points, parts, whether the summary came from the
// cache, the milliseconds to the first shown window and to the complete summary, and the mean
// microseconds of one zoom or scroll step over N steps.

#include "CommandRegistry.h"
#include "platform/File.h"
#include "record/LongRecording.h"
#include "record/PlaybackChannel.h"

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace scopectl {

namespace {

constexpr const char* Help =
    "  FILE                a recording (CSV); its parts FILE-part2.csv … are joined\n"
    "  --steps N           zoom and scroll steps to time (default 200)\n"
    "output: one JSON object: channel, intervalUs, mvPerDiv, points, parts, cached,\n"
    "        firstWindowMs, summaryMs, stepUs, shownPoints\n";

int usage(const std::string& why) {
    return fail(Exit::Usage, SCOPECTL_TR("%1 (usage: %2)", {why, "scopectl csv-summary FILE [--steps N]"}));
}

int runCsvSummary(const CommandArgs& args) {
    std::string file;
    long steps = 200;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--steps", value, missing)) {
            char* end = nullptr;
            steps = missing ? -1 : std::strtol(value.c_str(), &end, 10);
            if (missing || !end || *end || steps < 1 || steps > 1000000)
                return fail(Exit::Usage, SCOPECTL_TR("--steps needs a number from 1 to 1000000"));
            continue;
        }
        if (args[i].rfind("--", 0) == 0 || !file.empty())
            return usage(SCOPECTL_TR("unexpected argument \"%1\"", {args[i]}));
        file = args[i++];
    }
    if (file.empty())
        return usage(SCOPECTL_TR("no FILE given"));
    scope::FileInfo info;
    if (!scope::pathInfo(file, info))
        return fail(Exit::NotFound, file + ": " + cannotOpenText());
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    scope::LongRecording rec;
    std::string error;
    const auto parts = scope::LongRecording::partsOf(file);
    if (!rec.open(parts, scope::defaultCacheDir(), &error))
        return fail(cannotOpenError(error) ? Exit::Failure : Exit::Refused, file + ": " + error);
    rec.waitForPoints(rec.window);
    const auto firstWindow = rec.toChannelModel();
    const double firstMs = ms(Clock::now() - start);
    if (!rec.waitUntilComplete(&error))
        return fail(Exit::Refused, file + ": " + error);
    const double summaryMs = ms(Clock::now() - start);
    // Zoom out fully, then alternate scrolling and zooming in and out around the middle.
    for (int i = 0; i < 64; ++i)
        rec.zoomOut();
    const auto stepsStart = Clock::now();
    std::size_t shown = firstWindow.samples.size();
    for (long i = 0; i < steps; ++i) {
        switch (i % 4) {
        case 0:
            rec.zoomIn();
            break;
        case 1:
            rec.scrollBy(rec.pageStep());
            break;
        case 2:
            rec.scrollBy(-rec.scrollStep());
            break;
        default:
            rec.zoomOut();
            break;
        }
        shown += rec.toChannelModel().samples.size();
    }
    const double stepUs = ms(Clock::now() - stepsStart) * 1000.0 / static_cast<double>(steps);
    nlohmann::ordered_json out;
    out["channel"] = rec.columnName();
    out["intervalUs"] = rec.intervalUs();
    out["mvPerDiv"] = rec.millivoltsPerDiv();
    out["points"] = rec.availablePoints();
    out["parts"] = parts.size();
    out["cached"] = rec.loadedFromCache();
    out["firstWindowMs"] = firstMs;
    out["summaryMs"] = summaryMs;
    out["stepUs"] = stepUs;
    out["shownPoints"] = shown;
    if (!writeData(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"))
        return dataWriteFailure();
    return 0;
}

const RegisterCommand registration{{"csv-summary", "csv-summary FILE [--steps N]",
                                    "play back a recording of any length and time its summary and steps",
                                    &runCsvSummary, Help}};

} // namespace

} // namespace scopectl
