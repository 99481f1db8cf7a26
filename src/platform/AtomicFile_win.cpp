#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "platform/WidePath.h"
#include "platform/WinError.h"
#include "support/Tr.h"

#include <cstring>
#include <windows.h>

namespace scope {
namespace {

bool failed(std::string* error, const std::string& text, int err) {
    if (error)
        *error = text + ": " + std::strerror(err);
    return false;
}

std::string cannotWrite(const std::string& path) {
    return formatText(SCOPE_TR("AtomicFile", "无法写入 %1"), {path});
}

bool writeAll(File& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const long long n = file.write(bytes.data(), bytes.size());
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// The same steps as elsewhere: a new file beside the target, written and flushed, then moved
// over the target in one step (MoveFileEx with write-through waits until the move is on disk).
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
    File file;
    std::string temp;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp = path + ".tmp" + std::to_string(processId()) + "-" + std::to_string(::GetTickCount() + attempt);
        if (file.open(temp, File::Mode::CreateExclusive))
            break;
        if (file.lastError() != EEXIST)
            return failed(error, cannotWrite(path), file.lastError());
    }
    if (!file.isOpen())
        return failed(error, cannotWrite(path), EEXIST);
    if (!writeAll(file, bytes) || !file.sync()) {
        const int err = file.lastError() ? file.lastError() : EIO;
        file.close();
        ::DeleteFileW(wideOfUtf8(temp).c_str());
        return failed(error, cannotWrite(path), err);
    }
    if (!file.close() || !::MoveFileExW(wideOfUtf8(temp).c_str(), wideOfUtf8(path).c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const int err = platform_detail::errnoOfWin32(::GetLastError());
        ::DeleteFileW(wideOfUtf8(temp).c_str());
        return failed(error, cannotWrite(path), err);
    }
    return true;
}

} // namespace scope
