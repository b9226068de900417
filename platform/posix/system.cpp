// posix/system.cpp - the system steps core/ asks of the backend
// (core/backend.h), on Linux; and the append-only log files the POSIX
// backend's debug print keeps open (posix/append_file.h).
//
// May contain: POSIX and Linux calls. Everything the steps decide (what a
// missing setting means, what a log line holds) stays in core/.
#include "core/backend.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "posix/append_file.h"

namespace fs = std::filesystem;

namespace ce::host {

std::string SelfFileName() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.filename().string();
}

fs::path UnitRootSetting() {
  const char* env = std::getenv("UNIT_ROOT");
  return env && *env ? fs::path(env) : fs::path();
}

unsigned long SystemProcessId() { return static_cast<unsigned long>(::getpid()); }

unsigned long SystemThreadId() { return static_cast<unsigned long>(::gettid()); }

int OpenForAppend(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  return fd;
}

void WriteWhole(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void AppendToFile(const fs::path& path, const std::string& bytes) {
  const int fd = OpenForAppend(path);
  if (fd < 0) return;
  WriteWhole(fd, bytes);
  ::close(fd);
}

void EndProcessNow() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(128 + SIGKILL);
}

}  // namespace ce::host
