// core/registry_cache.cpp - the parsed registry.reg, its lock and its
// write-back; the file calls are the backend's (core/registry_file.h).
#include "core/registry_cache.h"

#include <filesystem>
#include <mutex>

#include "ce/errors.h"
#include "core/image.h"
#include "core/registry_file.h"
#include "core/registry_text.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

struct Cache {
  std::mutex lock;      // one thread at a time in the cache and the file
  bool loaded = false;  // tree/error describe the file as `stamp` says
  fs::path file;        // registry.reg of the image it was read from
  RegFileStamp stamp;   // the version read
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
  c.stamp = RegFileStamp{};
  c.racy = false;
  c.tree = RegTree{};
  c.error.clear();
}

// Locks the cache, registering the reset hook on first use.
std::unique_lock<std::mutex> LockCache() {
  static std::once_flag hook;
  std::call_once(hook, [] { AddResetHook(&Forget); });
  return std::unique_lock(cache().lock);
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
  RegFileStamp stamp;
  std::string bytes, why;
  bool upToDate = false;
  auto want = [&](const RegFileStamp& now) {
    upToDate = c.loaded && !c.racy && c.file == file && c.stamp == now;
    return !upToDate;
  };
  if (!ReadRegFile(file, want, stamp, bytes, why)) {
    c.loaded = false;
    c.error = why;
    return false;
  }
  if (upToDate) return c.error.empty();
  c.file = file;
  c.stamp = stamp;
  c.racy = RegFileIsRacy(stamp);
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

// The unit's registry lock (run/registry.lock), held for one
// read-modify-write.
bool LockRegistryFile(RegFileLock& lock, std::string& why) {
  fs::path run;
  try {
    run = Image().run;
  } catch (const ImageError& e) {
    why = e.what();
    return false;
  }
  std::error_code ec;
  fs::create_directories(run, ec);
  return lock.Acquire(run / "registry.lock", why);
}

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
  RegFileLock lock;
  if (!LockRegistryFile(lock, why)) return static_cast<LONG>(ERROR_CANTWRITE);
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
  // Written or not, the file is read again next time: the change is dropped
  // when it could not be written (the file is what counts), and a new file
  // is racy all the same.
  c.loaded = false;
  if (!WriteRegFile(c.file, FormatRegistryText(c.tree), why)) return static_cast<LONG>(ERROR_CANTWRITE);
  return result;
}

void LoadRegistryOrThrow() {
  auto guard = LockCache();
  Cache& c = cache();
  if (!Refresh(c)) throw ImageError(c.error);
}

}  // namespace ce::host
