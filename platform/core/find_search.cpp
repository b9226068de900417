// core/find_search.cpp - pattern match, the search's list, FindFirstFileW
// (over the backend's ListSearch), FindNextFileW and FindClose, the same on
// every backend (core/find_search.h).
#include "core/find_search.h"

#include <algorithm>
#include <cwctype>
#include <memory>

#include "ce/errors.h"
#include "core/handles.h"

namespace ce::host {

namespace {

struct FindObject : KernelObject {
  std::vector<WIN32_FIND_DATAW> entries;  // what the search found, in order
  size_t next = 0;                        // the entry FindNextFileW returns
};

WCHAR Fold(WCHAR c) { return towlower(towupper(c)); }  // as _wcsicmp compares

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

// Units of the character that starts at name[i] (a surrogate pair is one).
size_t CharLength(std::u16string_view name, size_t i) {
  return IsHighSurrogate(name[i]) && i + 1 < name.size() ? 2 : 1;
}

bool Glob(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0;
  size_t starP = std::u16string_view::npos, starN = 0;  // last * and where it stood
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

}  // namespace

std::u16string FoldedName(std::u16string_view s) {
  std::u16string out(s);
  for (WCHAR& c : out) c = Fold(c);
  return out;
}

bool NameMatches(const std::u16string& pattern, const std::u16string& name) {
  if (Glob(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.ends_with(u".*") &&
         Glob(std::u16string_view(pattern).substr(0, pattern.size() - 2), name);
}

namespace {

// Sorts what a search found, gives the first entry in `data` and returns
// the search's handle; INVALID_HANDLE_VALUE and ERROR_FILE_NOT_FOUND when
// nothing was found.
HANDLE StartSearch(std::vector<FoundEntry> found, LPWIN32_FIND_DATAW data) {
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(found.begin(), found.end(), [](const FoundEntry& a, const FoundEntry& b) {
    if (a.key != b.key) return a.key < b.key;
    return std::u16string_view(a.data.cFileName) < std::u16string_view(b.data.cFileName);
  });
  auto search = std::make_shared<FindObject>();
  search->entries.reserve(found.size());
  for (const FoundEntry& f : found) search->entries.push_back(f.data);
  *data = search->entries[0];
  search->next = 1;
  return InsertHandle(std::move(search));
}

}  // namespace

}  // namespace ce::host

namespace ce {

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<host::FoundEntry> found;
  if (DWORD err = host::ListSearch(pattern, found); err != ERROR_SUCCESS) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  return host::StartSearch(std::move(found), data);
}

BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
  auto search = host::Lookup<host::FindObject>(h);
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
  if (!host::Lookup<host::FindObject>(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(h);
}

}  // namespace ce
