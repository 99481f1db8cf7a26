/*
 * Collects sample frames for the analysis commands, either from a recording named by a "rec:"
 * prefix or from a live device session. The recording path reads one CSV into a single frame on
 * channel 0. The device path opens the target, waits for the handshake and then for the ranges and
 * sample interval, checks that the channel is shown, and pulls frames through a ChannelTap. Every
 * failure prints a prefixed line on stderr and returns a nonzero exit code; on the device path the
 * session is also closed first.
 */
#include "FrameSource.h"

#include "ChannelTap.h"
#include "Cli.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "protocol/MessageCodec.h"
#include "protocol/TransportLink.h"
#include "record/PlaybackChannel.h"

#include <chrono>
#include <filesystem>
#include <iostream>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
// Both waits are passed through timeoutOr, so these are only the defaults when no other limit
// applies.
constexpr auto ConnectLimit = std::chrono::seconds(10);
constexpr auto FrameLimit = std::chrono::seconds(5);

// These values match the codes promised by collectFrames in the header: 3 not found, 5 no answer,
// 6 not a recording, 1 other.
constexpr int ExitFailure = 1;
constexpr int ExitNotFound = 3;
constexpr int ExitNoAnswer = 5;
constexpr int ExitInvalid = 6;

// Returns the code unchanged, so callers can write "return report(...)" in one step.
int report(const SourceRequest& r, int code, const std::string& why) {
    std::cerr << "scopectl " << r.command << ": " << why << '\n';
    return code;
}

// The checks run in this order: a missing or non-regular file gives 3, an unreadable file gives 1,
// an unparsable one gives 6, and a channel other than 0 gives 3. Because the channel is checked
// only after parsing, a malformed file reports 6 even when the channel is also wrong.
int fromRecording(const SourceRequest& r, const std::string& path, SourceFrames& out) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return report(r, ExitNotFound, SCOPECTL_TR("no recording %1", {path}));
    scope::PlaybackChannel pb;
    std::string error;
    if (!scope::readCsv(pb, path, &error))
        return report(r, cannotOpenError(error) ? ExitFailure : ExitInvalid, path + ": " + error);
    if (r.channel != 0)
        return report(r, ExitNotFound,
                      SCOPECTL_TR("channel %1 is not in %2: a recording holds channel 0 only",
                                  {std::to_string(r.channel), path}));
    out.channelName = pb.columnName;
    SourceFrame f;
    // The samples are moved out of pb, which is not read again.
    f.samples = std::move(pb.samples);
    f.mvPerDiv = pb.millivoltsPerDiv;
    f.intervalUs = pb.intervalUs;
    out.frames.push_back(std::move(f));
    return 0;
}

int fromDevice(const SourceRequest& r, SourceFrames& out) {
    DeviceTarget target;
    std::string error;
    if (!makeDeviceTarget(r.source, target, error))
        return report(r, ExitNotFound, error);
    auto session = target.session;
    const std::string& where = target.description;
    // Every error after the target exists goes through here. The data and state callbacks are
    // cleared, the session is closed, and the function waits on waitClosed(1000) before reporting.
    auto fail = [&](int code, const std::string& why) {
        session->setDataChanged(nullptr);
        session->setStateChanged(nullptr);
        session->close();
        session->waitClosed(1000);
        return report(r, code, why);
    };
    SessionWaiter waiter(session);
    // One deadline covers both the handshake wait and the ranges wait, so time spent handshaking
    // is taken from the second wait.
    const auto deadline = Clock::now() + timeoutOr(ConnectLimit);
    session->requestAutoConfigure();
    session->start();
    waiter.waitUntil(deadline, [&] { return session->state() != scope::SessionState::Handshaking; });
    // The failure is classified as follows. A link that never opened and no message gives not
    // found, using the target's own openFailure text when it has one. Any message that did not
    // lead to Ready gives 6. Silence on an open link gives 5.
    if (session->state() != scope::SessionState::Ready) {
        auto link = session->link();
        if (!(link && link->isOpen()) && session->lastMessage().empty())
            return fail(ExitNotFound,
                        target.openFailure ? target.openFailure() : SCOPECTL_TR("cannot open %1", {where}));
        if (!session->lastMessage().empty())
            return fail(ExitInvalid, SCOPECTL_TR("%1 answered, but not with an identity report", {where}));
        return fail(ExitNoAnswer,
                    SCOPECTL_TR("no answer from %1: the device did not identify itself", {where}));
    }
    // The predicate also turns true when the session leaves Ready, so a disconnect ends the wait
    // early instead of running to the deadline.
    const bool known = waiter.waitUntil(deadline, [&] {
        return (session->rangesKnown() && session->sampleIntervalUs() > 0) ||
               session->state() != scope::SessionState::Ready;
    });
    // State is tested before known, so a disconnect is reported as 1 even if the wait also timed
    // out.
    if (session->state() != scope::SessionState::Ready)
        return fail(ExitFailure, SCOPECTL_TR("%1 was disconnected before the first frame", {where}));
    if (!known)
        return fail(ExitNoAnswer,
                    SCOPECTL_TR("%1 did not report its ranges and sample interval within 10 s", {where}));
    // Channels are 0-based. With shown == 2, channels 0 and 1 pass and channel 2 gives 3.
    const int shown = session->shownChannelCount();
    if (r.channel >= shown)
        return fail(ExitNotFound,
                    shown == 1 ? SCOPECTL_TR("channel %1 is not shown: %2 shows 1 channel",
                                             {std::to_string(r.channel), where})
                               : SCOPECTL_TR("channel %1 is not shown: %2 shows %3 channels",
                                             {std::to_string(r.channel), where, std::to_string(shown)}));
    const int c = static_cast<int>(r.channel);
    out.channelName = session->channelName(c);

    // Frames are copied on the session's reading thread so none is skipped.
    ChannelTap tap(*session, c);
    // With r.frames at 0 or below the loop never runs, and the function succeeds with no frames.
    while (static_cast<long>(out.frames.size()) < r.frames) {
        TappedFrame m;
        // The limit applies to each frame separately and restarts for every call.
        const ChannelTap::Next next = tap.next(timeoutOr(FrameLimit), m);
        if (next == ChannelTap::Next::TimedOut)
            return fail(ExitNoAnswer, SCOPECTL_TR("no frame from %1 for 5 s", {where}));
        if (next != ChannelTap::Next::Frame)
            return fail(ExitFailure, SCOPECTL_TR("%1 was disconnected after %2 frames",
                                                 {where, std::to_string(out.frames.size())}));
        SourceFrame f;
        f.samples = std::move(m.model.samples);
        // If the frame carries no positive mV/div, the value is derived from its range index.
        f.mvPerDiv =
            m.model.millivoltsPerDiv > 0 ? m.model.millivoltsPerDiv : scope::millivoltsForRange(m.rangeIndex);
        f.rangeIndex = m.rangeIndex;
        f.intervalUs = m.intervalUs;
        out.frames.push_back(std::move(f));
    }
    // The tap is detached before the session closes.
    tap.detach();
    session->close();
    session->waitClosed(1000);
    return 0;
}

} // namespace

// For example, "rec:a.csv" reads the path "a.csv". "rec:" on its own yields an empty path, which
// fromRecording reports as not found (3).
int collectFrames(const SourceRequest& request, SourceFrames& out) {
    if (request.source.rfind("rec:", 0) == 0)
        return fromRecording(request, request.source.substr(4), out);
    return fromDevice(request, out);
}

} // namespace scopectl
