/*
 * Tests buildDeviceList, which merges USB probes, LAN announcements, cloud ids, open tabs and the
 * cloud connection phase into one row per unique device number. Each call also gets the previous
 * list, which it uses to keep details of devices that vanished, and a DeviceNameStore it reads and
 * writes names through. Further tests cover the cloud phase's connecting flag and cloudDeviceName,
 * which picks a display name for a cloud id from a built list.
 */
#include "model/DeviceList.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace scope {
namespace {

// In-memory name store that counts writes. An unknown id reads as an empty string.
struct MapNames : DeviceNameStore {
    std::map<int, std::string> names;
    int writes = 0;
    std::string storedName(int id) const override {
        auto it = names.find(id);
        return it == names.end() ? std::string() : it->second;
    }
    void storeName(int id, const std::string& name) override {
        names[id] = name;
        ++writes;
    }
};

// A tab whose session is open and ready under the tab's own key. The relay flag marks a tab
// reached through the service relay.
DeviceListInputs::Tab readyTab(DeviceKey key, int uid, std::string name, bool relay = false) {
    DeviceListInputs::Tab t;
    t.key = key;
    t.hasSession = true;
    t.sessionKey = key;
    t.ready = true;
    t.uniqueId = uid;
    t.name = std::move(name);
    t.relay = relay;
    return t;
}

const DeviceKey usbA{DeviceKind::Usb, "USB\\VID_0483&PID_5740\\A"};
const DeviceKey usbB{DeviceKind::Usb, "USB\\VID_0483&PID_5740\\B"};
// In the LAN and cloud keys used here the unique number comes before the '@'. A key with nothing
// before it carries no number, as the expected "· ID" endings show.
const DeviceKey lan7{DeviceKind::Wifi, "7@127.0.0.9"};

// A probe and a LAN announcement both carry number 7, so only the USB row is listed. Its name gets
// the " · ID 7" ending, its detail is the port from usbPorts, and the probe's name is written to
// the store.
TEST(DeviceList, UsbProbeBeatsLanWithTheSameUniqueNumber) {
    DeviceListInputs in;
    in.probes.push_back({usbA, true, 7, "Scope-A"});
    in.lan.push_back({lan7, "Scope-A", "127.0.0.9", true});
    in.usbPorts[usbA.id] = "/dev/pts/5";
    MapNames names;
    const auto list = buildDeviceList(in, {}, names);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, usbA);
    EXPECT_EQ(list[0].name, "Scope-A · ID 7");
    EXPECT_EQ(list[0].detail, "/dev/pts/5");
    EXPECT_EQ(list[0].label, "USB");
    EXPECT_TRUE(list[0].online);
    EXPECT_FALSE(list[0].connected);
    EXPECT_EQ(names.names[7], "Scope-A");

    // Opened over the LAN: the USB row stays a USB row (a usb row never takes over a wifi tab).
    in.tabs.push_back(readyTab(lan7, 7, "Scope-A"));
    // Rebuilt with the first list as the previous one, now with a ready LAN tab for the same
    // number.
    const auto again = buildDeviceList(in, list, names);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].key, usbA);
    EXPECT_EQ(again[0].label, "USB");
    EXPECT_FALSE(again[0].connected);
}

// A unique number of 0 counts as none. The ready, numberless USB probe hides the online numberless
// LAN row L1. The offline one L2 and the numbered one L3 stay, in that order after the USB row.
TEST(DeviceList, ReadyUsbWithoutIdHidesOnlineLanWithoutId) {
    DeviceListInputs in;
    in.probes.push_back({usbA, true, 0, "NoId"});
    in.lan.push_back({{DeviceKind::Wifi, "@127.0.0.2"}, "L1", "127.0.0.2", true});
    in.lan.push_back({{DeviceKind::Wifi, "@127.0.0.3"}, "L2", "127.0.0.3", false});
    in.lan.push_back({{DeviceKind::Wifi, "5@127.0.0.4"}, "L3", "127.0.0.4", true});
    MapNames names;
    const auto list = buildDeviceList(in, {}, names);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "NoId");
    EXPECT_EQ(list[1].name, "L2");
    EXPECT_EQ(list[1].label, "离线");
    EXPECT_EQ(list[2].name, "L3 · ID 5");
    EXPECT_EQ(list[2].label, "LAN · 127.0.0.4");
}

TEST(DeviceList, CloudRowsYieldToLanAndShowRelayTabs) {
    DeviceListInputs in;
    in.lan.push_back({lan7, "", "127.0.0.9", true});
    in.cloudIds = {7, 8};
    MapNames names;
    names.names[8] = "Stored";
    auto list = buildDeviceList(in, {}, names);
    // The LAN row takes number 7 from the cloud list, and its empty name shows as "(未命名)". Only
    // cloud id 8 keeps a cloud row.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, lan7);
    EXPECT_EQ(list[0].name, "(未命名) · ID 7");
    EXPECT_EQ(list[1].key, (DeviceKey{DeviceKind::Cloud, "8"}));
    EXPECT_EQ(list[1].name, "Stored · ID 8"); // "(未命名)" replaced by the stored name
    EXPECT_EQ(list[1].label, "云端");
    EXPECT_FALSE(list[1].online);

    // A ready tab over the relay for cloud device 8.
    in.tabs.push_back(readyTab({DeviceKind::Wifi, "8@127.0.0.20"}, 8, "Relayed", true));
    // With a ready relay tab for 8, the cloud row takes the tab's key, its name and a relayed
    // label, and becomes online and connected.
    list = buildDeviceList(in, list, names);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].key, (DeviceKey{DeviceKind::Wifi, "8@127.0.0.20"}));
    EXPECT_EQ(list[1].label, "已连接（服务中转）");
    EXPECT_TRUE(list[1].online);
    EXPECT_TRUE(list[1].connected);
    EXPECT_EQ(list[1].name, "Relayed · ID 8");

    // The cloud phase text labels the requested device, unless it is a usb row.
    in.cloud = {8, CloudPhase::Relay, "正在中转连接…"};
    list = buildDeviceList(in, list, names);
    EXPECT_EQ(list[1].label, "正在中转连接…");
    EXPECT_TRUE(list[1].connecting);
    in.cloud.phase = CloudPhase::Relayed;
    list = buildDeviceList(in, list, names);
    EXPECT_FALSE(list[1].connecting);
}

TEST(DeviceList, DisconnectedUsbTabKeepsItsRow) {
    // Unplugged: the port leaves the enumeration and the tab's session is no longer ready, in
    // one rebuild or with a rebuild between them (the port is seen gone first).
    for (const bool portGoneFirst : {false, true}) {
        // Both orderings of the unplug are checked, so the result must not depend on whether a
        // rebuild happens while the port is gone but the tab is still ready.
        SCOPED_TRACE(portGoneFirst ? "port gone first" : "both at once");
        DeviceListInputs in;
        in.usbPorts[usbA.id] = "/dev/pts/3";
        in.tabs.push_back(readyTab(usbA, 3, "Bench"));
        MapNames names;
        auto before = buildDeviceList(in, {}, names);
        ASSERT_EQ(before.size(), 1u);
        EXPECT_TRUE(before[0].connected);
        EXPECT_EQ(before[0].name, "Bench · ID 3");
        EXPECT_EQ(before[0].detail, "/dev/pts/3");

        in.usbPorts.clear();
        if (portGoneFirst) {
            // With the port gone but the tab still ready, the row stays connected and keeps the
            // port from the previous list.
            before = buildDeviceList(in, before, names);
            ASSERT_EQ(before.size(), 1u);
            EXPECT_TRUE(before[0].connected);
            EXPECT_EQ(before[0].detail, "/dev/pts/3");
        }
        in.tabs[0].ready = false;
        const auto list = buildDeviceList(in, before, names);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].label, "离线");
        EXPECT_FALSE(list[0].online);
        EXPECT_EQ(list[0].detail, "/dev/pts/3"); // kept from the previous list
        EXPECT_EQ(list[0].name, "Bench · ID 3"); // not extended twice
    }
    // Fresh inputs with no previous list: a tab that is not ready and has neither a name nor a
    // number.
    DeviceListInputs in;
    in.tabs.push_back(readyTab(usbA, 3, "Bench"));
    in.tabs[0].ready = false;
    MapNames names;
    std::vector<DeviceEntry> list;

    // Nothing known at all: "(已断开)".
    in.tabs[0].name.clear();
    in.tabs[0].uniqueId = 0;
    list = buildDeviceList(in, {}, names);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "(已断开)");
}

TEST(DeviceList, NamesAreWrittenOnlyWhenTheyChange) {
    DeviceListInputs in;
    in.probes.push_back({usbA, true, 4, "One"});
    // Both probes report number 4, so one row is listed, keyed by the first probe.
    in.probes.push_back({usbB, true, 4, "One"}); // same device on two ports: the first wins
    MapNames names;
    auto list = buildDeviceList(in, {}, names);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, usbA);
    EXPECT_EQ(names.writes, 1);
    // Same name again: the store is not written.
    list = buildDeviceList(in, list, names);
    EXPECT_EQ(names.writes, 1);
    in.probes[0].name = "Two";
    in.probes[1].name = "Two";
    // Renamed on both probes: one write, not one per probe.
    buildDeviceList(in, list, names);
    EXPECT_EQ(names.names[4], "Two");
    EXPECT_EQ(names.writes, 2);
}

// One physical device seen through several sources: which row is listed and what it says.
TEST(DeviceList, OneRowPerUniqueNumberByPriority) {
    const DeviceKey lan7b{DeviceKind::Wifi, "7@127.0.0.10"};
    const DeviceKey cloud7{DeviceKind::Cloud, "7"};
    struct Row {
        DeviceKey key;
        std::string label;
        bool online;
        bool connected;
    };
    struct Case {
        const char* what;
        std::function<void(DeviceListInputs&)> setUp;
        std::vector<Row> rows;
    };
    // Adds a tab with the given key, number and readiness, always named "T".
    const auto usbTab = [](DeviceListInputs& in, const DeviceKey& key, int uid, bool ready) {
        auto t = readyTab(key, uid, "T");
        t.ready = ready;
        in.tabs.push_back(t);
    };
    // In each case one device, number 7, appears through several sources. The expected rows say
    // which source wins and with which key, label and state. The rows without a number in the last
    // case are the exception: they are never merged.
    const std::vector<Case> cases = {
        {"a ready USB tab beats a probe of the same device",
         [&](DeviceListInputs& in) {
             in.probes.push_back({usbB, true, 7, "P"});
             usbTab(in, usbA, 7, true);
         },
         {{usbA, "USB", true, true}}},
        {"a connected LAN row beats an earlier unconnected one",
         [&](DeviceListInputs& in) {
             in.lan.push_back({lan7, "L", "127.0.0.9", true});
             in.lan.push_back({lan7b, "L", "127.0.0.10", true});
             in.tabs.push_back(readyTab(lan7b, 7, "L"));
         },
         {{lan7b, "LAN · 127.0.0.10", true, true}}},
        {"an offline LAN announcement still beats the cloud row",
         [&](DeviceListInputs& in) {
             in.lan.push_back({lan7, "L", "127.0.0.9", false});
             in.cloudIds = {7};
         },
         {{lan7, "离线", false, false}}},
        {"a USB tab that lost its device beats the cloud row",
         [&](DeviceListInputs& in) {
             usbTab(in, usbA, 7, false);
             in.cloudIds = {7};
         },
         {{usbA, "离线", false, false}}},
        {"a cloud row with a ready LAN tab takes the tab's key and address",
         [&](DeviceListInputs& in) {
             in.cloudIds = {7};
             in.tabs.push_back(readyTab(lan7b, 7, "L"));
         },
         {{lan7b, "LAN · 127.0.0.10", true, true}}},
        {"a cloud row with a ready USB tab points at the USB tab",
         [&](DeviceListInputs& in) {
             in.cloudIds = {7};
             in.tabs.push_back(readyTab(usbA, 7, "U"));
         },
         {{usbA, "USB", true, true}}},
        {"the later of two ready tabs is the one the row opens",
         [&](DeviceListInputs& in) {
             in.cloudIds = {7};
             in.tabs.push_back(readyTab(lan7, 7, "L"));
             in.tabs.push_back(readyTab(lan7b, 7, "L"));
         },
         {{lan7b, "LAN · 127.0.0.10", true, true}}},
        {"a probe's USB row is not taken over by a ready LAN tab",
         [&](DeviceListInputs& in) {
             // The probe's USB row stays unconnected even though a LAN tab for the same device is
             // ready.
             in.probes.push_back({usbA, true, 7, "P"});
             in.tabs.push_back(readyTab(lan7, 7, "L"));
         },
         {{usbA, "USB", true, false}}},
        {"the cloud phase labels the requested device's row",
         [&](DeviceListInputs& in) {
             in.cloudIds = {7};
             in.cloud = {7, CloudPhase::Attempting, "设备直连 3/45"};
         },
         {{cloud7, "设备直连 3/45", false, false}}},
        {"but never a USB row",
         [&](DeviceListInputs& in) {
             in.probes.push_back({usbA, true, 7, "P"});
             in.cloudIds = {7};
             in.cloud = {7, CloudPhase::Attempting, "设备直连 3/45"};
         },
         {{usbA, "USB", true, false}}},
        {"rows without a unique number are all kept, in collection order",
         [&](DeviceListInputs& in) {
             in.probes.push_back({usbA, true, 0, "P"});
             in.probes.push_back({usbB, true, 0, "Q"});
             in.lan.push_back({{DeviceKind::Wifi, "@127.0.0.3"}, "L", "127.0.0.3", false});
             // A negative cloud id is kept as its own row, like the rows with number 0.
             in.cloudIds = {-5};
         },
         {{usbA, "USB", true, false},
          {usbB, "USB", true, false},
          {{DeviceKind::Wifi, "@127.0.0.3"}, "离线", false, false},
          {{DeviceKind::Cloud, "-5"}, "云端", false, false}}},
    };
    // Each case starts from empty inputs, a fresh name store and no previous list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceListInputs in;
        c.setUp(in);
        MapNames names;
        const auto list = buildDeviceList(in, {}, names);
        ASSERT_EQ(list.size(), c.rows.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].key, c.rows[i].key) << i;
            EXPECT_EQ(list[i].label, c.rows[i].label) << i;
            EXPECT_EQ(list[i].online, c.rows[i].online) << i;
            EXPECT_EQ(list[i].connected, c.rows[i].connected) << i;
        }
    }
}

TEST(DeviceList, ConnectingFlagFollowsTheCloudPhase) {
    const struct {
        CloudPhase phase;
        bool connecting;
    } rows[] = {{CloudPhase::Attempting, true}, {CloudPhase::DirectHandshake, true},
                {CloudPhase::Direct, false},    {CloudPhase::Relay, true},
                {CloudPhase::Relayed, false},   {CloudPhase::RelayNoAnswer, false},
                {CloudPhase::Failed, false}};
    // For every phase, device 7's label becomes the phase text. Only the attempting, handshake and
    // relay phases mark it connecting, and device 8 keeps its plain cloud label.
    for (const auto& r : rows) {
        DeviceListInputs in;
        in.cloudIds = {7, 8};
        in.cloud = {7, r.phase, "text"};
        MapNames names;
        const auto list = buildDeviceList(in, {}, names);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].connecting, r.connecting) << static_cast<int>(r.phase);
        EXPECT_EQ(list[0].label, "text");
        EXPECT_FALSE(list[1].connecting); // another device is untouched
        EXPECT_EQ(list[1].label, "云端");
    }
}

TEST(DeviceList, CloudDeviceNameForThePlanPage) {
    MapNames names;
    names.names[9] = "Stored-9";
    // A hand-built list standing in for the output of buildDeviceList: one USB, two LAN and one
    // cloud row.
    const std::vector<DeviceEntry> list = {
        {{DeviceKind::Usb, "USB\\X"}, "Usb-7 · ID 7", "", "USB", true, false, false},
        {{DeviceKind::Wifi, "7@127.0.0.9"}, "Lan-7 · ID 7", "", "LAN · 127.0.0.9", true, true, false},
        {{DeviceKind::Wifi, "8@127.0.0.10"}, "Named · ID 80", "", "LAN · 127.0.0.10", true, false, false},
        {{DeviceKind::Cloud, "9"}, "(未命名) · ID 9", "", "云端", false, false, false},
    };
    const struct {
        int id;
        std::string name;
    } rows[] = {
        {7, "Lan-7"},         // the first "wifi" row of that number, without its ID ending
        {8, "Named · ID 80"}, // an ending of another number stays
        {9, "Stored-9"},      // no "wifi" row: the stored name
        {10, "(未命名)"},     // nothing known
    };
    // Number 7's USB row comes first but is skipped for the first wifi row. " · ID 80" is not the
    // ending for 8, so it stays. Number 9 has only a cloud row, so the stored name is used.
    for (const auto& r : rows)
        EXPECT_EQ(cloudDeviceName(list, r.id, names), r.name) << r.id;
}

} // namespace
} // namespace scope
