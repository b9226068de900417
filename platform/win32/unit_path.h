// win32/unit_path.h - unit paths ("\FlashDisk\FBoot\fstd.dll") on Windows.
//
// The same rules as on the host backend: "\" and "/" separate; a path
// starts at the unit's root with or without a leading separator; empty
// names and "." are skipped; a path of MAX_PATH units or more fails with
// ERROR_FILENAME_EXCED_RANGE; "..", a drive letter, and a link or junction
// below fs/ that leads out of it fail with ERROR_BAD_PATHNAME; characters
// Windows forbids in names, and unpaired surrogates, fail with
// ERROR_INVALID_NAME. Letter case is Windows' own business here (its file
// systems find names without regard to case and keep the case a name was
// created with).
//
// The Windows path is given in the "\\?\" form, so that Windows takes every
// name as it is: no trailing dots or blanks dropped, and "CON" or "NUL" in
// a unit path is a file like any other, not a device of the PC.
//
// May contain: declarations of the Windows backend, seen only by platform/win32/ and its own tests.
#pragma once

#include <string>
#include <string_view>

#include "ce/types.h"
#include "core/unit_names.h"

namespace ce::win32 {

struct UnitPath {
  std::wstring host;        // "\\?\C:\...\fs\FlashDisk\x" (the entry, or where it would be)
  std::u16string leaf;      // the last name as given ("" for the root)
  bool isRoot = false;      // the path names "\" itself
  bool exists = false;      // the entry exists
  bool parentExists = false;  // its folder exists (missing entry: 2, else 3)
  DWORD attributes = 0xFFFFFFFF;  // the entry's attributes when it exists

  bool IsFolder() const { return exists && (attributes & 0x10) != 0; }
};

// Resolves `path`; ERROR_SUCCESS or the error a call given it fails with (a
// missing entry is not an error here: see MissingError).
DWORD ResolveUnitPath(const WCHAR* path, UnitPath& out);
// A search pattern: the folder into `folder`, the last name (may hold * and
// ?; "" when the pattern ends with a separator) into `pattern`.
DWORD ResolveSearchPath(const WCHAR* path, UnitPath& folder, std::u16string& pattern);
// ERROR_FILE_NOT_FOUND when the folder of the entry exists, else
// ERROR_PATH_NOT_FOUND.
DWORD MissingError(const UnitPath& path);
// One name: ERROR_SUCCESS, ERROR_BAD_PATHNAME for "..", ERROR_INVALID_NAME
// (the rules of unit path text are the host backend's, core/unit_names.h).
using host::CheckName;

// The unit's fs/ folder as a "\\?\" path, without a trailing separator.
const std::wstring& FsRoot();

// Counts an open of the unit file `path` for fault injection (UNIT_FAULT):
// an open of a file in the card's folder for cardout, then the open. True
// when a rule fails it, with the last error set (core/faults.h).
bool OpenFaults(const UnitPath& path);
// A Windows path for a host path of the image (for the files of run/ and
// the registry), in the "\\?\" form.
std::wstring LongPath(const std::wstring& path);

}  // namespace ce::win32
