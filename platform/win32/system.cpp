// win32/system.cpp - the system steps core/ asks of the backend
// (core/backend.h), on Windows.
//
// May contain: Windows and MSVCRT calls. Everything the steps decide (what a
// missing setting means, what a log line holds) stays in core/.
#include "core/backend.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "win32/native.h"

namespace fs = std::filesystem;

namespace ce::host {

std::string SelfFileName() {
  wchar_t path[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return fs::path(std::wstring(path, n)).filename().string();
}

fs::path UnitRootSetting() {
  // The wide form: the 8-bit one holds only what the ANSI code page can.
  const wchar_t* env = ::_wgetenv(L"UNIT_ROOT");
  return env && *env ? fs::path(env) : fs::path();
}

unsigned long SystemProcessId() { return ::GetCurrentProcessId(); }

unsigned long SystemThreadId() { return ::GetCurrentThreadId(); }

namespace {

// Binary mode, so that the logs of run/ get the same bytes as on the host;
// the C runtime's O_APPEND goes to the end before each write, which keeps
// whole-line appends of several processes apart.
int OpenForAppend(const fs::path& path) {
  constexpr int kFlags = _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT;
  int fd = ::_wopen(path.c_str(), kFlags, _S_IREAD | _S_IWRITE);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fd = ::_wopen(path.c_str(), kFlags, _S_IREAD | _S_IWRITE);
  }
  return fd;
}

}  // namespace

void AppendToFile(const fs::path& path, const std::string& bytes) {
  const int fd = OpenForAppend(path);
  if (fd < 0) return;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const int n = ::_write(fd, p, static_cast<unsigned>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::_close(fd);
}

void EndProcessNow() {
  // The exit code a process killed by SIGKILL shows on the host backend.
  ::TerminateProcess(::GetCurrentProcess(), 128 + 9);
  ::ExitProcess(128 + 9);  // not reached
}

}  // namespace ce::host
