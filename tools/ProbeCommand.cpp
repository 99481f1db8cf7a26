// scopectl probe PORT: handshake, auto-configure, wait until the channels, their calibration and
// ranges and the sample interval are known (at most 10 s), close, and print one JSON object.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "protocol/TransportLink.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace scopectl {

namespace {

constexpr auto ProbeLimit = std::chrono::seconds(10);

int fail(const std::shared_ptr<scope::DeviceSession>& session, const std::string& line) {
    session->close();
    session->waitClosed(1000);
    std::cerr << line << '\n';
    return 1;
}

int runProbe(const CommandArgs& args) {
    if (args.size() != 1) {
        std::cerr << "usage: scopectl probe PORT\n";
        return 2;
    }
    DeviceTarget target;
    std::string error;
    if (!makeDeviceTarget(args[0], target, error)) {
        std::cerr << error << '\n';
        return 1;
    }
    auto session = target.session;
    const std::string& where = target.description;
    SessionWaiter waiter(session);
    const auto deadline = std::chrono::steady_clock::now() + ProbeLimit;
    session->requestAutoConfigure();
    session->start();

    waiter.waitUntil(deadline, [&] { return session->state() != scope::SessionState::Handshaking; });
    const scope::SessionState state = session->state();
    if (state != scope::SessionState::Ready) {
        auto link = session->link();
        if (state == scope::SessionState::Disconnected && !(link && link->isOpen()) && session->lastMessage().empty())
            return fail(session, target.openFailure ? target.openFailure() : "cannot open " + where);
        if (!session->lastMessage().empty())
            return fail(session, where + " answered, but not with an identity report");
        return fail(session, "no answer from " + where + ": the device did not identify itself");
    }

    auto complete = [&] {
        return session->calibrationKnown() && session->rangesKnown() && session->sampleIntervalUs() > 0;
    };
    const bool known = waiter.waitUntil(deadline, [&] {
        return complete() || session->state() != scope::SessionState::Ready;
    });
    if (session->state() != scope::SessionState::Ready)
        return fail(session, where + " was disconnected during the probe");
    if (!known || !complete()) {
        std::string missing;
        if (session->shownChannelCount() <= 0)
            missing = "its channels";
        else if (!session->calibrationKnown())
            missing = "the calibration of its channels";
        else if (!session->rangesKnown())
            missing = "the ranges of its channels";
        else
            missing = "its sample interval";
        return fail(session, where + " did not report " + missing + " within 10 s");
    }

    nlohmann::ordered_json out;
    out["board"] = session->board();
    out["uniqueId"] = session->uniqueId();
    out["version"] = session->version();
    out["channelCount"] = session->channelCount();
    out["name"] = session->name();
    out["sampleIntervalUs"] = session->sampleIntervalUs();
    out["channels"] = nlohmann::ordered_json::array();
    for (const scope::ChannelModel& c : session->channelsSnapshot())
        out["channels"].push_back({{"name", c.name}, {"mvPerDiv", c.millivoltsPerDiv}});
    session->close();
    session->waitClosed(1000);
    // Device names are UTF-8 already; invalid bytes would be replaced rather than abort the dump.
    std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    return 0;
}

const RegisterCommand registration{
    {"probe", "probe PORT", "identify the instrument on PORT and print it as JSON", &runProbe}};

} // namespace

} // namespace scopectl
