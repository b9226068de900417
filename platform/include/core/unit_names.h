// core/unit_names.h - the text of unit paths, the same on every backend.
//
// A unit path is a list of names: "\" and "/" both separate, a path without
// a leading separator starts at the root too, empty names and "." are
// skipped. A path of MAX_PATH units or more fails with
// ERROR_FILENAME_EXCED_RANGE, a drive letter and ".." with
// ERROR_BAD_PATHNAME, characters Windows forbids in names (< > : " | ? * and
// controls) and unpaired surrogates with ERROR_INVALID_NAME.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ce/types.h"

namespace ce::host {

// Checks one name: ERROR_SUCCESS, ERROR_BAD_PATHNAME for "..", or
// ERROR_INVALID_NAME. `wildcards` lets * and ? through (search patterns).
DWORD CheckName(std::u16string_view name, bool wildcards);

// The names of `path` (views into it), checked; ERROR_SUCCESS or the error
// any call given this path fails with.
DWORD SplitUnitPath(const WCHAR* path, std::vector<std::u16string_view>& names);

// The same for a search pattern ("\dir\*.dll"): the folder's names, and the
// last name, which may hold * and ?, in `pattern` (empty when the pattern
// ends with a separator).
DWORD SplitSearchPath(const WCHAR* path, std::vector<std::u16string_view>& names,
                      std::u16string& pattern);

}  // namespace ce::host
