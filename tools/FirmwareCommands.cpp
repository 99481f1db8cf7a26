// scopectl fw-list / fw-download / fw-flash: the firmware server and the bootloader from the
// command line. The server endpoints and the access key come from the deployment settings
// ($SCOPE_DEPLOYMENT), plus the user's fwserver.txt; --server HOST:PORT asks that server only.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "firmware/FirmwareProtocol.h"
#include "firmware/FirmwareServerClient.h"
#include "firmware/FirmwareUpdater.h"
#include "platform/Console.h"
#include "support/Deployment.h"
#include "support/Tr.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
namespace scopectl {

namespace {

// Accepts only a whole decimal integer, optionally negative: "12a", "" and " 12" fail because the
// parse must consume every character.
bool parseInt(const std::string& text, int& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A version code, or "major.minor.patch[.build]".
bool parseVersion(const std::string& text, int& out) {
    // A plain code such as 1030000, or -1, is taken as it is; only text that is not one integer is
    // read as dotted parts.
    if (parseInt(text, out))
        return true;
    int parts[4] = {0, 0, 0, 0};
    int count = 0;
    std::size_t start = 0;
    // When no dot remains, find returns npos and substr takes the rest of the text. A fifth part
    // is never read, so "1.2.3.4.5" fails on the part "4.5".
    while (count < 4) {
        const auto dot = text.find('.', start);
        if (!parseInt(text.substr(start, dot - start), parts[count]) || parts[count] < 0)
            return false;
        ++count;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Three or four parts are required. Minor, patch and build are two digits each, and the major
    // is capped so the code fits an int: 2146.99.99.99 gives 2146999999, below INT_MAX 2147483647.
    if (count < 3 || parts[1] > 99 || parts[2] > 99 || parts[3] > 99 || parts[0] > 2146)
        return false;
    // Example: "1.3.0" gives 1*1000000 + 3*10000 + 0 + 0 = 1030000, the code form shown in the
    // help.
    out = parts[0] * 1000000 + parts[1] * 10000 + parts[2] * 100 + parts[3];
    return true;
}

// The exit class of a firmware server client's failure.
Exit serverErrorClass(scope::FirmwareFailure failure) {
    // Unreachable maps to NoAnswer and Refused to Refused; Other and any value outside the switch
    // fall through to Failure.
    switch (failure) {
    case scope::FirmwareFailure::Unreachable:
        return Exit::NoAnswer;
    case scope::FirmwareFailure::Refused:
        return Exit::Refused;
    case scope::FirmwareFailure::Other:
        break;
    }
    return Exit::Failure;
}

int noServerAnswer() {
    return fail(Exit::NoAnswer, SCOPECTL_TR("no answer from the firmware server within the timeout"));
}

// board stays -1 until --board gives a non-negative number; server stays empty unless --server is
// given.
struct ServerOptions {
    std::string server;
    int board = -1;
};

// Takes --server and --board out of args; the rest stays in `rest`. False on a bad value.
bool takeServerOptions(const CommandArgs& args, ServerOptions& options, CommandArgs& rest,
                       std::string& error) {
    // Any argument that is not --server or --board is passed through to `rest` in its original
    // order, for the caller's own parsing.
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--server", value, missing)) {
            std::string host;
            unsigned short port = 0;
            if (missing || !scope::splitEndpoint(value, host, port)) {
                error = SCOPECTL_TR("--server needs HOST:PORT");
                return false;
            }
            options.server = value;
        } else if (takeOption(args, i, "--board", value, missing)) {
            if (missing || !parseInt(value, options.board) || options.board < 0) {
                error = SCOPECTL_TR("--board needs a board type number");
                return false;
            }
        } else {
            // The argument is copied to `rest` and the index advanced here, because takeOption did
            // not consume it.
            rest.push_back(args[i++]);
        }
    }
    return true;
}

// Runs one command of the background client and waits for its message.
class ClientRun {
public:
    // client_ is declared last, so the mutex, condition variable and arrived_ exist before start()
    // installs the callback that uses them.
    explicit ClientRun(const ServerOptions& options) : client_(settingsFor(options)) {
        // Records the message number of each worker report and wakes wait().
        client_.start([this](int message, long long) {
            std::lock_guard lock(mutex_);
            arrived_ = message;
            cv_.notify_all();
        });
    }

    // False when --timeout passed first.
    bool list(int board, scope::FirmwareListResult& r) {
        client_.requestList(board);
        if (!wait(scope::WorkerMessage::FirmwareList))
            return false;
        client_.takeListResult(r);
        return true;
    }

    bool download(const scope::FirmwareEntry& entry, scope::FirmwareDownloadResult& r) {
        client_.requestDownload(entry);
        if (!wait(scope::WorkerMessage::FirmwareDownload))
            return false;
        client_.takeDownloadResult(r);
        return true;
    }

private:
    static scope::FirmwareServerClient::Settings settingsFor(const ServerOptions& options) {
        const auto deployment = scope::loadDeployment();
        scope::FirmwareServerClient::Settings s;
        s.accessKey = deployment.firmware.accessKey;
        if (!options.server.empty()) {
            s.defaultEndpoints = {options.server};
        } else {
            s.defaultEndpoints = deployment.firmware.endpoints;
            s.overrideFile = scope::defaultFirmwareOverridePath();
        }
        return s;
    }

    // With no --timeout the deadline is time_point::max, so the wait lasts until the message
    // arrives.
    bool wait(int message) {
        std::unique_lock lock(mutex_);
        const auto limit = timeout();
        const auto deadline =
            limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
        // The predicate guards against spurious wakeups and against reports of a different message
        // number.
        if (!cv_.wait_until(lock, deadline, [&] { return arrived_ == message; }))
            return false;
        // Cleared so the next request's wait cannot be satisfied by this message.
        arrived_ = 0;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    int arrived_ = 0;
    scope::FirmwareServerClient client_; // last: stopped before the members its worker uses
};

int runList(const CommandArgs& args) {
    ServerOptions options;
    CommandArgs rest;
    std::string error;
    // --board is required and no other argument is accepted; the specific option error, when set,
    // replaces the usage line.
    if (!takeServerOptions(args, options, rest, error) || !rest.empty() || options.board < 0)
        return fail(Exit::Usage,
                    error.empty() ? "usage: scopectl fw-list --board N [--server HOST:PORT]" : error);
    ClientRun run(options);
    scope::FirmwareListResult r;
    if (!run.list(options.board, r))
        return noServerAnswer();
    if (!r.error.empty())
        return fail(serverErrorClass(r.failure), r.error);
    if (r.none) {
        // An empty list is an answer, not a failure: nothing on stdout, the reason on stderr.
        say(SCOPECTL_TR("board %1: %2", {std::to_string(options.board),
                                         SCOPE_TR("FirmwareCommands", "该型号没有可升级固件")}));
        return 0;
    }
    // One line per version: display text, size, MD5, name (tab-separated for scripts).
    std::string out;
    // Built in full before one write, so a failing stdout is reported once.
    for (const auto& e : r.entries)
        out += scope::versionText(e.version) + '\t' + std::to_string(e.size) + '\t' + e.md5 + '\t' + e.name +
               '\n';
    if (!writeData(out))
        return dataWriteFailure();
    return 0;
}

// Writes to FILE.part and renames it over the target only after the whole image is written and
// closed, so a failed write leaves any existing file unchanged and removes the partial copy.
bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            error = SCOPECTL_TR("cannot write %1", {temporary});
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing regular file at the target.
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        error = SCOPECTL_TR("cannot write %1: %2", {path, ec.message()});
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

int runDownload(const CommandArgs& args) {
    ServerOptions options;
    CommandArgs rest;
    std::string error;
    std::string outPath;
    CommandArgs positional;
    // When takeServerOptions fails, its error is already set, and the usage check below reports
    // it.
    if (takeServerOptions(args, options, rest, error)) {
        for (std::size_t i = 0; i < rest.size();) {
            std::string value;
            bool missing = false;
            if (takeOption(rest, i, "--out", value, missing)) {
                if (missing || value.empty())
                    error = SCOPECTL_TR("--out needs a file");
                outPath = value;
            } else {
                positional.push_back(rest[i++]);
            }
        }
    }
    // A bad --out value only records its error during parsing, and it is reported here together
    // with the other checks.
    if (!error.empty() || positional.size() != 1 || options.board < 0 || outPath.empty())
        return fail(Exit::Usage,
                    error.empty()
                        ? "usage: scopectl fw-download NAME --board N --out FILE|- [--server HOST:PORT]"
                        : error);
    const std::string& name = positional[0];
    ClientRun run(options);
    // The list carries the size and MD5 the image is checked against.
    scope::FirmwareListResult list;
    if (!run.list(options.board, list))
        return noServerAnswer();
    if (!list.error.empty())
        return fail(serverErrorClass(list.failure), list.error);
    // If the list holds the same name twice, the last match is used, since the loop does not stop
    // early.
    const scope::FirmwareEntry* entry = nullptr;
    for (const auto& e : list.entries)
        if (e.name == name)
            entry = &e;
    if (entry == nullptr)
        return fail(Exit::NotFound, SCOPECTL_TR("board %1 has no firmware named \"%2\"",
                                                {std::to_string(options.board), name}));
    scope::FirmwareDownloadResult r;
    if (!run.download(*entry, r))
        return noServerAnswer();
    if (!r.ok)
        return fail(r.error.empty() ? Exit::Failure : serverErrorClass(r.failure),
                    r.error.empty() ? SCOPE_TR("FirmwareCommands", "下载固件失败") : r.error);
    // isStdout selects standard output for "-"; the report below goes to stderr, so the image
    // bytes stay alone on stdout.
    if (isStdout(outPath)) {
        if (!writeData(std::string_view(reinterpret_cast<const char*>(r.image.data()), r.image.size())))
            return dataWriteFailure();
    } else if (!writeFileAtomically(outPath, r.image, error)) {
        return fail(Exit::Failure, error);
    }
    say(SCOPECTL_TR("saved %1 bytes of %2 to %3 (MD5 %4)",
                    {std::to_string(r.image.size()), scope::versionText(entry->version),
                     isStdout(outPath) ? SCOPECTL_TR("standard output") : outPath, entry->md5}));
    return 0;
}

// Progress on stderr: a bar redrawn on one terminal line, or one message line per change.
class ProgressPrinter {
public:
    // On a terminal the bar is redrawn in place, and otherwise each change is one line.
    ProgressPrinter() : tty_(scope::isTerminal(scope::StandardStream::Error)) {}

    void show(int percent, const std::string& text) {
        std::lock_guard lock(mutex_);
        // Repeated reports are dropped, so an unchanged percent and text produce no output.
        if (percent == lastPercent_ && text == lastText_)
            return;
        lastPercent_ = percent;
        lastText_ = text;
        // Out-of-range percents are clamped for drawing, but the raw value is kept for the repeat
        // check.
        const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
        // With Width 30, 50 % fills 15 of the 30 cells and 33 % fills 9, since the division
        // truncates.
        const int filled = clamped * Width / 100;
        std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(Width - filled), ' ') + "] ";
        // "%3d%% " writes at most "100% " plus the terminator, which fits in 8 bytes.
        char number[8];
        std::snprintf(number, sizeof number, "%3d%% ", clamped);
        if (tty_) {
            // Carriage return plus ESC[2K clears the terminal line before redrawing it, so a
            // shorter text leaves no trailing characters.
            const std::string line = "\r\x1b[2K" + bar + number + text;
            scope::writeStream(scope::StandardStream::Error, line);
            drawn_ = true;
        } else {
            say(bar + number + text);
        }
    }

    // Ends the redrawn line so that the next message starts on its own.
    void end() {
        std::lock_guard lock(mutex_);
        // Only a bar left on the current line gets the newline; end() when nothing was drawn, or
        // off a terminal, writes nothing.
        if (tty_ && drawn_)
            scope::writeStream(scope::StandardStream::Error, "\n");
        drawn_ = false;
    }

private:
    static constexpr int Width = 30;
    // show() and end() are called from the progress callback and the stop handler; the lock keeps
    // their output and state from interleaving.
    std::mutex mutex_;
    const bool tty_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    std::string lastText_;
};

// Exactly 32 hexadecimal digits in either case; anything else is rejected before lowering.
bool isMd5Hex(const std::string& text) {
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Lowers only A to F; the MD5 values compared in this file are passed through it.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Steps where a stop may end the run: before the erase is sent (the Erasing report comes before
// the first erase message) and once every block is written. Between them the run goes on: a
// half-written flash leaves the instrument in its bootloader.
bool stoppable(scope::FirmwareUpdater::State state) {
    using State = scope::FirmwareUpdater::State;
    return state == State::Preparing || state == State::EnteringBootloader || state == State::Erasing ||
           state == State::WaitingRestart;
}

constexpr const char* FlashUsage =
    "usage: scopectl fw-flash PORT --image FILE --version CODE [--md5 HEX | --board N] [--server HOST:PORT]";

// Parses and checks every argument, reads and verifies the image before touching the instrument,
// then runs the updater with a stop policy. The exit code distinguishes a confirmed, an
// unconfirmed and a failed flash.
int runFlash(const CommandArgs& args) {
    std::string imagePath;
    std::string versionText;
    std::string md5;
    ServerOptions server;
    CommandArgs rest;
    CommandArgs positional;
    std::string error;
    if (takeServerOptions(args, server, rest, error)) {
        for (std::size_t i = 0; i < rest.size();) {
            std::string value;
            bool missing = false;
            if (takeOption(rest, i, "--image", value, missing)) {
                if (missing || value.empty())
                    error = SCOPECTL_TR("--image needs a file");
                imagePath = value;
            } else if (takeOption(rest, i, "--version", value, missing)) {
                if (missing || value.empty())
                    error = SCOPECTL_TR("--version needs a version code (or -1 when unknown)");
                versionText = value;
            } else if (takeOption(rest, i, "--md5", value, missing)) {
                if (missing || !isMd5Hex(value))
                    error = SCOPECTL_TR("--md5 needs the image's MD5 as 32 hex digits");
                md5 = lowered(value);
            } else {
                positional.push_back(rest[i++]);
            }
        }
    }
    // Stays -1 when --version is absent, though the usage check below then refuses the run anyway.
    int target = -1;
    // Example: "1.3.0" and "1030000" both give 1030000, and "-1" gives -1 through the integer
    // path.
    if (error.empty() && !versionText.empty() && !parseVersion(versionText, target))
        error = SCOPECTL_TR("--version needs a version code such as 1030000 or 1.3.0 (-1: unknown)");
    // An unknown version (-1) cannot be looked up in the server's list, so only an explicit MD5
    // can vouch for the image.
    if (error.empty() && md5.empty() && target < 0 && !versionText.empty())
        error = SCOPECTL_TR("with --version -1 the image can only be checked with --md5 HEX");
    if (!error.empty() || positional.size() != 1 || imagePath.empty() || versionText.empty())
        return fail(Exit::Usage, error.empty() ? FlashUsage : error);

    // Read one byte beyond the limit so that the updater can refuse an oversized file.
    std::vector<std::uint8_t> image;
    {
        std::error_code ec;
        if (!std::filesystem::exists(imagePath, ec))
            return fail(Exit::NotFound, SCOPECTL_TR("no image file %1", {imagePath}));
        std::ifstream in(imagePath, std::ios::binary);
        if (!in)
            return fail(Exit::Failure, SCOPECTL_TR("cannot read %1", {imagePath}));
        // An empty file reads back as zero bytes; gcount trims the buffer to what was actually
        // read.
        image.resize(scope::FirmwareUpdater::MaxImageSize + 1);
        in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
        image.resize(static_cast<std::size_t>(in.gcount()));
    }
    const std::string imageMd5 = scope::fwproto::md5Hex(image.data(), image.size());
    // A truncated or wrong file must never reach the bootloader: the image is checked against
    // the MD5 given, else against the firmware server's list for that version, before anything
    // is sent to the instrument.
    if (!md5.empty() && imageMd5 != md5)
        return fail(Exit::Refused,
                    SCOPECTL_TR("%1 has MD5 %2, not %3: not flashed", {imagePath, imageMd5, md5}));

    DeviceTarget device;
    if (!makeDeviceTarget(positional[0], device, error))
        return targetFailure(device, error);
    auto session = device.session;
    SessionWaiter waiter(session);
    if (const int rc = connectTarget(
            device, waiter, std::chrono::steady_clock::now() + timeoutOr(std::chrono::seconds(10)), false);
        rc != 0)
        return rc;

    // Without --md5 the image must match the server's entry for the target version, which needs a
    // connected instrument only when --board is missing.
    if (md5.empty()) {
        int board = server.board;
        if (board < 0)
            board = session->board();
        // A negative board or the bootloader's board number means the instrument's type is
        // unknown.
        if (board < 0 || board == scope::FirmwareUpdater::BootloaderBoard) {
            closeTarget(device);
            return fail(
                Exit::Usage,
                SCOPECTL_TR("the instrument does not tell its board type (it may be in its bootloader): "
                            "give --board N or --md5 HEX"));
        }
        ClientRun run(server);
        scope::FirmwareListResult list;
        // When there is no answer the list stays empty, so the entry search finds nothing and the
        // first branch reports the missing answer.
        const bool answered = run.list(board, list);
        const scope::FirmwareEntry* entry = nullptr;
        for (const auto& e : list.entries)
            if (e.version == target)
                entry = &e;
        std::string why;
        Exit exit = Exit::Refused;
        // The cases are checked in order: no answer or a server error, then no listed version,
        // then a size or MD5 mismatch. Each case closes the device before failing.
        if (!answered || !list.error.empty()) {
            why = answered ? list.error : SCOPECTL_TR("no answer from the firmware server");
            exit = answered ? serverErrorClass(list.failure) : Exit::NoAnswer;
        } else if (!entry) {
            why = SCOPECTL_TR("the firmware server lists no version %1 for board %2",
                              {scope::versionText(target), std::to_string(board)});
            exit = Exit::NotFound;
        } else if (entry->size != static_cast<long long>(image.size()) || lowered(entry->md5) != imageMd5) {
            why = SCOPECTL_TR(
                "%1 (%2 bytes, MD5 %3) is not the listed image (%4 bytes, MD5 %5)",
                {imagePath, std::to_string(image.size()), imageMd5, std::to_string(entry->size), entry->md5});
            exit = Exit::Refused;
        }
        if (!why.empty()) {
            closeTarget(device);
            return fail(
                exit, SCOPECTL_TR("%1: not flashed (give --md5 HEX to flash a file the server does not list)",
                                  {why}));
        }
    }

    if (stopRequested()) { // during the checks: nothing was sent to the bootloader
        closeTarget(device);
        say(SCOPECTL_TR("interrupted before the flash started; nothing written"));
        return interruptedExit();
    }

    ProgressPrinter printer;
    auto updater = std::make_shared<scope::FirmwareUpdater>(session);
    // The progress callback holds only a weak reference, so it never keeps the updater alive after
    // the reset below.
    std::weak_ptr<scope::FirmwareUpdater> weakUpdater = updater;
    // A stop ends the run only where that is safe (stoppable); otherwise it is held until the
    // last block is written, and acted on at the next step that allows it.
    std::atomic<bool> written{false}; // every block acknowledged
    // Records when the Finishing state is reached, and cancels on a pending stop only at a
    // stoppable state, such as WaitingRestart after the last block.
    updater->setProgressCallback([&printer, &written, weakUpdater](scope::FirmwareUpdater::State state,
                                                                   int percent, const std::string& text) {
        printer.show(percent, text);
        if (state == scope::FirmwareUpdater::State::Finishing)
            written = true;
        if (stopRequested() && stoppable(state))
            if (auto u = weakUpdater.lock())
                u->cancel();
    });
    std::weak_ptr<scope::FirmwareUpdater> weak = updater;
    // Forwards the session's raw messages to the updater while it exists; they are detached again
    // before the updater is released.
    session->setRawMessage([weak](const std::string& text) {
        if (auto u = weak.lock())
            u->pushMessage(text);
    });
    session->applyReadTimeout(5); // a serial link answers each block within milliseconds

    // Set only when a started run failed or was cancelled while the session reports the bootloader
    // board, which adds the recovery hint to the message.
    bool reachedBootloader = false;
    {
        // On a signal, the run is cancelled at once at a stoppable state; otherwise the stop is
        // announced and left to the progress callback.
        const StopGuard stopGuard([weakUpdater, &printer] {
            auto u = weakUpdater.lock();
            if (!u)
                return;
            if (stoppable(u->state())) {
                u->cancel();
            } else {
                printer.end();
                say(SCOPECTL_TR("signal received while writing the flash: finishing the write first"));
            }
        });
        // A start that fails skips the wait, and the updater's state and message then explain the
        // failure.
        const bool started = updater->start(std::move(image), target);
        if (started)
            updater->waitFinished(INT_MAX);
        printer.end();
        const auto finalState = updater->state();
        reachedBootloader = started &&
                            (finalState == scope::FirmwareUpdater::State::Failed ||
                             finalState == scope::FirmwareUpdater::State::Cancelled) &&
                            session->board() == scope::FirmwareUpdater::BootloaderBoard;
    }
    // Read before updater.reset(), since these values are reported after the updater is gone.
    const auto state = updater->state();
    const std::string message = updater->message();
    const bool confirmed = updater->confirmed();
    // Sets the read timeout to 150 and removes the raw-message hook before the target is closed.
    session->applyReadTimeout(150);
    session->setRawMessage({});
    updater.reset();
    closeTarget(device);

    const std::string recover =
        reachedBootloader
            ? SCOPECTL_TR(
                  "; the instrument is in its bootloader: run scopectl fw-flash again with the same image")
            : std::string();
    // A stop is reported first. A cancel after Finishing was reached means the image is already
    // written; any other stop reports the updater's message and the bootloader hint when it
    // applies.
    if (stopRequested()) {
        if (state == scope::FirmwareUpdater::State::Cancelled && written)
            say(SCOPECTL_TR(
                "interrupted after the last block: the image is written and the instrument restarts "
                "with it (scopectl probe shows its version)"));
        else
            say(SCOPECTL_TR("interrupted: %1", {message + recover}));
        return interruptedExit();
    }
    // The data line stays "升级成功" in every language: scripts read it.
    if (state == scope::FirmwareUpdater::State::Done && confirmed)
        return writeData(SCOPE_UNTRANSLATED("升级成功\n")) ? 0 : dataWriteFailure();
    // Done without confirmation exits Unconfirmed, which the help text gives as exit 7 (image
    // written, version not reported).
    if (state == scope::FirmwareUpdater::State::Done)
        return fail(Exit::Unconfirmed, message);
    // Any other end state is a failure, with the bootloader recovery hint when it applies.
    return fail(Exit::Failure, message + recover);
}

// Each of the three entries registers one command with its name, synopsis, summary, handler and
// help text.
const RegisterCommand listRegistration{
    {"fw-list", "fw-list --board N [--server HOST:PORT]",
     "list the firmware versions the server offers for a board type", &runList,
     "  --board N           board type number\n"
     "  --server HOST:PORT  ask this server only (default: fwserver.txt, then the deployment's)\n"
     "output: one line per version: version, size in bytes, MD5, name (tab-separated);\n"
     "        nothing when the board has none (the reason on stderr, exit 0)\n",
     WaitsOnPeer}};
const RegisterCommand downloadRegistration{
    {"fw-download", "fw-download NAME --board N --out FILE|- [--server HOST:PORT]",
     "download one firmware image, checked against the list's size and MD5", &runDownload,
     "  NAME                the name fw-list shows in its last column\n"
     "  --board N           board type number\n"
     "  --out FILE|-        where the image goes (- for standard output)\n"
     "  --server HOST:PORT  ask this server only\n",
     WaitsOnPeer}};
const RegisterCommand flashRegistration{
    {"fw-flash", "fw-flash PORT --image FILE --version CODE [--md5 HEX | --board N] [--server HOST:PORT]",
     "write a firmware image through the instrument's bootloader; exit 0 only when it succeeded", &runFlash,
     "  --image FILE        the image to write (at most 1 MiB)\n"
     "  --version CODE      the version the image holds: a code (1030000) or 1.3.0; -1 unknown (needs "
     "--md5)\n"
     "  --md5 HEX           the image's expected MD5; without it the image must match the size and MD5\n"
     "                      the firmware server lists for that version\n"
     "  --board N           board type for the server's list (default: the instrument's)\n"
     "  --server HOST:PORT  ask this server only\n"
     "  --timeout SECONDS   longest wait for the instrument and the server (default 10 s to connect)\n"
     "output: \"" SCOPE_UNTRANSLATED(
         "升级成功") "\" when the instrument reports the new version; progress on stderr.\n"
                     "Exit 7 when the image was written but the instrument did not report its version.\n"
                     "A signal before the erase stops the run; between the erase and the last block it is "
                     "held\n"
                     "until the write ends, then the command exits 128+signal.\n",
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
