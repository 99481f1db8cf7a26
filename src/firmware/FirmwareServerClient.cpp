/*
 * Runs firmware-list and image-download commands on a background worker. Each command walks the
 * endpoint candidates until one answers a first request over a per-command UDP Connection, then
 * pages the list or fetches blocks over that same connection. The endpoint that answered is kept
 * in lastGood_, which only the worker touches, and it is tried first next time. requestList and
 * requestDownload queue a Command; run hands it to runList or runDownload and publishes the result
 * under the message chosen in start. cancel_ is shared with the caller's thread: requestDownload
 * clears it, cancelDownload and stop set it, and the download checks it before every block.
 */
#include "firmware/FirmwareServerClient.h"

#include "firmware/FirmwareProtocol.h"
#include "platform/ResolveSlot.h"
#include "platform/UdpSocket.h"
#include "support/Deployment.h"
#include "support/Tr.h"

#include <cstdlib>
#include <fstream>
#include <optional>

namespace scope {

namespace {

// Sends per exchange before giving up on a reply.
constexpr int MaxExchangeAttempts = 2;
// Full passes over the image allowed when a block disagrees with the entry; a second inconsistent
// pass refuses the download.
constexpr int MaxImageAttempts = 2;

// The separator goes only between items: {"a:1","b:2"} joined with "、" gives "a:1、b:2", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += separator;
        out += item;
    }
    return out;
}

std::string unreachableText(const std::string& endpoints) {
    return formatText(SCOPE_TR("FirmwareServerClient", "无法连接升级服务器（%1）"), {endpoints});
}

std::string decimal(long long v) {
    return std::to_string(v); // integers only: no locale involved
}

// An unopenable file gives an empty string, which yields no override lines. Shrinking to gcount
// drops the unused zero fill, so a 40-byte file yields 40 bytes, not 2047.
std::string readHead(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace

// Only absolute values are used; a relative or empty variable falls through to the next choice,
// and an empty result means no override file.
std::string defaultFirmwareOverridePath() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/Scope/fwserver.txt";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.config/Scope/fwserver.txt";
    return {};
}

// One command's socket: bound to an ephemeral local port, talking to one resolved endpoint and
// ignoring datagrams from anyone else (what a connected socket would do).
class FirmwareServerClient::Connection {
public:
    // Fails before the socket is opened when the endpoint does not split into host and port or the
    // host does not resolve within resolveLimit; shouldStop is handed to the resolver. The local
    // socket binds any address on port 0.
    bool open(const std::string& endpoint, const Settings& settings,
              const std::function<bool()>& shouldStop) {
        std::string host;
        if (!splitEndpoint(endpoint, host, port_))
            return false;
        address_ = resolveIPv4(host, settings.resolveLimit, shouldStop);
        return !address_.empty() && socket_.open("0.0.0.0", 0);
    }

    void close() { socket_.close(); }

    // Up to two sends of the request; the first reply that parses as a JSON object wins.
    std::optional<Json> exchange(const std::string& request, std::chrono::milliseconds timeout) {
        // Each attempt sends once and then waits up to `timeout` for a matching datagram; a failed
        // send moves straight to the next attempt without waiting. A truncated reply (over
        // ReplyLimit) or one that is not a JSON object ends the attempt and leads to a resend, so
        // nullopt comes after at most two sends and roughly two timeouts.
        for (int attempt = 0; attempt < MaxExchangeAttempts; ++attempt) {
            if (!socket_.sendTo(address_, port_, request))
                continue;
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            UdpDatagram datagram;
            for (;;) {
                // Recomputed on every pass so datagrams from other senders do not extend the wait;
                // any receive result other than a datagram also ends the attempt.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || socket_.receive(datagram, static_cast<int>(left.count()),
                                                         fwproto::ReplyLimit) != UdpSocket::Receive::Datagram)
                    break;
                if (datagram.address != address_ || datagram.port != port_)
                    continue; // not from the server we asked
                if (datagram.truncated)
                    break;
                auto reply = parseMessage(datagram.bytes);
                if (reply && reply->is_object())
                    return reply;
                break;
            }
        }
        return std::nullopt;
    }

private:
    UdpSocket socket_;
    std::string address_;
    unsigned short port_ = 0;
};

FirmwareServerClient::FirmwareServerClient(Settings settings) : settings_(std::move(settings)) {}

// The worker's task captures `this`, so the worker is stopped before the members it uses go away.
FirmwareServerClient::~FirmwareServerClient() {
    stop();
}

// A second start while the worker runs is ignored, keeping the first notify target and message
// numbers.
void FirmwareServerClient::start(Notify notify, int listMessage, int downloadMessage) {
    if (worker_.isRunning())
        return;
    listMessage_ = listMessage;
    downloadMessage_ = downloadMessage;
    worker_.start(std::move(notify), [this](Command& command) { run(command); });
}

void FirmwareServerClient::requestList(int board) {
    Command command;
    command.kind = Command::Kind::List;
    command.board = board;
    worker_.submit(std::move(command));
}

// Clearing cancel_ before submitting keeps an earlier cancelDownload from ending this download;
// nothing is queued while the worker is not running.
void FirmwareServerClient::requestDownload(const FirmwareEntry& entry) {
    if (!worker_.isRunning())
        return;
    Command command;
    command.kind = Command::Kind::Download;
    command.entry = entry;
    cancel_ = false;
    worker_.submit(std::move(command));
}

void FirmwareServerClient::cancelDownload() {
    cancel_ = true;
}

bool FirmwareServerClient::takeListResult(FirmwareListResult& out) {
    return worker_.take(out);
}

bool FirmwareServerClient::takeDownloadResult(FirmwareDownloadResult& out) {
    return worker_.take(out);
}

void FirmwareServerClient::stop() {
    cancel_ = true; // a running download ends before its next block
    worker_.stop();
}

// Passes no last-good endpoint, so the order is override lines then defaults, and the worker-only
// lastGood_ is not read from the caller's thread.
std::vector<std::string> FirmwareServerClient::endpointCandidates() const {
    return candidates({});
}

std::vector<std::string> FirmwareServerClient::candidates(const std::string& lastGood) const {
    // Read afresh for every command so that an edited file counts at the next request.
    std::vector<std::string> overrides;
    if (!settings_.overrideFile.empty())
        overrides =
            fwproto::parseOverrideEndpoints(readHead(settings_.overrideFile, fwproto::OverrideReadLimit));
    return fwproto::endpointCandidates(overrides, settings_.defaultEndpoints, lastGood);
}

void FirmwareServerClient::run(Command& command) {
    if (command.kind == Command::Kind::List)
        worker_.publish(runList(command.board), listMessage_);
    else
        worker_.publish(runDownload(command.entry), downloadMessage_);
}

// The offset-0 page doubles as the connection probe: its reply is discarded and the page is asked
// for again in the paging loop. A missing reply, a Failed step, quitting, or reaching MaxPages
// (40) without the total leaves the list incomplete, which becomes an Unreachable error naming the
// endpoint that had answered.
FirmwareListResult FirmwareServerClient::runList(int board) {
    FirmwareListResult result;
    const auto endpoints = candidates(lastGood_);
    const auto shouldStop = [this] { return worker_.quitting(); };

    Connection connection;
    bool connected = false;
    // Quitting is checked between endpoints, since each open may spend up to resolveLimit
    // resolving and each probe up to two reply timeouts.
    for (const auto& endpoint : endpoints) {
        if (worker_.quitting())
            break;
        Connection candidate;
        if (candidate.open(endpoint, settings_, shouldStop) &&
            candidate.exchange(fwproto::makeListRequest(board, 0, settings_.accessKey),
                               settings_.replyTimeout)) {
            lastGood_ = endpoint;
            connection = std::move(candidate);
            connected = true;
            break;
        }
    }
    if (!connected) {
        // The error names every endpoint tried, joined with "、".
        result.error = unreachableText(joined(endpoints, "、"));
        result.failure = FirmwareFailure::Unreachable;
        return result;
    }

    fwproto::ListAccumulator pages;
    long long offset = 0;
    for (int page = 0; page < fwproto::MaxPages && !worker_.quitting(); ++page) {
        const auto reply = connection.exchange(fwproto::makeListRequest(board, offset, settings_.accessKey),
                                               settings_.replyTimeout);
        if (!reply)
            break;
        const auto step = pages.addPage(*reply, offset);
        if (step == fwproto::ListAccumulator::Step::Complete) {
            result.complete = true;
            break;
        }
        if (step == fwproto::ListAccumulator::Step::None) {
            result.none = true;
            break;
        }
        if (step == fwproto::ListAccumulator::Step::Failed)
            break;
        // The accumulator decides the next offset from the page it just took.
        offset = pages.nextOffset();
    }
    connection.close();

    result.entries = pages.takeEntries();
    // A complete list with no entries (for example a total of 0) is reported as "no firmware"
    // rather than as an empty success.
    if (result.complete && result.entries.empty()) {
        result.complete = false;
        result.none = true;
    }
    // Partial pages are dropped, so a caller never sees part of a list marked as failed.
    if (!result.complete && !result.none) {
        result.error = unreachableText(lastGood_);
        result.failure = FirmwareFailure::Unreachable;
        result.entries.clear();
    }
    if (result.none)
        result.entries.clear();
    return result;
}

// The entry is checked before any network traffic: a name, a size in 1 ... MaxImageSize and a
// 32-character MD5 are required, otherwise the result is Refused. The offset-0 block request then
// serves as the probe for each endpoint. An Inconsistent block restarts the whole image from
// offset 0; the result is ok only when the length matches entry.size and the MD5 matches the
// listed one, ignoring case.
FirmwareDownloadResult FirmwareServerClient::runDownload(const FirmwareEntry& entry) {
    FirmwareDownloadResult result;
    if (entry.name.empty() || entry.size < 1 || entry.size > fwproto::MaxImageSize) {
        result.error = SCOPE_TR("FirmwareServerClient", "固件条目信息不完整");
        result.failure = FirmwareFailure::Refused;
        return result;
    }
    if (entry.md5.size() != 32) {
        result.error = SCOPE_TR("FirmwareServerClient", "列表里没有 MD5，无法校验固件");
        result.failure = FirmwareFailure::Refused;
        return result;
    }

    const auto endpoints = candidates(lastGood_);
    // Including cancel_ lets a cancel cut short resolving and probing, not only the block loop.
    const auto shouldStop = [this] { return worker_.quitting() || cancel_.load(); };
    Connection connection;
    bool connected = false;
    for (const auto& endpoint : endpoints) {
        if (shouldStop())
            break;
        Connection candidate;
        if (candidate.open(endpoint, settings_, shouldStop) &&
            candidate.exchange(fwproto::makeBlockRequest(entry.name, 0, settings_.accessKey),
                               settings_.replyTimeout)) {
            lastGood_ = endpoint;
            connection = std::move(candidate);
            connected = true;
            break;
        }
    }
    if (!connected) {
        // stop() sets cancel_ before stopping the worker, so both a cancel and a shutdown end here
        // with no error text.
        if (cancel_) {
            result.cancelled = true;
            return result;
        }
        result.error = unreachableText(joined(endpoints, "、"));
        result.failure = FirmwareFailure::Unreachable;
        return result;
    }
    // Formatted once after connecting and reused in every block-failure message.
    const std::string endpointText = unreachableText(lastGood_);

    std::vector<std::uint8_t> image;
    // Bounded by the 1048576-byte check above.
    image.reserve(static_cast<std::size_t>(entry.size));
    bool consistent = false;
    for (int attempt = 0; attempt < MaxImageAttempts && !consistent; ++attempt) {
        image.clear();
        long long offset = 0;
        consistent = true;
        while (offset < entry.size) {
            if (cancel_) {
                result.cancelled = true;
                return result;
            }
            const auto reply = connection.exchange(
                fwproto::makeBlockRequest(entry.name, offset, settings_.accessKey), settings_.replyTimeout);
            if (!reply) {
                // Offset 2700 of a 9000-byte image gives block 2700 / 900 = 3 and 2700 * 100 /
                // 9000 = 30%. The failure kind stays Other here, unlike the other download errors.
                result.error =
                    formatText(SCOPE_TR("FirmwareServerClient", "下载固件失败（第 %1 块，已下 %2%）：%3"),
                               {decimal(offset / fwproto::BlockLength), decimal(offset * 100 / entry.size),
                                endpointText});
                return result;
            }
            int serverError = 0;
            const auto step = fwproto::acceptBlock(*reply, entry, offset, image, serverError);
            if (step == fwproto::BlockStep::ServerError) {
                result.error =
                    formatText(SCOPE_TR("FirmwareServerClient", "下载固件失败：服务器返回错误 E=%1"),
                               {decimal(serverError)});
                result.failure = FirmwareFailure::Refused;
                return result;
            }
            if (step == fwproto::BlockStep::Inconsistent) {
                consistent = false;
                break;
            }
            // The next request asks for the byte after the last accepted one, whatever length the
            // block had.
            offset = static_cast<long long>(image.size());
        }
    }
    connection.close();
    if (!consistent) {
        result.error = SCOPE_TR("FirmwareServerClient", "固件数据与列表不一致，整份镜像已作废");
        result.failure = FirmwareFailure::Refused;
        return result;
    }
    // The loop stops once offset reaches or passes entry.size, so a last block that overshoots the
    // listed size is caught here.
    if (static_cast<long long>(image.size()) != entry.size) {
        result.error = SCOPE_TR("FirmwareServerClient", "下载长度与列表不符，整份镜像已作废");
        result.failure = FirmwareFailure::Refused;
        return result;
    }
    // An empty digest would never match, so it is reported separately.
    const std::string digest = fwproto::md5Hex(image.data(), image.size());
    if (digest.empty()) {
        result.error = SCOPE_TR("FirmwareServerClient", "无法计算固件 MD5");
        result.failure = FirmwareFailure::Refused;
        return result;
    }
    if (!fwproto::sameMd5(digest, entry.md5)) {
        result.error = SCOPE_TR("FirmwareServerClient", "MD5 校验失败，固件内容与列表不符");
        result.failure = FirmwareFailure::Refused;
        return result;
    }
    result.ok = true;
    result.image = std::move(image);
    return result;
}

} // namespace scope
