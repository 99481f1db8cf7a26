// scopectl measure SOURCE --channel N [--frames K]: the full measurement set of shown channel N
// over K frames (a recording is one frame), with statistics, as one JSON object:
//
//   {"channel":"CH1","frames":K,"measurements":{"frequencyHz":{"last":..,"min":..,"max":..,
//    "mean":..,"stddev":..,"count":..},...}}
//
// A measurement a frame does not define counts only the frames that had it; `last` is null when
// the last frame had none.

#include "CommandRegistry.h"
#include "FrameSource.h"
#include "analysis/Statistics.h"

#include <iostream>
#include <nlohmann/json.hpp>

namespace scopectl {

namespace {

// Printed after every usage error and for --help. It goes to standard output for --help and to
// standard error otherwise.
constexpr const char* Usage = "usage: scopectl measure SOURCE --channel N [--frames K]\n"
                              "  SOURCE        a PORT, or rec:FILE for a recording (one frame)\n"
                              "  --channel N   shown channel, 0 is the first\n"
                              "  --frames K    frames to collect from a device (default 10)\n";

// Returns 2 directly, rather than through fail as the other commands do.
int usageError(const std::string& why) {
    std::cerr << "scopectl measure: " << why << '\n' << Usage;
    return 2;
}

// Returns JSON null when no frame defined the measurement, so min/max/mean of an empty series
// never show as numbers.
nlohmann::ordered_json orNull(bool has, double v) {
    return has ? nlohmann::ordered_json(v) : nullptr;
}

int runMeasure(const CommandArgs& args) {
    SourceRequest request{"measure", "", -1, 10};
    FrameOptions options;
    // options starts from request.frames, so a --frames given on the command line overrides the
    // default of 10.
    options.frames = request.frames;
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << Usage;
            return 0;
        }
        std::string why;
        // takeFrameOption returns true when it recognised the word. A non-empty why then means its
        // value was bad.
        if (takeFrameOption(args, i, options, why)) {
            if (!why.empty())
                return usageError(why);
        } else if (request.source.empty() && args[i].rfind("--", 0) != 0) {
            request.source = args[i++];
        } else {
            return usageError(SCOPECTL_TR("unexpected \"%1\"", {args[i]}));
        }
    }
    request.channel = options.channel;
    request.frames = options.frames;
    if (request.source.empty())
        return usageError(SCOPECTL_TR("no SOURCE given"));
    // channel stays -1 unless --channel set it, so a missing channel is caught here.
    if (request.channel < 0)
        return usageError(SCOPECTL_TR("--channel is required"));

    SourceFrames frames;
    // Any nonzero code from collecting frames is returned unchanged.
    if (const int code = collectFrames(request, frames))
        return code;
    scope::MeasurementStats stats;
    // Each frame is measured on its own, and the result is added with that frame's range index,
    // sample interval and the channel name.
    for (const SourceFrame& f : frames.frames)
        stats.add(scope::measureScreen(f.samples, f.mvPerDiv, f.intervalUs),
                  {f.rangeIndex, f.intervalUs, frames.channelName});

    nlohmann::ordered_json out;
    out["channel"] = frames.channelName;
    out["frames"] = frames.frames.size();
    auto& m = out["measurements"] = nlohmann::ordered_json::object();
    // Every quantity gets an entry, even one that no frame had, with nulls and count 0.
    for (scope::Quantity q : scope::allQuantities()) {
        const scope::RunningStats& s = stats[q];
        // count counts only frames that defined the quantity. last depends only on the final
        // frame, so count can be non-zero while last is null.
        const bool has = s.count > 0;
        // Each value is converted into the unit its key names before output.
        auto unit = [q](double v) { return scope::inKeyUnit(q, v); };
        nlohmann::ordered_json entry;
        entry["last"] = s.last ? nlohmann::ordered_json(unit(*s.last)) : nullptr;
        entry["min"] = orNull(has, unit(s.min));
        entry["max"] = orNull(has, unit(s.max));
        entry["mean"] = orNull(has, unit(s.mean));
        entry["stddev"] = orNull(has, unit(s.stddev()));
        entry["count"] = s.count;
        m[std::string(scope::quantityKey(q))] = std::move(entry);
    }
    // std::endl flushes, so the object is complete on stdout before the command returns.
    std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    return 0;
}

const RegisterCommand registration{
    {"measure", "measure SOURCE --channel N|CHn [--frames K]",
     "measurements of shown channel N over K frames, with statistics, as JSON", &runMeasure,
     "  SOURCE              a PORT, or rec:FILE for a recording (one frame)\n"
     "  --channel N|CHn     the shown channel: N counts from 0 (0 is CH1), or its name CH1, CH2…\n"
     "  --frames K          frames to collect from a device (default 10)\n"
     "output: one JSON object: channel, frames, measurements: NAME -> last, min, max, mean,\n"
     "        stddev, count (null and 0 where no frame had a value)\n",
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
