// win32/unit_path.cpp - unit paths resolved under the image's fs/ folder.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include "win32/unit_path.h"

#include "core/host_entry.h"

#include <mutex>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "core/faults.h"
#include "core/image.h"
#include "win32/native.h"

namespace ce::win32 {

namespace {

// Compares by length, so neither string needs a terminator at that point; the size check keeps the
// call from reading past the end of `s`.
bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  if (s.size() < prefix.size()) return false;
  return ::CompareStringOrdinal(s.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// The path with every link and junction followed, from an open handle.
bool FinalPath(const std::wstring& path, std::wstring& out) {
  // Access 0 asks only for metadata, and FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at
  // all.
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  wchar_t buffer[1024];
  ::DWORD n = ::GetFinalPathNameByHandleW(h, buffer, 1024, FILE_NAME_NORMALIZED);
  ::CloseHandle(h);
  // With too small a buffer the call returns the size needed, so an `n` of 1024 or more means that
  // no path was stored.
  if (n == 0 || n >= 1024) return false;
  out.assign(buffer, n);
  if (out.rfind(L"\\\\?\\", 0) != 0) out = L"\\\\?\\" + out;
  return true;
}

// Both strings are filled together by FsRoot; an empty `fs` means that neither is computed yet.
struct Roots {
  std::mutex lock;
  std::wstring fs;       // fs/ as given, "\\?\" form
  std::wstring fsFinal;  // fs/ with links followed
};

Roots& roots() {
  static Roots* r = new Roots;  // lives through exit handlers
  return *r;
}

// Runs as a reset hook: clearing `fs` makes the next FsRoot ask the image again.
void ForgetRoots() {
  Roots& r = roots();
  std::lock_guard g(r.lock);
  r.fs.clear();
  r.fsFinal.clear();
}

// FsRoot is called for its side effect, filling `fsFinal`.
const std::wstring& FsFinal() {
  FsRoot();
  return roots().fsFinal;
}

// Whether an existing entry lies in fs/ once links are followed.
bool InsideUnit(const std::wstring& path) {
  std::wstring final;
  if (!FinalPath(path, final)) return true;  // not openable: the call will say why
  const std::wstring& root = FsFinal();
  return StartsWithNoCase(final, root) && (final.size() == root.size() || final[root.size()] == L'\\');
}

// Adds one name at a time to the root. A missing entry is still ERROR_SUCCESS and shows in
// `exists` and `parentExists`; the only error is a link that leaves fs/. For a, b, c with b
// missing, `host` still ends in a\b\c, but `parentExists` is false; with only c missing it stays
// true.
DWORD Walk(const std::vector<std::u16string_view>& names, UnitPath& out) {
  out.host = FsRoot();
  out.isRoot = names.empty();
  out.parentExists = true;
  if (out.isRoot) {
    out.exists = true;
    out.attributes = ::GetFileAttributesW(out.host.c_str());
    return ERROR_SUCCESS;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    out.host += L'\\';
    out.host += WideString(names[i]);
    ::DWORD attributes = ::GetFileAttributesW(out.host.c_str());
    bool last = i + 1 == names.size();
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!last) {
        // A folder on the way is missing: the rest is only kept as given.
        for (size_t k = i + 1; k < names.size(); ++k) {
          out.host += L'\\';
          out.host += WideString(names[k]);
        }
        out.parentExists = false;
      }
      out.leaf = names.back();
      return ERROR_SUCCESS;
    }
    // Checked at each step, not just the last, because a junction in the middle would carry all
    // later names out of fs/.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !InsideUnit(out.host))
      return ERROR_BAD_PATHNAME;
    if (!last && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // A file used as a folder.
      for (size_t k = i + 1; k < names.size(); ++k) {
        out.host += L'\\';
        out.host += WideString(names[k]);
      }
      out.parentExists = false;
      out.leaf = names.back();
      return ERROR_SUCCESS;
    }
    if (last) {
      out.exists = true;
      out.attributes = attributes;
    }
  }
  out.leaf = names.back();
  return ERROR_SUCCESS;
}

}  // namespace

// Makes the path absolute and puts "\\?\" before it, which lifts the MAX_PATH limit. A path that
// already has the prefix comes back unchanged, so calling this twice does no harm.
std::wstring LongPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  std::vector<wchar_t> buffer(32768);
  ::DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<::DWORD>(buffer.size()), buffer.data(),
                                 nullptr);
  std::wstring full = n > 0 && n < buffer.size() ? std::wstring(buffer.data(), n) : path;
  for (wchar_t& c : full)
    if (c == L'/') c = L'\\';
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  // A share loses its two leading backslashes: \\srv\data becomes \\?\UNC\srv\data.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

const std::wstring& FsRoot() {
  // The static's initializer registers the hook once, however often FsRoot is called.
  static const bool hooked = (host::AddResetHook(&ForgetRoots), true);
  (void)hooked;
  Roots& r = roots();
  std::lock_guard g(r.lock);
  if (r.fs.empty()) {
    r.fs = LongPath(host::Image().fs.wstring());
    std::wstring final;
    // If fs/ cannot be opened, the path as given serves for both.
    r.fsFinal = FinalPath(r.fs, final) ? final : r.fs;
  }
  return r.fs;
}

DWORD ResolveUnitPath(const WCHAR* path, UnitPath& out) {
  out = UnitPath{};
  std::vector<std::u16string_view> names;
  if (DWORD err = host::SplitUnitPath(path, names); err != ERROR_SUCCESS) return err;
  return Walk(names, out);
}

// Only the folder part is walked; the pattern is handed back without being looked up.
DWORD ResolveSearchPath(const WCHAR* path, UnitPath& folder, std::u16string& pattern) {
  folder = UnitPath{};
  std::vector<std::u16string_view> names;
  if (DWORD err = host::SplitSearchPath(path, names, pattern); err != ERROR_SUCCESS) return err;
  return Walk(names, folder);
}

// Meant for a path whose walk left `exists` false.
DWORD MissingError(const UnitPath& path) {
  return path.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool OpenFaults(const UnitPath& path) {
  if (!host::FaultsArmed()) return false;
  // The folder right below fs/ that the file lies in, as the host spells it.
  const std::wstring& root = FsRoot();
  std::wstring top;
  // Relies on `host` starting with the root, as Walk builds it. Root\card\a.txt gives "card", a
  // file directly in fs/ gives its own name, and the root itself gives an empty string.
  if (path.host.size() > root.size() + 1) {
    const size_t end = path.host.find(L'\\', root.size() + 1);
    top = path.host.substr(root.size() + 1, end == std::wstring::npos ? std::wstring::npos : end - root.size() - 1);
  }
  host::CountCardOpen(ToUtf8(Unit(top.c_str())));
  return host::FaultHits(host::FaultOp::Open);
}

}  // namespace ce::win32

namespace ce::host {

// A missing entry is a success with `exists` false; callers must test that, not just the return
// code.
DWORD LookUpUnitPath(const WCHAR* path, HostEntry& out) {
  win32::UnitPath p;
  out = HostEntry{};
  const DWORD rc = win32::ResolveUnitPath(path, p);
  if (rc != ERROR_SUCCESS) return rc;
  out.host = std::filesystem::path(p.host);
  out.parent = out.host.parent_path();
  out.exists = p.exists;
  out.folder = p.IsFolder();
  if (out.exists && !out.folder) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(p.host.c_str(), GetFileExInfoStandard, &data))
      out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  return ERROR_SUCCESS;
}

std::optional<std::u16string> UnitNameOf(std::string_view hostName) {
  const std::u16string name = FromUtf8(hostName);
  // The name must convert back to the same bytes, or it could not lead to the host file again.
  if (name.empty() || name.size() >= MAX_PATH || ToUtf8(name) != hostName) return std::nullopt;
  if (name == u"." || name == u".." || CheckName(name, false) != ERROR_SUCCESS) return std::nullopt;
  return name;
}

// Takes a host path as it is, without the walk's link check; failure shows as
// INVALID_FILE_ATTRIBUTES.
DWORD HostFileAttributes(const std::filesystem::path& path) {
  return ::GetFileAttributesW(win32::LongPath(path.wstring()).c_str());
}

}  // namespace ce::host
