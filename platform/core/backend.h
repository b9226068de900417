// core/backend.h - the few system steps core/ asks of the backend.
//
// core/ makes no system call of its own: what it needs of the system that
// is not in the C++ library (who this process is, where the image is set,
// appending a line to a shared log) is declared here and written once per
// backend, in posix/system.cpp and win32/system.cpp.
#pragma once

#include <filesystem>
#include <string>

namespace ce::host {

// The file name of the running program ("Instar_noauto.exe"), or "" when
// the system cannot tell.
std::string SelfFileName();

// The image folder the setting UNIT_ROOT names, or an empty path when it is
// not set (read in the system's own character width, so that any folder
// name reaches the layer whole).
std::filesystem::path UnitRootSetting();

// The system's numbers of this process and of the calling thread (the
// numbers the logs show beside the program name).
unsigned long SystemProcessId();
unsigned long SystemThreadId();

// Appends `bytes` to the file `path` in one write at its end (several
// processes may append to the same file: each write lands whole), making
// the file and its folder when missing. What cannot be written is dropped:
// a log never stops the unit.
void AppendToFile(const std::filesystem::path& path, const std::string& bytes);

// Ends this process at once, as a power loss would: no flush, no exit
// handlers; its exit code is 137 (128 + SIGKILL) on every backend.
[[noreturn]] void EndProcessNow();

}  // namespace ce::host
