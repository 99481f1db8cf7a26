#pragma once

// Private to the platform folder, Windows only: the errno value closest to a Win32 error code,
// so that callers see one set of codes on both systems.

namespace scope::platform_detail {

int errnoOfWin32(unsigned long error);

} // namespace scope::platform_detail
