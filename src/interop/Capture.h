#pragma once

#include "interop/Signal.h"
#include "protocol/DeviceSession.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace scope::interop {

// Asked between waits; true stops the wait (Ctrl-C in a script, SIGINT in scopectl).
using Interrupted = std::function<bool()>;

// Waits for a started session to be Ready with its ranges and sample interval known. False
// with a plain-words error (or "interrupted") otherwise.
bool waitUntilCapturable(const std::shared_ptr<DeviceSession>& session, std::chrono::milliseconds limit,
                         const std::string& where, std::string* error, const Interrupted& interrupted = {});

// Takes the next `frames` complete frames of shown channel `channel` (0-based), in volts at
// the channel's scale; every frame is copied on the reading thread, so none is skipped. The
// session's data and state callbacks are taken for the duration.
bool captureFrames(const std::shared_ptr<DeviceSession>& session, int channel, int frames,
                   const std::string& where, SignalSet& out, std::string* error,
                   const Interrupted& interrupted = {});

inline constexpr const char* Interruption = "interrupted";

} // namespace scope::interop
