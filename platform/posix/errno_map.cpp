// posix/errno_map.cpp - the errno -> Windows error table.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "posix/errno_map.h"

#include <cerrno>

#include "ce/errors.h"

namespace ce::host {

namespace {

struct Row {
  int err;    // host errno
  DWORD win;  // what a Windows file call reports for it
};

constexpr Row kRows[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_WRITE_PROTECT},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_BAD_PATHNAME},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},  // a refused non-blocking flock
    {EBADF, ERROR_INVALID_HANDLE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EIO, ERROR_GEN_FAILURE},
};

}  // namespace

int InjectedErrno(DWORD error) { return kInjectedErrnoBase + static_cast<int>(error & 0xFFFF); }

DWORD WinErrorFromErrno(int err) {
  if (err >= kInjectedErrnoBase && err <= kInjectedErrnoBase + 0xFFFF)
    return static_cast<DWORD>(err - kInjectedErrnoBase);
  for (const Row& r : kRows)
    if (r.err == err) return r.win;
  return ERROR_GEN_FAILURE;
}

void SetLastErrorFromErrno(int err) { SetLastError(WinErrorFromErrno(err)); }

void SetLastErrorFromErrno() { SetLastErrorFromErrno(errno); }

}  // namespace ce::host
