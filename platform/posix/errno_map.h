// posix/errno_map.h - host errno values as Windows error codes.
//
// Every file call of the host backend reports a failed host call through
// this one table, so the same errno always gives the same last error.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include "ce/types.h"

namespace ce::host {

// The Windows error code for a host errno (ERROR_GEN_FAILURE when the table
// has no row for it).
DWORD WinErrorFromErrno(int err);

// errno values from kInjectedErrnoBase on carry a Windows error that fault
// injection (core/faults.h) chose: WinErrorFromErrno gives it back as it is.
inline constexpr int kInjectedErrnoBase = 0x40000000;
int InjectedErrno(DWORD error);

// Sets the thread's last error from `err` (default: the current errno).
void SetLastErrorFromErrno(int err);
void SetLastErrorFromErrno();

}  // namespace ce::host
