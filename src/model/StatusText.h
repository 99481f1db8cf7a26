#pragma once

#include <string>
#include <vector>

namespace scope {

// The status line and the diagnostics strip of the main window, as text. Plain data in, text out.

// "采样率: …    |    运行状态: …    |    触发状态: …".
std::string measurementStatus(const std::string& rateText, bool running, bool triggered);
// LAN state, then " · " and the notice when there is one, then the measurement part.
std::string statusLine(const std::string& lanStatus, const std::string& notice,
                       const std::string& measurement);

// Step of a session in the diagnostics: 2 ready, 3 disconnected, 1 otherwise.
struct DiagnosticsInput {
    struct Active {
        int board = 0;
        int uniqueId = 0;
        int channelCount = 0;
        int frames = 0;
        int lastDataLength = 0;
        int lastPoints = 0;
        int badFrames = 0;
        int anomalies = 0;
        std::string lastMessage;
    };
    struct Probe { // a background USB session
        int step = 1;
        int txMessages = 0;
        long long rxBytes = 0;
        std::string lastMessage;
    };
    struct Lan { // an open LAN tab
        int uniqueId = 0;
        std::string address;
        int step = 1;
        int txMessages = 0;
        long long rxBytes = 0;
    };
    bool hasActive = false;
    Active active;
    std::vector<Probe> probes; // in key order
    std::vector<Lan> lan;      // in tab order
};

std::string diagnosticsText(const DiagnosticsInput& in);

// The first `units` UTF-16 code units of a UTF-8 text (never splitting a character); empty when
// the text is not valid UTF-8.
std::string cutUtf16(const std::string& utf8, std::size_t units);

} // namespace scope
