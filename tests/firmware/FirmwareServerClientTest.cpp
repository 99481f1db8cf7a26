/*
 * Drives FirmwareServerClient end to end over loopback UDP against FirmwareServerSim, whose faults
 * make it drop, delay, alter or refuse replies. Each request goes to the client's worker, which
 * posts a payload-free message through the Notify callback when it is done. The test waits for
 * that message in Messages and then takes the result with takeListResult or takeDownloadResult.
 * The simulator records every request, so the sequence of offsets can be checked. A last test
 * covers where the override file is looked for.
 */
#include "firmware/FirmwareServerClient.h"

#include "firmware/FirmwareProtocol.h"
#include "platform/UdpSocket.h"
#include "sim/FirmwareServerSim.h"
#include "sim/SimFirmwareImage.h"
#include "support/ScratchDir.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace scope {
namespace {

using namespace std::chrono_literals;
using sim::FirmwareServerSim;

// The simulator is built with this key and makeClient sends it by default. The wrong-key case
// passes another key and expects the unreachable text.
const std::string Key = "0123456789abcdef0123456789abcdef";

// Collects the client's payload-free messages.
class Messages {
public:
    // The callback captures this, so Messages must outlive the client. The fixture declares
    // messages before client, so client is destroyed first, and TearDown also resets it
    // explicitly.
    Notify notify() {
        return [this](int message, long long wParam) {
            std::lock_guard lock(mutex_);
            posted_.emplace_back(message, wParam);
            cv_.notify_all();
        };
    }
    // Any message posted since the last clear() matches. Callers therefore clear before each
    // request, or an earlier message of the same kind would satisfy the wait at once.
    bool waitFor(int message, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& p : posted_)
                if (p.first == message)
                    return true;
            return false;
        });
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the worker keeps
    // posting.
    std::vector<std::pair<int, long long>> posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, long long>> posted_;
};

// An endpoint that takes datagrams and never answers.
struct SilentPeer {
    UdpSocket socket;
    // Port 0 lets the system pick a free port, and endpoint() reads the assigned one back.
    SilentPeer() { EXPECT_TRUE(socket.open("127.0.0.1", 0)); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(socket.localPort()); }
    // Counts the datagrams already queued, without blocking. The counts checked are final because
    // the client has finished with the endpoint by the time list() returns.
    int drain() {
        int n = 0;
        UdpDatagram d;
        while (socket.tryReceive(d))
            ++n;
        return n;
    }
};

// Versions step by 100 from 1000000, and each image uses its own seed i + 1. Every entry therefore
// has a different image and MD5, which the "list MD5 of another image" case relies on.
std::vector<FirmwareServerSim::Entry> catalogue(int count, std::size_t imageSize = 100) {
    std::vector<FirmwareServerSim::Entry> entries;
    for (int i = 0; i < count; ++i) {
        FirmwareServerSim::Entry e;
        e.name = "fw-" + std::to_string(i);
        e.version = 1000000 + i * 100;
        e.image = sim::makeSimFirmwareImage(e.version, imageSize, static_cast<std::uint32_t>(i + 1));
        entries.push_back(std::move(e));
    }
    return entries;
}

// The MD5 is computed here from the image, apart from what the simulator lists, so listed entries
// can be compared against it.
FirmwareEntry entryOf(const FirmwareServerSim::Entry& e) {
    return {e.name, e.version, static_cast<long long>(e.image.size()),
            fwproto::md5Hex(e.image.data(), e.image.size())};
}

// Keeps the offsets of requests with message code m, in the order the simulator received them.
std::vector<long long> offsetsOf(const std::vector<FirmwareServerSim::Request>& requests, int m) {
    std::vector<long long> out;
    for (const auto& r : requests)
        if (r.m == m)
            out.push_back(r.offset);
    return out;
}

class FirmwareClientTest : public ::testing::Test {
protected:
    // The simulator binds port 0 and a scratch folder is made per test; an empty name means the
    // folder could not be made.
    void SetUp() override {
        ASSERT_TRUE(server.start("127.0.0.1", 0));
        const std::string made = test::makeScratchFolder("scope-fwclient-");
        ASSERT_FALSE(made.empty());
        dir = made;
    }
    void TearDown() override {
        client.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Assigning a new client destroys any previous one, and with it its worker, before the new one
    // starts.
    FirmwareServerClient& makeClient(std::vector<std::string> defaults, std::string overrideFile = {},
                                     std::string key = Key) {
        FirmwareServerClient::Settings s;
        s.defaultEndpoints = std::move(defaults);
        s.accessKey = std::move(key);
        s.overrideFile = std::move(overrideFile);
        s.replyTimeout = 150ms; // keeps the unanswered cases short; the logic is the same
        client = std::make_unique<FirmwareServerClient>(s);
        client->start(messages.notify());
        return *client;
    }

    // takeListResult returning false would mean the message came without a result to take.
    FirmwareListResult list(int board) {
        messages.clear();
        client->requestList(board);
        EXPECT_TRUE(messages.waitFor(WorkerMessage::FirmwareList));
        FirmwareListResult r;
        EXPECT_TRUE(client->takeListResult(r));
        return r;
    }

    FirmwareDownloadResult download(const FirmwareEntry& entry) {
        messages.clear();
        client->requestDownload(entry);
        EXPECT_TRUE(messages.waitFor(WorkerMessage::FirmwareDownload));
        FirmwareDownloadResult r;
        EXPECT_TRUE(client->takeDownloadResult(r));
        return r;
    }

    // Builds the text the client reports when no candidate answers. With several endpoints they
    // are joined with "、", as the NoAnswering test shows.
    std::string unreachable(const std::string& endpoints) {
        return "无法连接升级服务器（" + endpoints + "）";
    }

    FirmwareServerSim server{Key};
    Messages messages;
    std::unique_ptr<FirmwareServerClient> client;
    std::string dir;
};

TEST_F(FirmwareClientTest, ListIsFetchedInPagesAfterTheProbe) {
    const auto entries = catalogue(10);
    server.setCatalogue(3, entries);
    server.setPageSize(4);
    makeClient({server.endpoint()});

    const auto r = list(3);
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(r.none);
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.entries.size(), 10U);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(r.entries[i].name, entries[i].name);
        EXPECT_EQ(r.entries[i].version, entries[i].version);
        EXPECT_EQ(r.entries[i].size, 100);
        EXPECT_EQ(r.entries[i].md5, entryOf(entries[i]).md5);
    }
    const auto requests = server.requests();
    // The probe asks for offset 0, then pages follow at 0, 4 and 8. The third page holds two
    // entries and reaches the total of ten.
    EXPECT_EQ(offsetsOf(requests, fwproto::ListMessage), (std::vector<long long>{0, 0, 4, 8}));
    for (const auto& q : requests) {
        EXPECT_EQ(q.board, 3);
        EXPECT_EQ(q.key, Key);
    }
}

TEST_F(FirmwareClientTest, ListOutcomes) {
    struct Case {
        const char* what;
        int board;
        FirmwareServerSim::Faults faults;
        std::string key;
        bool complete;
        bool none;
        bool endpointError;
        std::size_t entries;
    };
    auto faults = [](auto set) {
        FirmwareServerSim::Faults f;
        set(f);
        return f;
    };
    // "none" means no usable firmware rather than a failure. Board 9 has no catalogue, board 4
    // lists only entries the client drops, and "E" 2 says so directly. "E" 5, a wrong key and an
    // empty page before the total all end with the unreachable text and no entries. Without a
    // total, the first page of four is taken as the whole list.
    const Case cases[] = {
        {"board without firmware", 9, {}, Key, false, true, false, 0},
        {"E 5", 3, faults([](auto& f) { f.listError = 5; }), Key, false, false, true, 0},
        {"E 2 on request", 3, faults([](auto& f) { f.listError = 2; }), Key, false, true, false, 0},
        {"wrong access key", 3, {}, "ffffffffffffffffffffffffffffffff", false, false, true, 0},
        {"no total: one page", 3, faults([](auto& f) { f.omitTotal = true; }), Key, true, false, false, 4},
        {"empty page before the total", 3, faults([](auto& f) { f.emptyPageAt = 4; }), Key, false, false,
         true, 0},
        {"no usable entry", 4, {}, Key, false, true, false, 0},
    };
    server.setCatalogue(3, catalogue(10));
    auto unusable = catalogue(2);
    // Version -1 and an empty name are both dropped by the list parsing, leaving board 4 with
    // nothing usable.
    unusable[0].version = -1;
    unusable[1].name = "";
    server.setCatalogue(4, unusable);
    server.setPageSize(4);
    for (const auto& c : cases) {
        server.setFaults(c.faults);
        // Each case makes a new client, so no last-good endpoint or result carries over from the
        // case before.
        makeClient({server.endpoint()}, {}, c.key);
        const auto r = list(c.board);
        EXPECT_EQ(r.complete, c.complete) << c.what;
        EXPECT_EQ(r.none, c.none) << c.what;
        EXPECT_EQ(r.error, c.endpointError ? unreachable(server.endpoint()) : "") << c.what;
        EXPECT_EQ(r.entries.size(), c.entries) << c.what;
    }
}

TEST_F(FirmwareClientTest, APageWithoutReplyFailsWithTheEndpointText) {
    server.setCatalogue(3, catalogue(10));
    server.setPageSize(4);
    FirmwareServerSim::Faults f;
    f.ignoreListFrom = 4; // the probe and the first page pass
    server.setFaults(f);
    makeClient({server.endpoint()});
    // The unanswered page is tried twice before the list fails, and the entries gathered from
    // earlier pages are discarded.
    const auto r = list(3);
    EXPECT_EQ(r.error, unreachable(server.endpoint()));
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(offsetsOf(server.requests(), fwproto::ListMessage), (std::vector<long long>{0, 0, 4, 4}))
        << "the unanswered page is sent twice";
}

TEST_F(FirmwareClientTest, FortyPagesWithoutCompletionFail) {
    // With 45 entries in pages of one, the client gives up after 40 pages although the list is
    // unfinished. 41 requests are the probe plus those pages.
    server.setCatalogue(3, catalogue(45));
    server.setPageSize(1);
    makeClient({server.endpoint()});
    const auto r = list(3);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.error, unreachable(server.endpoint()));
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(server.requests().size(), 41U) << "the probe and 40 pages";
}

TEST_F(FirmwareClientTest, NoAnsweringEndpointNamesEveryCandidate) {
    // Neither peer answers, so each candidate gets two attempts of the 150 ms reply timeout before
    // the next. The error names them all in candidate order.
    SilentPeer a, b;
    makeClient({a.endpoint(), b.endpoint()});
    const auto r = list(3);
    EXPECT_EQ(r.error, unreachable(a.endpoint() + "、" + b.endpoint()));
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(a.drain(), 2) << "two attempts per candidate";
    EXPECT_EQ(b.drain(), 2);
}

TEST_F(FirmwareClientTest, OverrideFileComesFirstAndTheLastGoodEndpointLeadsNextTime) {
    SilentPeer a, b;
    const std::string path = dir + "/fwserver.txt";
    {
        std::ofstream f(path, std::ios::binary);
        f << a.endpoint() << "\r\n  " << b.endpoint() << " \nnot-an-endpoint\n:90\n"
          << server.endpoint() << "\n";
    }
    server.setCatalogue(3, catalogue(2));
    auto& c = makeClient({server.endpoint(), "127.0.0.1:9"}, path);
    EXPECT_EQ(c.endpointCandidates(),
              (std::vector<std::string>{a.endpoint(), b.endpoint(), server.endpoint(), "127.0.0.1:9"}));

    // The first list tries a and b twice each before the server answers and becomes the last-good
    // endpoint.
    EXPECT_TRUE(list(3).complete) << "the third candidate answers";
    EXPECT_EQ(a.drain(), 2);
    EXPECT_EQ(b.drain(), 2);
    EXPECT_TRUE(list(3).complete);
    EXPECT_EQ(a.drain(), 0) << "the endpoint that answered is asked first";
    EXPECT_EQ(b.drain(), 0);
}

TEST_F(FirmwareClientTest, DownloadDeliversTheCheckedImage) {
    const auto entries = catalogue(1, 2000);
    server.setCatalogue(3, entries);
    makeClient({server.endpoint()});
    const auto listed = list(3);
    ASSERT_EQ(listed.entries.size(), 1U);
    // Clearing after the list leaves only the download's requests to count.
    server.clearRequests();

    const auto r = download(listed.entries[0]);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.image, entries[0].image);
    // A probe at offset 0, then blocks at 0, 900 and 1800; the last block holds the remaining 200
    // of 2000 bytes.
    EXPECT_EQ(offsetsOf(server.requests(), fwproto::BlockMessage), (std::vector<long long>{0, 0, 900, 1800}));
}

TEST_F(FirmwareClientTest, ALateReplyRestartsTheImageOnce) {
    const auto entries = catalogue(1, 2000);
    server.setCatalogue(3, entries);
    FirmwareServerSim::Faults f;
    // After one late reply the client drops the part of the image it holds and starts again from
    // offset 0. That restart is the second 0 after 900 in the expected offsets.
    f.staleBlocks = 1;
    server.setFaults(f);
    makeClient({server.endpoint()});
    const auto r = download(entryOf(entries[0]));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.image, entries[0].image);
    EXPECT_EQ(offsetsOf(server.requests(), fwproto::BlockMessage),
              (std::vector<long long>{0, 0, 900, 0, 900, 1800}));
}

TEST_F(FirmwareClientTest, DownloadFailureTexts) {
    const auto entries = catalogue(2, 2000);
    auto small = catalogue(1, 100);
    small[0].name = "small";
    auto all = entries;
    all.push_back(small[0]);
    server.setCatalogue(3, all);
    const auto good = entryOf(entries[0]);
    // Text expected whenever a reply disagrees with the listed entry, or once the single restart
    // has already been used.
    const std::string mismatch = "固件数据与列表不一致，整份镜像已作废";

    struct Case {
        const char* what;
        FirmwareEntry entry;
        FirmwareServerSim::Faults faults;
        std::string error;
        bool sendsNothing = false;
    };
    auto with = [](FirmwareEntry e, auto set) {
        set(e);
        return e;
    };
    auto faults = [](auto set) {
        FirmwareServerSim::Faults f;
        set(f);
        return f;
    };
    // The first five cases are refused before anything is sent. The size must be 1..1048576 with a
    // name, and an empty or 31-character MD5 is refused. The server error text carries "E" as a
    // signed number. The last case fails at block 1 after 900 of 2000 bytes, shown as 45%.
    const Case cases[] = {
        {"size 0", with(good, [](auto& e) { e.size = 0; }), {}, "固件条目信息不完整", true},
        {"size 1 MiB + 1", with(good, [](auto& e) { e.size = 1048577; }), {}, "固件条目信息不完整", true},
        {"no name", with(good, [](auto& e) { e.name.clear(); }), {}, "固件条目信息不完整", true},
        {"no MD5", with(good, [](auto& e) { e.md5.clear(); }), {}, "列表里没有 MD5，无法校验固件", true},
        {"short MD5",
         with(good, [](auto& e) { e.md5.pop_back(); }),
         {},
         "列表里没有 MD5，无法校验固件",
         true},
        {"server error", good, faults([](auto& f) { f.blockError = 7; }), "下载固件失败：服务器返回错误 E=7"},
        {"negative server error", good, faults([](auto& f) { f.blockError = -3; }),
         "下载固件失败：服务器返回错误 E=-3"},
        {"two late replies", good, faults([](auto& f) { f.staleBlocks = 2; }), mismatch},
        // The probe takes one faulty reply (it is not looked at), each attempt of the image another.
        {"size differs from the list", good, faults([](auto& f) { f.wrongSizeBlocks = 3; }), mismatch},
        {"list MD5 of another image",
         with(good, [&](auto& e) { e.md5 = entryOf(entries[1]).md5; }),
         {},
         mismatch},
        {"more bytes than remain", entryOf(small[0]), faults([](auto& f) { f.oversizedBlocks = 3; }),
         mismatch},
        {"altered bytes", good, faults([](auto& f) { f.corruptBlocks = 1; }),
         "MD5 校验失败，固件内容与列表不符"},
        {"block 1 unanswered", good, faults([](auto& f) { f.ignoreBlocksFrom = 900; }),
         "下载固件失败（第 1 块，已下 45%）：" + unreachable(server.endpoint())},
    };
    // One client serves every case and only the simulator's faults change, so each case also shows
    // that a failed download leaves the client ready for the next.
    makeClient({server.endpoint()});
    for (const auto& c : cases) {
        server.setFaults(c.faults);
        server.clearRequests();
        const auto r = download(c.entry);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.cancelled) << c.what;
        // A failed download never hands back a partial image.
        EXPECT_TRUE(r.image.empty()) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        if (c.sendsNothing) {
            EXPECT_TRUE(server.requests().empty()) << c.what;
        }
    }
}

TEST_F(FirmwareClientTest, CancelEndsTheDownloadBeforeTheNextBlock) {
    // Twenty blocks with a 20 ms delay per reply leave time to cancel while the download is still
    // running.
    const auto entries = catalogue(1, 20 * 900);
    server.setCatalogue(3, entries);
    FirmwareServerSim::Faults f;
    f.replyDelayMs = 20;
    server.setFaults(f);
    makeClient({server.endpoint()});
    client->requestDownload(entryOf(entries[0]));
    // Four requests means the probe and the first blocks have gone out, so the cancel lands
    // mid-download.
    ASSERT_TRUE(server.waitForRequests(4, 5000));
    client->cancelDownload();
    ASSERT_TRUE(messages.waitFor(WorkerMessage::FirmwareDownload));
    FirmwareDownloadResult r;
    ASSERT_TRUE(client->takeDownloadResult(r));
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.image.empty());
    EXPECT_LE(server.requests().size(), 6U) << "at most the block in flight was still asked for";

    // A new download clears the cancel request.
    f.replyDelayMs = 0;
    server.setFaults(f);
    EXPECT_TRUE(download(entryOf(entries[0])).ok);
}

TEST_F(FirmwareClientTest, AListRequestedDuringADownloadDiscardsTheDownloadResult) {
    // Ten blocks with a 10 ms delay each; the list is requested after three requests, while the
    // download runs.
    const auto entries = catalogue(1, 10 * 900);
    server.setCatalogue(3, entries);
    FirmwareServerSim::Faults f;
    f.replyDelayMs = 10;
    server.setFaults(f);
    makeClient({server.endpoint()});
    client->requestDownload(entryOf(entries[0]));
    ASSERT_TRUE(server.waitForRequests(3, 5000));
    client->requestList(3);
    ASSERT_TRUE(messages.waitFor(WorkerMessage::FirmwareList));
    client->stop(); // nothing else may arrive
    // Only the list message arrives, with wParam 0. The download's result is dropped once a list
    // is requested after it, so takeDownloadResult finds nothing.
    EXPECT_EQ(messages.posted(), (std::vector<std::pair<int, long long>>{{WorkerMessage::FirmwareList, 0}}));
    FirmwareDownloadResult d;
    EXPECT_FALSE(client->takeDownloadResult(d));
    FirmwareListResult l;
    ASSERT_TRUE(client->takeListResult(l));
    EXPECT_TRUE(l.complete);

    // The download ran to its end before the list was asked for.
    const auto requests = server.requests();
    // 32 is the "M" value makeListRequest writes. The request just before the first list request
    // is at offset 8100, the tenth and last block of the image.
    auto firstList = std::find_if(requests.begin(), requests.end(), [](const auto& q) { return q.m == 32; });
    ASSERT_NE(firstList, requests.end());
    EXPECT_EQ(std::prev(firstList)->offset, 9 * 900);
}

TEST_F(FirmwareClientTest, StopEndsARunningDownloadPromptly) {
    // 100 blocks at 20 ms each would take at least two seconds, so finishing within one second
    // shows stop() does not wait for the download.
    const auto entries = catalogue(1, 100 * 900);
    server.setCatalogue(3, entries);
    FirmwareServerSim::Faults f;
    f.replyDelayMs = 20;
    server.setFaults(f);
    makeClient({server.endpoint()});
    client->requestDownload(entryOf(entries[0]));
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    const auto before = std::chrono::steady_clock::now();
    client->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // A stopped download posts nothing, not even a cancelled result.
    EXPECT_TRUE(messages.posted().empty());
}

// The XDG folders are the Linux desktop's; the Windows build keeps the override path of the
// same code (a Windows folder for it is still to come).
#ifndef _WIN32
TEST(FirmwareOverridePath, FollowsXdgConfigHomeThenHome) {
    // Both variables are saved first and restored at the end, so other tests see HOME and
    // XDG_CONFIG_HOME as before.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string savedXdg = xdg ? xdg : "";
    const std::string savedHome = home ? home : "";
    ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
    ::setenv("HOME", "/h/user", 1);
    // A set XDG_CONFIG_HOME is the base. An empty one falls back to HOME/.config, and a relative
    // HOME gives an empty path.
    EXPECT_EQ(defaultFirmwareOverridePath(), "/x/cfg/Scope/fwserver.txt");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(defaultFirmwareOverridePath(), "/h/user/.config/Scope/fwserver.txt");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "relative", 1);
    EXPECT_EQ(defaultFirmwareOverridePath(), "");
    if (xdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    ::setenv("HOME", savedHome.c_str(), 1);
}
#endif

} // namespace
} // namespace scope
