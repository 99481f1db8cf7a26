#pragma once

// A file owned by one object (closed by the destructor), opened by a UTF-8 path (wide paths on
// Windows), always in binary mode and not inherited by child processes. Reads and writes retry
// interrupted calls; errors are errno values (Windows errors as their errno counterparts).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace scope {

struct FileInfo {
    bool regular = false;        // a plain file: not a folder, device, pipe or socket
    std::uint64_t size = 0;      // bytes
    std::int64_t modifiedNs = 0; // last change of the contents, ns on the system's own scale
};

class File {
public:
    enum class Mode {
        Read,            // an existing file, read only; opening a FIFO does not wait for a writer
        ReadWriteNew,    // created or emptied, read and write
        CreateExclusive, // created, write only; fails with EEXIST when the path exists
        AppendNoFollow,  // created when missing, every write at the end; a symbolic link is refused
    };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Opens path (an open file is closed first); false with lastError() set.
    bool open(const std::string& path, Mode mode);
    bool isOpen() const { return handle_ != Closed; }
    // Closes the file; false when the system reported an error (a late write error on close).
    bool close();

    // Up to n bytes at the current position / at `offset` (the position is not moved; several
    // threads may read at offsets at once). The count read, 0 at the end, -1 on error.
    long long read(void* buffer, std::size_t n);
    long long readAt(void* buffer, std::size_t n, std::uint64_t offset) const;
    // Writes up to n bytes; the count written (may be short), -1 on error.
    long long write(const void* buffer, std::size_t n);

    bool info(FileInfo& out) const;
    // Cuts or extends the file to `size` bytes.
    bool truncate(std::uint64_t size);
    // Makes what was written durable (fsync / FlushFileBuffers).
    bool sync();
    // False once the file's name is gone (removed or deleted while open): writes to it still
    // succeed but nobody can read them back.
    bool stillNamed();

    int lastError() const { return lastError_.load(std::memory_order_relaxed); }

private:
    friend class MappedFile;
    static constexpr std::intptr_t Closed = -1;
    // The system's close: 0, or the errno value of its failure.
    static int closeHandle(std::intptr_t handle);
    std::intptr_t handle_ = Closed;         // a descriptor here, a HANDLE on Windows
    mutable std::atomic<int> lastError_{0}; // readAt may run on several threads
};

// The C++ library's path of a UTF-8 path. std::filesystem::path of a std::string reads the bytes in
// the system's narrow code page, which on Windows need not be UTF-8.
inline std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
// The UTF-8 text of a library path.
inline std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Type and size of the file at path, following symbolic links; false when it cannot be read.
bool pathInfo(const std::string& path, FileInfo& out);

// A regular file's bytes mapped read-only into memory; empty for an empty file.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // False when the path is not a readable regular file or cannot be mapped.
    bool open(const std::string& path);
    std::string_view bytes() const { return {data_ ? data_ : "", size_}; }

private:
    // The system's mapping of an open regular file of `size` bytes (more than 0).
    bool map(const File& file, std::size_t size);

    const char* data_ = nullptr;
    std::size_t size_ = 0;
#ifdef _WIN32
    void* mapping_ = nullptr; // the mapping object
#endif
};

} // namespace scope
