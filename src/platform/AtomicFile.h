#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scope {

// Replaces the file at path with bytes so that a reader, or the next start after a crash, finds
// either the old file or the new one, never a half: the bytes go to a temporary file in the same
// folder, are synced to disk, and the temporary file is renamed over path (then the folder is
// synced). On failure the old file is untouched, the temporary file is removed and error says why.
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error);

// Reads a whole regular file of at most maxBytes; false with the error text otherwise.
bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string* out, std::string* error);

} // namespace scope
