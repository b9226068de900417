// core/find_search.h - what FindFirstFileW / FindNextFileW / FindClose do
// the same on every backend: the pattern match and the search's list.
//
// A search takes its list when it starts, sorted by name without regard to
// case (a stable order, whatever the order the folder is read in), so that
// the callers' habit of deleting entries while they walk a search works.
// The backend (posix/find.cpp, win32/find.cpp) reads the folder and
// describes each entry (ListSearch); "." and ".." are never listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ce/files.h"

namespace ce::host {

// `s` folded as _wcsicmp compares.
std::u16string FoldedName(std::u16string_view s);

// * matches any run of characters, ? exactly one; both strings folded. As on
// Windows, a final ".*" also matches a name without that dot, so "*.*" lists
// every entry and "readme.*" finds "README".
bool NameMatches(const std::u16string& pattern, const std::u16string& name);

struct FoundEntry {
  std::u16string key;     // the folded name: the order
  WIN32_FIND_DATAW data;  // what the caller gets
};

// The backend's step of FindFirstFileW: the entries of the folder that
// `pattern` names whose names match its last part, "." and ".." left out,
// in any order. ERROR_SUCCESS (with nothing found too), or the error of
// the pattern's folder (ERROR_PATH_NOT_FOUND when it is not a folder).
// FindFirstFileW (core/find_search.cpp) sorts them and starts the search.
DWORD ListSearch(const WCHAR* pattern, std::vector<FoundEntry>& found);

}  // namespace ce::host
