#pragma once

#include "model/DeviceEntry.h"
#include "tabs/CompositeDevice.h"
#include "tabs/TabList.h"
#include "views/LeftPanelState.h"

#include <string>
#include <vector>

namespace scope {

// Everything the control panel's state is made from.
struct PanelModel {
    PanelModel(const std::vector<DeviceEntry>& devices, const std::string& recordDir,
               const CompositeDevice& composite, const TabList& tabs, const SynthSelectors& selectors,
               const std::vector<SourceChoice>& sources)
        : devices(devices), recordDir(recordDir), composite(composite), tabs(tabs), selectors(selectors),
          sources(sources) {}
    const std::vector<DeviceEntry>& devices;
    const std::string& recordDir;
    const CompositeDevice& composite;
    const TabList& tabs;
    const SynthSelectors& selectors;
    const std::vector<SourceChoice>& sources;
    bool exportShown = false;
    bool loading = false;    // a recording is being read in the background
    std::string loadingPath; // which one
};

// What the control panel shows: the active tab's settings or, while the composite tab is the
// active view, the composite device's. Reads only; the window first brings the model into range
// (reconcilePanelModel) so that what is shown is what is stored.
LeftPanelState panelStateOf(const PanelModel& model);

// Keeps the stored selections within what exists now: the synthesis selectors within the source
// list (an empty list keeps them: they come back when the sources do), the active tab's channel
// choices within its channels and its meters and limit defaults up to date, or the composite's
// channel choices within its channels.
void reconcilePanelModel(TabList& tabs, CompositeDevice& composite, SynthSelectors& selectors,
                         int sourceCount, const LimitEnv& activeEnv);

// "Send the trigger settings once the session is ready": the trigger settings, and what the
// session's automatic configuration (DC, level 0, position 300) just overwrote of the user's
// settings, so a reconnected device ends up as the panel shows it. The mode goes last. True when
// they were sent now.
bool sendTriggerSettingsOnce(DeviceTab& tab);

} // namespace scope
