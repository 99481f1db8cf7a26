/*
 * Gives the Windows process id, the module path of the running executable converted to UTF-8, and
 * calendar conversion through localtime_s and gmtime_s, which return 0 on success.
 */
#include "platform/Process.h"
#include "platform/WidePath.h"

#include <vector>
#include <windows.h>

namespace scope {

long processId() {
    return static_cast<long>(::GetCurrentProcessId());
}

std::string executablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A path that fills the whole buffer is truncated, so the buffer doubles. The sizes tried
        // are 260, 520, 1040, 2080, 4160 and 8320 wide characters; after these six it gives up and
        // returns empty.
        if (n < buffer.size())
            return utf8OfWide(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

bool localCalendarTime(std::time_t t, std::tm& out) {
    return ::localtime_s(&out, &t) == 0;
}

bool utcCalendarTime(std::time_t t, std::tm& out) {
    return ::gmtime_s(&out, &t) == 0;
}

} // namespace scope
