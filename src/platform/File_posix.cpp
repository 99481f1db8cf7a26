/*
 * Implements File and MappedFile with POSIX descriptors. The intptr_t handle holds the descriptor,
 * and a failing call stores errno in lastError_. read, readAt and write retry calls interrupted
 * with EINTR. fill turns a stat result into FileInfo for both File::info and pathInfo. map takes a
 * private read-only mapping of an open descriptor, which the caller may then close.
 */
#include "platform/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scope {

namespace {

int fdOf(std::intptr_t handle) {
    return static_cast<int>(handle);
}

void fill(const struct stat& st, FileInfo& out) {
    out.regular = S_ISREG(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds since the epoch merge into nanoseconds: 5 s and 250 ns become
    // 5000000250.
    out.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

} // namespace

bool File::open(const std::string& path, Mode mode) {
    close();
    // O_CLOEXEC keeps the descriptor out of programs started with exec.
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read:
        // O_NONBLOCK keeps an open of a FIFO that has no writer from waiting.
        flags |= O_RDONLY | O_NONBLOCK;
        break;
    case Mode::ReadWriteNew:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case Mode::CreateExclusive:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    case Mode::AppendNoFollow:
        flags |= O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
        break;
    }
    // Mode 0644 applies only when the file is created, and the umask may narrow it further.
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    if (mode == Mode::Read) {
        // Non-blocking only for the open itself; reads of a regular file wait as usual.
        const int now = ::fcntl(fd, F_GETFL);
        // If F_GETFL fails, the flag stays set and the open still succeeds.
        if (now >= 0)
            ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    }
    handle_ = fd;
    lastError_ = 0;
    return true;
}

int File::closeHandle(std::intptr_t handle) {
    return ::close(fdOf(handle)) == 0 ? 0 : errno;
}

long long File::read(void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fdOf(handle_), buffer, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            lastError_ = errno;
        return got;
    }
}

long long File::readAt(void* buffer, std::size_t n, std::uint64_t offset) const {
    for (;;) {
        // pread neither uses nor moves the descriptor's position, so reads at offsets do not
        // disturb read() or each other.
        const ssize_t got = ::pread(fdOf(handle_), buffer, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            lastError_ = errno;
        return got;
    }
}

long long File::write(const void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t put = ::write(fdOf(handle_), buffer, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            lastError_ = errno;
        return put;
    }
}

bool File::info(FileInfo& out) const {
    struct stat st {};
    if (::fstat(fdOf(handle_), &st) != 0) {
        lastError_ = errno;
        return false;
    }
    fill(st, out);
    return true;
}

bool File::truncate(std::uint64_t size) {
    if (::ftruncate(fdOf(handle_), static_cast<off_t>(size)) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

bool File::sync() {
    if (::fsync(fdOf(handle_)) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

bool File::stillNamed() {
    struct stat st {};
    // A removed file (or one in a removed folder) has no link left.
    return ::fstat(fdOf(handle_), &st) == 0 && st.st_nlink > 0;
}

bool pathInfo(const std::string& path, FileInfo& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    fill(st, out);
    return true;
}

MappedFile::~MappedFile() {
    // An empty file was never mapped, so nothing is unmapped for it.
    if (data_ && size_)
        ::munmap(const_cast<char*>(data_), size_);
}

bool MappedFile::map(const File& file, std::size_t size) {
    // The mapping holds its own reference to the file, so it outlives the File's descriptor.
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fdOf(file.handle_), 0);
    if (m == MAP_FAILED)
        return false;
    data_ = static_cast<const char*>(m);
    size_ = size;
    return true;
}

} // namespace scope
