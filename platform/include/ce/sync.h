// ce/sync.h - time, named mutexes and waiting.
//
// All time runs on one clock with a time scale (UNIT_TIME_SCALE, real seconds
// per unit second; 0.01 runs a one-second timer in 10 ms). Sleep, the tick
// count and window timers all use it, so a scaled run keeps its order.
#pragma once

#include "ce/files.h"
#include "ce/types.h"

namespace ce {

void Sleep(DWORD milliseconds);
DWORD GetTickCount();

// Named mutexes live across the processes of one unit image. Opening a name
// that exists gives a valid handle and last error ERROR_ALREADY_EXISTS; the
// name is freed when the last process holding it ends, however it ends.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE h);

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);

}  // namespace ce
