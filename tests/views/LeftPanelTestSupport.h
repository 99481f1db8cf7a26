#pragma once

// States of the control panel shared by its widget and layout tests.
#include "views/LeftPanelState.h"

#include <string>
#include <vector>

namespace scope::test {

inline DeviceEntry device(const std::string& id, const std::string& name, bool online, bool connected = false,
                          bool connecting = false, const std::string& label = "USB") {
    DeviceEntry e;
    e.key = {DeviceKind::Usb, id};
    e.name = name;
    e.label = label;
    e.online = online;
    e.connected = connected;
    e.connecting = connecting;
    return e;
}

inline std::vector<SourceChoice> sources(int n) {
    std::vector<SourceChoice> out;
    for (int i = 0; i < n; ++i)
        out.push_back({"S" + std::to_string(i), 1, i});
    return out;
}

// A connected two-channel device view with two devices, two sources and one math channel.
inline LeftPanelState connectedState() {
    LeftPanelState s;
    s.devices = {device("a", "Scope A", true, true), device("b", "Scope B", true)};
    s.channels = {{"CH1", panelChannelColour(0), 6, false}, {"CH2", panelChannelColour(1), 3, true}};
    s.divisionTimeUs = 100;
    s.sampleRate = 1000000;
    s.connected = true;
    s.triggerSource = 1;
    s.triggerLevel = 1200;
    s.sources = sources(2);
    s.xySources = sources(2);
    s.mathTexts = {"M1"};
    s.mathIndexes = {3};
    s.xyTexts = {"XY1", "XY2"};
    s.xyIndexes = {5}; // shorter than the text list: the second row reports -1
    return s;
}

} // namespace scope::test
