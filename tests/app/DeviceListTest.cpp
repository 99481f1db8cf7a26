/*
 * Tests buildDeviceList, which merges USB probes, LAN discoveries, cloud ids and open tabs into a
 * single list of device rows. Rows for the same unique id collapse into one, and a USB probe wins
 * over LAN and cloud rows. A row's name gets an " · ID n" suffix when its id is known. Each test
 * passes the previous result back in as the second argument, so rows keep their earlier details.
 * Names go through a DeviceNameStore, and it is written only when a name changes.
 */
#include "app/DeviceList.h"

#include <gtest/gtest.h>

#include <map>

namespace scope {
namespace {

// In-memory name store: an unknown id reads back as an empty string, and writes counts every
// storeName call so that the last test can check for redundant stores.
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

// Builds a tab whose session is ready and carries the tab's own key, the way a connected device
// looks to buildDeviceList.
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

// usbA and usbB differ only in their last id part, so they act as two ports for the same model;
// lan7's id uses the "uid@address" form.
const DeviceKey usbA{"usb", "USB\\VID_0483&PID_5740\\A"};
const DeviceKey usbB{"usb", "USB\\VID_0483&PID_5740\\B"};
const DeviceKey lan7{"wifi", "7@127.0.0.9"};

// Tracing the rows: text before '@' parses as the unique id only if it is all digits and fits, so
// "7x" and the overflowing number give 0 while the address after '@' still comes out; with no '@',
// the whole id is the number and the address is empty.
TEST(DeviceKeyParts, WifiUniqueIdAndAddress) {
    const struct {
        std::string id;
        int uid;
        std::string address;
    } rows[] = {{"7@10.0.0.2", 7, "10.0.0.2"}, {"@10.0.0.2", 0, "10.0.0.2"}, {"7x@1.2.3.4", 0, "1.2.3.4"},
                {"12", 12, ""},                {"", 0, ""},                 {"99999999999@a", 0, "a"}};
    for (const auto& r : rows) {
        EXPECT_EQ(wifiUniqueId({"wifi", r.id}), r.uid) << r.id;
        EXPECT_EQ(wifiAddress({"wifi", r.id}), r.address) << r.id;
    }
}

// The USB probe and the LAN entry both report unique id 7, so only the USB row survives; its
// detail comes from usbPorts and the probe's name is stored under id 7.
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
    // Even with a LAN tab open for id 7, the row keeps the USB key and reads as not connected.
    const auto again = buildDeviceList(in, list, names);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].key, usbA);
    EXPECT_EQ(again[0].label, "USB");
    EXPECT_FALSE(again[0].connected);
}

// The ready USB probe without an id hides L1, which is online and without an id. It does not hide
// L2, which is offline, or L3, which has id 5; a row without an id gets no suffix.
TEST(DeviceList, ReadyUsbWithoutIdHidesOnlineLanWithoutId) {
    DeviceListInputs in;
    in.probes.push_back({usbA, true, 0, "NoId"});
    in.lan.push_back({{"wifi", "@127.0.0.2"}, "L1", "127.0.0.2", true});
    in.lan.push_back({{"wifi", "@127.0.0.3"}, "L2", "127.0.0.3", false});
    in.lan.push_back({{"wifi", "5@127.0.0.4"}, "L3", "127.0.0.4", true});
    MapNames names;
    const auto list = buildDeviceList(in, {}, names);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "NoId");
    EXPECT_EQ(list[1].name, "L2");
    EXPECT_EQ(list[1].label, "离线");
    EXPECT_EQ(list[2].name, "L3 · ID 5");
    EXPECT_EQ(list[2].label, "LAN · 127.0.0.4");
}

// Cloud id 7 repeats the LAN entry and is dropped. Cloud id 8 becomes a "cloud"-kind row, and its
// placeholder name is replaced from the store.
TEST(DeviceList, CloudRowsYieldToLanAndShowRelayTabs) {
    DeviceListInputs in;
    in.lan.push_back({lan7, "", "127.0.0.9", true});
    in.cloudIds = {7, 8};
    MapNames names;
    names.names[8] = "Stored";
    auto list = buildDeviceList(in, {}, names);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, lan7);
    EXPECT_EQ(list[0].name, "(未命名) · ID 7");
    EXPECT_EQ(list[1].key, (DeviceKey{"cloud", "8"}));
    EXPECT_EQ(list[1].name, "Stored · ID 8"); // "(未命名)" replaced by the stored name
    EXPECT_EQ(list[1].label, "云端");
    EXPECT_FALSE(list[1].online);

    // A ready tab over the relay for cloud device 8.
    in.tabs.push_back(readyTab({"wifi", "8@127.0.0.20"}, 8, "Relayed", true));
    // The relay tab for id 8 takes over the cloud row: the row now carries the tab's wifi key, the
    // relay label, and reads as online and connected.
    list = buildDeviceList(in, list, names);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].key, (DeviceKey{"wifi", "8@127.0.0.20"}));
    EXPECT_EQ(list[1].label, "已连接（服务中转）");
    EXPECT_TRUE(list[1].online);
    EXPECT_TRUE(list[1].connected);
    EXPECT_EQ(list[1].name, "Relayed · ID 8");

    // The cloud phase text labels the requested device, unless it is a usb row.
    in.cloud = {8, 4, "正在中转连接…"};
    list = buildDeviceList(in, list, names);
    EXPECT_EQ(list[1].label, "正在中转连接…");
    EXPECT_TRUE(list[1].connecting);
    in.cloud.phase = 5;
    list = buildDeviceList(in, list, names);
    EXPECT_FALSE(list[1].connecting);
}

TEST(DeviceList, DisconnectedUsbTabKeepsItsRow) {
    DeviceListInputs in;
    in.usbPorts[usbA.id] = "/dev/pts/3";
    in.tabs.push_back(readyTab(usbA, 3, "Bench"));
    MapNames names;
    const auto first = buildDeviceList(in, {}, names);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].connected);
    EXPECT_EQ(first[0].name, "Bench · ID 3");

    // Unplugged: the tab's session is no longer ready, the port is gone.
    in.tabs[0].ready = false;
    in.usbPorts.clear();
    // With the port gone and the session not ready, the row reads as offline; the previous list
    // supplies the old port path.
    auto list = buildDeviceList(in, first, names);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].label, "离线");
    EXPECT_FALSE(list[0].online);
    EXPECT_EQ(list[0].detail, "/dev/pts/3"); // kept from the previous list
    EXPECT_EQ(list[0].name, "Bench · ID 3"); // not extended twice

    // Nothing known at all: "(已断开)".
    in.tabs[0].name.clear();
    in.tabs[0].uniqueId = 0;
    // With no previous list, no name and unique id 0, only the disconnected placeholder is left.
    list = buildDeviceList(in, {}, names);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "(已断开)");
}

// Both probes report unique id 4, so one row (usbA) remains and the name is stored once per
// change: unchanged on the second build, written again when it becomes "Two".
TEST(DeviceList, NamesAreWrittenOnlyWhenTheyChange) {
    DeviceListInputs in;
    in.probes.push_back({usbA, true, 4, "One"});
    in.probes.push_back({usbB, true, 4, "One"}); // same device on two ports: the first wins
    MapNames names;
    auto list = buildDeviceList(in, {}, names);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, usbA);
    EXPECT_EQ(names.writes, 1);
    list = buildDeviceList(in, list, names);
    EXPECT_EQ(names.writes, 1);
    in.probes[0].name = "Two";
    in.probes[1].name = "Two";
    buildDeviceList(in, list, names);
    EXPECT_EQ(names.names[4], "Two");
    EXPECT_EQ(names.writes, 2);
}

} // namespace
} // namespace scope
