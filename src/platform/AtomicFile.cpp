/*
 * Reads and writes whole files with translated error texts. Writing hands the bytes to the
 * platform's replaceFile and turns its error number into a message; reading opens and checks a
 * regular file, then copies it in 64 KiB blocks under a size cap.
 */
#include "platform/AtomicFile.h"

#include "platform/File.h"
#include "platform/ReplaceFile.h"
#include "support/Tr.h"

#include <cstring>

namespace scope {

namespace {

// Returns false so that callers can return its result directly; error may be null, and then
// nothing is written.
bool failed(std::string* error, const std::string& text, int err) {
    if (error)
        *error = text + ": " + std::strerror(err);
    return false;
}

std::string cannotOpen(const std::string& path) {
    return formatText(SCOPE_TR("AtomicFile", "无法打开 %1"), {path});
}

std::string tooLarge(const std::string& path) {
    return formatText(SCOPE_TR("AtomicFile", "文件过大: %1"), {path});
}

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
    const int err = platform_detail::replaceFile(path, bytes);
    if (err != 0)
        return failed(error, formatText(SCOPE_TR("AtomicFile", "无法写入 %1"), {path}), err);
    return true;
}

// out must not be null; a zero-length regular file succeeds with out empty.
bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string* out, std::string* error) {
    File file;
    if (!file.open(path, File::Mode::Read))
        return failed(error, cannotOpen(path), file.lastError());
    FileInfo info;
    if (!file.info(info) || !info.regular) {
        if (error)
            *error = formatText(SCOPE_TR("AtomicFile", "无法打开 %1: 不是文件"), {path});
        return false;
    }
    // The size is checked here and again while reading, because the file can grow after info
    // reported its size; a file of exactly maxBytes is accepted.
    if (info.size > maxBytes) {
        if (error)
            *error = tooLarge(path);
        return false;
    }
    out->clear();
    char buffer[65536];
    for (;;) {
        const long long n = file.read(buffer, sizeof buffer);
        if (n < 0)
            return failed(error, formatText(SCOPE_TR("AtomicFile", "无法读取 %1"), {path}), file.lastError());
        if (n == 0)
            break;
        out->append(buffer, static_cast<std::size_t>(n));
        if (out->size() > maxBytes) {
            if (error)
                *error = tooLarge(path);
            return false;
        }
    }
    return true;
}

} // namespace scope
