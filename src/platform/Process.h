#pragma once

// This process and its clock: id, the executable's path, calendar time in the local and the
// UTC zone.

#include <ctime>
#include <string>

namespace scope {

// The process id (for names of temporary files and client ids).
long processId();

// The running executable's absolute path, UTF-8; empty when the system does not say.
std::string executablePath();

// Calendar fields of `t` in the local zone / in UTC; false when the system cannot convert it.
bool localCalendarTime(std::time_t t, std::tm& out);
bool utcCalendarTime(std::time_t t, std::tm& out);

} // namespace scope
