// scopectl export SOURCE --channel N|CHn --format wav|sr|csv --out FILE [--frames K]: writes one
// channel of a recording (SOURCE rec:FILE, any format the player opens) or of K frames captured
// from an instrument (SOURCE a PORT, K default 1) as a WAV, sigrok session or CSV file; prints the
// path and the number of points. With --out - the file itself goes to standard output instead.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "interop/Capture.h"
#include "interop/Formats.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto ConnectLimit = std::chrono::seconds(10);
constexpr const char* Usage =
    "usage: scopectl export SOURCE --channel N|CHn --format wav|sr|csv --out FILE [--frames K]";

// Confirms the file exists before parsing, so a missing file exits NotFound and any other read
// problem exits Refused with the reader's message; an error from exists() itself also counts as
// missing. The caller has already rejected negative channels, so the size_t cast cannot wrap.
int fromRecording(const std::string& path, int channel, scope::interop::SignalSet& set) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return fail(Exit::NotFound, SCOPECTL_TR("no such file: %1", {path}));
    std::string error;
    if (!scope::interop::readSignals(path, static_cast<std::size_t>(channel), set, &error))
        return fail(Exit::Refused, path + ": " + error);
    return 0;
}

// Connects to the PORT, waits until it can capture, then captures `frames` frames of one shown
// channel into `set`. The target is always closed before any result is reported, and an
// interruption outranks every other failure.
int fromPort(const std::string& port, int channel, long frames, scope::interop::SignalSet& set) {
    DeviceTarget target;
    std::string error;
    if (!makeDeviceTarget(port, target, error))
        return targetFailure(target, error);
    auto session = target.session;
    const std::string& where = target.description;
    {
        // The waiter lives only in this block, so it is gone before the capture starts.
        SessionWaiter waiter(session);
        if (const int rc = connectTarget(target, waiter, Clock::now() + timeoutOr(ConnectLimit), true);
            rc != 0)
            return rc;
    }
    // The capture loops look at the stop request between their waits.
    const StopGuard stopGuard;
    // Passed to both the readiness wait and the capture, so a signal ends whichever of them is
    // running at its next check.
    const scope::interop::Interrupted stop = [] { return stopRequested(); };
    const bool ready =
        scope::interop::waitUntilCapturable(session, timeoutOr(ConnectLimit), where, &error, stop);
    // Capture is tried only on a ready session whose shown-channel count exceeds the index; with
    // two shown channels, only 0 and 1 pass.
    const bool shown = ready && channel < session->shownChannelCount();
    const bool ok = shown && scope::interop::captureFrames(session, channel, static_cast<int>(frames), where,
                                                           set, &error, stop);
    // Read before closeTarget, because the message below needs the count after the session is
    // closed; 0 when the session never became ready.
    const int count = ready ? session->shownChannelCount() : 0;
    closeTarget(target);
    // Checked first, so an interrupted run reports the interruption rather than the timeout or
    // capture error it caused.
    if (stopRequested()) {
        say(SCOPECTL_TR("interrupted; no file written"));
        return interruptedExit();
    }
    if (!ready)
        return fail(Exit::NoAnswer, error);
    // Example: channel 1 on an instrument showing one channel gives "channel 1 (CH2) is not shown:
    // … shows 1 channel"; the singular text is used only for a count of 1.
    if (!shown)
        return fail(Exit::NotFound,
                    count == 1 ? SCOPECTL_TR("channel %1 (CH%2) is not shown: %3 shows 1 channel",
                                             {std::to_string(channel), std::to_string(channel + 1), where})
                               : SCOPECTL_TR("channel %1 (CH%2) is not shown: %3 shows %4 channels",
                                             {std::to_string(channel), std::to_string(channel + 1), where,
                                              std::to_string(count)}));
    if (!ok)
        return fail(Exit::NoAnswer, error);
    return 0;
}

// A fresh name in the temporary folder for a file that goes to standard output: the sigrok and WAV
// writers need a file they can seek in.
std::filesystem::path stagingPath(const std::string& format) {
    // The counter keeps names distinct within one process, and the random part keeps them distinct
    // between processes; a WAV staged file looks like scopectl-export-<random>-0.wav.
    static std::atomic<unsigned> count{0};
    std::random_device entropy;
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    // Without a temporary folder the file is staged in the current folder.
    if (ec)
        dir = ".";
    return dir /
           ("scopectl-export-" + std::to_string(entropy()) + "-" + std::to_string(count++) + "." + format);
}

// Copies a finished file to standard output; false when it cannot be read or stdout fails.
bool copyToStdout(const std::filesystem::path& path, bool& readFailed) {
    // An unopened stream skips the loop and is reported as a read failure.
    std::ifstream in(path, std::ios::binary);
    readFailed = !in;
    std::string chunk(1 << 16, '\0');
    // Reads 64 KiB at a time. The last short read sets eof, but gcount still holds its bytes, so
    // they are written before the loop ends.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n > 0 && !writeData(std::string_view(chunk.data(), n)))
            return false;
    }
    // bad() marks a real read error; the eof and fail bits left by the final short read do not.
    // False with readFailed still false means writing to stdout failed.
    readFailed = readFailed || in.bad();
    return !readFailed;
}

int runExport(const CommandArgs& args) {
    std::string source, out, format;
    // One frame unless --frames is given, at most 100000; framesGiven records whether the option
    // appeared.
    FrameOptions options;
    options.frames = 1;
    options.maxFrames = 100000;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        std::string why;
        if (takeFrameOption(args, i, options, why)) {
            if (!why.empty())
                return fail(Exit::Usage, why);
        } else if (takeOption(args, i, "--format", value, missing)) {
            if (missing || !scope::interop::formatNamed(value))
                return fail(Exit::Usage, SCOPECTL_TR("--format needs wav, sr or csv"));
            format = value;
        } else if (takeOption(args, i, "--out", value, missing)) {
            if (missing || value.empty())
                return fail(Exit::Usage, SCOPECTL_TR("--out needs a file name"));
            out = value;
        } else if (source.empty() && args[i].rfind("--", 0) != 0) {
            // Only the first bare word is taken as SOURCE; a second one, or an unknown --option,
            // falls through to the usage error.
            source = args[i++];
        } else {
            return fail(Exit::Usage, Usage);
        }
    }
    const int channel = options.channel;
    // The channel index starts below zero until --channel sets it, so omitting --channel is a
    // usage error like the other required parts.
    if (source.empty() || channel < 0 || format.empty() || out.empty())
        return fail(Exit::Usage, Usage);
    // "rec:" selects a recording, and substr(4) below strips exactly that prefix; any other SOURCE
    // is treated as a PORT.
    const bool recording = source.rfind("rec:", 0) == 0;
    if (recording && options.framesGiven)
        return fail(Exit::Usage, SCOPECTL_TR("--frames is for a PORT; a recording is exported whole"));
    const bool toStdout = isStdout(out);
    const auto folder = std::filesystem::path(out).parent_path();
    std::error_code ec;
    // A bare name such as out.csv has an empty parent and is written in the current folder. The
    // check comes before any capture, so a bad folder never costs a device session.
    if (!toStdout && !folder.empty() && !std::filesystem::is_directory(folder, ec))
        return fail(Exit::NotFound, SCOPECTL_TR("no folder %1 for %2", {folder.string(), out}));

    scope::interop::SignalSet set;
    const int rc = recording ? fromRecording(source.substr(4), channel, set)
                             : fromPort(source, channel, options.frames, set);
    if (rc != 0)
        return rc;
    std::string error;
    if (toStdout) {
        // Staged through a temporary file because the writers need seeking; the staged file is
        // removed whether or not export or copy succeeded, before either failure is reported.
        const auto staged = stagingPath(format);
        const bool exported =
            scope::interop::exportSignals(staged.string(), *scope::interop::formatNamed(format), set, &error);
        bool readFailed = false;
        const bool copied = exported && copyToStdout(staged, readFailed);
        std::filesystem::remove(staged, ec);
        if (!exported)
            return fail(Exit::Failure, error);
        if (!copied)
            return readFailed ? fail(Exit::Failure, SCOPECTL_TR("cannot read back %1", {staged.string()}))
                              : dataWriteFailure();
        return 0;
    }
    if (!scope::interop::exportSignals(out, *scope::interop::formatNamed(format), set, &error))
        return fail(Exit::Failure, out + ": " + error);
    // The data output is the path, then the point count taken from the first channel in the set,
    // each on its own line.
    if (!writeData(out + "\n" + std::to_string(set.channels.front().volts.size()) + "\n"))
        return dataWriteFailure();
    return 0;
}

// Registers the export command with its name, synopsis, summary, handler and help text.
const RegisterCommand registration{
    {"export", "export SOURCE --channel N|CHn --format wav|sr|csv --out FILE [--frames K]",
     "write one channel of a recording or of captured frames as WAV, sigrok session or CSV", &runExport,
     "  SOURCE              rec:FILE (a recording: CSV, WAV or sigrok session) or a PORT\n" +
         std::string(ChannelHelp) +
         "  --format wav|sr|csv float32 WAV, sigrok session (sigrok-cli reads it) or the recorder's CSV\n"
         "  --out FILE          the file to write (its folder must exist); - writes the file to\n"
         "                      standard output and nothing else\n"
         "  --frames K          frames to capture from a PORT (default 1)\n"
         "  --timeout SECONDS   the longest wait for the instrument to connect (default 10 s)\n"
         "output: the file's path and its number of points, one per line.\n",
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
