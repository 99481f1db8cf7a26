/*
 * Writes bytes to a temporary file beside path and renames it over path, returning 0 or an errno
 * value that writeFileAtomically turns into text.
 */
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace scope::platform_detail {
namespace {

// Folder for syncing the rename: "a/b" gives "a", "/x" gives "/", and a bare name gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Loops over partial writes and retries writes interrupted by a signal; a write returning 0 is
// reported as EIO so that errno holds a reason.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

int replaceFile(const std::string& path, std::string_view bytes) {
    // The temporary file sits in the same folder so that the rename stays within one file system;
    // mkostemp replaces the six X characters.
    std::string name = path + ".XXXXXX";
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    const std::string temp(templ.data());
    // Keep the mode of the file being replaced (mkostemp makes 0600).
    struct stat old {};
    // When path does not exist yet, the temporary file keeps 0600.
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        // errno is saved before close and unlink, which may change it.
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return err;
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced does not fail the call.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

} // namespace scope::platform_detail
