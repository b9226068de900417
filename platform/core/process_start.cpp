// core/process_start.cpp - CreateProcessW: the part every backend shares
// (core/process_start.h). The program is looked for as the device looks
// ("\Windows", ".exe"); a missing one fails with the error of the name as
// given; every call leaves one line in run/trace.log.
#include "core/process_start.h"

#include "ce/errors.h"
#include "ce/process.h"
#include "ce/text.h"
#include "core/image.h"
#include "core/program_name.h"
#include "core/trace.h"

namespace ce {

namespace {

// Finds the program file as the device would. ERROR_SUCCESS or the error
// of the name as given.
DWORD FindProgram(const std::u16string& name, host::ProgramFile& out) {
  if (DWORD err = host::LookUpProgram(name, out); err != ERROR_SUCCESS) return err;
  if (out.exists) return ERROR_SUCCESS;
  const DWORD missing = out.missing;
  for (const std::u16string& other : host::OtherProgramNames(name)) {
    host::ProgramFile p;
    if (host::LookUpProgram(other, p) == ERROR_SUCCESS && p.exists) {
      out = p;
      return ERROR_SUCCESS;
    }
  }
  return missing;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR appName, LPWSTR cmdLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
  std::u16string program, rest;
  if (appName) {
    program = appName;
    rest = cmdLine ? cmdLine : u"";
  } else if (cmdLine) {
    host::SplitProgram(cmdLine, program, rest);
  }
  const std::string shown = "CreateProcessW \"" + ToUtf8(program) + "\"";
  auto failed = [&](DWORD err) {
    host::Trace(shown + " failed " + std::to_string(err));
    SetLastError(err);
    return FALSE;
  };
  if (program.empty()) return failed(appName || cmdLine ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
  if (flags & CREATE_SUSPENDED) return failed(ERROR_NOT_SUPPORTED);

  host::StartedProgram started;
  try {
    host::ProgramFile file;
    if (DWORD err = FindProgram(program, file); err != ERROR_SUCCESS) return failed(err);
    // Windows says 5 for a folder, Wine 6: the unit says 5.
    if (file.folder) return failed(ERROR_ACCESS_DENIED);
    if (DWORD err = host::StartProgram(file, rest, started); err != ERROR_SUCCESS) return failed(err);
  } catch (const host::ImageError&) {
    return failed(ERROR_PATH_NOT_FOUND);  // no unit image: no file system
  }

  host::Trace(shown + " started pid " + std::to_string(started.processId) + " as \"" + ToUtf8(started.unitPath) +
              "\"");
  HANDLE hp = host::InsertHandle(started.process);
  HANDLE ht = host::InsertHandle(started.thread);
  if (info) {
    info->hProcess = hp;
    info->hThread = ht;
    info->dwProcessId = started.processId;
    info->dwThreadId = started.threadId;
  } else {
    CloseHandle(hp);
    CloseHandle(ht);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace ce
