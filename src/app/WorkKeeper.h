#pragma once

// The "keep the user's work" extension in the main window (profile [Extensions] KeepWork=1):
// each instrument's settings remembered by its unique id and brought back when it connects
// again, the window's session kept on exit and offered on the next start, session files, and the
// references R1 … R4. Its menu opens with a right click on the plot. Off, the window looks and
// behaves as without it. The logic is the core's (session/, tabs/References); this shows it.

#include "links/CloudPhase.h"
#include "model/DeviceEntry.h"
#include "protocol/DeviceKey.h"
#include "session/InstrumentSettings.h"
#include "session/SessionFile.h"
#include "session/TabSettings.h"
#include "tabs/CompositeDevice.h"
#include "tabs/TabList.h"
#include "views/WaveformView.h"

#include <QMenu>
#include <QPointer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scope {

class Profile;
class RecordingController;

class WorkKeeper {
public:
    // What the extension reads and changes in the window, and how it tells the window.
    struct Frame {
        Frame(QWidget& window, TabList& tabs, CompositeDevice& composite, WaveformView& view,
              RecordingController& files)
            : window(window), tabs(tabs), composite(composite), view(view), files(files) {}
        QWidget& window; // its geometry is kept in a session; the parent of menus and dialogs
        TabList& tabs;
        CompositeDevice& composite; // references, math and X-Y channels, the playback
        WaveformView& view;
        RecordingController& files; // the record folder, dialogs, warnings, a session's recording
        std::function<void(const std::string&)> notice;
        std::function<void()> syncPanels;
        std::function<void()> rebuildTraces;
        std::function<void()> afterCompositeChange;
        std::function<void(int id)> activateTab;
        std::function<void(const DeviceKey&)> connectDevice;
        std::function<const std::vector<DeviceEntry>&()> deviceList;
        std::function<int(const DeviceTab&, int channel)> zeroPosition;
        // A tab without a session for an instrument of a session that is not there (its id).
        std::function<int(const DeviceKey&, const std::string& name, int uniqueId)> addWaitingTab;
        std::function<void()> activateComposite;
        std::function<void()> buildMeasureCards;
        std::function<const CloudStatus&()> cloudStatus;
        std::function<bool()> firmwarePageOpen; // devices are not opened meanwhile
        // A tab's instrument told its unique id (first ready state): per-instrument choices kept
        // elsewhere (the analysis pane's) follow it from now on.
        std::function<void(int tabId, int uniqueId)> instrumentKnown;
    };

    explicit WorkKeeper(Frame frame) : f_(std::move(frame)) {}

    // After the profile is open: reads the switch. sessionPath is where the last session is kept.
    void start(Profile& store, const std::string& sessionPath);
    // The profile's switch, read at each use: an edit made while the window runs counts.
    bool enabled() const;

    // A tab's session changed: the first ready state of an instrument with stored settings puts
    // them into the tab; once its ranges are known the instrument is stepped to the stored ones.
    void onTabState(DeviceTab& tab);
    // Keeps what the tabs show now (the timer calls it; remembering writes only what changed).
    void captureAll();
    void onTabClosing(const DeviceTab& tab);
    // Whether the tab's instrument has been brought to its stored settings (or, after
    // "恢复默认", to the defaults) and what the tab shows is kept from now on.
    bool settled(int tabId) const;
    // "恢复默认": the active instrument's stored settings are forgotten, and its tab and the
    // instrument go back to the defaults of a first connection (ranges and the timebase stepped
    // back to where the instrument started). What the user changes afterwards is kept again.
    bool forgetActive();

    // "存为参考": the active channel's trace; the slot or -1.
    int storeReference();
    // "载入参考": a recording as the next free reference.
    bool loadReference(const std::string& path, std::string* error);
    std::vector<WaveformView::ViewReference> viewReferences() const;

    // Sessions.
    SessionDocument gatherSession() const;
    bool saveSession(const std::string& path, std::string* error);
    // Refused (with the reason, nothing changed) when the file is damaged, newer or a reference
    // cannot be read.
    bool openSession(const std::string& path, std::string* error);
    // On exit (what the tabs show is kept first), and on start: the last session is offered
    // ("Ask") or restored ("Always").
    void saveLastSession();
    void offerLastSession();
    void noteRecording(const std::string& path) { recording_ = path; }
    // Instruments of an opened session that were not present wait in tabs of their own (shown
    // offline): each is opened when the device list shows it (a cloud one: when the account lists
    // it and no other cloud connection runs).
    void connectPending();

    // The menu at a global position (tests pass none and drive the returned menu).
    QMenu* openMenu(const QPoint* globalPos);

private:
    struct Keep {
        enum class Phase { Waiting, Restoring, Live };
        Phase phase = Phase::Waiting;
        bool applied = false;
        // Stepping back to the defaults: once there, what the tab shows is the baseline that is
        // not written (only later changes are).
        bool resetting = false;
        // The timebase the instrument reported when this tab first knew it, before any restore:
        // where "恢复默认" steps it back to.
        double firstIntervalUs = 0;
        std::optional<InstrumentSettings> settings;
        StepRestore restore;
        int uniqueId = 0;
    };
    InstrumentSettings gather(const DeviceTab& tab) const;
    void remember(const DeviceTab& tab, Keep& keep);
    void applySession(const SessionDocument& doc, ReferenceSet references);
    void referencesChanged();

    Profile& profile() const { return *profile_; }

    Frame f_;
    Profile* profile_ = nullptr;
    std::string sessionPath_;
    std::string recording_;
    std::unique_ptr<InstrumentMemory> memory_;
    std::map<int, Keep> keeps_;
    // Waiting tabs by id, with when their instrument was last asked to open.
    std::map<int, std::chrono::steady_clock::time_point> waiting_;
    QPointer<QMenu> menu_;
};

} // namespace scope
