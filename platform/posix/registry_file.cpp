// posix/registry_file.cpp - registry.reg's file calls on POSIX
// (core/registry_file.h), through the layer's system calls so that the
// faults of UNIT_FAULT reach them too.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "core/registry_file.h"

#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/syscalls.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

constexpr time_t kRacySeconds = 2;  // the coarsest time step of the file systems in use

std::string Reason(const fs::path& path, const char* what, int err) {
  return path.string() + ": " + what + ": " + std::strerror(err);
}

// Seconds and fraction become one 64-bit count, so stamps compare as plain integers: 3 s and 5 ns
// give 3000000005.
std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// A write may take only part of the bytes, so the loop goes on from where it stopped. On false,
// errno holds the cause for the caller's message; a write of 0 bytes sets none, hence the ENOSPC.
bool WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = sys().write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// A missing file counts as success: `stamp.exists` stays false and `bytes` empty. After a failed
// read, `bytes` may hold the part read so far.
bool ReadRegFile(const fs::path& file, const std::function<bool(const RegFileStamp&)>& want, RegFileStamp& stamp,
                 std::string& bytes, std::string& why) {
  stamp = RegFileStamp{};
  bytes.clear();
  int fd = sys().open(file.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0 && errno != ENOENT) {
    why = Reason(file, "cannot read", errno);
    return false;
  }
  if (fd >= 0) {
    struct stat st;
    if (sys().fstat(fd, &st) != 0) {
      // Kept before close, which may overwrite errno.
      int err = errno;
      sys().close(fd);
      why = Reason(file, "cannot read", err);
      return false;
    }
    // Taken from the open descriptor, not the path, so stamp and bytes belong to the same file
    // even if a rename replaces it meanwhile.
    stamp = {true, st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), Nanoseconds(st.st_mtim),
             Nanoseconds(st.st_ctim)};
  }
  // `want` comes first so that it sees the stamp of a missing file too; its false skips reading
  // the content.
  if (!want(stamp) || fd < 0) {
    if (fd >= 0) sys().close(fd);
    return true;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = sys().read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      sys().close(fd);
      why = Reason(file, "cannot read", err);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  sys().close(fd);
  return true;
}

bool RegFileIsRacy(const RegFileStamp& s) {
  if (!s.exists) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // In whole seconds, as the coarsest file systems stamp.
  const std::int64_t second = 1000000000;
  // Written at 100.9 s, a file is racy at 101.1 (101 - 100 = 1) but no longer at 102.0. A stamp in
  // the future gives a negative difference and is racy as well.
  return now.tv_sec - s.written / second < kRacySeconds || now.tv_sec - s.changed / second < kRacySeconds;
}

// The text goes to a temporary file beside the target and reaches the disk before the rename, so
// readers find either the old content or the whole new one.
bool WriteRegFile(const fs::path& file, const std::string& text, std::string& why) {
  fs::path temp = file;
  temp += ".tmp-" + std::to_string(::getpid());
  int fd = sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = Reason(temp, "cannot write", errno);
    return false;
  }
  bool ok = WriteAll(fd, text) && sys().fsync(fd) == 0;
  int err = errno;
  // A failed close counts as a failed write, but an earlier error keeps its own reason.
  if (sys().close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && sys().rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    sys().unlink(temp.c_str());
    why = Reason(file, "cannot write", err);
    return false;
  }
  return true;
}

RegFileLock::~RegFileLock() {
  if (handle_ >= 0) sys().close(static_cast<int>(handle_));  // closing lets the flock go
}

bool RegFileLock::Acquire(const fs::path& lockFile, std::string& why) {
  int fd = sys().open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = Reason(lockFile, "cannot open", errno);
    return false;
  }
  // Stored before locking, so the destructor closes the descriptor even when flock fails.
  handle_ = fd;
  int r;
  do r = ::flock(fd, LOCK_EX);
  while (r < 0 && errno == EINTR);
  if (r != 0) {
    why = Reason(lockFile, "cannot lock", errno);
    return false;
  }
  return true;
}

}  // namespace ce::host
