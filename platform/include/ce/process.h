// ce/process.h - processes: start, wait, exit code, end; the program's own
// file name.
//
// CreateProcessW runs a program file of the unit as a real separate host
// process, as the device runs a program from the card. The file must be one
// the host can run (an ELF program, or a script beginning with "#!"); any
// other file (a Windows .exe among them) fails with ERROR_BAD_EXE_FORMAT.
// The child gets this process's environment, the same unit image, and its
// own unit path, so that GetModuleFileNameW in it names the file it was
// started from. No handles are inherited; the standard streams are passed
// on (standard input only when it is a terminal, else /dev/null).
#pragma once

#include "ce/files.h"
#include "ce/types.h"

namespace ce {

struct STARTUPINFOW {
  DWORD cb;            // size of the structure
  LPWSTR lpReserved;   // not used on the unit
  LPWSTR lpDesktop;    // not used on the unit
  LPWSTR lpTitle;      // not used on the unit
  DWORD dwFlags;       // not used on the unit
  WORD wShowWindow;    // not used on the unit
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;     // the new process; waitable, closed with CloseHandle
  HANDLE hThread;      // its primary thread (ends with the process); closed too
  DWORD dwProcessId;   // process id (the host's)
  DWORD dwThreadId;    // primary thread id (the same number on this host)
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;  // refused: ERROR_NOT_SUPPORTED
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;  // accepted, no effect

// `appName` is a unit path ("\Storage Card\QZGPSINSTALL\Instar_noauto.exe").
// When it is NULL the first word of `cmdLine` (quoted or up to a blank) is
// the program. A name without a folder that is not in "\" is looked for in
// "\Windows"; a name without an extension that does not exist is tried with
// ".exe". `cmdLine` (without the program) becomes the child's arguments,
// split at blanks, with quotes keeping blanks. Fails with the file calls'
// errors (2 missing file, 3 missing folder, 5 a folder or a file that
// cannot be read), 193 for a file the host cannot run, 8 when the host
// cannot make a process.
BOOL CreateProcessW(LPCWSTR appName, LPWSTR cmdLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION info);

// STILL_ACTIVE while it runs; afterwards its exit code (a process ended by
// a host signal reports 128 + the signal; by TerminateProcess, the code given).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Ends the process at once (SIGKILL); its exit code becomes `exitCode`.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// Ends this process at once with `exitCode`, after flushing the C runtime's
// streams; no exit handlers or destructors run.
[[noreturn]] void ExitProcess(UINT exitCode);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// The unit path of the program file this process was started from (set by
// CreateProcessW through UNIT_MODULE), else "\Windows\<program>.exe".
// `module` NULL or the program's instance. Returns the units copied without
// the zero; a buffer that is too small gets the path cut (zero-ended), the
// result is `size` and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

}  // namespace ce
