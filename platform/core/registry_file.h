// core/registry_file.h - the file calls under the registry cache
// (core/registry_cache.cpp): registry.reg read whole with what tells a
// later change, written back whole, and the lock file around a
// read-modify-write. One implementation per backend: posix/registry_file.cpp
// (POSIX, through the layer's system calls), win32/registry_file.cpp
// (Windows file calls and LockFileEx).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace ce::host {

// What identifies one version of registry.reg.
struct RegFileStamp {
  bool exists = false;        // a missing file is an empty registry
  std::uint64_t volume = 0;   // the file system it is on
  std::uint64_t id = 0;       // the file on it
  std::uint64_t size = 0;     // bytes
  std::int64_t written = 0;   // last modification (the backend's time unit)
  std::int64_t changed = 0;   // last status change, where there is one

  bool operator==(const RegFileStamp&) const = default;
};

// Opens `file` and sets `stamp` (exists false when there is no such file);
// when `want(stamp)` says so, reads the whole file into `bytes`. False and
// `why` (naming the file) when it cannot be read.
bool ReadRegFile(const std::filesystem::path& file, const std::function<bool(const RegFileStamp&)>& want,
                 RegFileStamp& stamp, std::string& bytes, std::string& why);

// A file changed within the file system's time step of now could change
// again without its stamp showing it (same size, same time): it must be
// read again at every call until it is older.
bool RegFileIsRacy(const RegFileStamp& stamp);

// Writes `text` to a temp file beside `file`, flushes it and renames it
// over `file`, so a reader never sees half a file. False and `why` when it
// could not (the old file is then as it was).
bool WriteRegFile(const std::filesystem::path& file, const std::string& text, std::string& why);

// An exclusive lock on a lock file, held while the object lives.
class RegFileLock {
 public:
  RegFileLock() = default;
  ~RegFileLock();
  RegFileLock(const RegFileLock&) = delete;
  RegFileLock& operator=(const RegFileLock&) = delete;

  // Opens (makes) `lockFile` and waits for its lock; false and `why` when
  // it cannot.
  bool Acquire(const std::filesystem::path& lockFile, std::string& why);

 private:
  std::intptr_t handle_ = -1;  // the open lock file (a descriptor or a HANDLE)
};

}  // namespace ce::host
