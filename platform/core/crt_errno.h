// core/crt_errno.h - what the C runtime's calls share on every backend
// (core/crt.cpp, posix/crt.cpp, win32/crt.cpp): errno for a failed call
// (the Windows error is set and errno follows it as the Windows C runtime
// maps them), and the stream mode's syntax.
#pragma once

#include <cerrno>

#include "ce/errors.h"

namespace ce::host {

// The Windows C runtime's map from a Windows error to errno, as a table.
struct CrtErrnoRow {
  DWORD error;  // the Windows error of the failed call
  int err;      // the errno the C runtime sets for it
};

inline constexpr CrtErrnoRow kCrtErrnoRows[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},       {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},         {ERROR_FILENAME_EXCED_RANGE, ENOENT},
    {ERROR_NO_MORE_FILES, ENOENT},        {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},        {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_FILE_EXISTS, EEXIST},          {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DISK_FULL, ENOSPC},            {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_BROKEN_PIPE, EPIPE},
};

inline int ErrnoOf(DWORD error) {
  for (const CrtErrnoRow& r : kCrtErrnoRows)
    if (r.error == error) return r.err;
  // Write protection up to the sharing errors all read as "access".
  if (error >= ERROR_WRITE_PROTECT && error <= 36) return EACCES;
  return EINVAL;
}

// Sets the Windows error and errno and returns `result` (the call's
// failure value: nullptr, -1, EOF, ...).
template <class T>
T CrtFail(DWORD error, T result) {
  SetLastError(error);
  errno = ErrnoOf(error);
  return result;
}

// A stream mode ("r", "w+", "a+b", "rt", ...): its kind and whether it
// reads and writes both; "b" and "t" are taken and have no effect (streams
// are binary on every backend, so both builds read and write the same
// bytes).
struct StreamMode {
  char kind = 0;      // 'r', 'w' or 'a'
  bool plus = false;  // "+": reads and writes
};

// False when `text` is not a mode the C runtime takes.
bool ParseStreamMode(const WCHAR* text, StreamMode& out);

}  // namespace ce::host
