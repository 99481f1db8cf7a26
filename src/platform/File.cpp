#include "platform/File.h"

#include <utility>

// What File and MappedFile do the same way on every system; the system calls are in
// File_posix.cpp and File_win.cpp.

namespace scope {

File::~File() {
    close();
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, Closed)), lastError_(other.lastError()) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, Closed);
        lastError_ = other.lastError();
    }
    return *this;
}

bool File::close() {
    if (handle_ == Closed)
        return true;
    const int error = closeHandle(std::exchange(handle_, Closed));
    if (error != 0)
        lastError_ = error;
    return error == 0;
}

bool MappedFile::open(const std::string& path) {
    File file;
    FileInfo info;
    // Only regular files: a device or pipe could stream forever.
    if (!file.open(path, File::Mode::Read) || !file.info(info) || !info.regular)
        return false;
    // The mapping stays valid after the file is closed.
    return info.size == 0 || map(file, static_cast<std::size_t>(info.size));
}

} // namespace scope
