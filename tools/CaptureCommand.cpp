// scopectl capture PORT --channel N --frames K [--out FILE]: records K frames of shown channel N
// (0-based) into FILE, or into a new scope_<time>.csv in the record folder, in the recording
// format the application writes; prints the path and the number of points.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "protocol/TransportLink.h"
#include "protocol/MessageCodec.h"
#include "record/CsvRecorder.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto ConnectLimit = std::chrono::seconds(10);
constexpr auto FrameLimit = std::chrono::seconds(5); // longest wait for the next frame
constexpr const char* Usage = "usage: scopectl capture PORT --channel N --frames K [--out FILE]";

bool parseCount(const std::string& text, long& out, long min) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && out >= min;
}

// Frames of one channel handed from the session's reading thread to the command.
struct FrameQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<scope::ChannelModel> frames;
    int lastFrameCount = 0;
    bool disconnected = false;
};

int fail(const std::shared_ptr<scope::DeviceSession>& session, const std::string& why) {
    session->close();
    session->waitClosed(1000);
    std::cerr << why << '\n';
    return 1;
}

int runCapture(const CommandArgs& args) {
    std::string port, out;
    long channel = -1, frames = -1;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--channel", value, missing)) {
            if (missing || !parseCount(value, channel, 0)) {
                std::cerr << "--channel needs a channel number (0 is the first shown channel)\n";
                return 2;
            }
        } else if (takeOption(args, i, "--frames", value, missing)) {
            if (missing || !parseCount(value, frames, 1)) {
                std::cerr << "--frames needs a positive number of frames\n";
                return 2;
            }
        } else if (takeOption(args, i, "--out", value, missing)) {
            if (missing || value.empty()) {
                std::cerr << "--out needs a file name\n";
                return 2;
            }
            out = value;
        } else if (port.empty() && args[i].rfind("--", 0) != 0) {
            port = args[i++];
        } else {
            std::cerr << Usage << '\n';
            return 2;
        }
    }
    if (port.empty() || channel < 0 || frames < 1) {
        std::cerr << Usage << '\n';
        return 2;
    }

    DeviceTarget target;
    std::string error;
    if (!makeDeviceTarget(port, target, error)) {
        std::cerr << error << '\n';
        return 1;
    }
    auto session = target.session;
    const std::string& where = target.description;
    SessionWaiter waiter(session);
    const auto deadline = Clock::now() + ConnectLimit;
    session->requestAutoConfigure();
    session->start();
    waiter.waitUntil(deadline, [&] { return session->state() != scope::SessionState::Handshaking; });
    if (session->state() != scope::SessionState::Ready) {
        auto link = session->link();
        if (!(link && link->isOpen()) && session->lastMessage().empty())
            return fail(session, target.openFailure ? target.openFailure() : "cannot open " + where);
        if (!session->lastMessage().empty())
            return fail(session, where + " answered, but not with an identity report");
        return fail(session, "no answer from " + where + ": the device did not identify itself");
    }
    // The header records the scale and interval at the start, so wait until both are known.
    const bool known = waiter.waitUntil(deadline, [&] {
        return (session->rangesKnown() && session->sampleIntervalUs() > 0) ||
               session->state() != scope::SessionState::Ready;
    });
    if (session->state() != scope::SessionState::Ready)
        return fail(session, where + " was disconnected before the capture started");
    if (!known)
        return fail(session, where + " did not report its ranges and sample interval within 10 s");
    const int shown = session->shownChannelCount();
    if (channel >= shown)
        return fail(session, "channel " + std::to_string(channel) + " is not shown: " + where + " shows " +
                                 std::to_string(shown) + " channel" + (shown == 1 ? "" : "s"));

    const int c = static_cast<int>(channel);
    const double interval = session->sampleIntervalUs();
    const int mv = scope::millivoltsForRange(session->rangeIndexOf(c));
    const std::string name = session->channelName(c);
    const std::string path = out.empty() ? scope::timestampedName(scope::defaultRecordDir(), "scope_", ".csv") : out;
    scope::CsvRecorder recorder;
    if (path.empty() ||
        !recorder.open(path, scope::csvHeaderLines(session->name(), session->uniqueId(), interval, name, mv),
                       {name + "_mV"}, interval))
        return fail(session, "cannot create the recording file " + (path.empty() ? scope::defaultRecordDir() : path));

    // Every completed frame is copied on the reading thread, so none is skipped however slowly
    // the file is written.
    auto queue = std::make_shared<FrameQueue>();
    queue->lastFrameCount = session->statistics().frames;
    auto onData = [queue, c](scope::DeviceSession& s) {
        const int count = s.statistics().frames;
        std::lock_guard lk(queue->mutex);
        if (count == queue->lastFrameCount)
            return; // a channel-set change, not a frame
        queue->lastFrameCount = count;
        auto snapshot = s.channelsSnapshot();
        if (c < static_cast<int>(snapshot.size()))
            queue->frames.push_back(std::move(snapshot[static_cast<std::size_t>(c)]));
        queue->cv.notify_all();
    };
    session->setDataChanged(onData);
    session->setStateChanged([queue](scope::DeviceSession& s) {
        std::lock_guard lk(queue->mutex);
        queue->disconnected = s.state() == scope::SessionState::Disconnected;
        queue->cv.notify_all();
    });

    long taken = 0;
    std::string problem;
    while (taken < frames && problem.empty()) {
        scope::ChannelModel frame;
        {
            std::unique_lock lk(queue->mutex);
            if (!queue->cv.wait_for(lk, FrameLimit, [&] { return !queue->frames.empty() || queue->disconnected; })) {
                problem = "no frame from " + where + " for 5 s";
                break;
            }
            if (queue->frames.empty()) {
                problem = where + " was disconnected during the capture";
                break;
            }
            frame = std::move(queue->frames.front());
            queue->frames.pop_front();
        }
        if (!recorder.appendFrame(frame, mv))
            problem = "writing " + path + " failed";
        else
            ++taken;
    }
    session->setDataChanged(nullptr);
    session->setStateChanged(nullptr);
    if (!recorder.close() && problem.empty())
        problem = "writing " + path + " failed";
    if (!problem.empty())
        return fail(session, problem + " after " + std::to_string(recorder.rows()) + " points (kept in " + path + ")");
    session->close();
    session->waitClosed(1000);
    std::cout << path << '\n' << recorder.rows() << '\n';
    return 0;
}

const RegisterCommand registration{{"capture", "capture PORT --channel N --frames K [--out FILE]",
                                    "record K frames of shown channel N to a CSV file", &runCapture}};

} // namespace

} // namespace scopectl
