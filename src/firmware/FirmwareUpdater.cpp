/*
 * Flashes an image into a device over a DeviceSession on a thread of its own. start checks the
 * image and launches run, which waits for the session, switches the device into its bootloader,
 * erases, writes the image block by block with a per-block acknowledgement, sends the finish
 * message, then polls until the device reports a normal board and its version. Device replies
 * reach the run through pushMessage, which fills a bounded inbox that waitFor drains under
 * inboxMutex_; cancel wakes every wait. State, percent and text are kept under stateMutex_ and
 * announced to the progress callback outside that lock. finish also clears running_ and wakes
 * waitFinished. Per-batch and total timings go to an optional log file.
 */
#include "firmware/FirmwareUpdater.h"

#include "firmware/BootloaderReplies.h"
#include "firmware/FirmwareTypes.h"
#include "platform/File.h"
#include "protocol/DeviceSession.h"
#include "protocol/MessageCodec.h"
#include "support/Tr.h"

#include <cstdio>
#include <filesystem>
#include <limits>

namespace scope {

namespace {

// The RunState value sent to leave normal mode; the device is then expected to come back as the
// bootloader board.
constexpr int RestartRunState = 10;
// The relay is rebound on restart-poll passes 0, 4, 8 and so on.
constexpr int RebindEveryPasses = 4;

// Marked for translation only; the text is translated at each use through translateText.
const char* const CancelledText = SCOPE_TR_NOOP("FirmwareUpdater", "已取消");

long long microsSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from)
        .count();
}

} // namespace

// An unavailable temporary folder gives an empty path, which turns logging off.
std::string defaultFirmwareLogPath() {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec);
    if (ec || dir.empty())
        return {};
    return (dir / "scope_fw.log").string();
}

FirmwareUpdater::FirmwareUpdater(std::shared_ptr<DeviceSession> session)
    : FirmwareUpdater(std::move(session), Options{}) {}

FirmwareUpdater::FirmwareUpdater(std::shared_ptr<DeviceSession> session, Options options)
    : session_(std::move(session)), options_(std::move(options)) {}

// cancel wakes any wait first, so joining takes at most one poll or wait step; a thread cannot
// join itself, hence the detach.
FirmwareUpdater::~FirmwareUpdater() {
    cancel();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach(); // released from its own callback: the run ends at its next check
        else
            worker_.join();
    }
}

// Read under the same lock by report and finish, so a callback swap takes effect at the next
// report.
void FirmwareUpdater::setProgressCallback(ProgressCallback callback) {
    std::lock_guard lock(stateMutex_);
    callback_ = std::move(callback);
}

// startMutex_ orders start against waitFinished's join. An empty or oversized image is reported as
// Failed but returns false without setting running_, so no run follows. running_ is set before the
// thread is created, so a concurrent start is refused and waitFinished waits.
bool FirmwareUpdater::start(std::vector<std::uint8_t> image, int targetVersion) {
    std::lock_guard startLock(startMutex_);
    if (running_)
        return false;
    if (image.empty()) {
        report(State::Failed, 0, SCOPE_TR("FirmwareUpdater", "固件文件为空，未发送任何报文"));
        return false;
    }
    if (image.size() > MaxImageSize) {
        report(State::Failed, 0,
               SCOPE_TR("FirmwareUpdater", "固件超过 1 MB，可能选错了文件，未发送任何报文"));
        return false;
    }
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach(); // restarted from the final report of the earlier run
        else
            worker_.join();
    }
    {
        std::lock_guard lock(inboxMutex_);
        // Resetting cancel_ and confirmed_ here lets a cancel or confirmation from the earlier run
        // not leak into this one.
        inbox_.clear(); // replies of an earlier run must not acknowledge this one
    }
    cancel_ = false;
    confirmed_ = false;
    running_ = true;
    report(State::Preparing, 0, SCOPE_TR("FirmwareUpdater", "准备升级…"));
    worker_ = std::thread(
        [this, image = std::move(image), targetVersion]() mutable { run(std::move(image), targetVersion); });
    return true;
}

// Setting cancel_ under inboxMutex_ keeps a waiter from checking its predicate, missing the flag
// and then sleeping through the notify.
void FirmwareUpdater::cancel() {
    {
        std::lock_guard lock(inboxMutex_);
        cancel_ = true;
    }
    inboxCv_.notify_all();
}

FirmwareUpdater::State FirmwareUpdater::state() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

int FirmwareUpdater::progress() const {
    std::lock_guard lock(stateMutex_);
    return percent_;
}

std::string FirmwareUpdater::message() const {
    std::lock_guard lock(stateMutex_);
    return text_;
}

// Empty texts are dropped; when InboxLimit texts are queued the oldest is discarded, so the newest
// replies are kept.
void FirmwareUpdater::pushMessage(std::string text) {
    if (text.empty())
        return;
    {
        std::lock_guard lock(inboxMutex_);
        if (inbox_.size() >= InboxLimit)
            inbox_.pop_front();
        inbox_.push_back(std::move(text));
    }
    inboxCv_.notify_all();
}

// A negative ms is treated as 0. On a timeout it returns false; otherwise the worker is joined
// unless this is the worker's own thread, such as a call from the final callback.
bool FirmwareUpdater::waitFinished(int ms) {
    {
        std::unique_lock lock(stateMutex_);
        if (!finishedCv_.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)),
                                  [&] { return !running_.load(); }))
            return false;
    }
    std::lock_guard startLock(startMutex_);
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
    return true;
}

// The callback is copied under the lock and called outside it, so it may call state(), progress()
// or message(), which take the same non-recursive mutex.
void FirmwareUpdater::report(State state, int percent, const std::string& text) {
    ProgressCallback callback;
    {
        std::lock_guard lock(stateMutex_);
        state_ = state;
        percent_ = percent;
        text_ = text;
        callback = callback_;
    }
    if (callback)
        callback(state, percent, text);
}

void FirmwareUpdater::finish(State state, int percent, const std::string& text) {
    ProgressCallback callback;
    {
        std::lock_guard lock(stateMutex_);
        state_ = state;
        percent_ = percent;
        text_ = text;
        callback = callback_;
        running_ = false; // before the callback: an owner reacting to it sees the run ended
    }
    finishedCv_.notify_all();
    if (callback)
        callback(state, percent, text);
}

// Queued texts are taken in order and tested with the lock released; texts that do not match are
// discarded. Texts already queued are tested before cancel_ is checked, so a match waiting in the
// inbox still counts; otherwise it returns false on cancel or at the deadline.
bool FirmwareUpdater::waitFor(const Test& test, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(inboxMutex_);
    for (;;) {
        while (!inbox_.empty()) {
            std::string text = std::move(inbox_.front());
            inbox_.pop_front();
            lock.unlock();
            const bool matched = test(text);
            lock.lock();
            if (matched)
                return true;
        }
        if (cancel_)
            return false;
        if (!inboxCv_.wait_until(lock, deadline, [&] { return !inbox_.empty() || cancel_.load(); }))
            return false;
    }
}

// True when the whole duration passed, false when a cancel woke it early; the polling loops
// re-check cancelled() rather than use the result.
bool FirmwareUpdater::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(inboxMutex_);
    return !inboxCv_.wait_for(lock, duration, [&] { return cancel_.load(); });
}

// Each stage ends through finish, and the stop helper turns a failure into Cancelled when the user
// asked for it.
void FirmwareUpdater::run(std::vector<std::uint8_t> image, int targetVersion) {
    const auto started = Clock::now();
    const auto& timing = options_.timing;
    const std::string identityQuery = makeQuery(ParamCode::Identity);
    report(State::Preparing, 0, SCOPE_TR("FirmwareUpdater", "正在连接设备…"));
    // Ends the run at `percent`: cancelled when the user asked for it, otherwise failed.
    const auto stop = [this](int percent, const std::string& failure) {
        if (cancelled())
            finish(State::Cancelled, percent, translateText("FirmwareUpdater", CancelledText));
        else
            finish(State::Failed, percent, failure);
    };

    // Connect: the session may still be handshaking.
    {
        // Polls until the session is ready, the user cancels, or connectLimit passes; a session
        // still not ready fails the run, or cancels it if asked.
        const auto deadline = Clock::now() + timing.connectLimit;
        while (!session_->isReady() && !cancelled() && Clock::now() < deadline)
            sleepFor(timing.connectPoll);
        if (!session_->isReady()) {
            stop(0, SCOPE_TR("FirmwareUpdater", "设备未连接：会话没有打开"));
            return;
        }
    }

    report(State::Preparing, 0, SCOPE_TR("FirmwareUpdater", "正在读取板型…"));
    // A device already in the bootloader skips the switch. Otherwise the identity query is resent
    // on each poll while the session is ready, so the board it reports can change to the
    // bootloader board.
    if (session_->board() != BootloaderBoard) {
        report(State::EnteringBootloader, 0, SCOPE_TR("FirmwareUpdater", "正在切换到 BootLoader…"));
        if (!session_->send(makeSet(ParamCode::RunState, RestartRunState))) {
            finish(State::Failed, 0, SCOPE_TR("FirmwareUpdater", "发送切换 BootLoader 命令失败"));
            return;
        }
        bool entered = false;
        const auto deadline = Clock::now() + timing.bootloaderLimit;
        while (Clock::now() < deadline && !cancelled()) {
            if (session_->isReady() && session_->board() == BootloaderBoard) {
                entered = true;
                break;
            }
            if (session_->isReady())
                session_->send(identityQuery);
            sleepFor(timing.bootloaderPoll);
        }
        if (!entered) {
            stop(0, SCOPE_TR("FirmwareUpdater", "设备没有进入 BootLoader"));
            return;
        }
    }

    // Erase.
    report(State::Erasing, 0, SCOPE_TR("FirmwareUpdater", "正在擦除 Flash…"));
    {
        const std::string erase = makeBare(bootloader::EraseMessage);
        const Test ack = [](const std::string& text) { return bootloader::isEraseAck(text); };
        bool acknowledged = false;
        // Each send waits up to eraseWait for the erase acknowledgement; a failed send or a
        // session that is no longer ready ends the retries early.
        for (int i = 0; i < MaxSends && !acknowledged && !cancelled() && session_->isReady(); ++i) {
            if (!session_->send(erase))
                break;
            acknowledged = waitFor(ack, timing.eraseWait);
        }
        // Checked before the acknowledgement, so a cancel during erase always reports Cancelled.
        if (cancelled()) {
            finish(State::Cancelled, 0, translateText("FirmwareUpdater", CancelledText));
            return;
        }
        if (!acknowledged) {
            finish(State::Failed, 0, SCOPE_TR("FirmwareUpdater", "擦除失败：10 次都没等到应答"));
            return;
        }
    }

    // Write.
    report(State::Writing, 0, SCOPE_TR("FirmwareUpdater", "正在写入固件…"));
    const std::size_t size = image.size();
    // Rounds up, so an image one byte past a multiple of BlockSize gets one more, partly filled,
    // block.
    const int blocks = static_cast<int>((size + BlockSize - 1) / BlockSize);
    Batch batch;
    int totalBlocks = 0;
    long long totalSendUs = 0;
    long long totalWaitUs = 0;
    int lastPercent = -1;
    for (int index = 0; index < blocks; ++index) {
        const std::size_t begin = static_cast<std::size_t>(index) * BlockSize;
        const std::size_t end = std::min(size, begin + BlockSize);
        const std::string message = bootloader::blockWriteMessage(image.data() + begin, end - begin, index);
        // The test is bound to this index, so a late acknowledgement of the previous block does
        // not confirm this one.
        const Test ack = [index](const std::string& text) { return bootloader::isBlockAck(text, index); };

        bool acknowledged = false;
        int sends = 0;
        long long sendUs = 0;
        long long waitUs = 0;
        // Every send after the first counts as a retry in the batch; send time and acknowledgement
        // wait are measured apart.
        while (sends < MaxSends && !acknowledged && !cancelled()) {
            if (!session_->isReady())
                break;
            const auto t0 = Clock::now();
            const bool sent = session_->send(message);
            sendUs += microsSince(t0);
            if (!sent)
                break;
            if (sends > 0)
                ++batch.retries;
            ++sends;
            const auto t1 = Clock::now();
            acknowledged = waitFor(ack, timing.ackWait);
            waitUs += microsSince(t1);
        }
        batch.sendUs += sendUs;
        batch.waitUs += waitUs;
        ++batch.count;
        totalSendUs += sendUs;
        totalWaitUs += waitUs;
        ++totalBlocks;
        // Based on the block's end: with a 1000-byte image and end 250 this gives 25, and the last
        // block always gives 100.
        const int percent = static_cast<int>(end * 100 / size);

        if (cancelled() || !acknowledged) {
            logBatch(batch, index);
            logTotal(totalBlocks, totalSendUs, totalWaitUs, started);
            stop(percent, formatText(SCOPE_TR("FirmwareUpdater", "写入失败：第 %1 块没等到确认"),
                                     {std::to_string(index)}));
            return;
        }
        // Reports only when the whole percent changes, not on every block.
        if (percent != lastPercent) {
            lastPercent = percent;
            report(State::Writing, percent, SCOPE_TR("FirmwareUpdater", "正在写入固件…"));
        }
        // One log line per BatchBlocks blocks; the next batch starts at the following index.
        if (batch.count == BatchBlocks) {
            logBatch(batch, index);
            batch = Batch{};
            batch.first = index + 1;
        }
    }

    // Finish.
    logBatch(batch, blocks - 1);
    logTotal(totalBlocks, totalSendUs, totalWaitUs, started);
    report(State::Finishing, 100, SCOPE_TR("FirmwareUpdater", "写入完成，正在收尾…"));
    // The send result is not checked, since success is judged only by the device coming back
    // below.
    session_->send(makeBare(bootloader::FinishMessage)); // the bootloader restarts; nothing comes back

    // Wait for the restart in normal mode.
    report(State::WaitingRestart, 100, SCOPE_TR("FirmwareUpdater", "等待设备重启…"));
    const auto deadline = Clock::now() + timing.restartLimit;
    // Success needs a ready session on a non-bootloader board. An unknown device version or target
    // version still ends as Done without confirmation, and a differing version fails. confirmed_
    // is set before finish, so a callback reacting to Done sees it.
    for (int pass = 0; Clock::now() < deadline && !cancelled(); ++pass) {
        if (session_->isReady() && session_->board() != BootloaderBoard) {
            const int v = session_->version();
            if (v < 0)
                finish(State::Done, 100, SCOPE_TR("FirmwareUpdater", "升级完成，设备未上报版本，无法确认"));
            else if (targetVersion < 0)
                finish(State::Done, 100,
                       formatText(
                           SCOPE_TR("FirmwareUpdater", "升级完成，目标版本未知，无法核对（设备回读 v%1）"),
                           {versionText(v)}));
            else if (v == targetVersion) {
                confirmed_.store(true);
                finish(State::Done, 100, SCOPE_TR("FirmwareUpdater", "升级成功"));
            } else
                finish(State::Failed, 100,
                       formatText(SCOPE_TR("FirmwareUpdater", "升级未生效：设备回读 v%1，目标 v%2"),
                                  {versionText(v), versionText(targetVersion)}));
            return;
        }
        if (pass % RebindEveryPasses == 0)
            session_->rebindRelay();
        if (session_->isReady())
            session_->send(identityQuery);
        sleepFor(timing.restartPoll);
    }
    // After restartLimit, a relayed session gets a text asking to reconnect and check the version;
    // a direct one asks for a power cycle.
    if (cancelled())
        finish(State::Cancelled, 100, translateText("FirmwareUpdater", CancelledText));
    else if (session_->isRelay())
        finish(State::Failed, 100, SCOPE_TR("FirmwareUpdater", "写入完成，未能确认（请重新连接核对版本）"));
    else
        finish(State::Failed, 100, SCOPE_TR("FirmwareUpdater", "设备没有回到正常工作模式，请重新上电确认"));
}

// Any failure to open, or a path that is not a regular file, silently skips the line.
void FirmwareUpdater::logLine(const std::string& line) const {
    if (options_.logPath.empty())
        return;
    // Opened and closed for every line, so the log can be read (and survives) while flashing.
    // The name in the shared temporary folder is predictable: never follow a link planted there,
    // and write only into a regular file.
    File log;
    if (!log.open(options_.logPath, File::Mode::AppendNoFollow))
        return;
    FileInfo info;
    if (log.info(info) && info.regular) {
        const std::string bytes = line + "\r\n";
        [[maybe_unused]] const auto n = log.write(bytes.data(), bytes.size());
    }
}

// Averages are per block: 8 blocks with sendUs 800 give write_avg_us=100. An empty batch is
// skipped, which also avoids dividing by zero.
void FirmwareUpdater::logBatch(const Batch& batch, int lastIndex) const {
    if (batch.count == 0)
        return;
    char line[160];
    std::snprintf(line, sizeof line, "blocks=%d-%d write_avg_us=%lld ack_avg_us=%lld retries=%d", batch.first,
                  lastIndex, batch.sendUs / batch.count, batch.waitUs / batch.count, batch.retries);
    logLine(line);
}

// With no blocks the averages print as 0 instead of dividing by zero.
void FirmwareUpdater::logTotal(int blocks, long long sendUs, long long waitUs,
                               Clock::time_point started) const {
    const long long elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    char line[160];
    std::snprintf(line, sizeof line, "total blocks=%d write_avg_us=%lld ack_avg_us=%lld elapsed_ms=%lld",
                  blocks, blocks > 0 ? sendUs / blocks : 0, blocks > 0 ? waitUs / blocks : 0, elapsedMs);
    logLine(line);
}

} // namespace scope
