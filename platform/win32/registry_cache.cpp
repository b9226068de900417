// win32/registry_cache.cpp - the parsed registry.reg, its lock and its
// write-back, with Windows file calls.
//
// The unit image's registry.reg stays the one truth, as on the host: the
// same parser and writer (host/registry_text.h), the same cache that reads
// the file again when its stamp changed, the same lock file run/
// registry.lock (here locked with LockFileEx) around a read-modify-write,
// and the same write-back (a temp file renamed over the old one). Keeping
// the registry in the PC's own registry instead would make a second copy to
// keep in step with the file that tests and the other processes read.
#include "host/registry_cache.h"

#include <filesystem>
#include <mutex>
#include <string>

#include "ce/errors.h"
#include "ce/text.h"
#include "host/image.h"
#include "host/registry_text.h"
#include "win32/unit_path.h"
#include "win32/native.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

// What identifies one version of the file.
struct Stamp {
  bool exists = false;               // a missing file is an empty registry
  std::uint64_t index = 0;           // the file's id on its volume
  std::uint64_t size = 0;
  std::uint64_t written = 0;         // last write, 100 ns since 1601

  bool operator==(const Stamp&) const = default;
};

// A file changed within two seconds of our read (the time step of some
// file systems) could change again without its stamp showing it: such a
// file is read again at every call until it is older.
constexpr std::uint64_t kRacyTicks = 2ull * 10000000ull;

std::uint64_t Now() {
  ::FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

bool IsRacy(const Stamp& s) { return s.exists && Now() - s.written < kRacyTicks; }

struct Cache {
  std::mutex lock;      // one thread at a time in the cache and the file
  fs::path file;        // registry.reg of the image it was read from
  Stamp stamp;          // the version read
  bool loaded = false;  // tree/error describe `stamp`
  bool racy = false;    // read again at the next call
  RegTree tree;         // the parsed file
  std::string error;    // why the file cannot be used; empty when it can
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed: keys may close during exit
  return *c;
}

void Forget() {
  Cache& c = cache();
  std::lock_guard g(c.lock);
  c.file.clear();
  c.stamp = Stamp{};
  c.loaded = false;
  c.racy = false;
  c.tree = RegTree{};
  c.error.clear();
}

std::unique_lock<std::mutex> LockCache() {
  static std::once_flag hook;
  std::call_once(hook, [] { AddResetHook(&Forget); });
  return std::unique_lock(cache().lock);
}

std::string Reason(const fs::path& path, const char* what, ::DWORD err) {
  wchar_t* text = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = "error " + std::to_string(err);
  if (text) {
    std::u16string wide(win32::Unit(text));
    ::LocalFree(text);
    while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r' || wide.back() == u'.'))
      wide.pop_back();
    message = ToUtf8(wide);
  }
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end()) + ": " + what + ": " + message;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

bool Refresh(Cache& c) {
  fs::path file;
  try {
    file = Image().root / "registry.reg";
  } catch (const ImageError& e) {
    c.loaded = false;
    c.error = e.what();
    return false;
  }
  const std::wstring native = win32::LongPath(file.wstring());
  Stamp stamp;
  Handle h(::CreateFileW(native.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok() && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    c.loaded = false;
    c.error = Reason(file, "cannot read", ::GetLastError());
    return false;
  }
  if (h.ok()) {
    ::BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) {
      c.loaded = false;
      c.error = Reason(file, "cannot read", ::GetLastError());
      return false;
    }
    stamp.exists = true;
    stamp.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.written = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                    info.ftLastWriteTime.dwLowDateTime;
  }
  if (c.loaded && !c.racy && c.file == file && c.stamp == stamp) return c.error.empty();

  std::string bytes;
  if (h.ok()) {
    char buf[16384];
    for (;;) {
      ::DWORD n = 0;
      if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
        c.loaded = false;
        c.error = Reason(file, "cannot read", ::GetLastError());
        return false;
      }
      if (n == 0) break;
      bytes.append(buf, n);
    }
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

// Writes the cached tree to the file: temp file, flushed, renamed over it.
bool WriteBack(Cache& c, std::string& why) {
  const std::string text = FormatRegistryText(c.tree);
  fs::path temp = c.file;
  temp += ".tmp-" + std::to_string(::GetCurrentProcessId());
  const std::wstring nativeTemp = win32::LongPath(temp.wstring());
  ::DWORD err = 0;
  {
    Handle h(::CreateFileW(nativeTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) {
      why = Reason(temp, "cannot write", ::GetLastError());
      return false;
    }
    ::DWORD written = 0;
    if (!::WriteFile(h.get(), text.data(), static_cast<::DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !::FlushFileBuffers(h.get()))
      err = ::GetLastError() ? ::GetLastError() : ERROR_DISK_FULL;
  }
  if (err == 0 && !::MoveFileExW(nativeTemp.c_str(), win32::LongPath(c.file.wstring()).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = ::GetLastError();
  if (err != 0) {
    ::DeleteFileW(nativeTemp.c_str());
    why = Reason(c.file, "cannot write", err);
    return false;
  }
  c.loaded = false;  // new, so racy: read again next time all the same
  return true;
}

// The unit's registry lock, held for one read-modify-write.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);  // closing lets the lock go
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
    h_ = ::CreateFileW(win32::LongPath(path.wstring()).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) {
      why = Reason(path, "cannot open", ::GetLastError());
      return false;
    }
    ::OVERLAPPED ov{};
    if (!::LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
      why = Reason(path, "cannot lock", ::GetLastError());
      return false;
    }
    return true;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;  // the lock file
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
    c.loaded = false;
    return result;
  }
  if (!WriteBack(c, why)) {
    c.loaded = false;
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
