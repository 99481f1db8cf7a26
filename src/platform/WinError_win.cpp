/*
 * Maps Win32 error codes to the nearest errno value with one switch. Related codes share a value:
 * the file, path, drive and network-path not-found codes all become ENOENT, and any code not
 * listed becomes EIO.
 */
#include "platform/WinError.h"

#include <cerrno>
#include <windows.h>

namespace scope::platform_detail {

int errnoOfWin32(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_FILENAME_EXCED_RANGE:
        return EINVAL;
    case ERROR_DIRECTORY:
        return EISDIR;
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_CANT_ACCESS_FILE:
        return ELOOP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
        return ENODEV;
    // A cancelled operation is reported as EINTR, so callers treat it like an interrupted call.
    case ERROR_OPERATION_ABORTED:
        return EINTR;
    // Unknown codes fall back to the generic EIO instead of passing a Win32 number through.
    default:
        return EIO;
    }
}

} // namespace scope::platform_detail
