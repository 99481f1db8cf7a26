#pragma once

#include "protocol/DeviceKey.h"
#include "protocol/DeviceSession.h"
#include "protocol/MessageCodec.h"
#include "protocol/SilenceWatch.h"
#include "tabs/DeviceTabState.h"

#include <memory>
#include <vector>

namespace scope {

// One open connection of the main window.
struct DeviceTab {
    int id = 0;
    DeviceKey key;
    std::shared_ptr<DeviceSession> session;
    bool running = true;
    int triggerLevel = 0;      // mV
    int triggerPosition = 300; // points
    TriggerMode triggerMode = TriggerMode::Auto;
    TriggerEdge triggerEdge = TriggerEdge::Rising;
    int triggerSource = 0;
    bool triggerSent = false; // trigger settings sent since the session became ready
    // The port was closed and opened again by itself after a failed handshake; cleared once ready.
    bool reopened = false;
    int frameCounter = 0;
    int framesPerSecond = 0;
    std::vector<bool> acCoupling;
    // Measurements, cursors, limits, recording and zero lines.
    DeviceTabState state;
    // A LAN or relay session stays Ready when its instrument goes away: this tells.
    SilenceWatch silence;
    // A tab restored for an instrument that is not present has no session until it appears; its
    // title meanwhile (the name the instrument had) and the instrument's unique id (0 unknown).
    std::string awayName;
    int awayUniqueId = 0;
};

} // namespace scope
