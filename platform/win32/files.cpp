// win32/files.cpp - the file calls of ce/files.h on the unit image, made
// with the Windows calls of the same names.
//
// Unit paths are resolved under fs/ first (win32/unit_path.h). Where Wine
// and Windows CE part ways the CE behaviour is kept: a read-only file is
// never overwritten, truncated or replaced, also when Wine runs as root and
// would allow it. The stream devices ("CBN1:") go to the simulated hardware.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include "ce/files.h"

#include <cstdint>
#include <memory>
#include <string>

#include "ce/errors.h"
#include "core/fail.h"
#include "core/faults.h"
#include "core/handles.h"
#include "sim/devices.h"
#include "win32/file_object.h"
#include "win32/unit_path.h"
#include "win32/native.h"

namespace ce {

namespace win32 {

FileObject::~FileObject() {
  if (native && native != INVALID_HANDLE_VALUE) ::CloseHandle(native);
}

bool FileObject::Close() {
  HANDLE h = native;
  native = nullptr;
  if (!::CloseHandle(h)) {
    SetLastError(::GetLastError());
    return false;
  }
  return true;
}

}  // namespace win32

namespace {

using win32::FileObject;
using win32::UnitPath;

std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto f = host::Lookup<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

using host::Fail;

// The failure of a Windows call, with its error.
template <class T = BOOL>
T FailNative(T result = FALSE) {
  SetLastError(static_cast<DWORD>(::GetLastError()));
  return result;
}

DWORD ResolveExisting(LPCWSTR path, UnitPath& out) {
  if (DWORD err = win32::ResolveUnitPath(path, out); err != ERROR_SUCCESS) return err;
  return out.exists ? ERROR_SUCCESS : win32::MissingError(out);
}

bool IsReadOnly(const UnitPath& p) { return p.exists && (p.attributes & FILE_ATTRIBUTE_READONLY); }

bool AsksWrite(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL)) != 0; }

// The attributes the unit knows of.
constexpr DWORD kUnitAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
                                  FILE_ATTRIBUTE_TEMPORARY;

// Gives an entry another letter case of its own name. Wine finds the new
// name as the entry itself and leaves the name as it was, so the entry goes
// through a name of its own in the same folder first.
BOOL RenameToOtherCase(const std::wstring& from, const std::wstring& to) {
  const std::wstring step = from + L".qz-case-" + std::to_wstring(::GetCurrentProcessId());
  if (!::MoveFileExW(from.c_str(), step.c_str(), 0)) return FailNative();
  if (::MoveFileExW(step.c_str(), to.c_str(), 0)) return TRUE;
  const ::DWORD err = ::GetLastError();
  ::MoveFileExW(step.c_str(), from.c_str(), 0);  // back under its old name
  return Fail(static_cast<DWORD>(err));
}

}  // namespace

// ---- handles ---------------------------------------------------------------------

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
  if (name && sim::IsDeviceName(name)) return sim::OpenDevice(name, access, share, disposition);
  UnitPath path;
  if (DWORD err = win32::ResolveUnitPath(name, path); err != ERROR_SUCCESS)
    return Fail(err, INVALID_HANDLE_VALUE);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  // Truncating asks for write access (Wine truncates for a reader too).
  if (disposition == TRUNCATE_EXISTING && !AsksWrite(access))
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (path.isRoot || path.IsFolder()) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  if (!path.exists && !path.parentExists) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  const bool writes = AsksWrite(access) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (IsReadOnly(path) && writes && disposition != CREATE_NEW)
    return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  if (win32::OpenFaults(path)) return INVALID_HANDLE_VALUE;
  HANDLE native = ::CreateFileW(path.host.c_str(), access, share, nullptr, disposition,
                                flags & 0xFFFF, nullptr);  // the high bits are FILE_FLAG_* hints
  if (native == INVALID_HANDLE_VALUE) return FailNative(INVALID_HANDLE_VALUE);
  auto object = std::make_shared<FileObject>();
  object->native = native;
  object->access = access;
  HANDLE h = host::InsertHandle(std::move(object));
  const bool always = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetLastError(always && path.exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) {
  if (read) *read = 0;
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (ov) return Fail(ERROR_INVALID_PARAMETER);  // no overlapped files on the unit
  if (host::FaultHits(host::FaultOp::Read)) return FALSE;
  ::DWORD done = 0;
  BOOL ok = ::ReadFile(f->native, buffer, toRead, &done, nullptr);
  if (read) *read = static_cast<DWORD>(done);
  return ok ? TRUE : FailNative();
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) {
  if (written) *written = 0;
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (ov) return Fail(ERROR_INVALID_PARAMETER);
  if (auto rule = host::CountFault(host::FaultOp::Write)) {
    if (rule->effect == host::FaultEffect::Torn) {
      // The first half reaches the file; the power goes during the rest.
      ::DWORD half = 0;
      if (toWrite / 2) ::WriteFile(f->native, buffer, toWrite / 2, &half, nullptr);
      host::TearWrite(*rule, half, toWrite);
    }
    return Fail(host::RefuseCall(*rule));
  }
  ::DWORD done = 0;
  BOOL ok = ::WriteFile(f->native, buffer, toWrite, &done, nullptr);
  if (written) *written = static_cast<DWORD>(done);
  return ok ? TRUE : FailNative();
}

DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method) {
  auto f = FileOf(h);
  if (!f) return INVALID_SET_FILE_POINTER;
  if (!distanceHigh) {
    // Without the high part a position past 4 GiB cannot be told: the call
    // fails and the position stays (Wine moves and gives the low part).
    ::LARGE_INTEGER here{}, end{}, target{};
    if (!::SetFilePointerEx(f->native, here, &here, FILE_CURRENT))
      return FailNative(static_cast<DWORD>(INVALID_SET_FILE_POINTER));
    if (method == FILE_END && !::GetFileSizeEx(f->native, &end))
      return FailNative(static_cast<DWORD>(INVALID_SET_FILE_POINTER));
    const std::int64_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? here.QuadPart : end.QuadPart;
    target.QuadPart = base + distance;
    if (method <= FILE_END && target.QuadPart > 0xFFFFFFFFll)
      return Fail(ERROR_INVALID_PARAMETER, static_cast<DWORD>(INVALID_SET_FILE_POINTER));
  }
  ::LONG high = distanceHigh ? static_cast<::LONG>(*distanceHigh) : 0;
  ::DWORD low = ::SetFilePointer(f->native, distance, distanceHigh ? &high : nullptr, method);
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
    return FailNative(static_cast<DWORD>(INVALID_SET_FILE_POINTER));
  if (distanceHigh) *distanceHigh = static_cast<LONG>(high);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(low);
}

DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh) {
  auto f = FileOf(h);
  if (!f) return INVALID_FILE_SIZE;
  ::DWORD high = 0;
  ::DWORD low = ::GetFileSize(f->native, &high);
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR)
    return FailNative(static_cast<DWORD>(INVALID_FILE_SIZE));
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(high);
  return static_cast<DWORD>(low);
}

BOOL SetEndOfFile(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (!AsksWrite(f->access)) return Fail(ERROR_ACCESS_DENIED);  // Wine says 87
  return ::SetEndOfFile(f->native) ? TRUE : FailNative();
}

BOOL FlushFileBuffers(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  return ::FlushFileBuffers(f->native) ? TRUE : FailNative();
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  static_assert(sizeof(FILETIME) == sizeof(::FILETIME));
  return ::GetFileTime(f->native, reinterpret_cast<::FILETIME*>(creation),
                       reinterpret_cast<::FILETIME*>(lastAccess),
                       reinterpret_cast<::FILETIME*>(lastWrite))
             ? TRUE
             : FailNative();
}

BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  return ::SetFileTime(f->native, reinterpret_cast<const ::FILETIME*>(creation),
                       reinterpret_cast<const ::FILETIME*>(lastAccess),
                       reinterpret_cast<const ::FILETIME*>(lastWrite))
             ? TRUE
             : FailNative();
}

// ---- names -----------------------------------------------------------------------

DWORD GetFileAttributesW(LPCWSTR path) {
  UnitPath p;
  if (DWORD err = ResolveExisting(path, p); err != ERROR_SUCCESS)
    return Fail(err, static_cast<DWORD>(INVALID_FILE_ATTRIBUTES));
  return p.attributes & kUnitAttributes;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(ERROR_INVALID_PARAMETER);
  UnitPath p;
  if (DWORD err = ResolveExisting(path, p); err != ERROR_SUCCESS) return Fail(err);
  if (p.isRoot) return Fail(ERROR_ACCESS_DENIED);
  return ::SetFileAttributesW(p.host.c_str(), attributes & ~FILE_ATTRIBUTE_DIRECTORY) ? TRUE
                                                                                      : FailNative();
}

BOOL DeleteFileW(LPCWSTR path) {
  UnitPath p;
  if (DWORD err = ResolveExisting(path, p); err != ERROR_SUCCESS) return Fail(err);
  if (p.IsFolder() || IsReadOnly(p)) return Fail(ERROR_ACCESS_DENIED);
  if (host::FaultHits(host::FaultOp::Delete)) return FALSE;
  return ::DeleteFileW(p.host.c_str()) ? TRUE : FailNative();
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, 0); }

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  UnitPath src, dst;
  if (DWORD err = ResolveExisting(from, src); err != ERROR_SUCCESS) return Fail(err);
  if (DWORD err = win32::ResolveUnitPath(to, dst); err != ERROR_SUCCESS) return Fail(err);
  if (src.isRoot || dst.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (!dst.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  const bool sameEntry = dst.exists && ::CompareStringOrdinal(src.host.c_str(), -1, dst.host.c_str(),
                                                              -1, TRUE) == CSTR_EQUAL;
  if (dst.exists && !sameEntry) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    // Windows CE refuses to replace a folder or a read-only file (Wine
    // replaces a read-only file).
    if (dst.IsFolder() || src.IsFolder() || IsReadOnly(dst)) return Fail(ERROR_ACCESS_DENIED);
  }
  if (host::FaultHits(host::FaultOp::Rename)) return FALSE;
  ::DWORD native = (flags & MOVEFILE_REPLACE_EXISTING) ? MOVEFILE_REPLACE_EXISTING : 0;
  if (sameEntry && src.host != dst.host) return RenameToOtherCase(src.host, dst.host);
  return ::MoveFileExW(src.host.c_str(), dst.host.c_str(), native) ? TRUE : FailNative();
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  UnitPath src, dst;
  if (DWORD err = ResolveExisting(from, src); err != ERROR_SUCCESS) return Fail(err);
  if (DWORD err = win32::ResolveUnitPath(to, dst); err != ERROR_SUCCESS) return Fail(err);
  if (src.IsFolder() || dst.isRoot || dst.IsFolder()) return Fail(ERROR_ACCESS_DENIED);
  if (!dst.exists && !dst.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  if (dst.exists && failIfExists) return Fail(ERROR_FILE_EXISTS);
  if (IsReadOnly(dst)) return Fail(ERROR_ACCESS_DENIED);
  // For fault injection the copy is the opens of both files, one read and
  // one write; a torn write ends the process before the copy.
  if (win32::OpenFaults(src) || win32::OpenFaults(dst) || host::FaultHits(host::FaultOp::Read)) return FALSE;
  if (auto rule = host::CountFault(host::FaultOp::Write)) {
    if (rule->effect == host::FaultEffect::Torn) host::TearWrite(*rule, 0, 0);
    return Fail(host::RefuseCall(*rule));
  }
  return ::CopyFileW(src.host.c_str(), dst.host.c_str(), failIfExists) ? TRUE : FailNative();
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  UnitPath p;
  if (DWORD err = win32::ResolveUnitPath(path, p); err != ERROR_SUCCESS) return Fail(err);
  if (p.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!p.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  if (host::FaultHits(host::FaultOp::Mkdir)) return FALSE;
  return ::CreateDirectoryW(p.host.c_str(), nullptr) ? TRUE : FailNative();
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  UnitPath p;
  if (DWORD err = ResolveExisting(path, p); err != ERROR_SUCCESS) return Fail(err);
  if (p.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (!p.IsFolder()) return Fail(ERROR_DIRECTORY);
  if (host::FaultHits(host::FaultOp::Delete)) return FALSE;
  return ::RemoveDirectoryW(p.host.c_str()) ? TRUE : FailNative();
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, std::uint64_t* freeToCaller, std::uint64_t* total,
                         std::uint64_t* totalFree) {
  UnitPath p;
  if (DWORD err = ResolveExisting(path ? path : u"\\", p); err != ERROR_SUCCESS) return Fail(err);
  ULARGE_INTEGER a{}, b{}, c{};
  if (!::GetDiskFreeSpaceExW(win32::FsRoot().c_str(), &a, &b, &c)) return FailNative();
  if (freeToCaller) *freeToCaller = a.QuadPart;
  if (total) *total = b.QuadPart;
  if (totalFree) *totalFree = c.QuadPart;
  return TRUE;
}

}  // namespace ce
