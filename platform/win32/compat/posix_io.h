// Forced into the host sources the Windows build shares (host/image.cpp,
// host/process_thread.cpp): the few POSIX names they use that MinGW lacks
// or spells otherwise. Files are opened in binary mode, so that the logs of
// run/ get the same bytes as on the host; O_APPEND opens go to the end
// before each write, which keeps whole-line appends of several processes
// apart.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

inline int open(const wchar_t* path, int flags, int mode) {
  return ::_wopen(path, flags | _O_BINARY, mode);
}

extern "C" __declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);
inline unsigned long gettid() { return GetCurrentThreadId(); }
