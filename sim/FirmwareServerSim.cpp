/*
 * Simulates the firmware server over UDP. A thread started by start waits on the socket and a
 * Poller and answers every pending datagram through answer. It sends each reply after an optional
 * configured delay. answer records each parsed request, applies the faults, and answers a list
 * request with a page of the board's catalogue or a block request with a base64 slice of the named
 * image. Catalogue, cached MD5 texts, faults and recorded requests are shared with test code under
 * one mutex, and several faults are counters that replies spend.
 */
#include "sim/FirmwareServerSim.h"

#include "firmware/FirmwareProtocol.h"
#include "protocol/Base64.h"

#include <algorithm>

namespace scope::sim {

namespace {

constexpr int BadKey = 1;
constexpr int UnknownImage = 4;
constexpr int BadOffset = 5;

long long memberOr(const Json& object, const char* key, long long fallback) {
    const auto v = fwproto::numberMember(object, key);
    return v ? *v : fallback;
}

std::string textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

FirmwareServerSim::FirmwareServerSim(std::string accessKey) : accessKey_(std::move(accessKey)) {}

FirmwareServerSim::~FirmwareServerSim() {
    stop();
}

bool FirmwareServerSim::start(const std::string& address, unsigned short port) {
    if (thread_.joinable())
        return true;
    if (!socket_.open(address, port))
        return false;
    wake_ = std::make_unique<Poller>();
    if (!wake_->ok()) {
        socket_.close();
        return false;
    }
    // Reading the port back gives the real port when 0 asked for any free one.
    port_ = socket_.localPort();
    thread_ = std::thread([this] { loop(); });
    return true;
}

void FirmwareServerSim::stop() {
    if (!thread_.joinable())
        return;
    // Raising the poller ends the loop's wait, a reply delay included. The socket is closed only
    // after the join.
    wake_->raise();
    thread_.join();
    wake_.reset();
    socket_.close();
}

std::string FirmwareServerSim::endpoint() const {
    return socket_.localAddress() + ":" + std::to_string(port_);
}

void FirmwareServerSim::setCatalogue(int board, std::vector<Entry> entries) {
    std::lock_guard lock(mutex_);
    // Hashes are computed once here and keyed by name alone, so a name set again for any board
    // takes the newer hash.
    for (const auto& e : entries)
        md5_[e.name] = fwproto::md5Hex(e.image.data(), e.image.size());
    catalogue_[board] = std::move(entries);
}

void FirmwareServerSim::setPageSize(int entriesPerPage) {
    std::lock_guard lock(mutex_);
    pageSize_ = std::max(1, entriesPerPage);
}

void FirmwareServerSim::setFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

std::vector<FirmwareServerSim::Request> FirmwareServerSim::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FirmwareServerSim::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool FirmwareServerSim::waitForRequests(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return requestsCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return requests_.size() >= count; });
}

void FirmwareServerSim::loop() {
    for (;;) {
        Poller::Watch socket{socket_.handle()};
        const auto r = wake_->wait(&socket, 1, -1);
        if (r == Poller::Ready::Raised)
            return;
        UdpDatagram datagram;
        // Every datagram already queued is answered before the next wait. Each one is read with a
        // 4096-byte limit, and the delay is waited out without the lock.
        while (socket_.tryReceive(datagram, 4096)) {
            const auto reply = answer(datagram.bytes);
            if (!reply)
                continue;
            int delay = 0;
            {
                std::lock_guard lock(mutex_);
                delay = faults_.replyDelayMs;
            }
            // A slow server; the wait still ends at once when the simulator stops.
            if (delay > 0 && wake_->wait(nullptr, 0, delay) == Poller::Ready::Raised)
                return;
            socket_.sendTo(datagram.address, datagram.port, *reply);
        }
    }
}

std::optional<std::string> FirmwareServerSim::answer(std::string_view text) {
    const auto request = parseMessage(text);
    if (!request || !request->is_object())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    Request seen;
    seen.m = static_cast<int>(memberOr(*request, "M", -1));
    seen.board = static_cast<int>(memberOr(*request, "A", -1));
    seen.offset = memberOr(*request, "O", -1);
    seen.name = textOf(*request, "F");
    seen.key = textOf(*request, "K");
    // Every parsed object is recorded before any fault applies, so tests still see requests that
    // are ignored or refused.
    requests_.push_back(seen);
    requestsCv_.notify_all();

    if (faults_.ignoreAll)
        return std::nullopt;
    // ignoreRequests counts down on any request, including kinds that would get no answer anyway.
    if (faults_.ignoreRequests > 0) {
        --faults_.ignoreRequests;
        return std::nullopt;
    }
    if (seen.m != fwproto::ListMessage && seen.m != fwproto::BlockMessage)
        return std::nullopt;
    // A wrong key is refused with "E" before any list or block fault applies.
    if (seen.key != accessKey_)
        return dumpCompact(Json{{"E", BadKey}});

    if (seen.m == fwproto::ListMessage) {
        if (faults_.ignoreListFrom >= 0 && seen.offset >= faults_.ignoreListFrom)
            return std::nullopt;
        if (faults_.listError)
            return dumpCompact(Json{{"E", *faults_.listError}});
        // A negative offset is listed as 0, though the recorded request keeps the value that was
        // sent.
        return dumpCompact(listPage(seen.board, std::max(0LL, seen.offset)));
    }

    if (faults_.blockError)
        return dumpCompact(Json{{"E", *faults_.blockError}});
    const Entry* found = nullptr;
    // The name is searched over every board in increasing board order, and the first match is
    // used.
    for (const auto& [board, entries] : catalogue_)
        for (const auto& e : entries)
            if (found == nullptr && e.name == seen.name)
                found = &e;
    if (found == nullptr)
        return dumpCompact(Json{{"E", UnknownImage}});
    const auto size = static_cast<long long>(found->image.size());
    if (seen.offset < 0 || seen.offset >= size)
        return dumpCompact(Json{{"E", BadOffset}});
    if (faults_.ignoreBlocksFrom >= 0 && seen.offset >= faults_.ignoreBlocksFrom)
        return std::nullopt;
    // A missing "L" asks for a full block, and any length is clamped to 1 ... BlockLength.
    const long long length = std::clamp(memberOr(*request, "L", fwproto::BlockLength), 1LL,
                                        static_cast<long long>(fwproto::BlockLength));
    // Stale blocks affect only requests past offset 0, and each one sends the image's first block
    // instead.
    if (seen.offset > 0 && faults_.staleBlocks > 0) {
        --faults_.staleBlocks;
        return dumpCompact(block(*found, 0, length)); // what a late reply to the first request looks like
    }
    Json reply = block(*found, seen.offset, length);
    // At most one of these three faults changes a reply, tried in this order.
    if (faults_.wrongSizeBlocks > 0) {
        --faults_.wrongSizeBlocks;
        reply["S"] = size + 1;
    } else if (seen.offset > 0 && faults_.corruptBlocks > 0) {
        --faults_.corruptBlocks;
        std::vector<std::uint8_t> bytes(found->image.begin() + seen.offset,
                                        found->image.begin() + std::min(size, seen.offset + length));
        // The data is the requested range with its first byte altered, while "MD5" still describes
        // the real image.
        bytes[0] ^= 0x5A;
        reply["D"] = encodeBase64(bytes.data(), bytes.size());
    } else if (faults_.oversizedBlocks > 0 && size - seen.offset <= length) {
        --faults_.oversizedBlocks;
        std::vector<std::uint8_t> bytes(found->image.begin() + seen.offset, found->image.end());
        bytes.push_back(0); // one byte more than the image has left
        reply["D"] = encodeBase64(bytes.data(), bytes.size());
    }
    return dumpCompact(reply);
}

Json FirmwareServerSim::listPage(int board, long long offset) {
    const auto it = catalogue_.find(board);
    // An unknown board and a board with no entries both get the no-firmware error.
    if (it == catalogue_.end() || it->second.empty())
        return Json{{"E", fwproto::NoFirmwareCode}};
    const auto& entries = it->second;
    Json items = Json::array();
    // At emptyPageAt the page has no items but keeps "O" and "T", and an offset past the end also
    // gives an empty page. E.g. with 5 entries, page size 2 and offset 4, the page has one item
    // and "T" 5.
    if (offset != faults_.emptyPageAt) {
        for (long long i = offset; i < static_cast<long long>(entries.size()) && i < offset + pageSize_;
             ++i) {
            const auto& e = entries[static_cast<std::size_t>(i)];
            Json item = Json::object();
            item["N"] = e.name;
            item["B"] = e.version;
            // The listed size and MD5 can be overridden or left out for each entry, so a listing
            // can disagree with the image served.
            if (!e.omitSize)
                item["S"] = e.listedSize.value_or(static_cast<long long>(e.image.size()));
            if (!e.omitMd5)
                item["MD5"] = e.listedMd5.value_or(md5Of(e));
            items.push_back(std::move(item));
        }
    }
    Json reply = Json::object();
    reply["F"] = std::move(items);
    reply["O"] = offset;
    if (!faults_.omitTotal)
        reply["T"] = faults_.totalOverride.value_or(static_cast<int>(entries.size()));
    return reply;
}

std::string FirmwareServerSim::md5Of(const Entry& entry) const {
    const auto it = md5_.find(entry.name);
    return it != md5_.end() ? it->second : fwproto::md5Hex(entry.image.data(), entry.image.size());
}

Json FirmwareServerSim::block(const Entry& entry, long long offset, long long length) {
    const auto size = static_cast<long long>(entry.image.size());
    // The slice stops at the end of the image, and callers keep the offset inside it.
    const auto end = std::min(size, offset + length);
    Json reply = Json::object();
    reply["O"] = offset;
    reply["S"] = size;
    reply["MD5"] = md5Of(entry);
    reply["D"] = encodeBase64(entry.image.data() + offset, static_cast<std::size_t>(end - offset));
    return reply;
}

} // namespace scope::sim
