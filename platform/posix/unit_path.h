// posix/unit_path.h - unit paths ("\FlashDisk\FBoot\fstd.dll") on the host.
//
// A unit path names an entry below the unit image's fs/ folder. As on the
// device:
//   - "\" and "/" both separate; a path without a leading separator starts
//     at the root too (the device has no current folder); empty components
//     and "." are skipped;
//   - names are found without regard to letter case, and a name that does
//     not exist yet keeps the case it is given (so a new file keeps the case
//     it was created with);
//   - a path of MAX_PATH units or more fails with ERROR_FILENAME_EXCED_RANGE.
// A path can never reach outside fs/: ".." and drive letters fail with
// ERROR_BAD_PATHNAME, and so does a link below fs/ that leads out of it;
// characters Windows forbids in names (< > : " | ? * and controls), and
// unpaired surrogates, fail with ERROR_INVALID_NAME.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ce/types.h"
#include "core/host_entry.h"
#include "core/unit_names.h"

namespace ce::host {

// A unit path resolved to the host.
struct UnitPath {
  std::filesystem::path host;    // where the entry is, or would be created
  std::filesystem::path parent;  // the host folder that holds it (no links)
  std::u16string leaf;           // the last component as given ("" for the root)
  bool exists = false;           // the entry exists (links followed)
  bool parentExists = false;     // its folder exists (missing entry: 2, else 3)
  bool isRoot = false;           // the path names "\" itself
  struct stat st {};             // the entry's status when it exists (links followed)
  struct stat parentSt {};       // the folder's status at the lookup (when haveParentSt)
  bool haveParentSt = false;     // parentSt was taken (not for names in the root, nor for a
                                 // folder known from an earlier lookup)

  bool IsFolder() const { return exists && S_ISDIR(st.st_mode); }
};

// Resolves `path`. Returns ERROR_SUCCESS, or the Windows error a call given
// this path fails with (a missing entry is not an error here: see
// `exists`, `parentExists` and MissingError). `sameCall` is a path the same
// call has just resolved (a move's source, say): the folder it found is not
// looked at again when this path lies in it too.
DWORD ResolveUnitPath(const WCHAR* path, UnitPath& out, const UnitPath* sameCall = nullptr);

// Resolves a search pattern ("\dir\*.dll"): the folder part into `folder`,
// the last component, which may hold * and ?, into `pattern` (empty when
// the pattern ends with a separator).
DWORD ResolveSearchPath(const WCHAR* path, UnitPath& folder, std::u16string& pattern);

// The host names of the entries of `folder` (a folder ResolveUnitPath or
// ResolveSearchPath found) that the unit calls `name` (no wildcards): every
// spelling the host has, in byte order; none when there is no such entry.
// Read from what the folder held at the last lookup while it has not
// changed since. Nothing when the folder cannot be read (errno tells).
std::optional<std::vector<std::string>> NamedEntries(const UnitPath& folder, std::u16string_view name);

// Tells the layer that this process has just changed the folder `folder`
// (ResolveUnitPath's `parent`, with `parentSt` from the same lookup, when it
// has one): the entry `removed` is gone, the entry `added` was made (host
// names; either may be empty). What the layer keeps of that folder's
// listing then takes the change instead of reading the folder again at the
// next lookup; a listing that was not current before the change is
// dropped. Call it right after the host call that made the change.
void NoteFolderChange(const std::filesystem::path& folder, const struct stat* before,
                      std::string_view removed, std::string_view added);

// The error for an entry that does not exist: ERROR_FILE_NOT_FOUND when
// its folder exists, ERROR_PATH_NOT_FOUND when the folder is missing too.
DWORD MissingError(const UnitPath& path);

// UnitNameOf (the unit's name for a host directory entry): core/host_entry.h.

// Follows every link in `hostPath` (absolute) as the kernel would; trailing
// components that do not exist are kept as they are. Nothing when a link
// cannot be followed (a loop, "..", below a missing folder).
std::optional<std::filesystem::path> FollowLinks(const std::filesystem::path& hostPath);

// Whether `hostPath` (links followed) lies in the unit image's fs/.
bool InsideUnit(const std::filesystem::path& hostPath);

}  // namespace ce::host
