/*
 * Tests the tab list in three parts: findDuplicate picks which of two tabs showing the same
 * instrument to close, TabList hands out ids and tracks the active tab and a closed tab's
 * neighbour, and waitingTabTakes matches a restored tab's key against an opened instrument. The
 * duplicate cases run as a parameterised suite; their rows give tabs as {id, hasSession, ready,
 * uniqueId}. The other tests drive one TabList through add, take, setActiveId and neighbourAt in
 * sequence, because ids and positions depend on the calls made before.
 */
#include "tabs/TabList.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

// One duplicate row: the tabs present, the id whose identity just changed, and the expected close
// and keep ids, where keepId is only compared when closeId is not negative.
struct DuplicateCase {
    const char* name;
    std::vector<TabIdentity> tabs;
    int changed;
    int closeId; // -1: no merge
    int keepId;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const DuplicateCase& c, std::ostream* os) {
    *os << c.name;
}

class Duplicate : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(Duplicate, ClosesOneTabOfTheSameInstrument) {
    const DuplicateCase& c = GetParam();
    const auto merge = findDuplicate(c.tabs, c.changed);
    if (c.closeId < 0) {
        EXPECT_FALSE(merge.has_value());
        return;
    }
    // ASSERT rather than EXPECT so a missing merge stops the test before the empty optional is
    // dereferenced.
    ASSERT_TRUE(merge.has_value());
    EXPECT_EQ(merge->closeId, c.closeId);
    EXPECT_EQ(merge->keepId, c.keepId);
}

// {id, hasSession, ready, uniqueId}
INSTANTIATE_TEST_SUITE_P(
    TabList, Duplicate,
    ::testing::Values(
        DuplicateCase{"BothReadyTheNewerGoes", {{1, true, true, 7}, {2, true, true, 7}}, 2, 2, 1},
        DuplicateCase{
            "BothReadyTheNewerGoesWhicheverChanged", {{1, true, true, 7}, {2, true, true, 7}}, 1, 2, 1},
        DuplicateCase{"TheOtherNotReadyGoes", {{1, true, false, 7}, {2, true, true, 7}}, 2, 1, 2},
        DuplicateCase{"ChangedNotReadyNothing", {{1, true, true, 7}, {2, true, false, 7}}, 2, -1, -1},
        DuplicateCase{"UnknownIdentityNothing", {{1, true, true, 0}, {2, true, true, 0}}, 2, -1, -1},
        DuplicateCase{"OtherInstrumentNothing", {{1, true, true, 7}, {2, true, true, 8}}, 2, -1, -1},
        DuplicateCase{"TabWithoutSessionIgnored", {{1, false, false, 7}, {2, true, true, 7}}, 2, -1, -1},
        DuplicateCase{"UnknownTabNothing", {{1, true, true, 7}}, 5, -1, -1},
        // Three tabs of one instrument: the first other one decides, the first survivor stays.
        DuplicateCase{"ThreeTabsFirstSurvivorStays",
                      {{1, true, false, 7}, {2, true, true, 7}, {3, true, true, 7}},
                      3,
                      1,
                      2}),
    [](const auto& info) { return std::string(info.param.name); });

// Ids count up from 1 over the list's whole life: a, b and c get 1, 2 and 3, and after all three
// are closed the next add still gets 4. take reports the index the tab held, and neighbourAt reads
// that index in the shortened list.
TEST(TabList, IdsAreNeverReusedAndTheNeighbourTakesAClosedTabsPlace) {
    TabList list;
    const int a = list.add({DeviceKind::Usb, "A"}, nullptr).id;
    const int b = list.add({DeviceKind::Usb, "B"}, nullptr).id;
    const int c = list.add({DeviceKind::Wifi, "C@127.0.0.1"}, nullptr).id;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(c, 3);

    // Starts at 99 so the check below proves that take wrote the position.
    std::size_t position = 99;
    auto taken = list.take(b, &position);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->key.id, "B");
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(list.find(b), nullptr);
    // After b at index 1 is taken, c moves down to index 1. Closing c then leaves index 1 past the
    // end of [a], so the new last tab answers. With the list empty the answer is -1.
    EXPECT_EQ(list.neighbourAt(position), c); // the next one moves into the place

    EXPECT_EQ(list.take(b, &position), nullptr); // gone already
    list.take(c, &position);
    EXPECT_EQ(list.neighbourAt(position), a); // the last one was closed: the new last
    list.take(a, &position);
    EXPECT_EQ(list.neighbourAt(position), -1);
    EXPECT_TRUE(list.empty());

    EXPECT_EQ(list.add({DeviceKind::Usb, "A"}, nullptr).id, 4);
}

// Id 0 selects the composite tab, which is not an entry of the list, so active() returns null for
// it. A tab added with a null session is reported offline.
TEST(TabList, ActiveFollowsTheIdAndATabWithoutSessionIsOffline) {
    TabList list;
    const int a = list.add({DeviceKind::Usb, "A"}, nullptr).id;
    EXPECT_EQ(list.active(), nullptr);
    list.setActiveId(a);
    ASSERT_NE(list.active(), nullptr);
    EXPECT_EQ(list.active()->id, a);
    EXPECT_FALSE(TabList::online(*list.active()));
    list.setActiveId(0); // the composite tab
    EXPECT_EQ(list.active(), nullptr);
}

TEST(TabList, NeighbourTakesOverFromAClosedActiveTabOrAnEmptyComposite) {
    const struct {
        const char* what;
        int active; // before tab 2 was closed
        bool compositeHasContent;
        bool takesOver;
    } rows[] = {
        {"the closed tab was active", 2, false, true},
        {"the closed tab was active, the composite has content", 2, true, true},
        {"another tab is active", 1, false, false},
        {"the composite is active and shows something", 0, true, false},
        {"the composite is active with nothing left", 0, false, true},
        {"nothing was active", -1, false, false},
    };
    // Each row builds a fresh list with tabs 1 and 2 so no state leaks between rows. The neighbour
    // takes over when the closed tab was active, or when the composite (0) is active with no
    // content. Any other active id, or -1 for none, leaves the selection alone.
    for (const auto& r : rows) {
        TabList list;
        list.add({DeviceKind::Usb, "A"}, nullptr);
        const int closed = list.add({DeviceKind::Usb, "B"}, nullptr).id;
        ASSERT_EQ(closed, 2);
        list.setActiveId(r.active);
        std::size_t position = 0;
        list.take(closed, &position);
        EXPECT_EQ(list.neighbourTakesOver(closed, r.compositeHasContent), r.takesOver) << r.what;
    }
}

// A restored tab waits for its instrument under the key the session kept; a cloud instrument is
// opened under its LAN key on the address the cloud found.
TEST(TabList, AWaitingTabTakesItsOwnInstrumentOnly) {
    struct Case {
        DeviceKey waiting;
        DeviceKey opened;
        bool takes;
    };
    // USB and Wi-Fi keys are taken only by the identical key. A cloud key 2024 is taken by a Wi-Fi
    // key whose id is exactly "2024" at any address, but not by a longer or shorter id, not by a
    // USB key that merely contains the number, and a Wi-Fi key is not taken by a cloud open.
    const Case cases[] = {
        {DeviceKey::usb("USB\\A1"), DeviceKey::usb("USB\\A1"), true},
        {DeviceKey::usb("USB\\A1"), DeviceKey::usb("USB\\A2"), false},
        {DeviceKey::wifi("85", "127.0.0.48"), DeviceKey::wifi("85", "127.0.0.48"), true},
        {DeviceKey::wifi("85", "127.0.0.48"), DeviceKey::wifi("85", "127.0.0.49"), false},
        {DeviceKey::cloud(2024), DeviceKey::wifi("2024", "127.0.0.34"), true},
        {DeviceKey::cloud(2024), DeviceKey::wifi("20245", "127.0.0.34"), false},
        {DeviceKey::cloud(2024), DeviceKey::wifi("202", "127.0.0.34"), false},
        {DeviceKey::cloud(2024), DeviceKey::usb("2024@127.0.0.34"), false},
        {DeviceKey::wifi("2024", "127.0.0.34"), DeviceKey::cloud(2024), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(waitingTabTakes(c.waiting, c.opened), c.takes) << c.waiting.id << " / " << c.opened.id;
}

} // namespace
} // namespace scope
