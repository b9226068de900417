// ce/thread.h - threads of this process: start, priority, resume, wait.
//
// A thread is a real host thread. Its handle is waitable (WaitForSingleObject
// returns when the thread has ended) and gives the exit code through
// GetExitCodeThread (ce/process.h): STILL_ACTIVE while it runs, then what its
// start routine returned. Windows CE counts application priorities from 0
// (highest, time-critical) to 7 (idle), normal being 3; host threads all run
// at the host's normal priority, so a priority is checked and recorded (and
// read back), not applied.
#pragma once

#include "ce/files.h"
#include "ce/types.h"

namespace ce {

inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 0;
inline constexpr int THREAD_PRIORITY_HIGHEST = 1;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 2;
inline constexpr int THREAD_PRIORITY_NORMAL = 3;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = 4;
inline constexpr int THREAD_PRIORITY_LOWEST = 5;
inline constexpr int THREAD_PRIORITY_ABOVE_IDLE = 6;
inline constexpr int THREAD_PRIORITY_IDLE = 7;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;  // GetThreadPriority's failure

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID param);

// Starts `start(param)` on a new thread; with CREATE_SUSPENDED (ce/process.h)
// it waits for ResumeThread first. `stackSize` is left to the host. Returns
// the handle and the thread's id in `*threadId` (may be NULL); NULL with
// ERROR_INVALID_PARAMETER for no routine, ERROR_NOT_ENOUGH_MEMORY when the
// host cannot make a thread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, DWORD stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, LPDWORD threadId);
// The previous suspend count (1 for a suspended thread, 0 for a running
// one); 0xFFFFFFFF with ERROR_INVALID_HANDLE for a handle that is no thread.
DWORD ResumeThread(HANDLE thread);
// FALSE with ERROR_INVALID_PARAMETER for a priority outside 0..7.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

}  // namespace ce
