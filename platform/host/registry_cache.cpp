// host/registry_cache.cpp - the parsed registry.reg, its lock and its write-back.
#include "host/registry_cache.h"

#include <sys/file.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "ce/errors.h"
#include "host/image.h"
#include "host/registry_text.h"
#include "host/syscalls.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

// What identifies one version of the file.
struct Stamp {
  bool exists = false;  // a missing file is an empty registry
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Stamp StampOf(const struct stat& st) {
  Stamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

// A file changed within the file system's time step of our read could
// change again without its stamp showing it (same size, same time); such a
// file is read again at every call until it is older than this.
constexpr time_t kRacySeconds = 2;

bool IsRacy(const Stamp& s) {
  if (!s.exists) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - s.mtime.tv_sec < kRacySeconds || now.tv_sec - s.ctime.tv_sec < kRacySeconds;
}

struct Cache {
  std::mutex lock;      // one thread at a time in the cache and the file
  bool loaded = false;  // tree/error describe the file as `stamp` says
  fs::path file;        // registry.reg of the image it was read from
  Stamp stamp;          // the version read
  bool racy = false;    // `stamp` may not tell a later change; read again
  RegTree tree;         // its contents (empty when malformed)
  std::string error;    // why the file cannot be used; empty when it can
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed: keys may close during exit
  return *c;
}

void Forget() {
  Cache& c = cache();
  std::lock_guard g(c.lock);
  c.loaded = false;
  c.file.clear();
  c.tree = RegTree{};
  c.error.clear();
}

// Locks the cache, registering the reset hook on first use.
std::unique_lock<std::mutex> LockCache() {
  static std::once_flag hook;
  std::call_once(hook, [] { AddResetHook(&Forget); });
  return std::unique_lock(cache().lock);
}

std::string Reason(const fs::path& path, const char* what, int err) {
  return path.string() + ": " + what + ": " + std::strerror(err);
}

// Brings the cache up to the file on disk; false when it cannot be used
// (c.error says why).
bool Refresh(Cache& c) {
  fs::path file;
  try {
    file = Image().root / "registry.reg";
  } catch (const ImageError& e) {
    c.loaded = false;
    c.error = e.what();
    return false;
  }
  Stamp stamp;
  int fd = sys().open(file.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0 && errno != ENOENT) {
    c.loaded = false;
    c.error = Reason(file, "cannot read", errno);
    return false;
  }
  if (fd >= 0) {
    struct stat st;
    if (sys().fstat(fd, &st) != 0) {
      int err = errno;
      sys().close(fd);
      c.loaded = false;
      c.error = Reason(file, "cannot read", err);
      return false;
    }
    stamp = StampOf(st);
  }
  if (c.loaded && !c.racy && c.file == file && c.stamp == stamp) {
    if (fd >= 0) sys().close(fd);
    return c.error.empty();
  }

  std::string bytes;
  if (fd >= 0) {
    char buf[16384];
    for (;;) {
      ssize_t n = sys().read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        sys().close(fd);
        c.loaded = false;
        c.error = Reason(file, "cannot read", err);
        return false;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    sys().close(fd);
  }
  c.file = file;
  c.stamp = stamp;
  c.racy = IsRacy(stamp);
  c.loaded = true;
  try {
    c.tree = ParseRegistryText(bytes, file.string());
    c.error.clear();
  } catch (const ImageError& e) {
    c.tree = RegTree{};
    c.error = e.what();
  }
  return c.error.empty();
}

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

// Writes the cached tree to the file: temp file, flushed, renamed over it.
bool WriteBack(Cache& c, std::string& why) {
  const std::string text = FormatRegistryText(c.tree);
  fs::path temp = c.file;
  temp += ".tmp-" + std::to_string(::getpid());
  int fd = sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = Reason(temp, "cannot write", errno);
    return false;
  }
  bool ok = WriteAll(fd, text) && sys().fsync(fd) == 0;
  int err = errno;
  if (sys().close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && sys().rename(temp.c_str(), c.file.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    sys().unlink(temp.c_str());
    why = Reason(c.file, "cannot write", err);
    return false;
  }
  // The tree is what the file now holds; being new, the file is racy, so
  // the next call reads it again all the same.
  c.loaded = false;
  return true;
}

// The unit's registry lock, held for one read-modify-write.
class FileLock {
 public:
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock() = default;
  ~FileLock() {
    if (fd_ >= 0) sys().close(fd_);  // closing lets the flock go
  }

  bool Acquire(std::string& why) {
    fs::path run;
    try {
      run = Image().run;
    } catch (const ImageError& e) {
      why = e.what();
      return false;
    }
    std::error_code ec;
    fs::create_directories(run, ec);
    fs::path path = run / "registry.lock";
    fd_ = sys().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      why = Reason(path, "cannot open", errno);
      return false;
    }
    int r;
    do r = ::flock(fd_, LOCK_EX);
    while (r < 0 && errno == EINTR);
    if (r != 0) {
      why = Reason(path, "cannot lock", errno);
      return false;
    }
    return true;
  }

 private:
  int fd_ = -1;  // the lock file
};

}  // namespace

LONG ReadRegistry(const std::function<LONG(const RegTree&)>& read, std::string& why) {
  auto guard = LockCache();
  Cache& c = cache();
  if (!Refresh(c)) {
    why = c.error;
    return static_cast<LONG>(ERROR_BADDB);
  }
  return read(c.tree);
}

LONG ChangeRegistry(const std::function<LONG(RegTree&, bool& dirty)>& change, std::string& why) {
  auto guard = LockCache();
  Cache& c = cache();
  FileLock lock;
  if (!lock.Acquire(why)) return static_cast<LONG>(ERROR_CANTWRITE);
  if (!Refresh(c)) {
    why = c.error;
    return static_cast<LONG>(ERROR_BADDB);
  }
  bool dirty = false;
  LONG result = change(c.tree, dirty);
  if (!dirty) return result;
  if (result != static_cast<LONG>(ERROR_SUCCESS)) {
    c.loaded = false;  // half a change: read the file again next time
    return result;
  }
  if (!WriteBack(c, why)) {
    c.loaded = false;  // drop the change: the file is what counts
    return static_cast<LONG>(ERROR_CANTWRITE);
  }
  return result;
}

void LoadRegistryOrThrow() {
  auto guard = LockCache();
  Cache& c = cache();
  if (!Refresh(c)) throw ImageError(c.error);
}

}  // namespace ce::host
