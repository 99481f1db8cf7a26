#pragma once

#include "links/CloudPhase.h"
#include "model/DeviceEntry.h"
#include "protocol/DeviceKey.h"

#include <map>
#include <string>
#include <vector>

namespace scope {

// Names the devices last reported, by unique number (the profile's "DeviceName" section).
class DeviceNameStore {
public:
    virtual ~DeviceNameStore() = default;
    virtual std::string storedName(int uniqueId) const = 0;
    virtual void storeName(int uniqueId, const std::string& name) = 0;
};

// What the list is built from, gathered by the window from its tabs, the background USB
// sessions, the LAN listener and the account. Plain data, so the merge rules run without a window.
struct DeviceListInputs {
    struct Tab {
        DeviceKey key; // the key the tab was opened with
        bool hasSession = false;
        DeviceKey sessionKey; // the session's own key
        bool ready = false;
        int uniqueId = 0;
        std::string name; // the name the session reports
        bool relay = false;
        bool silent = false; // a network session that has heard nothing for a while
    };
    struct Probe { // a background USB session
        DeviceKey key;
        bool ready = false;
        int uniqueId = 0;
        std::string name;
    };
    struct Lan { // an announced LAN device
        DeviceKey key;
        std::string name;
        std::string address;
        bool online = false;
    };
    struct Cloud { // the cloud connection under way
        int requestedId = 0;
        CloudPhase phase = CloudPhase::Idle;
        std::string text; // the phase's label text; empty when it has none
    };

    std::vector<Tab> tabs; // in tab order
    std::vector<Probe> probes;
    std::vector<Lan> lan;
    std::map<std::string, std::string> usbPorts; // enumerated USB devices: key id -> port name
    std::vector<int> cloudIds;                   // the account's cloud devices, in account order
    Cloud cloud;
};

// Collects every source, keeps one row per unique number (the lowest priority wins, the first
// among equals), points rows of open devices at their tab and names the rows. Reported names are
// written to `names` when they differ from the stored ones.
std::vector<DeviceEntry> buildDeviceList(const DeviceListInputs& in, const std::vector<DeviceEntry>& previous,
                                         DeviceNameStore& names);

// Display name of a device by unique number (the plan page's rows): the name of the first Wifi
// row of that number without its " · ID <n>" ending, else the stored name, else "(未命名)".
std::string cloudDeviceName(const std::vector<DeviceEntry>& list, int uniqueId, const DeviceNameStore& names);

} // namespace scope
