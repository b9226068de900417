// posix/debug.cpp - the kernel debug print, into run/debug.log.
//
// The log stays open for the life of the process: a program that prints a
// line per file it handles would otherwise open and close the log for each
// line. Every line is still one write on a descriptor opened with O_APPEND,
// so lines of several processes land whole and in the order they are made,
// as before. A log removed or replaced since it was opened (a fresh boot, a
// test clearing it) is opened anew, and so is the log of another image.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "ce/debug.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <mutex>

#include "ce/text.h"
#include "core/image.h"
#include "posix/append_file.h"

namespace ce {

namespace {

namespace fs = std::filesystem;

class DebugLog {
 public:
  void Append(const std::string& bytes) {
    fs::path path;
    try {
      path = host::Image().run / "debug.log";
    } catch (const host::ImageError&) {
      return;  // no image: nothing to record into
    }
    std::lock_guard lock(mutex_);
    const int fd = Descriptor(path);
    if (fd >= 0) host::WriteWhole(fd, bytes);
  }

 private:
  // The open log at `path`: the one kept while it is still the file of
  // that name (it has a name at all: removing or replacing the file leaves
  // the open one without any), else opened now.
  int Descriptor(const fs::path& path) {
    if (fd_ >= 0) {
      struct stat st;
      if (path == path_ && ::fstat(fd_, &st) == 0 && st.st_nlink > 0) return fd_;
      ::close(fd_);
      fd_ = -1;
    }
    const int fd = host::OpenForAppend(path);
    if (fd < 0) return -1;
    fd_ = fd;
    path_ = path;
    return fd_;
  }

  std::mutex mutex_;
  int fd_ = -1;     // the open log, or -1
  fs::path path_;   // which file it was opened as
};

DebugLog& Log() {
  static DebugLog* log = new DebugLog;  // prints from exit handlers still land
  return *log;
}

}  // namespace

void NKDbgPrintfW(const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::u16string text = FormatV(fmt, args);
  va_end(args);
  Log().Append(ToUtf8(text));
}

void OutputDebugStringW(const WCHAR* text) {
  if (text) Log().Append(ToUtf8(text));
}

}  // namespace ce
