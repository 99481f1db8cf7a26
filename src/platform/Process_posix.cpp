/*
 * Gives the POSIX process id and reads the executable path from the /proc/self/exe link. Calendar
 * conversion uses the reentrant localtime_r and gmtime_r, which fill the caller's tm.
 */
#include "platform/Process.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace scope {

long processId() {
    return static_cast<long>(::getpid());
}

std::string executablePath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link, such as one where /proc is absent, yields an empty path.
    return ec ? std::string() : exe.string();
}

bool localCalendarTime(std::time_t t, std::tm& out) {
    return ::localtime_r(&t, &out) != nullptr;
}

bool utcCalendarTime(std::time_t t, std::tm& out) {
    return ::gmtime_r(&t, &out) != nullptr;
}

} // namespace scope
