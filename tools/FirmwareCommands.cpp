// scopectl fw-list / fw-download / fw-flash: the firmware server and the bootloader from the
// command line. The server endpoints and the access key come from the deployment settings
// ($SCOPE_DEPLOYMENT), plus the user's fwserver.txt; --server HOST:PORT asks that server only.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "firmware/FirmwareServerClient.h"
#include "firmware/FirmwareUpdater.h"
#include "support/Deployment.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

namespace scopectl {

namespace {

bool parseInt(const std::string& text, int& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A version code, or "major.minor.patch[.build]".
bool parseVersion(const std::string& text, int& out) {
    if (parseInt(text, out))
        return true;
    int parts[4] = {0, 0, 0, 0};
    int count = 0;
    std::size_t start = 0;
    while (count < 4) {
        const auto dot = text.find('.', start);
        if (!parseInt(text.substr(start, dot - start), parts[count]) || parts[count] < 0)
            return false;
        ++count;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (count < 3 || parts[1] > 99 || parts[2] > 99 || parts[3] > 99 || parts[0] > 2146)
        return false;
    out = parts[0] * 1000000 + parts[1] * 10000 + parts[2] * 100 + parts[3];
    return true;
}

struct ServerOptions {
    std::string server;
    int board = -1;
};

// Takes --server and --board out of args; the rest stays in `rest`. False on a bad value.
bool takeServerOptions(const CommandArgs& args, ServerOptions& options, CommandArgs& rest, std::string& error) {
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--server", value, missing)) {
            std::string host;
            unsigned short port = 0;
            if (missing || !scope::splitEndpoint(value, host, port)) {
                error = "--server needs HOST:PORT";
                return false;
            }
            options.server = value;
        } else if (takeOption(args, i, "--board", value, missing)) {
            if (missing || !parseInt(value, options.board) || options.board < 0) {
                error = "--board needs a board type number";
                return false;
            }
        } else {
            rest.push_back(args[i++]);
        }
    }
    return true;
}

// Runs one command of the background client and waits for its message.
class ClientRun {
public:
    explicit ClientRun(const ServerOptions& options) : client_(settingsFor(options)) {
        client_.start([this](int message, long long) {
            std::lock_guard lock(mutex_);
            arrived_ = message;
            cv_.notify_all();
        });
    }

    scope::FirmwareListResult list(int board) {
        client_.requestList(board);
        wait(scope::WorkerMessage::FirmwareList);
        scope::FirmwareListResult r;
        client_.takeListResult(r);
        return r;
    }

    scope::FirmwareDownloadResult download(const scope::FirmwareEntry& entry) {
        client_.requestDownload(entry);
        wait(scope::WorkerMessage::FirmwareDownload);
        scope::FirmwareDownloadResult r;
        client_.takeDownloadResult(r);
        return r;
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

    void wait(int message) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return arrived_ == message; });
        arrived_ = 0;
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
    if (!takeServerOptions(args, options, rest, error) || !rest.empty() || options.board < 0) {
        std::cerr << (error.empty() ? "usage: scopectl fw-list --board N [--server HOST:PORT]" : error) << '\n';
        return 2;
    }
    ClientRun run(options);
    const auto r = run.list(options.board);
    if (!r.error.empty()) {
        std::cerr << r.error << '\n';
        return 1;
    }
    if (r.none) {
        std::cout << "该型号没有可升级固件\n";
        return 0;
    }
    // One line per version: display text, size, MD5, name (tab-separated for scripts).
    for (const auto& e : r.entries)
        std::cout << scope::versionText(e.version) << '\t' << e.size << '\t' << e.md5 << '\t' << e.name << '\n';
    return 0;
}

bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            error = "cannot write " + temporary;
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        error = "cannot write " + path + ": " + ec.message();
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
    if (takeServerOptions(args, options, rest, error)) {
        for (std::size_t i = 0; i < rest.size();) {
            std::string value;
            bool missing = false;
            if (takeOption(rest, i, "--out", value, missing)) {
                if (missing || value.empty())
                    error = "--out needs a file";
                outPath = value;
            } else {
                positional.push_back(rest[i++]);
            }
        }
    }
    if (!error.empty() || positional.size() != 1 || options.board < 0 || outPath.empty()) {
        std::cerr << (error.empty() ? "usage: scopectl fw-download NAME --board N --out FILE [--server HOST:PORT]"
                                    : error)
                  << '\n';
        return 2;
    }
    const std::string& name = positional[0];
    ClientRun run(options);
    // The list carries the size and MD5 the image is checked against.
    const auto list = run.list(options.board);
    if (!list.error.empty()) {
        std::cerr << list.error << '\n';
        return 1;
    }
    const scope::FirmwareEntry* entry = nullptr;
    for (const auto& e : list.entries)
        if (e.name == name)
            entry = &e;
    if (entry == nullptr) {
        std::cerr << "board " << options.board << " has no firmware named \"" << name << "\"\n";
        return 1;
    }
    const auto r = run.download(*entry);
    if (!r.ok) {
        std::cerr << (r.error.empty() ? "下载固件失败" : r.error) << '\n';
        return 1;
    }
    if (!writeFileAtomically(outPath, r.image, error)) {
        std::cerr << error << '\n';
        return 1;
    }
    std::cout << "saved " << r.image.size() << " bytes of " << scope::versionText(entry->version) << " to "
              << outPath << " (MD5 " << entry->md5 << ")\n";
    return 0;
}

// Draws the state text with a bar on one terminal line; one line per change otherwise.
class ProgressPrinter {
public:
    ProgressPrinter() : tty_(::isatty(STDOUT_FILENO) == 1) {}

    void show(int percent, const std::string& text) {
        std::lock_guard lock(mutex_);
        if (percent == lastPercent_ && text == lastText_)
            return;
        lastPercent_ = percent;
        lastText_ = text;
        const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
        const int filled = clamped * Width / 100;
        std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(Width - filled), ' ') + "] ";
        char number[8];
        std::snprintf(number, sizeof number, "%3d%% ", clamped);
        if (tty_)
            std::cout << "\r\x1b[2K" << bar << number << text << std::flush;
        else
            std::cout << bar << number << text << '\n' << std::flush;
    }

    void end(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (tty_)
            std::cout << '\n';
        std::cout << text << std::endl;
    }

private:
    static constexpr int Width = 30;
    std::mutex mutex_;
    const bool tty_;
    int lastPercent_ = -1;
    std::string lastText_;
};

int runFlash(const CommandArgs& args) {
    std::string imagePath;
    std::string versionText;
    CommandArgs positional;
    std::string error;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--image", value, missing)) {
            if (missing || value.empty())
                error = "--image needs a file";
            imagePath = value;
        } else if (takeOption(args, i, "--version", value, missing)) {
            if (missing || value.empty())
                error = "--version needs a version code (or -1 when unknown)";
            versionText = value;
        } else {
            positional.push_back(args[i++]);
        }
    }
    int target = -1;
    if (error.empty() && !versionText.empty() && !parseVersion(versionText, target))
        error = "--version needs a version code such as 1030000 or 1.3.0 (-1: unknown)";
    if (!error.empty() || positional.size() != 1 || imagePath.empty() || versionText.empty()) {
        std::cerr << (error.empty() ? "usage: scopectl fw-flash PORT --image FILE --version CODE" : error) << '\n';
        return 2;
    }

    // Read one byte beyond the limit so that the updater can refuse an oversized file.
    std::vector<std::uint8_t> image;
    {
        std::ifstream in(imagePath, std::ios::binary);
        if (!in) {
            std::cerr << "cannot read " << imagePath << '\n';
            return 1;
        }
        image.resize(scope::FirmwareUpdater::MaxImageSize + 1);
        in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
        image.resize(static_cast<std::size_t>(in.gcount()));
    }

    DeviceTarget device;
    if (!makeDeviceTarget(positional[0], device, error)) {
        std::cerr << error << '\n';
        return 1;
    }
    auto session = device.session;
    SessionWaiter waiter(session);
    session->start();
    waiter.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10),
                     [&] { return session->state() != scope::SessionState::Handshaking; });
    if (!session->isReady()) {
        session->close();
        session->waitClosed(1000);
        std::cerr << (session->lastMessage().empty() && device.openFailure ? device.openFailure()
                                                                             : "no answer from " + device.description)
                  << '\n';
        return 1;
    }

    ProgressPrinter printer;
    auto updater = std::make_shared<scope::FirmwareUpdater>(session);
    updater->setProgressCallback([&printer](scope::FirmwareUpdater::State, int percent, const std::string& text) {
        printer.show(percent, text);
    });
    std::weak_ptr<scope::FirmwareUpdater> weak = updater;
    session->setRawMessage([weak](const std::string& text) {
        if (auto u = weak.lock())
            u->pushMessage(text);
    });
    session->applyReadTimeout(5); // a serial link answers each block within milliseconds

    const bool started = updater->start(std::move(image), target);
    if (started)
        updater->waitFinished(INT_MAX);
    const auto state = updater->state();
    printer.end(updater->message());

    session->applyReadTimeout(150);
    session->setRawMessage({});
    updater.reset();
    session->close();
    session->waitClosed(1000);
    return started && state == scope::FirmwareUpdater::State::Done ? 0 : 1;
}

const RegisterCommand listRegistration{{"fw-list", "fw-list --board N [--server HOST:PORT]",
                                        "list the firmware versions the server offers for a board type", &runList}};
const RegisterCommand downloadRegistration{
    {"fw-download", "fw-download NAME --board N --out FILE [--server HOST:PORT]",
     "download one firmware image, checked against the list's size and MD5", &runDownload}};
const RegisterCommand flashRegistration{
    {"fw-flash", "fw-flash PORT --image FILE --version CODE",
     "write a firmware image through the instrument's bootloader; exit 0 only when it succeeded", &runFlash}};

} // namespace

} // namespace scopectl
