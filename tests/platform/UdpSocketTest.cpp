#include "platform/UdpSocket.h"

#include "platform/Poller.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace scope;

TEST(ParseIPv4, AcceptsDottedQuadsOnly) {
    struct Row {
        const char* text;
        bool ok;
        std::uint32_t value;
    };
    // The parser takes exactly four decimal parts of 0 to 255. A part may have one leading zero,
    // and "010" reads as decimal 10, not octal, as its expected value shows. Four-digit parts,
    // spaces, signs, empty parts, ports and host names are rejected.
    const Row rows[] = {
        {"127.0.0.1", true, 0x7F000001u},
        {"0.0.0.0", true, 0u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"10.0.0.20", true, 0x0A000014u},
        {"010.0.0.1", true, 0x0A000001u},
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.4 ", false, 0},
        {" 1.2.3.4", false, 0},
        {"1..3.4", false, 0},
        {"1.2.3.-4", false, 0},
        {"0001.2.3.4", false, 0},
        {"localhost", false, 0},
        {"", false, 0},
        {"1.2.3.4:1258", false, 0},
    };
    for (const auto& r : rows) {
        // v starts at a nonzero value so that a successful parse is seen to overwrite it; on
        // failure the test does not look at v.
        std::uint32_t v = 12345;
        EXPECT_EQ(parseIPv4(r.text, v), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
            // Formatting a parsed value and parsing it again must give the same number.
            EXPECT_EQ(parseIPv4(formatIPv4(v), v), true);
            EXPECT_EQ(v, r.value);
        }
    }
    EXPECT_EQ(formatIPv4(0x7F000002u), "127.0.0.2");
}

TEST(UdpSocket, ExchangesDatagramsOnLoopbackWithSenderAddress) {
    UdpSocket a, b;
    ASSERT_TRUE(a.open("127.0.0.1", 0));
    ASSERT_TRUE(b.open("127.0.0.1", 0, true));
    EXPECT_NE(a.localPort(), 0);
    EXPECT_NE(b.localPort(), a.localPort());
    EXPECT_EQ(a.localAddress(), "127.0.0.1");

    ASSERT_TRUE(b.sendTo("127.0.0.1", a.localPort(), "{\"M\":252}"));
    // The length form of the constructor keeps the zero byte inside the payload.
    ASSERT_TRUE(b.sendTo("127.0.0.1", a.localPort(), std::string("x\0y", 3)));
    UdpDatagram d;
    ASSERT_EQ(a.receive(d, 2000), UdpSocket::Receive::Datagram);
    EXPECT_EQ(d.bytes, "{\"M\":252}");
    EXPECT_EQ(d.address, "127.0.0.1");
    EXPECT_EQ(d.port, b.localPort());
    EXPECT_FALSE(d.truncated);
    // One datagram per read, embedded zero bytes kept.
    ASSERT_EQ(a.receive(d, 2000), UdpSocket::Receive::Datagram);
    EXPECT_EQ(d.bytes, std::string("x\0y", 3));
    // With both datagrams taken, tryReceive reports nothing, and a 20 ms receive ends in TimedOut.
    EXPECT_FALSE(a.tryReceive(d));
    EXPECT_EQ(a.receive(d, 20), UdpSocket::Receive::TimedOut);
}

TEST(UdpSocket, OversizedDatagramIsMarkedTruncated) {
    UdpSocket a, b;
    ASSERT_TRUE(a.open("127.0.0.1", 0));
    ASSERT_TRUE(b.open("127.0.0.1", 0));
    const std::string big(5000, 'z');
    ASSERT_TRUE(b.sendTo("127.0.0.1", a.localPort(), big));
    UdpDatagram d;
    // The third argument caps the read at 4096 bytes: the 5000-byte datagram comes back as its
    // first 4096 bytes with truncated set.
    ASSERT_EQ(a.receive(d, 2000, 4096), UdpSocket::Receive::Datagram);
    EXPECT_TRUE(d.truncated);
    EXPECT_EQ(d.bytes.size(), 4096u);
}

// A batch read takes what is waiting, in order, each with its own sender, length and truncation,
// up to the batch's room; what does not fit waits for the next read.
TEST(UdpSocket, BatchReadTakesWaitingDatagramsInOrderWithTheirSenders) {
    UdpSocket a, b, c;
    ASSERT_TRUE(a.open("127.0.0.1", 0));
    // The senders differ by port: wine binds loopback addresses other than 127.0.0.1 to the
    // wildcard, so distinct addresses would not tell them apart there.
    ASSERT_TRUE(b.open("127.0.0.1", 0));
    ASSERT_TRUE(c.open("127.0.0.1", 0));
    struct Sent {
        UdpSocket* from;
        std::string bytes;
    };
    const std::vector<Sent> sent = {
        {&b, "{\"D\":\"AAAA\"}"},
        {&c, std::string("x\0y", 3)},
        {&b, std::string(100, 'z')},
        {&c, ""},
        {&b, "last"},
    };
    for (const auto& s : sent)
        ASSERT_TRUE(s.from->sendTo("127.0.0.1", a.localPort(), s.bytes));
    // Waiting for readability keeps the first batch read from running ahead of delivery; the
    // expected read counts of 3 then 2 assume all five datagrams are queued by then.
    const Poller poller;
    ASSERT_EQ(poller.waitReadable(a.handle(), 2000), Poller::Ready::Readable);

    // Three slots of 64 bytes each: the 100-byte datagram is cut to 64 and marked truncated, and
    // the empty datagram still takes a slot.
    UdpBatch batch(3, 64);
    std::vector<std::string> bytes, senders;
    std::vector<bool> truncated;
    std::vector<std::size_t> reads;
    while (bytes.size() < sent.size()) {
        const std::size_t n = a.tryReceiveBatch(batch);
        ASSERT_GT(n, 0u) << "after " << bytes.size();
        // The batch's size is the number of slots filled by the last read, not its capacity.
        ASSERT_EQ(n, batch.size());
        reads.push_back(n);
        for (std::size_t i = 0; i < n; ++i) {
            bytes.emplace_back(batch.bytes(i));
            senders.push_back(batch.address(i) + ":" + std::to_string(batch.port(i)));
            truncated.push_back(batch.truncated(i));
        }
    }
    // Five datagrams through three slots: the first read takes three in order and the next takes
    // the two left.
    EXPECT_EQ(reads, (std::vector<std::size_t>{3, 2}));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const bool tooLong = sent[i].bytes.size() > 64;
        EXPECT_EQ(bytes[i], tooLong ? sent[i].bytes.substr(0, 64) : sent[i].bytes);
        EXPECT_EQ(truncated[i], tooLong);
        EXPECT_EQ(senders[i], sent[i].from->localAddress() + ":" + std::to_string(sent[i].from->localPort()));
    }
    // An empty queue gives 0 and resets the batch size, and a socket that was never opened also
    // gives 0.
    EXPECT_EQ(a.tryReceiveBatch(batch), 0u);
    EXPECT_EQ(batch.size(), 0u);
    UdpSocket closed;
    EXPECT_EQ(closed.tryReceiveBatch(batch), 0u);
}

TEST(UdpSocket, ReportsBindAndSendFailuresWithErrno) {
    UdpSocket a, b;
    ASSERT_TRUE(a.open("127.0.0.1", 0));
    // Binding a port another socket holds fails with EADDRINUSE and leaves b closed, so sending
    // from it then fails too.
    EXPECT_FALSE(b.open("127.0.0.1", a.localPort()));
    EXPECT_EQ(b.lastError(), EADDRINUSE);
    EXPECT_FALSE(b.isOpen());
    EXPECT_FALSE(b.sendTo("127.0.0.1", a.localPort(), "x"));

    // A destination that is not a dotted quad fails with EINVAL, and open fails the same way for a
    // non-numeric local address.
    EXPECT_FALSE(a.sendTo("not-an-address", 1, "x"));
    EXPECT_EQ(a.lastError(), EINVAL);
    EXPECT_FALSE(b.open("bogus", 0));

    UdpDatagram d;
    // A closed socket reports Error rather than TimedOut, even with a zero wait.
    EXPECT_EQ(b.receive(d, 0), UdpSocket::Receive::Error);
}

TEST(UdpSocket, MoveKeepsTheSocketAndCloseReleasesThePort) {
    UdpSocket a;
    ASSERT_TRUE(a.open("127.0.0.1", 0));
    const auto port = a.localPort();
    // The moved-from socket reports closed while the new one keeps the same port; after close,
    // another socket can bind that port again.
    UdpSocket moved(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(moved.localPort(), port);
    moved.close();
    UdpSocket again;
    EXPECT_TRUE(again.open("127.0.0.1", port));
}
