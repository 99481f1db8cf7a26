#pragma once

#include "tabs/DeviceTab.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace scope {

// What the duplicate rule needs to know of a tab.
struct TabIdentity {
    int id = 0;
    bool hasSession = false;
    bool ready = false;
    int uniqueId = 0; // 0: not known yet
};

// The same instrument open in two tabs (say over USB and the LAN): which tab goes, which stays.
struct TabMerge {
    int closeId = -1;
    int keepId = -1;
};

// `changedId` has just changed state. When it is ready and another tab holds the same instrument,
// one of them closes: of two ready tabs the newer, else the one that is not ready.
std::optional<TabMerge> findDuplicate(const std::vector<TabIdentity>& tabs, int changedId);

// Whether a tab waiting for an instrument (restored, without a session) takes a session opened
// under `opened`: the same key, or for a cloud instrument (waiting under its cloud key) the LAN key
// "<id>@<address>" its connection opens, directly or relayed.
bool waitingTabTakes(const DeviceKey& waiting, const DeviceKey& opened);

// The window's device tabs in strip order, and which one is active (0 the composite tab, -1 none).
class TabList {
public:
    using Tabs = std::vector<std::unique_ptr<DeviceTab>>;

    // A new tab at the end of the strip. Ids count up from 1 and are never reused, so a late
    // message for a closed tab finds nothing.
    DeviceTab& add(const DeviceKey& key, std::shared_ptr<DeviceSession> session);
    // Takes a tab out; `position` is where it stood. Null when there is no such tab.
    std::unique_ptr<DeviceTab> take(int id, std::size_t* position);
    // The tab that takes the place of one removed at `position`: the next, else the last; -1 none.
    int neighbourAt(std::size_t position) const;
    // After tab `closedId` was taken out: whether its neighbour becomes the active tab. So it does
    // when the closed tab was active, or when the composite tab was, with nothing left to show.
    bool neighbourTakesOver(int closedId, bool compositeHasContent) const;

    DeviceTab* find(int id) const;
    DeviceTab* active() const { return find(activeId_); }
    int activeId() const { return activeId_; }
    void setActiveId(int id) { activeId_ = id; }
    const Tabs& tabs() const { return tabs_; }
    bool empty() const { return tabs_.empty(); }

    // The duplicate rule over the current tabs.
    std::optional<TabMerge> duplicateOf(int changedId) const;

    // Ready, and for a network session not silent.
    static bool online(const DeviceTab& tab);

private:
    Tabs tabs_;
    int activeId_ = -1;
    int nextId_ = 1;
};

} // namespace scope
