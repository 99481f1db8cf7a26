#include "FrameSource.h"

#include "Cli.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "protocol/MessageCodec.h"
#include "protocol/TransportLink.h"
#include "record/PlaybackChannel.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto ConnectLimit = std::chrono::seconds(10);
constexpr auto FrameLimit = std::chrono::seconds(5);

constexpr int ExitFailure = 1;
constexpr int ExitNotFound = 3;
constexpr int ExitNoAnswer = 5;
constexpr int ExitInvalid = 6;

struct FrameQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<SourceFrame> frames;
    int lastFrameCount = 0;
    bool disconnected = false;
};

int report(const SourceRequest& r, int code, const std::string& why) {
    std::cerr << "scopectl " << r.command << ": " << why << '\n';
    return code;
}

int fromRecording(const SourceRequest& r, const std::string& path, SourceFrames& out) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return report(r, ExitNotFound, "no recording " + path);
    scope::PlaybackChannel pb;
    std::string error;
    if (!scope::readCsv(pb, path, &error))
        return report(r, error == scope::CsvError::CannotOpen ? ExitFailure : ExitInvalid,
                      path + ": " + error);
    if (r.channel != 0)
        return report(r, ExitNotFound,
                      "channel " + std::to_string(r.channel) + " is not in " + path +
                          ": a recording holds channel 0 only");
    out.channelName = pb.columnName;
    SourceFrame f;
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
    auto fail = [&](int code, const std::string& why) {
        session->setDataChanged(nullptr);
        session->setStateChanged(nullptr);
        session->close();
        session->waitClosed(1000);
        return report(r, code, why);
    };
    SessionWaiter waiter(session);
    const auto deadline = Clock::now() + timeoutOr(ConnectLimit);
    session->requestAutoConfigure();
    session->start();
    waiter.waitUntil(deadline, [&] { return session->state() != scope::SessionState::Handshaking; });
    if (session->state() != scope::SessionState::Ready) {
        auto link = session->link();
        if (!(link && link->isOpen()) && session->lastMessage().empty())
            return fail(ExitNotFound, target.openFailure ? target.openFailure() : "cannot open " + where);
        if (!session->lastMessage().empty())
            return fail(ExitInvalid, where + " answered, but not with an identity report");
        return fail(ExitNoAnswer, "no answer from " + where + ": the device did not identify itself");
    }
    const bool known = waiter.waitUntil(deadline, [&] {
        return (session->rangesKnown() && session->sampleIntervalUs() > 0) ||
               session->state() != scope::SessionState::Ready;
    });
    if (session->state() != scope::SessionState::Ready)
        return fail(ExitFailure, where + " was disconnected before the first frame");
    if (!known)
        return fail(ExitNoAnswer, where + " did not report its ranges and sample interval within 10 s");
    const int shown = session->shownChannelCount();
    if (r.channel >= shown)
        return fail(ExitNotFound, "channel " + std::to_string(r.channel) + " is not shown: " + where +
                                      " shows " + std::to_string(shown) + " channel" +
                                      (shown == 1 ? "" : "s"));
    const int c = static_cast<int>(r.channel);
    out.channelName = session->channelName(c);

    // Frames are copied on the session's reading thread so none is skipped.
    auto queue = std::make_shared<FrameQueue>();
    queue->lastFrameCount = session->statistics().frames;
    session->setDataChanged([queue, c](scope::DeviceSession& s) {
        const int count = s.statistics().frames;
        std::lock_guard lk(queue->mutex);
        if (count == queue->lastFrameCount)
            return; // a channel-set change, not a frame
        queue->lastFrameCount = count;
        auto snapshot = s.channelsSnapshot();
        if (c >= static_cast<int>(snapshot.size()))
            return;
        auto& m = snapshot[static_cast<std::size_t>(c)];
        SourceFrame f;
        f.samples = std::move(m.samples);
        f.mvPerDiv =
            m.millivoltsPerDiv > 0 ? m.millivoltsPerDiv : scope::millivoltsForRange(s.rangeIndexOf(c));
        f.rangeIndex = s.rangeIndexOf(c);
        f.intervalUs = s.sampleIntervalUs();
        queue->frames.push_back(std::move(f));
        queue->cv.notify_all();
    });
    session->setStateChanged([queue](scope::DeviceSession& s) {
        std::lock_guard lk(queue->mutex);
        queue->disconnected = s.state() == scope::SessionState::Disconnected;
        queue->cv.notify_all();
    });
    while (static_cast<long>(out.frames.size()) < r.frames) {
        std::unique_lock lk(queue->mutex);
        if (!queue->cv.wait_for(lk, timeoutOr(FrameLimit),
                                [&] { return !queue->frames.empty() || queue->disconnected; })) {
            lk.unlock();
            return fail(ExitNoAnswer, "no frame from " + where + " for 5 s");
        }
        if (queue->frames.empty()) {
            lk.unlock();
            return fail(ExitFailure,
                        where + " was disconnected after " + std::to_string(out.frames.size()) + " frames");
        }
        out.frames.push_back(std::move(queue->frames.front()));
        queue->frames.pop_front();
    }
    session->setDataChanged(nullptr);
    session->setStateChanged(nullptr);
    session->close();
    session->waitClosed(1000);
    return 0;
}

} // namespace

int collectFrames(const SourceRequest& request, SourceFrames& out) {
    if (request.source.rfind("rec:", 0) == 0)
        return fromRecording(request, request.source.substr(4), out);
    return fromDevice(request, out);
}

} // namespace scopectl
