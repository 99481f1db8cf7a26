#pragma once

#include <functional>

namespace scope {

// How background work reaches the window: a message number (1 ... 9, the worker messages) and
// one integer. The window turns it into a posted event; no background thread touches a widget.
using Notify = std::function<void(int message, long long wParam)>;

namespace WorkerMessage {
enum : int {
    SessionState = 1,
    SessionData = 2,
    LanDevices = 3,
    FirmwareProgress = 4,
    FirmwareList = 5,
    FirmwareDownload = 6,
    Account = 7,
    CloudResult = 8,
    CloudProgress = 9,
};
} // namespace WorkerMessage

} // namespace scope
