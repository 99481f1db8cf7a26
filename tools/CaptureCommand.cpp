// scopectl capture PORT --channel N|CHn --frames K [--out FILE|-]: records K frames of shown
// channel N (0-based, or named CHn) into FILE, standard output, or a new scope_<time>.csv in the
// record folder, in the recording format the application writes; prints the path and the number
// of points.

#include "ChannelTap.h"
#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "platform/File.h"
#include "protocol/MessageCodec.h"
#include "protocol/TransportLink.h"
#include "record/CsvRecorder.h"

#include <chrono>
#include <filesystem>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
// One deadline built from this limit covers both connecting and waiting for the ranges and sample
// interval, so together they take at most this long; timeoutOr is given it as the default.
constexpr auto ConnectLimit = std::chrono::seconds(10);
constexpr auto FrameLimit = std::chrono::seconds(5); // longest wait for the next frame
constexpr const char* Usage = "usage: scopectl capture PORT --channel N|CHn --frames K [--out FILE|-]";

// The recording on standard output (--out -). A reader that went away stops the capture as
// SIGPIPE would.
class StdoutSink : public scope::RecordSink {
public:
    // Only write can fail here: flush and close have nothing to do for standard output, so they
    // report success.
    bool write(std::string_view bytes) override { return writeData(bytes); }
    bool flush() override { return true; }
    bool close() override { return true; }
};

// Formats milliseconds as seconds, with three decimals only when there is a remainder. Adding 1000
// pads the remainder to three digits: 5000 gives "5 s", 2500 gives "2.500 s", 2050 gives 1050,
// whose "050" yields "2.050 s".
std::string seconds(std::chrono::milliseconds ms) {
    const auto whole = ms.count() / 1000;
    const auto rest = ms.count() % 1000;
    return std::to_string(whole) + (rest ? "." + std::to_string(1000 + rest).substr(1) : std::string()) +
           " s";
}

// Parses and checks the options, connects, waits for the scale and interval, checks the channel,
// opens the recorder, then appends frames until the count, a problem or a stop. It frees the
// instrument and prints the path and points; the exit code tells which case ended it.
int runCapture(const CommandArgs& args) {
    std::string port, out;
    FrameOptions options;
    // -1 marks --frames as not given, so leaving it out fails the frames < 1 check below.
    options.frames = -1;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        std::string why;
        // takeFrameOption either claims the argument at i, setting why when its value is bad, or
        // leaves it to the branches below; each branch that claims an argument advances i.
        if (takeFrameOption(args, i, options, why)) {
            if (!why.empty())
                return fail(Exit::Usage, why);
        } else if (takeOption(args, i, "--out", value, missing)) {
            if (missing || value.empty())
                return fail(Exit::Usage, SCOPECTL_TR("--out needs a file name (- for standard output)"));
            out = value;
        } else if (port.empty() && args[i].rfind("--", 0) != 0) {
            port = args[i++];
        } else {
            return fail(Exit::Usage, Usage);
        }
    }
    const int channel = options.channel;
    const long frames = options.frames;
    if (port.empty() || channel < 0 || frames < 1)
        return fail(Exit::Usage, Usage);
    const bool toStdout = isStdout(out);
    // Only a named file's folder is checked; the default name's folder is handled when the
    // recorder opens.
    if (!out.empty() && !toStdout) {
        // A mistyped folder is an error, not a new folder somewhere unexpected.
        const auto folder = scope::fsPath(out).parent_path();
        std::error_code ec;
        // The error_code form of is_directory makes an unreadable path count as missing instead of
        // throwing.
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
            return fail(Exit::NotFound, SCOPECTL_TR("no folder %1 for %2", {scope::utf8Path(folder), out}));
    }

    DeviceTarget target;
    std::string error;
    if (!makeDeviceTarget(port, target, error))
        return targetFailure(target, error);
    auto session = target.session;
    const std::string& where = target.description;
    SessionWaiter waiter(session);
    const auto deadline = Clock::now() + timeoutOr(ConnectLimit);
    if (const int rc = connectTarget(target, waiter, deadline, true); rc != 0)
        return rc;
    // The header records the scale and interval at the start, so wait until both are known.
    const bool known = waiter.waitUntil(deadline, [&] {
        // The wait also ends when the session leaves Ready, so a disconnect does not wait out the
        // whole deadline.
        return (session->rangesKnown() && session->sampleIntervalUs() > 0) ||
               session->state() != scope::SessionState::Ready;
    });
    // The stop is checked first, so an interrupted run reports as interrupted and not as
    // disconnected or late.
    if (stopRequested()) {
        closeTarget(target);
        say(SCOPECTL_TR("interrupted before the capture started; no file written"));
        return interruptedExit();
    }
    if (session->state() != scope::SessionState::Ready) {
        closeTarget(target);
        return fail(Exit::Failure, SCOPECTL_TR("%1 was disconnected before the capture started", {where}));
    }
    if (!known) {
        closeTarget(target);
        return fail(Exit::NoAnswer,
                    SCOPECTL_TR("%1 did not report its ranges and sample interval in time", {where}));
    }
    const int shown = session->shownChannelCount();
    // Channels count from 0 over the shown ones: asking for channel 2 when 2 are shown fails, and
    // the message names CH3.
    if (channel >= shown) {
        closeTarget(target);
        return fail(Exit::NotFound,
                    shown == 1
                        ? SCOPECTL_TR("channel %1 (CH%2) is not shown: %3 shows 1 channel, counted from 0",
                                      {std::to_string(channel), std::to_string(channel + 1), where})
                        : SCOPECTL_TR("channel %1 (CH%2) is not shown: %3 shows %4 channels, counted from 0",
                                      {std::to_string(channel), std::to_string(channel + 1), where,
                                       std::to_string(shown)}));
    }

    const int c = channel;
    const double interval = session->sampleIntervalUs();
    // The millivolt scale is read once; the header and every appended frame use this same value.
    const int mv = scope::millivoltsForRange(session->rangeIndexOf(c));
    const std::string name = session->channelName(c);
    // "-" stands for standard output; without --out a timestamped name in the record folder is
    // made, otherwise the given name is used.
    const std::string path = toStdout ? std::string("-")
                             : out.empty()
                                 ? scope::timestampedName(scope::defaultRecordDir(), "scope_", ".csv")
                                 : out;
    const auto header = scope::csvHeaderLines(session->name(), session->uniqueId(), interval, name, mv);
    scope::CsvRecorder recorder;
    // An empty path counts as a failed open, and the error message then names the record folder
    // instead.
    const bool opened =
        toStdout ? recorder.open(std::make_unique<StdoutSink>(), path, header, {name + "_mV"}, interval)
                 : !path.empty() && recorder.open(path, header, {name + "_mV"}, interval);
    if (!opened) {
        closeTarget(target);
        // A stop during the open ends quietly with the interrupted exit code.
        if (stopRequested())
            return interruptedExit();
        return fail(Exit::Failure, SCOPECTL_TR("cannot create the recording file %1",
                                               {path.empty() ? scope::defaultRecordDir() : path}));
    }
    const std::string shownPath = toStdout ? SCOPECTL_TR("standard output") : path;

    // Every completed frame is copied on the reading thread, so none is skipped however slowly
    // the file is written.
    ChannelTap tap(*session, c);
    // On a stop the tap is woken, so a pending tap.next returns without waiting out the frame
    // limit.
    const StopGuard stopGuard([&tap] { tap.wake(); });

    const auto frameLimit = timeoutOr(FrameLimit);
    long taken = 0;
    std::string problem;
    Exit problemExit = Exit::Failure;
    // A stop is only looked at between frames, so the file always ends on a whole row.
    while (taken < frames && problem.empty() && !stopRequested()) {
        TappedFrame frame;
        // Each call yields a frame, or TimedOut, Stopped or Disconnected; only a frame is written.
        const ChannelTap::Next next = tap.next(frameLimit, frame);
        if (next == ChannelTap::Next::TimedOut) {
            problem = SCOPECTL_TR("no frame from %1 for %2", {where, seconds(frameLimit)});
            problemExit = Exit::NoAnswer;
            break;
        }
        if (next == ChannelTap::Next::Stopped)
            break;
        if (next == ChannelTap::Next::Disconnected) {
            problem = SCOPECTL_TR("%1 was disconnected during the capture", {where});
            break;
        }
        // A failed append sets problem, which ends the loop; taken counts frames, while the points
        // printed later come from the recorder's rows.
        if (!recorder.appendFrame(frame.model, mv))
            problem = SCOPECTL_TR("writing %1 failed", {shownPath});
        else
            ++taken;
    }
    // Stop the instrument and free the port before anything else.
    tap.detach();
    closeTarget(target);
    // A close failure is reported only when nothing went wrong earlier and no stop came, so the
    // first cause is the one shown.
    if (!recorder.close() && problem.empty() && !stopRequested())
        problem = SCOPECTL_TR("writing %1 failed", {shownPath});
    const std::string points = std::to_string(recorder.rows());
    // Even when interrupted, a file's path and points go to standard output as the help promises;
    // with --out - only the stderr message is given, so nothing mixes into the recording.
    if (stopRequested()) {
        if (!toStdout)
            writeData(path + "\n" + points + "\n");
        say(SCOPECTL_TR("interrupted: %1 holds %2 points in whole rows", {shownPath, points}));
        return interruptedExit();
    }
    if (!problem.empty())
        return fail(problemExit,
                    SCOPECTL_TR("%1 after %2 points (kept in %3)", {problem, points, shownPath}));
    // With --out - the count goes to stderr through say, so standard output holds only the
    // recording.
    if (toStdout)
        say(SCOPECTL_TR("%1 points written to standard output", {points}));
    else if (!writeData(path + "\n" + points + "\n"))
        return dataWriteFailure();
    return 0;
}

// The help text here states the output contract runCapture keeps: path, then points, one per line.
const RegisterCommand registration{
    {"capture", "capture PORT --channel N|CHn --frames K [--out FILE|-]",
     "record K frames of shown channel N to a CSV file", &runCapture,
     std::string(ChannelHelp) +
         "  --frames K          number of frames to record (600 points each on a 600-point screen)\n"
         "  --out FILE|-        the file (its folder must exist), or - for standard output;\n"
         "                      default: a new scope_<time>.csv in the record folder\n"
         "  --timeout SECONDS   also the longest wait for the next frame (default 10 s to connect, 5 s per "
         "frame)\n"
         "output: the file's path and its number of points, one per line (with --out -, the\n"
         "        recording itself; the count goes to stderr). Columns n, t_us, <channel>_mV.\n"
         "On SIGINT/SIGTERM/SIGHUP/SIGPIPE the instrument is stopped, the file ends on a whole row\n"
         "and path and points are printed before exiting 128+signal.\n",
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
