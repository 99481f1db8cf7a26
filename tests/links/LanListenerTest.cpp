#include "links/LanListener.h"

#include "LanTestSupport.h"
#include "links/LocalAddress.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace scope;
using namespace scope::test;
using namespace std::chrono_literals;

namespace {

struct ListenerFixture : ::testing::Test {
    FakeClock clock;
    EventCounter changes;
    std::shared_ptr<LanListener> listener;
    UdpSocket device; // a device on an address of its own

    void SetUp() override {
        listener = std::make_shared<LanListener>(loopbackDeployment().lan, clock.source());
        clock.onAdvance = [this] { listener->recheckOnline(); };
        listener->setListChanged([this] { changes.bump(); });
        ASSERT_TRUE(listener->start()) << listener->statusText();
        ASSERT_TRUE(device.open("127.0.0.5", 0));
    }
    // Sends to the listener's broadcast socket, as devices do; waits for the list to change.
    void announce(const std::string& text, int expectChanges) {
        ASSERT_TRUE(device.sendTo("127.0.0.1", listener->boundPort(1), text));
        ASSERT_TRUE(changes.waitFor(expectChanges)) << text;
    }
};

} // namespace

TEST_F(ListenerFixture, AnnouncementsAddRenameAndKeepNames) {
    announce(R"({"I":7,"M":252})", 1);
    auto rows = listener->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key, (DeviceKey{DeviceKind::Wifi, "7@127.0.0.5"}));
    EXPECT_EQ(rows[0].name, "");
    EXPECT_EQ(rows[0].address, "127.0.0.5");
    EXPECT_TRUE(rows[0].online);

    announce(R"({"I":7,"M":252,"N":"示波器A"})", 2);
    EXPECT_EQ(listener->devices()[0].name, "示波器A");

    // Without "N" (or with the same name) nothing changes; a marker datagram afterwards shows
    // the first one was processed without a list change.
    ASSERT_TRUE(device.sendTo("127.0.0.1", listener->boundPort(2), R"({"I":7,"M":252})"));
    ASSERT_TRUE(device.sendTo("127.0.0.1", listener->boundPort(0), R"({"I":7,"M":252,"N":"示波器A"})"));
    announce(R"({"I":8,"M":252,"N":"second"})", 3);
    EXPECT_EQ(changes.count(), 3);
    rows = listener->devices();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "示波器A");
    EXPECT_EQ(rows[1].key.id, "8@127.0.0.5");
}

TEST_F(ListenerFixture, IgnoresWhatIsNotAnAnnouncement) {
    const char* junk[] = {
        "",
        "not json",
        "[252]",
        R"({"M":252})",
        R"({"I":"7","M":252})",
        R"({"I":7,"M":"252"})",
        R"({"I":7,"M":252.0})",
        R"({"I":7,"M":251})",
        R"({"I":7.5,"M":252})",
        "{\"I\":7,\"M\":252",
    };
    for (const char* j : junk)
        ASSERT_TRUE(device.sendTo("127.0.0.1", listener->boundPort(1), j));
    announce(R"({"I":-3,"M":252})", 1); // marker: negative ids are still integers
    const auto rows = listener->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key.id, "-3@127.0.0.5");
}

TEST_F(ListenerFixture, DeviceGoesOfflineThirtySecondsAfterItsLastDatagram) {
    announce(R"({"I":7,"M":252})", 1);
    clock.advance(29s);
    // Another device's announcement: the first one is still online after 29 s.
    UdpSocket other;
    ASSERT_TRUE(other.open("127.0.0.6", 0));
    ASSERT_TRUE(other.sendTo("127.0.0.1", listener->boundPort(1), R"({"I":9,"M":252})"));
    ASSERT_TRUE(changes.waitFor(2));
    EXPECT_TRUE(listener->devices()[0].online);

    clock.advance(1500ms); // 30.5 s since device 7 was last heard
    ASSERT_TRUE(changes.waitFor(3));
    auto rows = listener->devices();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].online);
    EXPECT_TRUE(rows[1].online);

    // markSeen (a routed datagram) and a new announcement bring it back.
    listener->markSeen("127.0.0.5");
    ASSERT_TRUE(changes.waitFor(4));
    EXPECT_TRUE(listener->devices()[0].online);
    clock.advance(31s);
    ASSERT_TRUE(changes.waitFor(5));
    announce(R"({"I":7,"M":252})", 6);
    rows = listener->devices();
    EXPECT_TRUE(rows[0].online);
    EXPECT_FALSE(rows[1].online);
}

TEST_F(ListenerFixture, SleepingListenerWakesWhenTheNextDeviceIsDue) {
    announce(R"({"I":7,"M":252})", 1);
    // Looked at 29.9 s after the announcement the device is online; nothing else happens after
    // this, yet it goes offline a tenth of a second later: the thread slept until it was due.
    clock.advance(29900ms);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(changes.waitFor(2));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 50ms);
    EXPECT_FALSE(listener->devices()[0].online);
}

TEST_F(ListenerFixture, InterceptedDatagramsRefreshTheEntryInsteadOfTheList) {
    announce(R"({"I":7,"M":252,"N":"a"})", 1);
    EventCounter intercepted;
    listener->setInterceptor([&](const std::string& address, unsigned short, std::string_view bytes) {
        const bool take = address == "127.0.0.5" && bytes.find("\"N\":\"b\"") != std::string_view::npos;
        if (take)
            intercepted.bump();
        return take;
    });
    clock.advance(20s);
    ASSERT_TRUE(device.sendTo("127.0.0.1", listener->boundPort(0), R"({"I":7,"M":252,"N":"b"})"));
    ASSERT_TRUE(intercepted.waitFor(1));
    clock.advance(20s); // 40 s after the announcement, 20 s after the routed datagram
    announce(R"({"I":99,"M":252})", 2);
    const auto rows = listener->devices();
    EXPECT_EQ(rows[0].name, "a"); // the taken datagram did not rename it
    EXPECT_TRUE(rows[0].online);
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ListenerFixture, SendsFromTheFirstSocketOnlyWhileStarted) {
    UdpDatagram d;
    ASSERT_TRUE(listener->sendTo("127.0.0.5", device.localPort(), R"({"M":251})"));
    ASSERT_EQ(device.receive(d, 2000), UdpSocket::Receive::Datagram);
    EXPECT_EQ(d.bytes, R"({"M":251})");
    EXPECT_EQ(d.port, listener->boundPort(0));
    EXPECT_FALSE(listener->sendTo("localhost", device.localPort(), "x"));
    EXPECT_FALSE(listener->sendTo("127.0.0.5?", device.localPort(), "x"));
    listener->stop();
    EXPECT_FALSE(listener->sendTo("127.0.0.5", device.localPort(), "x"));
    EXPECT_EQ(listener->boundPort(0), 0);
}

TEST(LanListenerStatus, NamesTheFailingPortAndReason) {
    UdpSocket taken;
    ASSERT_TRUE(taken.open("127.0.0.1", 0));
    DeploymentSettings::Lan lan;
    lan.bindAddress = "127.0.0.1";
    lan.ports = {0, 6992, taken.localPort()};
    // 6992 might be in use on this machine; use a free one for the second socket instead.
    UdpSocket probe;
    ASSERT_TRUE(probe.open("127.0.0.1", 0));
    lan.ports[1] = probe.localPort();
    probe.close();

    LanListener listener(lan);
    EXPECT_FALSE(listener.start());
    EXPECT_FALSE(listener.isStarted());
    EXPECT_EQ(listener.statusText(), "LAN 监听 " + std::to_string(lan.ports[1]) + " 失败：端口 " +
                                         std::to_string(taken.localPort()) + " 被占用（" +
                                         std::to_string(EADDRINUSE) + "）");
    // The sockets opened before the failure were closed again.
    UdpSocket again;
    EXPECT_TRUE(again.open("127.0.0.1", static_cast<unsigned short>(lan.ports[1])));
    EXPECT_FALSE(listener.sendTo("127.0.0.1", taken.localPort(), "x"));

    taken.close();
    again.close();
    ASSERT_TRUE(listener.start());
    EXPECT_TRUE(listener.statusText().starts_with("LAN 监听 " + std::to_string(lan.ports[1]) + " · 本机 "))
        << listener.statusText();
}

TEST(LanListenerStatus, ReasonsFollowErrno) {
    EXPECT_EQ(socketErrorReason(EACCES), "无权限");
    EXPECT_EQ(socketErrorReason(EADDRINUSE), "被占用");
    EXPECT_EQ(socketErrorReason(EADDRNOTAVAIL), "打不开");

    // An address this machine does not have cannot be bound.
    DeploymentSettings::Lan lan;
    lan.bindAddress = "192.0.2.1";
    lan.ports = {0, 0, 0};
    LanListener listener(lan);
    EXPECT_FALSE(listener.start());
    EXPECT_EQ(listener.statusText(),
              "LAN 监听 0 失败：端口 0 打不开（" + std::to_string(EADDRNOTAVAIL) + "）");

#ifdef _WIN32
    // Windows has no privileged ports; what it refuses is a port another socket holds.
    UdpSocket holder;
    ASSERT_TRUE(holder.open("127.0.0.1", 0));
    lan.bindAddress = "127.0.0.1";
    lan.ports = {holder.localPort(), 0, 0};
    LanListener taken(lan);
    EXPECT_FALSE(taken.start());
    EXPECT_EQ(taken.statusText(), "LAN 监听 0 失败：端口 " + std::to_string(holder.localPort()) +
                                      " 被占用（" + std::to_string(EADDRINUSE) + "）");
#else
    if (::geteuid() != 0) {
        lan.bindAddress = "127.0.0.1";
        lan.ports = {1, 0, 0}; // privileged port
        LanListener denied(lan);
        EXPECT_FALSE(denied.start());
        EXPECT_EQ(denied.statusText(), "LAN 监听 0 失败：端口 1 无权限（" + std::to_string(EACCES) + "）");
    }
#endif
}

TEST(LocalAddresses, FirstThreeUsableAddressesOfAdaptersThatAreUp) {
    const std::vector<NetworkAdapter> adapters = {
        {"lo", true, true, {{"127.0.0.1", 8}}},
        {"eth0", true, false, {{"10.0.0.2", 8}, {"127.0.1.1", 8}}},
        {"down0", false, false, {{"172.16.0.9", 12}}},
        {"wlan0", true, false, {{"192.168.1.30", 24}, {"169.254.7.7", 16}}},
        {"eth1", true, false, {{"192.168.2.40", 24}}},
    };
    EXPECT_EQ(localAddressesText(adapters), "10.0.0.2、192.168.1.30、169.254.7.7");
    EXPECT_EQ(localAddressesText({}), "");
    EXPECT_EQ(localAddressesText({{"lo", true, true, {{"127.0.0.1", 8}}}}), "");
}

TEST(LocalAddresses, ChooseByOnLinkPrefix) {
    const std::vector<NetworkAdapter> adapters = {
        {"lo", true, true, {{"127.0.0.1", 8}}},
        {"eth0", true, false, {{"169.254.1.1", 16}, {"10.0.0.2", 8}}},
        {"wlan0", true, false, {{"192.168.1.30", 24}}},
        {"down0", false, false, {{"172.16.0.9", 12}}},
        {"vpn0", true, false, {{"100.64.3.4", 32}, {"172.20.0.1", 0}}},
    };
    struct Row {
        const char* target;
        const char* chosen;
    } rows[] = {
        {"", "10.0.0.2"},                // no target: the first usable address
        {"192.168.1.7", "192.168.1.30"}, // /24 match
        {"192.168.2.7", "10.0.0.2"},     // no match: fallback
        {"10.255.1.1", "10.0.0.2"},      // /8 match
        {"172.16.0.1", "10.0.0.2"},      // adapter down
        {"100.64.3.4", "100.64.3.4"},    // /32 only itself
        {"100.64.3.5", "10.0.0.2"},
        {"172.20.0.1", "10.0.0.2"},  // prefix 0 never matches
        {"169.254.1.2", "10.0.0.2"}, // link-local is never announced
        {"not-dotted", "10.0.0.2"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(chooseLocalAddress(adapters, r.target), r.chosen) << r.target;

    EXPECT_EQ(chooseLocalAddress({{"lo", true, true, {{"127.0.0.1", 8}}}}, "127.0.0.1"), "");
    // The two-adapter case of the relay request.
    EXPECT_EQ(chooseLocalAddress(
                  {{"a", true, false, {{"10.0.0.2", 8}}}, {"b", true, false, {{"192.168.1.30", 24}}}},
                  "192.168.1.7"),
              "192.168.1.30");
}

TEST_F(ListenerFixture, DeviceListIsBoundedAndMakesRoomFromOfflineEntries) {
    // Straight into the datagram path: made-up announcements from many addresses.
    const auto announceFrom = [&](int i) {
        listener->handleDatagram("{\"I\":" + std::to_string(i) + ",\"M\":252}",
                                 "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 1258);
    };
    for (int i = 0; i < 300; ++i)
        announceFrom(i);
    auto rows = listener->devices();
    ASSERT_EQ(rows.size(), LanListener::MaxDevices);
    // All online: the first ones are kept, the newcomers beyond the bound ignored.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.key.id == "0@10.1.0.0"; }),
              1);
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.key.id == "299@10.1.1.49"; }),
        0);

    const int before = changes.count();
    clock.advance(31s);
    ASSERT_TRUE(changes.waitFor(before + 1)); // all went offline
    announceFrom(299);
    rows = listener->devices();
    ASSERT_EQ(rows.size(), LanListener::MaxDevices);
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.key.id == "299@10.1.1.49"; }),
        1);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.online; }), 1);
}

TEST_F(ListenerFixture, OneSenderFloodingIdsCannotPushOthersOut) {
    // Invented ids from one address, more than the whole list holds.
    for (int i = 0; i < 300; ++i)
        listener->handleDatagram("{\"I\":" + std::to_string(1000 + i) + ",\"M\":252}", "127.0.0.66", 1258);
    auto rows = listener->devices();
    const auto fromFlooder = [](const std::vector<LanDeviceRow>& rows) {
        return std::count_if(rows.begin(), rows.end(),
                             [](const auto& r) { return r.address == "127.0.0.66"; });
    };
    EXPECT_EQ(fromFlooder(rows), static_cast<long>(LanListener::MaxDevicesPerAddress));
    // Its newest ids are the ones kept: a device that changes its id still shows the new one.
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.key.id == "1299@127.0.0.66"; }),
        1);

    // A real instrument on another address appears while the flooder's entries are fresh.
    const int before = changes.count();
    announce(R"({"I":7,"M":252,"N":"real"})", before + 1);
    rows = listener->devices();
    ASSERT_EQ(
        std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.key.id == "7@127.0.0.5"; }), 1);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.online; }));
    EXPECT_EQ(fromFlooder(rows), static_cast<long>(LanListener::MaxDevicesPerAddress));
}
