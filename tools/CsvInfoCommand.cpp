// scopectl csv-info FILE [--channel N|CHn]: reads a recording as the playback does (a CSV, or one
// channel of a WAV file or sigrok session, the first unless --channel says) and prints one JSON
// object with its channel, interval, scale, number of points and up to ten first values in screen
// units; on failure the reader's own text on stderr.

#include "CommandRegistry.h"
#include "interop/Formats.h"
#include "record/PlaybackChannel.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace scopectl {

namespace {

// Not found when there is nothing at the path; a readable file the reader refuses, or something
// that is not a regular file, is not a recording.
Exit failureClass(const std::string& path, const std::string& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        return Exit::NotFound;
    if (!std::filesystem::is_regular_file(status))
        return Exit::Refused;
    return cannotOpenError(error) ? Exit::Failure : Exit::Refused;
}

int runCsvInfo(const CommandArgs& args) {
    std::string path;
    int channel = 0;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--channel", value, missing)) {
            if (missing || !parseChannel(value, channel))
                return fail(
                    Exit::Usage,
                    SCOPECTL_TR("--channel needs N (counted from 0: 0 is CH1) or a name such as CH2"));
        } else if (path.empty() && (args[i].rfind("--", 0) != 0 || args[i] == "--")) {
            path = args[i++];
        } else {
            return fail(Exit::Usage, "usage: scopectl csv-info FILE [--channel N|CHn]");
        }
    }
    if (path.empty())
        return fail(Exit::Usage, "usage: scopectl csv-info FILE [--channel N|CHn]");
    scope::PlaybackChannel pb;
    std::string error;
    if (!scope::interop::openRecording(pb, path, static_cast<std::size_t>(channel), &error))
        return fail(failureClass(path, error), path + ": " + error);
    nlohmann::ordered_json out;
    out["channel"] = pb.columnName;
    out["intervalUs"] = pb.intervalUs;
    out["mvPerDiv"] = pb.millivoltsPerDiv;
    out["points"] = pb.samples.size();
    auto first = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < pb.samples.size() && i < 10; ++i)
        first.push_back(pb.samples[i]);
    out["first"] = std::move(first);
    if (!writeData(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"))
        return dataWriteFailure();
    return 0;
}

const RegisterCommand registration{
    {"csv-info", "csv-info FILE [--channel N|CHn]",
     "read a recording and print its channel, interval, scale and points", &runCsvInfo,
     "  FILE                a recording written by the application or by capture, a WAV file or a\n"
     "                      sigrok session (.sr): any file the playback opens\n"
     "  --channel N|CHn     the channel of a WAV file or sigrok session (default the first)\n"
     "output: one JSON object: channel, intervalUs (microseconds per point), mvPerDiv,\n"
     "        points, first (up to ten values in screen units: 50 per division, 0 at the centre,\n"
     "        growing downward, so mV = -first * mvPerDiv / 50)\n"}};

} // namespace

} // namespace scopectl
