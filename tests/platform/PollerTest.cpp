/*
 * Tests how Poller's wait over several sockets picks its outcome and fills in each watch. Each
 * table row gets two bound loopback sockets, a sender and a new poller. A row can deliver
 * datagrams, raise or reset the poller's signal, or change the first watch. It then checks the
 * outcome, each watch's ready flag and the first watch's writable flag. Per the rows, a raised
 * signal wins over ready sockets, ready sockets win over the time-out, and a watch with no socket
 * gives Error.
 */
#include "platform/Poller.h"

#include "platform/UdpSocket.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace scope;

// The wait's answers: which outcome wins when several things happen at once, and what each
// watch says either way.
TEST(Poller, WaitAnswersWithTheSignalFirstThenReadySocketsThenTheTimeOut) {
    // The first six members after the name set up a row and the last three are what it expects:
    // the outcome, the ready flag of each watch in order, and whether the first watch reports room
    // to send.
    struct Row {
        const char* name;
        std::vector<int> datagramsTo; // indexes of the two watched sockets sent one datagram each
        bool raise;
        bool resetAfterRaise;
        bool writeOnFirst; // the first watch also asks for room to send
        bool invalidFirst; // the first watch holds no socket
        int timeoutMs;
        Poller::Ready expected;
        std::vector<bool> ready;
        bool firstWritable;
    };
    // "the signal" waits with -1 so only the signal can end it. "the signal and a datagram"
    // expects Raised but still has the first watch ready, so watches are filled even when the
    // signal wins. "room to send" expects Readable with nothing received, which shows that a
    // writable watch also ends the wait with that outcome.
    const Row rows[] = {
        {"nothing happens",
         {},
         false,
         false,
         false,
         false,
         50,
         Poller::Ready::TimedOut,
         {false, false},
         false},
        {"a datagram for the second",
         {1},
         false,
         false,
         false,
         false,
         2000,
         Poller::Ready::Readable,
         {false, true},
         false},
        {"datagrams for both",
         {0, 1},
         false,
         false,
         false,
         false,
         2000,
         Poller::Ready::Readable,
         {true, true},
         false},
        {"the signal", {}, true, false, false, false, -1, Poller::Ready::Raised, {false, false}, false},
        {"the signal and a datagram",
         {0},
         true,
         false,
         false,
         false,
         2000,
         Poller::Ready::Raised,
         {true, false},
         false},
        {"the signal, reset",
         {},
         true,
         true,
         false,
         false,
         50,
         Poller::Ready::TimedOut,
         {false, false},
         false},
        {"room to send", {}, false, false, true, false, 2000, Poller::Ready::Readable, {false, false}, true},
        {"no socket", {}, false, false, false, true, 50, Poller::Ready::Error, {false, false}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Everything is rebuilt for each row so that no queued datagram or raised signal carries
        // into the next one; port 0 lets the system choose a free port.
        UdpSocket sockets[2];
        UdpSocket sender;
        for (UdpSocket& s : sockets)
            ASSERT_TRUE(s.open("127.0.0.1", 0)) << s.lastError();
        ASSERT_TRUE(sender.open("127.0.0.1", 0)) << sender.lastError();
        Poller poller;
        ASSERT_TRUE(poller.ok());
        for (int i : row.datagramsTo) {
            // Each datagram is confirmed arrived before the signal is raised, so a row that
            // combines both does not depend on delivery timing.
            ASSERT_TRUE(sender.sendTo("127.0.0.1", sockets[i].localPort(), "x"));
            // Arrived before the signal goes up.
            ASSERT_EQ(poller.waitReadable(sockets[i].handle(), 2000), Poller::Ready::Readable);
        }
        if (row.raise)
            poller.raise();
        if (row.resetAfterRaise)
            poller.reset();
        // The second watch is built from its socket alone, so it never asks for room to send; the
        // check below relies on that.
        Poller::Watch watches[2] = {{sockets[0].handle(), row.writeOnFirst}, {sockets[1].handle()}};
        if (row.invalidFirst)
            watches[0].socket = InvalidSocket;
        EXPECT_EQ(poller.wait(watches, 2, row.timeoutMs), row.expected);
        if (row.expected == Poller::Ready::Error)
            continue; // the watches are not looked at
        EXPECT_EQ((std::vector<bool>{watches[0].ready, watches[1].ready}), row.ready);
        EXPECT_EQ(watches[0].writable, row.firstWritable);
        EXPECT_FALSE(watches[1].writable) << "not asked";
    }
}
