// win32/process.cpp - the system step of CreateProcessW (its shared part:
// core/process_start.cpp) and the process calls of ce/process.h, over the
// Windows calls of the same names.
//
// May contain: Windows calls.
//
// A unit path names the program: the file under fs/ is started with
// CreateProcessW, given this process's environment with the unit image
// (UNIT_ROOT) and its own unit path (UNIT_MODULE), so that
// GetModuleFileNameW in it names the file it was started from. The program
// is looked for as the device looks ("\Windows", ".exe"). The handles given
// back live in the layer's table; a thread handle waits for the process, as
// a program's primary thread ends with it.
#include "ce/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "core/fail.h"
#include "core/handles.h"
#include "core/image.h"
#include "core/process_start.h"
#include "core/program_name.h"
#include "core/trace.h"
#include "core/window_remote.h"
#include "win32/unit_path.h"
#include "win32/native.h"

namespace ce {

namespace {

constexpr const wchar_t* kModuleVariable = L"UNIT_MODULE";

struct ProcessObject : host::KernelObject {
  std::shared_ptr<void> process;  // the Windows process handle, closed with the last user
  DWORD id = 0;                   // its process id
  bool thread = false;            // the handle given as hThread
  DWORD Wait(DWORD milliseconds) override {
    ::DWORD r = ::WaitForSingleObject(process.get(), milliseconds);
    if (r == WAIT_FAILED) SetLastError(static_cast<DWORD>(::GetLastError()));
    return static_cast<DWORD>(r);
  }
};

using host::Fail;

// The unit path of a found program file, one leading "\" and "\" between
// names, each name in the letter case the file system keeps (as the host
// backend gives it): the child is told the name its file has, not the
// spelling it was started by.
std::u16string StoredUnitPath(const std::wstring& host) {
  const std::wstring& root = win32::FsRoot();
  std::wstring at = root;
  std::u16string out;
  size_t i = root.size();  // host is fs/ and the names below it, each after a "\"
  while (i < host.size()) {
    size_t end = host.find(L'\\', i + 1);
    if (end == std::wstring::npos) end = host.size();
    std::wstring name = host.substr(i + 1, end - i - 1);
    at += L'\\' + name;
    ::WIN32_FIND_DATAW e;
    HANDLE h = ::FindFirstFileExW(at.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      name = e.cFileName;
      ::FindClose(h);
    }
    out += u'\\';
    out += win32::Unit(name.c_str());
    i = end;
  }
  return out.empty() ? u"\\" : out;
}

// This process's environment with the child's UNIT_ROOT and UNIT_MODULE,
// as a Windows environment block.
std::wstring ChildEnvironment(const std::u16string& unitPath) {
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      std::wstring_view kv(e);
      auto named = [&](std::wstring_view var) {
        return kv.size() > var.size() && kv[var.size()] == L'=' &&
               ::CompareStringOrdinal(kv.data(), static_cast<int>(var.size()), var.data(),
                                      static_cast<int>(var.size()), TRUE) == CSTR_EQUAL;
      };
      if (named(L"UNIT_ROOT") || named(kModuleVariable)) continue;
      block.append(kv);
      block.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  block += L"UNIT_ROOT=" + host::Image().root.wstring();
  block.push_back(L'\0');
  block += std::wstring(kModuleVariable) + L"=" + win32::WideString(unitPath);
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

namespace host {

DWORD LookUpProgram(const std::u16string& name, ProgramFile& out) {
  win32::UnitPath p;
  if (DWORD err = win32::ResolveUnitPath(name.c_str(), p); err != ERROR_SUCCESS) return err;
  out.host = p.host;
  out.exists = p.exists;
  out.folder = p.isRoot || p.IsFolder();
  out.missing = p.exists ? ERROR_SUCCESS : win32::MissingError(p);
  return ERROR_SUCCESS;
}

DWORD StartProgram(const ProgramFile& file, const std::u16string& rest, StartedProgram& started) {
  const std::wstring& program = file.host.native();
  const std::u16string unitPath = StoredUnitPath(program);
  std::wstring environment = ChildEnvironment(unitPath);

  // The program's name, then its arguments after a blank (given with the
  // program's name, the command line holds the arguments alone).
  std::wstring line = L"\"" + program + L"\"";
  if (!rest.empty() && rest[0] != u' ' && rest[0] != u'\t') line += L' ';
  line += win32::WideString(rest);
  ::STARTUPINFOW si{};
  si.cb = sizeof si;
  ::PROCESS_INFORMATION pi{};
  std::fflush(nullptr);  // nothing buffered is printed twice or out of order
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &si, &pi)) {
    ::DWORD err = ::GetLastError();
    return err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_BAD_EXE_FORMAT || err == ERROR_FILE_NOT_FOUND ||
                   err == ERROR_PATH_NOT_FOUND || err == ERROR_ACCESS_DENIED
               ? static_cast<DWORD>(err)
               : ERROR_BAD_EXE_FORMAT;
  }
  ::CloseHandle(pi.hThread);
  std::shared_ptr<void> native(pi.hProcess, [](void* h) { ::CloseHandle(h); });
  auto process = std::make_shared<ProcessObject>();
  process->process = native;
  process->id = static_cast<DWORD>(pi.dwProcessId);
  auto thread = std::make_shared<ProcessObject>();
  thread->process = native;
  thread->id = process->id;
  thread->thread = true;
  started.process = process;
  started.thread = thread;
  started.processId = static_cast<DWORD>(pi.dwProcessId);
  started.threadId = static_cast<DWORD>(pi.dwThreadId);
  started.unitPath = unitPath;
  return ERROR_SUCCESS;
}

}  // namespace host

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto p = host::Lookup<ProcessObject>(process);
  if (!p || !exitCode) return Fail(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
  ::DWORD code = STILL_ACTIVE;
  if (!::GetExitCodeProcess(p->process.get(), &code)) return Fail(static_cast<DWORD>(::GetLastError()));
  *exitCode = static_cast<DWORD>(code);
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto p = host::Lookup<ProcessObject>(process);
  if (!p || p->thread) return Fail(ERROR_INVALID_HANDLE);
  host::Trace("TerminateProcess " + std::to_string(p->id) + " " + std::to_string(exitCode));
  if (::WaitForSingleObject(p->process.get(), 0) == WAIT_OBJECT_0) return Fail(ERROR_ACCESS_DENIED);
  if (!::TerminateProcess(p->process.get(), exitCode)) return Fail(static_cast<DWORD>(::GetLastError()));
  ::WaitForSingleObject(p->process.get(), INFINITE);
  return TRUE;
}

void ExitProcess(UINT exitCode) {
  host::Trace("ExitProcess " + std::to_string(exitCode));
  std::fflush(nullptr);
  host::WithdrawWindows();
  ::ExitProcess(exitCode);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::GetCurrentProcessId()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::GetCurrentThreadId()); }

namespace host {

std::u16string ModuleFromEnvironment() {
  const wchar_t* module = ::_wgetenv(kModuleVariable);  // the wide form: any path survives
  return module ? std::u16string(win32::Unit(module)) : std::u16string();
}

}  // namespace host

}  // namespace ce
