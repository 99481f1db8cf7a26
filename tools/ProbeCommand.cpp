// scopectl probe PORT: handshake, auto-configure, wait until the channels, their calibration and
// ranges and the sample interval are known (at most 10 s), close, and print one JSON object.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "protocol/TransportLink.h"

#include <nlohmann/json.hpp>

namespace scopectl {

namespace {

constexpr auto ProbeLimit = std::chrono::seconds(10);

int runProbe(const CommandArgs& args) {
    // Any count of arguments other than one is a usage error, as is a single argument that starts
    // with "--".
    if (args.size() != 1 || args[0].rfind("--", 0) == 0)
        return fail(Exit::Usage, "usage: scopectl probe PORT [--timeout SECONDS]");
    DeviceTarget target;
    std::string error;
    if (!makeDeviceTarget(args[0], target, error))
        return targetFailure(target, error);
    auto session = target.session;
    const std::string& where = target.description;
    // The waiter is built before connecting, so state changes during the handshake are observed.
    SessionWaiter waiter(session);
    const auto limit = timeoutOr(ProbeLimit);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Connection failures already carry their exit code and are passed through unchanged.
    if (const int rc = connectTarget(target, waiter, deadline, true); rc != 0)
        return rc;

    // The instrument counts as fully known only when calibration and ranges are reported and the
    // sample interval is positive.
    auto complete = [&] {
        return session->calibrationKnown() && session->rangesKnown() && session->sampleIntervalUs() > 0;
    };
    // The wait also ends when the session leaves Ready. known holds the predicate's value when it
    // ends, so it is false on timeout.
    const bool known = waiter.waitUntil(
        deadline, [&] { return complete() || session->state() != scope::SessionState::Ready; });
    if (stopRequested()) {
        closeTarget(target);
        say(SCOPECTL_TR("interrupted: %1 closed before it was fully known", {where}));
        return interruptedExit();
    }
    // Checked before completeness, so a disconnect is reported as a failure rather than as missing
    // information.
    if (session->state() != scope::SessionState::Ready) {
        closeTarget(target);
        return fail(Exit::Failure, SCOPECTL_TR("%1 was disconnected during the probe", {where}));
    }
    if (!known || !complete()) {
        std::string missing;
        // Names the first missing piece in order: channels, calibration, ranges, then interval.
        // For example, with channels shown but ranges unknown, the message names the ranges of its
        // channels.
        if (session->shownChannelCount() <= 0)
            missing = SCOPECTL_TR("its channels");
        else if (!session->calibrationKnown())
            missing = SCOPECTL_TR("the calibration of its channels");
        else if (!session->rangesKnown())
            missing = SCOPECTL_TR("the ranges of its channels");
        else
            missing = SCOPECTL_TR("its sample interval");
        closeTarget(target);
        // std::to_string of the limit as a double gives six decimals. A 10 s limit shows as
        // "10.000000".
        return fail(
            Exit::NoAnswer,
            SCOPECTL_TR("%1 did not report %2 within %3 s",
                        {where, missing, std::to_string(std::chrono::duration<double>(limit).count())}));
    }

    nlohmann::ordered_json out;
    out["board"] = session->board();
    out["uniqueId"] = session->uniqueId();
    out["version"] = session->version();
    out["channelCount"] = session->channelCount();
    out["name"] = session->name();
    out["sampleIntervalUs"] = session->sampleIntervalUs();
    out["channels"] = nlohmann::ordered_json::array();
    // Only each channel's name and millivolts per division are printed from the snapshot.
    for (const scope::ChannelFrame& c : session->channelsSnapshot())
        out["channels"].push_back({{"name", c.name}, {"mvPerDiv", c.millivoltsPerDiv}});
    // Closed before writing, so the instrument is released even when the data write fails.
    closeTarget(target);
    // Device names are UTF-8 already; invalid bytes would be replaced rather than abort the dump.
    if (!writeData(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"))
        return dataWriteFailure();
    return 0;
}

const RegisterCommand registration{
    {"probe", "probe PORT", "identify the instrument on PORT and print it as JSON", &runProbe,
     "  PORT                a device path, serial:PATH, lan:ADDRESS[:PORT] or cloud:DEVICE_ID\n"
     "  --timeout SECONDS   longest wait for the instrument (default 10); for cloud:, also the\n"
     "                      longest wait on the rendezvous server (default: until it gives up)\n"
     "output: one JSON object: board, uniqueId, version (the instrument's version code),\n"
     "        channelCount, name, sampleIntervalUs, channels [{name, mvPerDiv}]\n",
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
