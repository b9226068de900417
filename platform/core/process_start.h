// core/process_start.h - the system step of CreateProcessW.
//
// core/process_start.cpp does what CreateProcessW does the same on every
// backend: the program word of the command line, the names the device
// tries for a program not found as given, the refusals, the trace lines
// and the handles. The backend (posix/process.cpp, win32/process.cpp)
// looks up one unit path and starts a program file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ce/types.h"
#include "core/handles.h"

namespace ce::host {

// What lies at a unit path that names a program.
struct ProgramFile {
  std::filesystem::path host;  // the entry on the host
  bool exists = false;         // something is there
  bool folder = false;         // a folder or the root: nothing to start
  DWORD missing = 0;           // nothing there: the error for that
};

// Looks up the unit path `name` as given (no other names tried):
// ERROR_SUCCESS (a missing entry too: see `exists`), or the error of a
// path the unit refuses.
DWORD LookUpProgram(const std::u16string& name, ProgramFile& out);

struct StartedProgram {
  std::shared_ptr<KernelObject> process;  // waits for the process's end
  std::shared_ptr<KernelObject> thread;   // stands for its primary thread
  DWORD processId = 0;
  DWORD threadId = 0;
  std::u16string unitPath;  // the file's unit path, in its stored letter case
};

// Starts the program file `file` (exists, not a folder) with the argument
// text `arguments`: ERROR_SUCCESS and `out`, or the Windows error of a
// program that cannot be started.
DWORD StartProgram(const ProgramFile& file, const std::u16string& arguments, StartedProgram& out);

}  // namespace ce::host
