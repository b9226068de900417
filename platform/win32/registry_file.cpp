// win32/registry_file.cpp - registry.reg's file calls with Windows file
// calls (core/registry_file.h); the lock is LockFileEx on run/registry.lock.
//
// The unit image's registry.reg stays the one truth, as on the host: the
// same parser, writer and cache (core/registry_cache.cpp). Keeping the
// registry in the PC's own registry instead would make a second copy to
// keep in step with the file that tests and the other processes read.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include "core/registry_file.h"

#include "ce/text.h"
#include "win32/native.h"
#include "win32/unit_path.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

// Two seconds in FILETIME ticks (100 ns): the coarsest time step of the
// file systems in use.
constexpr std::int64_t kRacyTicks = 2ll * 10000000ll;

std::int64_t Ticks(const ::FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

std::string Reason(const fs::path& path, const char* what, ::DWORD err) {
  wchar_t* text = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = "error " + std::to_string(err);
  if (text) {
    std::u16string wide(win32::Unit(text));
    ::LocalFree(text);
    while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r' || wide.back() == u'.')) wide.pop_back();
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

}  // namespace

bool ReadRegFile(const fs::path& file, const std::function<bool(const RegFileStamp&)>& want, RegFileStamp& stamp,
                 std::string& bytes, std::string& why) {
  stamp = RegFileStamp{};
  bytes.clear();
  Handle h(::CreateFileW(win32::LongPath(file.wstring()).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok() && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    why = Reason(file, "cannot read", ::GetLastError());
    return false;
  }
  if (h.ok()) {
    ::BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) {
      why = Reason(file, "cannot read", ::GetLastError());
      return false;
    }
    stamp.exists = true;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.written = Ticks(info.ftLastWriteTime);
  }
  if (!want(stamp) || !h.ok()) return true;
  char buf[16384];
  for (;;) {
    ::DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      why = Reason(file, "cannot read", ::GetLastError());
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, n);
  }
  return true;
}

bool RegFileIsRacy(const RegFileStamp& s) {
  ::FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return s.exists && Ticks(now) - s.written < kRacyTicks;
}

bool WriteRegFile(const fs::path& file, const std::string& text, std::string& why) {
  fs::path temp = file;
  temp += ".tmp-" + std::to_string(::GetCurrentProcessId());
  const std::wstring nativeTemp = win32::LongPath(temp.wstring());
  ::DWORD err = 0;
  {
    Handle h(::CreateFileW(nativeTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (!h.ok()) {
      why = Reason(temp, "cannot write", ::GetLastError());
      return false;
    }
    ::DWORD written = 0;
    if (!::WriteFile(h.get(), text.data(), static_cast<::DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !::FlushFileBuffers(h.get()))
      err = ::GetLastError() ? ::GetLastError() : ERROR_DISK_FULL;
  }
  if (err == 0 && !::MoveFileExW(nativeTemp.c_str(), win32::LongPath(file.wstring()).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = ::GetLastError();
  if (err != 0) {
    ::DeleteFileW(nativeTemp.c_str());
    why = Reason(file, "cannot write", err);
    return false;
  }
  return true;
}

RegFileLock::~RegFileLock() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing lets the lock go
}

bool RegFileLock::Acquire(const fs::path& lockFile, std::string& why) {
  HANDLE h = ::CreateFileW(win32::LongPath(lockFile.wstring()).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = Reason(lockFile, "cannot open", ::GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  ::OVERLAPPED ov{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
    why = Reason(lockFile, "cannot lock", ::GetLastError());
    return false;
  }
  return true;
}

}  // namespace ce::host
