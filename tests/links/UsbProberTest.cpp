// The background probing rules, run on in-memory links with a clock the test moves.

#include "links/UsbProbe.h"
#include "protocol/MessageCodec.h"
#include "support/TestLink.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

using namespace scope;
using namespace std::chrono_literals;
using scope::test::TestLink;

namespace {

// Builds the identity reply a device gives, varying only "I". The tests read that field back as
// the unique number (identity(9) gives uniqueId() 9). Some tests use 0 to model a device without a
// number.
std::string identity(int uniqueId) {
    return "{\"A\":2,\"B\":1000000,\"CHAMOUNT\":2,\"I\":" + std::to_string(uniqueId) +
           ",\"M\":4,\"N\":\"dev\",\"P\":26}";
}

// Fills only what the prober reads: the instance id, a Usb key with the same id, and the port
// name.
UsbPortEntry entry(const std::string& id, const std::string& port = "/dev/ttyACM0") {
    UsbPortEntry e;
    e.instanceId = id;
    e.key = {DeviceKind::Usb, id};
    e.portName = port;
    return e;
}

// Devices on test links, a tab list, a status bar and a clock, around one UsbProber.
class ProberFixture : public ::testing::Test {
protected:
    using Clock = UsbProber::Clock;

    // The prober's four callbacks read the tab list, the session factory, the status sink and the
    // clock. Each reads fixture state at call time, so tests change tabs, the refuse flags and now
    // between passes.
    ProberFixture()
        : prober([this] { return tabs; },
                 [this](const DeviceKey& k, const std::string& port) { return make(k, port); },
                 [this](const std::string& s) { status.push_back(s); }, [this] { return now; }) {}

    // Returns nullptr while refuseCreate is set, which models a factory failure. Otherwise it
    // builds a TestLink-backed session whose open is counted per id and whose state changes wake
    // waitFor.
    std::shared_ptr<DeviceSession> make(const DeviceKey& key, const std::string&) {
        if (refuseCreate)
            return nullptr;
        auto link = std::make_shared<TestLink>();
        link->setRefuseOpen(refuseOpen);
        auto session = TestLink::makeSession(link, key);
        // Each new session gets a fresh counter that replaces the previous one, so the counts
        // belong to the latest session for the id.
        auto counter = opens[key.id] = std::make_shared<std::atomic<int>>(0);
        std::weak_ptr<TestLink> weak = link;
        // The open callback holds the link only weakly. Once nothing else holds the link, opening
        // returns false instead of keeping it alive.
        session->setOpenLink([weak, counter] {
            ++*counter;
            auto l = weak.lock();
            return l && l->open();
        });
        session->setStateChanged([this](DeviceSession&) {
            // Notifying under stateMutex means a waiter that has just checked its condition cannot
            // miss the wake-up.
            std::lock_guard lk(stateMutex);
            stateCv.notify_all();
        });
        links[key.id] = link;
        // Tests use this count to tell whether the prober made a new probe for an id.
        ++created[key.id];
        return session;
    }

    // Waits for a condition that a probe's state change makes true.
    bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 2s) {
        // The condition is rechecked on each state change and once at the limit. The result is
        // false only if it still fails then.
        std::unique_lock lk(stateMutex);
        return stateCv.wait_for(lk, limit, cond);
    }
    bool waitWritten(const std::shared_ptr<TestLink>& link, const std::string& text) {
        // Looks at each write in turn, waiting up to 2 s for the n-th. It is true as soon as one
        // equals text, and false on a timeout or after 64 non-matching writes.
        for (std::size_t n = 1; n <= 64; ++n) {
            if (!link->waitForWrites(n, 2s))
                return false;
            if (link->writtenTexts()[n - 1] == text)
                return true;
        }
        return false;
    }

    // A device answers its probe's identity query.
    void answer(const std::string& id, const std::string& text) {
        // at() throws if no session was made for the id.
        auto link = links.at(id);
        // Feeding only after the probe's first write keeps the answer from arriving before the
        // question.
        ASSERT_TRUE(link->waitForWrites(1, 2s)) << "the probe asked nothing";
        link->feed(text);
    }
    std::shared_ptr<DeviceSession> probeOf(const std::string& id) {
        // probes() is keyed by instance id. nullptr means the prober keeps no probe for it.
        auto it = prober.probes().find(id);
        return it == prober.probes().end() ? nullptr : it->second.session;
    }
    // A tab session that is Ready with the given unique number.
    std::shared_ptr<DeviceSession> readyTab(const DeviceKey& key, int uniqueId,
                                            std::shared_ptr<TestLink>& link) {
        // A link of its own, not made through make, so it counts in neither created nor opens.
        // Ready is expected as soon as feed returns.
        link = std::make_shared<TestLink>();
        auto s = TestLink::makeSession(link, key);
        s->start();
        EXPECT_TRUE(link->waitForWrites(1, 2s));
        link->feed(identity(uniqueId));
        EXPECT_TRUE(s->isReady());
        return s;
    }

    std::mutex stateMutex;
    std::condition_variable stateCv;
    // The prober's clock reads this value. It moves only when a test adds to it, so timeouts are
    // checked to the millisecond.
    Clock::time_point now = Clock::time_point{} + 1000s;
    std::vector<std::shared_ptr<DeviceSession>> tabs;
    std::vector<std::string> status;
    std::map<std::string, std::shared_ptr<TestLink>> links;
    std::map<std::string, int> created;
    std::map<std::string, std::shared_ptr<std::atomic<int>>> opens;
    bool refuseOpen = false;
    bool refuseCreate = false;
    // Declared last, so the members its callbacks read are built before it and destroyed after it.
    UsbProber prober;
};

} // namespace

TEST_F(ProberFixture, NewDeviceIsProbedOnceAndIdentifies) {
    const std::vector<UsbPortEntry> list{entry("A")};
    prober.probeUsbDevices(list);
    auto s = probeOf("A");
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->state(), SessionState::New) << "the probe is started";
    // started records the clock value at the pass that made the probe.
    EXPECT_EQ(prober.probes().at("A").started, now);
    answer("A", identity(5));
    EXPECT_TRUE(s->isReady());
    now += 5s; // a Ready probe is never timed out
    prober.probeUsbDevices(list);
    prober.probeUsbDevices(list);
    EXPECT_EQ(probeOf("A"), s);
    EXPECT_TRUE(prober.probes().at("A").runSent);
    // Three passes over the same listed device made one session.
    EXPECT_EQ(created["A"], 1);
    EXPECT_TRUE(prober.failedIds().empty());
}

TEST_F(ProberFixture, EntriesThatAreNotUsbOrHaveNoIdAreNotProbed) {
    UsbPortEntry wifi = entry("1@127.0.0.1");
    wifi.key.kind = DeviceKind::Wifi;
    // Only Usb-kind entries with a non-empty id are probed.
    prober.probeUsbDevices({wifi, entry("")});
    EXPECT_TRUE(prober.probes().empty());
    EXPECT_TRUE(created.empty());
}

TEST_F(ProberFixture, SilentDeviceFailsAfterTwoSecondsUntilItLeavesTheList) {
    const std::vector<UsbPortEntry> list{entry("A")};
    prober.probeUsbDevices(list);
    ASSERT_NE(probeOf("A"), nullptr);
    // The limit is strict: at 2 s the probe stays; at 2.001 s it is dropped and its id marked
    // failed.
    now += 2s; // exactly 2 s: not yet more than 2 s
    prober.probeUsbDevices(list);
    ASSERT_NE(probeOf("A"), nullptr);
    auto s = probeOf("A");
    now += 1ms;
    prober.probeUsbDevices(list);
    EXPECT_EQ(probeOf("A"), nullptr);
    EXPECT_TRUE(s->isCloseRequested()) << "a dropped probe is closed";
    EXPECT_EQ(prober.failedIds(), std::set<std::string>{"A"});
    now += 10s;
    prober.probeUsbDevices(list);
    EXPECT_EQ(created["A"], 1) << "a failed id is not probed again while listed";

    // An id that leaves the list is forgotten as a failure, so its return counts as a new device.
    prober.probeUsbDevices({});
    EXPECT_TRUE(prober.failedIds().empty());
    prober.probeUsbDevices(list);
    EXPECT_EQ(created["A"], 2) << "plugged in again: probed again";
}

TEST_F(ProberFixture, RetryFailedProbesTheFailedDevicesOnTheNextPass) {
    const std::vector<UsbPortEntry> list{entry("A"), entry("B")};
    prober.probeUsbDevices(list);
    answer("B", identity(6));
    // 2001 ms is past the limit for silent A. B has answered and is Ready, so it is not timed out.
    now += 2001ms;
    prober.probeUsbDevices(list);
    ASSERT_EQ(prober.failedIds(), std::set<std::string>{"A"});
    const auto b = probeOf("B");
    prober.probeUsbDevices(list);
    ASSERT_EQ(created["A"], 1) << "without a retry the failed device stays unprobed";

    // Clears the failed set. The probing itself happens on the next pass.
    prober.retryFailed(); // "刷新设备"
    EXPECT_TRUE(prober.failedIds().empty());
    prober.probeUsbDevices(list);
    EXPECT_EQ(created["A"], 2);
    EXPECT_NE(probeOf("A"), nullptr);
    EXPECT_EQ(probeOf("B"), b) << "a working probe is kept";
    answer("A", identity(5));
    EXPECT_TRUE(probeOf("A")->isReady());
}

TEST_F(ProberFixture, CloseAllClosesEveryProbeAndForgetsFailures) {
    prober.probeUsbDevices({entry("A")});
    now += 2001ms;
    prober.probeUsbDevices({entry("A")});
    ASSERT_EQ(prober.failedIds(), std::set<std::string>{"A"});
    // A stays failed and unprobed while listed; only B gets a probe here.
    prober.probeUsbDevices({entry("A"), entry("B")});
    auto b = probeOf("B");
    ASSERT_NE(b, nullptr);
    // Closes every probe and empties the failed and spare sets as well.
    prober.closeAll();
    EXPECT_TRUE(prober.probes().empty());
    EXPECT_TRUE(b->isCloseRequested());
    EXPECT_TRUE(prober.failedIds().empty());
    EXPECT_TRUE(prober.spareIds().empty());
}

TEST_F(ProberFixture, DeviceAnsweringSomethingElseFailsAtOnce) {
    const std::vector<UsbPortEntry> list{entry("A")};
    prober.probeUsbDevices(list);
    // Any answer other than the identity reply ends the handshake at once.
    answer("A", "{\"D\":\"\"}");
    EXPECT_EQ(probeOf("A")->state(), SessionState::Disconnected);
    // The port stays open: the failure comes from the handshake, not from the link.
    EXPECT_TRUE(links["A"]->isOpen());
    // The next pass drops the probe and marks the id failed without waiting out the 2 s.
    prober.probeUsbDevices(list);
    EXPECT_EQ(probeOf("A"), nullptr);
    EXPECT_EQ(prober.failedIds(), std::set<std::string>{"A"});
}

// An instrument whose first message is another report (its reply to the stop that the port's
// previous holder sent as it closed) fails that handshake but is an instrument all the same:
// it is probed afresh, not written off, and its next probe identifies it.
TEST_F(ProberFixture, InstrumentAnsweringWithALeftOverReportIsProbedAfresh) {
    const std::vector<UsbPortEntry> list{entry("A")};
    prober.probeUsbDevices(list);
    // This answer, like the one above, leaves the probe Disconnected. Here the next pass makes a
    // second session instead of marking the id failed.
    answer("A", R"({"C":1,"M":4,"P":10})");
    const auto first = probeOf("A");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->state(), SessionState::Disconnected);
    prober.probeUsbDevices(list);
    EXPECT_TRUE(prober.failedIds().empty());
    const auto second = probeOf("A");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(created["A"], 2);
    answer("A", identity(9));
    EXPECT_TRUE(second->isReady());
    EXPECT_EQ(second->uniqueId(), 9);
}

TEST_F(ProberFixture, PortThatWillNotOpenIsRetriedEveryTwoSeconds) {
    refuseOpen = true;
    const std::vector<UsbPortEntry> list{entry("A")};
    prober.probeUsbDevices(list);
    auto s = probeOf("A");
    ASSERT_NE(s, nullptr);
    auto opened = opens["A"];
    // The first open runs on the session's own thread, hence the wait.
    ASSERT_TRUE(waitFor([&] { return s->state() == SessionState::Disconnected; }));
    EXPECT_EQ(opened->load(), 1);

    struct Step {
        std::chrono::milliseconds advance;
        int opensAfter;
    } steps[] = {{500ms, 2}, {1000ms, 2}, {999ms, 2}, {1ms, 3}, {1500ms, 3}, {500ms, 4}};
    for (const Step& st : steps) {
        now += st.advance;
        prober.probeUsbDevices(list);
        ASSERT_TRUE(waitFor([&] {
            return opened->load() == st.opensAfter && s->state() == SessionState::Disconnected;
        })) << "after +"
            << st.advance.count() << " ms: " << opened->load() << " opens";
    }
    // Unlike a silent device, a port that will not open is never timed out, marked failed or shown
    // as busy.
    EXPECT_EQ(probeOf("A"), s) << "a closed port keeps its probe, beyond the first 2 s too";
    EXPECT_TRUE(prober.failedIds().empty());
    EXPECT_TRUE(status.empty());
}

TEST_F(ProberFixture, RefusedReconnectShowsThePortAsBusy) {
    struct Case {
        std::string port;
        std::string text;
    } cases[] = {{"/dev/ttyACM3", "/dev/ttyACM3 被占用"}, {"", "串口 被占用"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        status.clear();
        const std::vector<UsbPortEntry> list{entry("A", c.port)};
        prober.probeUsbDevices(list);
        auto s = probeOf("A");
        ASSERT_NE(s, nullptr);
        // Closed behind the prober's back: the session is Disconnected and will not reconnect.
        s->close();
        ASSERT_TRUE(
            waitFor([&] { return s->state() == SessionState::Disconnected && !links["A"]->isOpen(); }));
        prober.probeUsbDevices(list);
        EXPECT_EQ(status, std::vector<std::string>{c.text});
        // An empty pass drops the probe, so the next case starts with no probe for A.
        prober.probeUsbDevices({});
    }
}

TEST_F(ProberFixture, DeviceOpenInATabIsNotProbed) {
    const DeviceKey key{DeviceKind::Usb, "A"};
    const std::vector<UsbPortEntry> list{entry("A")};
    prober.probeUsbDevices(list);
    auto probe = probeOf("A");
    ASSERT_NE(probe, nullptr);
    // A tab with the same key, even one never started, is enough for the prober to close its
    // probe.
    tabs.push_back(TestLink::makeSession(std::make_shared<TestLink>(), key));
    prober.probeUsbDevices(list);
    EXPECT_EQ(probeOf("A"), nullptr);
    EXPECT_TRUE(probe->isCloseRequested());
    prober.probeUsbDevices(list);
    // No new probe is made while the tab holds the key.
    EXPECT_EQ(created["A"], 1);
}

TEST_F(ProberFixture, GoneDeviceLosesItsProbe) {
    prober.probeUsbDevices({entry("A"), entry("B")});
    auto a = probeOf("A");
    prober.probeUsbDevices({entry("B")});
    EXPECT_EQ(probeOf("A"), nullptr);
    EXPECT_TRUE(a->isCloseRequested());
    EXPECT_NE(probeOf("B"), nullptr);
}

TEST_F(ProberFixture, ReadyProbeOfADeviceOpenElsewhereRestartsItsRunOnce) {
    std::shared_ptr<TestLink> tabLink;
    // The tab is a Wifi session with unique number 77. The USB probe below identifies as the same
    // number, so the same instrument is open elsewhere.
    tabs.push_back(readyTab({DeviceKind::Wifi, "77@127.0.0.1"}, 77, tabLink));
    const std::vector<UsbPortEntry> list{entry("A")};
    prober.probeUsbDevices(list);
    answer("A", identity(77));
    const std::string run = "{\"C\":0,\"M\":6,\"P\":10}";
    prober.probeUsbDevices(list);
    prober.probeUsbDevices(list);
    // Two passes after the probe is Ready must write the run text to the tab's link exactly once.
    ASSERT_TRUE(waitWritten(tabLink, run));
    // A second run command would be written within one pacing interval of the first.
    tabLink->waitForWrites(tabLink->writtenTexts().size() + 1, 200ms);
    int runs = 0;
    for (const auto& t : tabLink->writtenTexts())
        runs += t == run;
    EXPECT_EQ(runs, 1);
}

// Among Ready devices with number 0, the probe started earliest is kept and later ones become
// spares. A spare is not probed while the kept device is listed.
TEST_F(ProberFixture, OnlyTheEarliestDeviceWithoutUniqueNumberKeepsItsProbe) {
    // B is plugged in first, A a second later: A goes to the spares although its id sorts first.
    prober.probeUsbDevices({entry("B")});
    now += 1s;
    const std::vector<UsbPortEntry> both{entry("A"), entry("B")};
    prober.probeUsbDevices(both);
    answer("A", identity(0));
    answer("B", identity(0));
    prober.probeUsbDevices(both);
    EXPECT_EQ(probeOf("A"), nullptr);
    EXPECT_NE(probeOf("B"), nullptr);
    EXPECT_EQ(prober.spareIds(), std::set<std::string>{"A"});
    prober.probeUsbDevices(both);
    EXPECT_EQ(created["A"], 1) << "a spare is not probed again";

    // B unplugged: no ready device without a number is left, so A is probed again.
    prober.probeUsbDevices({entry("A")});
    EXPECT_TRUE(prober.spareIds().empty());
    EXPECT_NE(probeOf("A"), nullptr);
    EXPECT_EQ(created["A"], 2);
}

TEST_F(ProberFixture, EqualStartTimesKeepTheSmallestId) {
    const std::vector<UsbPortEntry> both{entry("B"), entry("A")};
    // Both probes start in one pass with the same clock value, so the smaller id wins whatever the
    // list order.
    prober.probeUsbDevices(both);
    answer("A", identity(0));
    answer("B", identity(0));
    prober.probeUsbDevices(both);
    EXPECT_NE(probeOf("A"), nullptr);
    EXPECT_EQ(probeOf("B"), nullptr);
    EXPECT_EQ(prober.spareIds(), std::set<std::string>{"B"});
}

TEST_F(ProberFixture, OpeningADevice) {
    std::vector<std::pair<DeviceKey, std::shared_ptr<DeviceSession>>> added;
    // A new tab sends its trigger settings as soon as it holds a ready session.
    const std::string tabSettings = makeSet(ParamCode::TriggerMode, 0);
    // Stands in for a window adding a tab: it checks that the session handed over is not closing,
    // and sends the tab's settings only if it is Ready.
    auto addTab = [&](const DeviceKey& k, std::shared_ptr<DeviceSession> s) {
        EXPECT_FALSE(s->isCloseRequested());
        added.emplace_back(k, s);
        if (s->isReady())
            s->send(tabSettings);
    };

    // Already open in a ready tab under the same unique number: that tab is selected.
    std::shared_ptr<TestLink> tabLink;
    auto tab = readyTab({DeviceKind::Wifi, "9@127.0.0.1"}, 9, tabLink);
    tabs.push_back(tab);
    prober.probeUsbDevices({entry("A")});
    answer("A", identity(9));
    // A ready tab with the same unique number is selected. addTab is not called and the probe
    // stays.
    auto outcome = prober.openUsbDevice({DeviceKind::Usb, "A"}, "/dev/ttyACM0", addTab);
    EXPECT_EQ(outcome.action, UsbProber::OpenAction::ActivateTab);
    EXPECT_EQ(outcome.session, tab);
    EXPECT_TRUE(added.empty());
    EXPECT_NE(probeOf("A"), nullptr);

    // Otherwise the probe's session moves into the new tab, open and not closed, and configures.
    tabs.clear();
    auto probe = probeOf("A");
    // Cleared so the waits below see only writes made after the handover.
    links["A"]->clearWritten();
    outcome = prober.openUsbDevice({DeviceKind::Usb, "A"}, "/dev/ttyACM0", addTab);
    EXPECT_EQ(outcome.action, UsbProber::OpenAction::AddTab);
    EXPECT_EQ(outcome.session, probe);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].second, probe);
    EXPECT_EQ(probeOf("A"), nullptr);
    EXPECT_TRUE(links["A"]->isOpen());
    EXPECT_TRUE(waitWritten(links["A"], "{\"M\":5,\"P\":27,\"S\":0}")) << "auto-configuration runs";
    // ... before what the tab sent as it took the session, which the configuration would undo.
    EXPECT_TRUE(waitWritten(links["A"], tabSettings));
    const auto written = links["A"]->writtenTexts();
    const auto configured = std::find(written.begin(), written.end(), "{\"M\":5,\"P\":27,\"S\":0}");
    // The configuration must come first; written after the tab's settings, it would undo them.
    EXPECT_LT(configured, std::find(written.begin(), written.end(), tabSettings));

    // No probe: a new session, started, and the id leaves failedIds.
    prober.probeUsbDevices({entry("B")});
    // 3 s is past the limit, so B becomes failed before it is opened.
    now += 3s;
    prober.probeUsbDevices({entry("B")});
    ASSERT_EQ(prober.failedIds(), std::set<std::string>{"B"});
    outcome = prober.openUsbDevice({DeviceKind::Usb, "B"}, "/dev/ttyACM1", addTab);
    EXPECT_EQ(outcome.action, UsbProber::OpenAction::AddTab);
    ASSERT_NE(outcome.session, nullptr);
    EXPECT_NE(outcome.session->state(), SessionState::New);
    EXPECT_TRUE(prober.failedIds().empty());
    EXPECT_EQ(added.size(), 2u);

    // A session that cannot be made.
    refuseCreate = true;
    // C was never listed. With refuseCreate the factory returns nullptr, so nothing is added and a
    // status text is posted.
    outcome = prober.openUsbDevice({DeviceKind::Usb, "C"}, "", addTab);
    EXPECT_EQ(outcome.action, UsbProber::OpenAction::Invalid);
    EXPECT_EQ(outcome.session, nullptr);
    EXPECT_EQ(status, std::vector<std::string>{"设备地址无效"});
    EXPECT_EQ(added.size(), 2u);
}
