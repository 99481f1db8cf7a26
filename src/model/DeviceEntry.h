#pragma once

#include "protocol/DeviceKey.h"

#include <string>

namespace scope {

// One row of the device list shown in the control panel. Plain data: the window builds the list
// and the panel only shows it, so both read it from here.
struct DeviceEntry {
    DeviceKey key;      // what opening the row acts on
    std::string name;   // ends in " · ID <n>" when the device has a unique number
    std::string detail; // the serial port for USB rows
    std::string label;  // how the device is reached
    bool online = false;
    bool connected = false;
    bool connecting = false;

    friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

} // namespace scope
