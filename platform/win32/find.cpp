// win32/find.cpp - FindFirstFileW / FindNextFileW / FindClose.
//
// As with the host backend the search takes its list when it starts,
// sorted by name without regard to case, and matches the pattern itself
// (Windows would also match the short 8.3 names, which the unit has not).
// "." and "..", which Windows lists, are never listed, as on the device;
// nor are links that lead out of the unit.
#include "ce/files.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "host/handles.h"
#include "win32/unit_path.h"
#include "win32/native.h"

namespace ce {

namespace {

struct FindObject : host::KernelObject {
  std::vector<WIN32_FIND_DATAW> entries;  // what the search found, in order
  size_t next = 0;                        // the entry FindNextFileW returns
};

WCHAR Fold(WCHAR c) { return towlower(towupper(c)); }  // as _wcsicmp compares

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

size_t CharLength(std::u16string_view name, size_t i) {
  return IsHighSurrogate(name[i]) && i + 1 < name.size() ? 2 : 1;
}

// * matches any run of characters, ? exactly one. Both strings are folded.
bool Glob(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0;
  size_t starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == u'?') {
      ++p;
      n += CharLength(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      starN += CharLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::u16string Folded(std::u16string_view s) {
  std::u16string out(s);
  for (WCHAR& c : out) c = Fold(c);
  return out;
}

// A final ".*" also matches a name without that dot ("*.*" lists all).
bool Matches(const std::u16string& pattern, const std::u16string& name) {
  if (Glob(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.ends_with(u".*") &&
         Glob(std::u16string_view(pattern).substr(0, pattern.size() - 2), name);
}

constexpr DWORD kUnitAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
                                  FILE_ATTRIBUTE_TEMPORARY;

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  win32::UnitPath folder;
  std::u16string leaf;
  if (DWORD err = win32::ResolveSearchPath(pattern, folder, leaf); err != ERROR_SUCCESS) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  if (!folder.IsFolder()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct Found {
    std::u16string key;     // folded name: the order
    WIN32_FIND_DATAW data;  // what the caller gets
  };
  std::vector<Found> found;
  if (!leaf.empty()) {
    const std::u16string folded = Folded(leaf);
    ::WIN32_FIND_DATAW e;
    HANDLE h = ::FindFirstFileExW((folder.host + L"\\*").c_str(), FindExInfoBasic, &e,
                                  FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
      ::DWORD err = ::GetLastError();
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_NO_MORE_FILES) {
        SetLastError(static_cast<DWORD>(err));
        return INVALID_HANDLE_VALUE;
      }
    } else {
      do {
        std::u16string name(win32::Unit(e.cFileName));
        if (name == u"." || name == u"..") continue;
        if (win32::CheckName(name, false) != ERROR_SUCCESS) continue;  // the unit cannot name it
        Found f{Folded(name), {}};
        if (!Matches(folded, f.key)) continue;
        if (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          win32::UnitPath inside;
          // A link is listed only when it stays inside the unit.
          std::u16string unitPath(pattern);
          unitPath.resize(unitPath.size() - leaf.size());
          unitPath += name;
          if (win32::ResolveUnitPath(unitPath.c_str(), inside) != ERROR_SUCCESS) continue;
        }
        f.data.dwFileAttributes = e.dwFileAttributes & kUnitAttributes;
        f.data.ftCreationTime = {e.ftCreationTime.dwLowDateTime, e.ftCreationTime.dwHighDateTime};
        f.data.ftLastAccessTime = {e.ftLastAccessTime.dwLowDateTime, e.ftLastAccessTime.dwHighDateTime};
        f.data.ftLastWriteTime = {e.ftLastWriteTime.dwLowDateTime, e.ftLastWriteTime.dwHighDateTime};
        if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
          f.data.nFileSizeHigh = e.nFileSizeHigh;
          f.data.nFileSizeLow = e.nFileSizeLow;
        }
        std::copy(name.begin(), name.end(), f.data.cFileName);  // < MAX_PATH: Windows' own limit
        found.push_back(std::move(f));
      } while (::FindNextFileW(h, &e));
      ::FindClose(h);
    }
  }
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.key != b.key) return a.key < b.key;
    return std::u16string_view(a.data.cFileName) < std::u16string_view(b.data.cFileName);
  });
  auto search = std::make_shared<FindObject>();
  search->entries.reserve(found.size());
  for (const Found& f : found) search->entries.push_back(f.data);
  *data = search->entries[0];
  search->next = 1;
  return host::InsertHandle(std::move(search));
}

BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
  auto search = host::Lookup<FindObject>(h);
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *data = search->entries[search->next++];
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  if (!host::Lookup<FindObject>(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(h);
}

}  // namespace ce
