#include "platform/File.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"
#include "platform/WidePath.h"
#include "platform/WinError.h"

#include <cerrno>
#include <windows.h>

namespace scope::platform_detail {
namespace {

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
int replaceFile(const std::string& path, std::string_view bytes) {
    File file;
    std::string temp;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp = path + ".tmp" + std::to_string(processId()) + "-" + std::to_string(::GetTickCount() + attempt);
        if (file.open(temp, File::Mode::CreateExclusive))
            break;
        if (file.lastError() != EEXIST)
            return file.lastError();
    }
    if (!file.isOpen())
        return EEXIST;
    if (!writeAll(file, bytes) || !file.sync()) {
        const int err = file.lastError() ? file.lastError() : EIO;
        file.close();
        ::DeleteFileW(wideOfUtf8(temp).c_str());
        return err;
    }
    if (!file.close() || !::MoveFileExW(wideOfUtf8(temp).c_str(), wideOfUtf8(path).c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const int err = errnoOfWin32(::GetLastError());
        ::DeleteFileW(wideOfUtf8(temp).c_str());
        return err;
    }
    return 0;
}

} // namespace scope::platform_detail
