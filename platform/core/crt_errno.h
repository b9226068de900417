// core/crt_errno.h - what the C runtime's calls share on every backend
// (core/crt.cpp, posix/crt.cpp, win32/crt.cpp): errno for a failed call
// (the Windows error is set and errno follows it as the Windows C runtime
// maps them), and the stream mode's syntax.
#pragma once

#include <cerrno>

#include "ce/errors.h"

namespace ce::host {

inline int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    default:
      // Write protection up to the sharing errors all read as "access".
      if (error >= ERROR_WRITE_PROTECT && error <= 36) return EACCES;
      return EINVAL;
  }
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
