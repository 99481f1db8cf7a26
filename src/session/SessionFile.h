#pragma once

#include "protocol/DeviceKey.h"
#include "session/InstrumentSettings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

// What the window keeps of one run: which instruments had tabs, which was active, the loaded
// recording, the math and X–Y channels with their sources, the references and the window's
// geometry. Written on exit and by "保存会话", read on start and by "打开会话".
//
// The file is one JSON object (UTF-8, no comments):
//
//   {"format": "scope-session", "version": 1,
//    "tabs": [{"kind": "usb"|"wifi"|"cloud", "id": "<device key id>", "uniqueId": 5150,
//              "name": "<the instrument's name>"}, ...],
//    "active": {"kind": "tab", "index": 0} | {"kind": "composite"} | {"kind": "none"},
//    "recording": "<path of the loaded recording>" (or ""),
//    "math": [{"op": 1, "a": SOURCE, "b": SOURCE}, ...],
//    "xy": [{"x": SOURCE, "y": SOURCE}, ...],
//    "references": [{"slot": 0, "file": "<name>.csv", "source": "CH1", "zero": 200,
//                    "range": 6, "visible": true}, ...],
//    "window": {"x": 10, "y": 20, "width": 1280, "height": 800, "maximized": false}}
//
// SOURCE is {"kind": "tab", "index": I, "channel": C} (a channel of tabs[I]),
// {"kind": "recording"} or {"kind": "reference", "slot": S}. A reference file is a recording
// beside the session file, named without a folder. Members added by later versions of the same
// major version are ignored; a higher "version" is refused.
struct SessionSource {
    enum class Kind { Tab, Recording, Reference };
    Kind kind = Kind::Tab;
    int index = 0; // tab index or reference slot
    int channel = 0;
    bool operator==(const SessionSource&) const = default;
};

struct SessionDocument {
    struct Tab {
        DeviceKey key;
        int uniqueId = 0;
        std::string name; // what its tab shows while the instrument is away ("" unknown)
        bool operator==(const Tab&) const = default;
    };
    struct Math {
        int op = 1;
        SessionSource a;
        SessionSource b;
        bool operator==(const Math&) const = default;
    };
    struct Xy {
        SessionSource x;
        SessionSource y;
        bool operator==(const Xy&) const = default;
    };
    struct Reference {
        int slot = 0;
        std::string file; // a file name in the session's folder
        std::string source;
        int zeroPosition = 200;
        int rangeIndex = DefaultRangeIndex;
        bool visible = true;
        bool operator==(const Reference&) const = default;
    };
    struct Window {
        int x = 0;
        int y = 0;
        int width = 0; // 0: not kept
        int height = 0;
        bool maximized = false;
        bool operator==(const Window&) const = default;
    };
    enum class Active { None, Tab, Composite };

    std::vector<Tab> tabs;
    Active active = Active::None;
    int activeTab = 0;
    std::string recording;
    std::vector<Math> maths;
    std::vector<Xy> xys;
    std::vector<Reference> references;
    Window window;

    bool operator==(const SessionDocument&) const = default;
};

inline constexpr int SessionVersion = 1;

std::string sessionToText(const SessionDocument& document);
// The document in text, or nullopt with the reason in error (for the user: damaged, not a
// session, a newer version). A source naming a tab or slot the document does not hold counts
// as damage.
std::optional<SessionDocument> sessionFromText(std::string_view text, std::string* error);
// The error text of a damaged session file in the window's language; where names the member.
std::string sessionDamagedText(const std::string& where);

// The files: written atomically, read whole (at most 4 MB).
bool saveSessionFile(const std::string& path, const SessionDocument& document, std::string* error);
std::optional<SessionDocument> loadSessionFile(const std::string& path, std::string* error);

// Whether a reference's file name may be used: a plain name, no folder, not hidden.
bool plainFileName(std::string_view name);

} // namespace scope
