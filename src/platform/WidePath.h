#pragma once

// UTF-8 texts and the wide (UTF-16) strings of the Windows API. Every path the program holds is
// UTF-8; the Windows sources convert at the call. Built on Windows only.

#include <string>
#include <string_view>

namespace scope {

std::wstring wideOfUtf8(std::string_view utf8);
std::string utf8OfWide(std::wstring_view wide);

} // namespace scope
