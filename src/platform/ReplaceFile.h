#pragma once

// Private to the platform folder: the system calls behind writeFileAtomically, one source per
// system (AtomicFile_posix.cpp, AtomicFile_win.cpp).

#include <string>
#include <string_view>

namespace scope::platform_detail {

// Writes bytes to a new file beside path, makes them durable and renames that file over path.
// 0, or the errno value of the step that failed; the new file is removed then and path is left
// as it was.
int replaceFile(const std::string& path, std::string_view bytes);

} // namespace scope::platform_detail
