/*
 * Implements File and MappedFile with Win32 handles. The intptr_t handle holds a HANDLE, and a
 * failing call stores the Win32 error converted to an errno value. Each read or write passes at
 * most MaxChunk bytes. open picks access, sharing and creation per Mode and creates a handle that
 * child processes do not inherit. readAt reads at an OVERLAPPED offset and then puts the handle's
 * position back. MappedFile keeps both a mapping object and a view, and its destructor closes
 * both.
 */
#include "platform/File.h"
#include "platform/WidePath.h"
#include "platform/WinError.h"

#include <cerrno>
#include <windows.h>

namespace scope {

namespace {

HANDLE handleOf(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

int lastErrno() {
    return platform_detail::errnoOfWin32(::GetLastError());
}

// One call reads or writes at most this much (the count is a DWORD).
constexpr std::size_t MaxChunk = 1u << 30;

} // namespace

bool File::open(const std::string& path, Mode mode) {
    close();
    DWORD access = 0;
    // Readers let others write and delete; a file being written may be read but not deleted,
    // so a recording cannot lose its name while it runs.
    DWORD share = FILE_SHARE_READ;
    // OPEN_EXISTING stays for Read, so a missing file fails to open.
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
    case Mode::Read:
        access = GENERIC_READ;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        break;
    case Mode::ReadWriteNew:
        access = GENERIC_READ | GENERIC_WRITE;
        // CREATE_ALWAYS creates a missing file or empties an existing one, like O_CREAT with
        // O_TRUNC.
        disposition = CREATE_ALWAYS;
        break;
    case Mode::CreateExclusive:
        access = GENERIC_WRITE;
        // CREATE_NEW fails when the path already exists.
        disposition = CREATE_NEW;
        break;
    case Mode::AppendNoFollow:
        // Appending access alone: every write lands at the end. The reparse-point flag opens a
        // symbolic link itself, which is then refused below.
        access = FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
        // OPEN_ALWAYS creates the file when it is missing and otherwise keeps its contents.
        disposition = OPEN_ALWAYS;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
    }
    // bInheritHandle FALSE keeps the handle out of child processes.
    SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    const HANDLE h =
        ::CreateFileW(wideOfUtf8(path).c_str(), access, share, &notInherited, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        lastError_ = lastErrno();
        return false;
    }
    if (mode == Mode::AppendNoFollow) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        // A failed query is treated like a reparse point: the handle is closed and the open
        // reports ELOOP, the errno that O_NOFOLLOW gives for a link.
        if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            ::CloseHandle(h);
            lastError_ = ELOOP;
            return false;
        }
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    lastError_ = 0;
    return true;
}

int File::closeHandle(std::intptr_t handle) {
    return ::CloseHandle(handleOf(handle)) != 0 ? 0 : lastErrno();
}

long long File::read(void* buffer, std::size_t n) {
    DWORD got = 0;
    if (!::ReadFile(handleOf(handle_), buffer, static_cast<DWORD>(n < MaxChunk ? n : MaxChunk), &got,
                    nullptr)) {
        // A pipe whose writer closed and an end of file both read as 0 bytes rather than as an
        // error.
        if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        lastError_ = lastErrno();
        return -1;
    }
    return got;
}

long long File::readAt(void* buffer, std::size_t n, std::uint64_t offset) const {
    // A read at an offset moves a synchronous handle's position: it is put back afterwards.
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    // Moving 0 bytes from FILE_CURRENT reports the current position without changing it.
    if (!::SetFilePointerEx(handleOf(handle_), zero, &position, FILE_CURRENT)) {
        lastError_ = lastErrno();
        return -1;
    }
    OVERLAPPED at{};
    // The 64-bit offset splits into two DWORDs: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const BOOL ok =
        ::ReadFile(handleOf(handle_), buffer, static_cast<DWORD>(n < MaxChunk ? n : MaxChunk), &got, &at);
    // The error is taken before the position is restored, since that call may change the last
    // error.
    const DWORD error = ok ? 0 : ::GetLastError();
    ::SetFilePointerEx(handleOf(handle_), position, nullptr, FILE_BEGIN);
    if (!ok) {
        // A read at or past the end fails with ERROR_HANDLE_EOF, which is returned as 0, like the
        // end of a plain read.
        if (error == ERROR_HANDLE_EOF)
            return 0;
        lastError_ = platform_detail::errnoOfWin32(error);
        return -1;
    }
    return got;
}

long long File::write(const void* buffer, std::size_t n) {
    DWORD put = 0;
    if (!::WriteFile(handleOf(handle_), buffer, static_cast<DWORD>(n < MaxChunk ? n : MaxChunk), &put,
                     nullptr)) {
        lastError_ = lastErrno();
        return -1;
    }
    return put;
}

bool File::info(FileInfo& out) const {
    const DWORD type = ::GetFileType(handleOf(handle_));
    // Pipes, consoles and character devices are not disk files. They count as not regular, with
    // size and time 0.
    if (type != FILE_TYPE_DISK) {
        out = {false, 0};
        return true;
    }
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handleOf(handle_), FileStandardInfo, &standard, sizeof standard)) {
        lastError_ = lastErrno();
        return false;
    }
    // Any disk object that is not a directory counts as regular.
    out.regular = !standard.Directory;
    out.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    FILE_BASIC_INFO basic{};
    // If this query fails, modifiedNs keeps the value the caller passed in, and info still
    // succeeds.
    if (::GetFileInformationByHandleEx(handleOf(handle_), FileBasicInfo, &basic, sizeof basic))
        out.modifiedNs = basic.LastWriteTime.QuadPart * 100; // 100 ns steps since 1601
    return true;
}

bool File::truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Setting the end-of-file position both cuts and extends the file.
    if (!::SetFileInformationByHandle(handleOf(handle_), FileEndOfFileInfo, &end, sizeof end)) {
        lastError_ = lastErrno();
        return false;
    }
    return true;
}

bool File::sync() {
    if (!::FlushFileBuffers(handleOf(handle_))) {
        lastError_ = lastErrno();
        return false;
    }
    return true;
}

bool File::stillNamed() {
    FILE_STANDARD_INFO standard{};
    // A file deleted while open lingers with DeletePending set until its last handle closes. A
    // failed query also counts as unnamed.
    return ::GetFileInformationByHandleEx(handleOf(handle_), FileStandardInfo, &standard, sizeof standard) &&
           !standard.DeletePending;
}

bool pathInfo(const std::string& path, FileInfo& out) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wideOfUtf8(path).c_str(), GetFileExInfoStandard, &data))
        return false;
    // Attributes are read by path without opening the file. Folders and devices are not regular.
    out.regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                  (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    // The size comes in two 32-bit halves: high 1 and low 16 give 4294967312 bytes.
    out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const auto written = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
    out.modifiedNs = written * 100; // 100 ns steps since 1601
    return true;
}

MappedFile::~MappedFile() {
    if (data_)
        ::UnmapViewOfFile(data_);
    if (mapping_)
        ::CloseHandle(static_cast<HANDLE>(mapping_));
}

// Sizes 0, 0 map the file at its current length, which is why map is called only for a non-empty
// file. A view size of 0 likewise covers the whole mapping.
bool MappedFile::map(const File& file, std::size_t size) {
    // The mapping and the view stay valid after the file is closed.
    const HANDLE mapping =
        ::CreateFileMappingW(handleOf(file.handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping)
        return false;
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        ::CloseHandle(mapping);
        return false;
    }
    mapping_ = mapping;
    data_ = static_cast<const char*>(view);
    size_ = size;
    return true;
}

} // namespace scope
