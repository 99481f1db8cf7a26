/*
 * Checks how a device key splits a Wifi id into a unique id, a head and an address. It also checks
 * that the wifi, cloud and usb builders write the same ids as keys spelled out by hand, and that
 * kind texts convert both ways exactly. Finally, it checks that keys sort in the same order as the
 * old (kind text, id) pairs.
 */
#include "protocol/DeviceKey.h"

#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <utility>

using namespace scope;

// The head is the text before the first "@" and the address is everything after it. The unique id
// is the head read as an int only when it is plain digits that fit; otherwise it is 0, so "7x",
// "-5" and "99999999999" all give 0.
TEST(DeviceKeyParts, WifiUniqueIdAndAddress) {
    const struct {
        std::string id;
        int uid;
        std::string head;
        std::string address;
    } rows[] = {{"7@10.0.0.2", 7, "7", "10.0.0.2"},
                {"@10.0.0.2", 0, "", "10.0.0.2"},
                {"7x@1.2.3.4", 0, "7x", "1.2.3.4"},
                {"12", 12, "12", ""},
                {"", 0, "", ""},
                {"99999999999@a", 0, "99999999999", "a"},
                {"-5", 0, "-5", ""},
                {"3@a@b", 3, "3", "a@b"}, // only the first "@" splits
                {"USB\\VID_0483&PID_5740\\A", 0, "USB\\VID_0483&PID_5740\\A", ""}};
    for (const auto& r : rows) {
        const DeviceKey key{DeviceKind::Wifi, r.id};
        // Streaming the id names the failing row, since the loop shares one assertion site.
        EXPECT_EQ(key.uniqueId(), r.uid) << r.id;
        EXPECT_EQ(key.idHead(), r.head) << r.id;
        EXPECT_EQ(key.address(), r.address) << r.id;
    }
}

TEST(DeviceKeyParts, BuildersWriteTheIdsTheListAndTabsCompare) {
    EXPECT_EQ(DeviceKey::wifi("20240101", "127.0.0.21"),
              (DeviceKey{DeviceKind::Wifi, "20240101@127.0.0.21"}));
    EXPECT_EQ(DeviceKey::wifi("", "10.0.0.5"), (DeviceKey{DeviceKind::Wifi, "@10.0.0.5"}));
    EXPECT_EQ(DeviceKey::cloud(-5), (DeviceKey{DeviceKind::Cloud, "-5"}));
    EXPECT_EQ(DeviceKey::usb("SERIAL\\x"), (DeviceKey{DeviceKind::Usb, "SERIAL\\x"}));
    // A key built from parts gives the same parts back.
    const DeviceKey lan = DeviceKey::wifi("8", "127.0.0.20");
    EXPECT_EQ(lan.uniqueId(), 8);
    EXPECT_EQ(lan.address(), "127.0.0.20");
}

TEST(DeviceKind, TextsRoundTripAndNothingElseIsAKind) {
    // The texts profile keys were written with before the kind had a type.
    const struct {
        DeviceKind kind;
        const char* text;
    } rows[] = {{DeviceKind::Usb, "usb"}, {DeviceKind::Wifi, "wifi"}, {DeviceKind::Cloud, "cloud"}};
    for (const auto& r : rows) {
        EXPECT_EQ(deviceKindText(r.kind), r.text);
        EXPECT_EQ(deviceKindFromText(r.text), r.kind) << r.text;
    }
    // Matching is exact: other case, surrounding spaces or newlines, prefixes and unknown words
    // all give an empty optional.
    for (const char* text : {"", "USB", "Wifi", "lan", "usb ", " cloud", "wifi\n", "u"})
        EXPECT_FALSE(deviceKindFromText(text).has_value()) << '"' << text << '"';
}

TEST(DeviceKey, SortsAsTheKindTextsDid) {
    const DeviceKey sorted[] = {
        {DeviceKind::Cloud, "9"}, {DeviceKind::Usb, "A"}, {DeviceKind::Usb, "B"}, {DeviceKind::Wifi, "1@a"}};
    // The array is in ascending order, so each neighbouring pair must be strictly less one way and
    // not less the other. The kinds sort as "cloud" < "usb" < "wifi", and within Usb "A" < "B".
    for (std::size_t i = 0; i + 1 < std::size(sorted); ++i) {
        const DeviceKey& a = sorted[i];
        const DeviceKey& b = sorted[i + 1];
        EXPECT_TRUE(a < b) << a.id << " " << b.id;
        EXPECT_FALSE(b < a) << a.id << " " << b.id;
        // The same pair compared as the old text keys.
        EXPECT_LT(std::make_pair(std::string(deviceKindText(a.kind)), a.id),
                  std::make_pair(std::string(deviceKindText(b.kind)), b.id));
    }
}
