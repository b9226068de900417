// checked_copy.h - installs one payload file and checks it with the word sum.
#pragma once

#include "afx.h"
#include "markup/xml_document.h"

// Takes the entry's LEN bytes at baseoffset + OFFSET out of the package,
// writes them to a temporary file beside `destination` (replace_file.h),
// reads them back and compares their word sum with HJY, puts the new file in
// the place of the old one under the destination's spelling; then makes it
// read-only unless its path holds "\data\". A payload that runs past the
// package's end is a failed read. The old file stays when the package cannot
// be read or the new file cannot be written; where no temporary file can be
// had, the unit's order (delete, create, write) is used. `aside`, when
// given, is where the file in place is moved just before the new one takes
// its name (fstd.dll, held open by the running system). Reports its
// failures in message boxes. Owns and deletes `entry` (a copy of the
// manifest positioned at the file's entry).
void CopyAndCheckFile(const ce::CString& destination, XmlDocument* entry, const ce::WCHAR* aside = NULL);

// Little-endian 32-bit words added modulo 2^32; the last 1..3 bytes form a
// word with zero bytes above them. Empty input gives 0.
ce::DWORD SumWords32(const ce::BYTE* data, ce::DWORD count);

// Unscrambles `count` package bytes in place (UnscrambleByte on each) and
// returns SumWords32 of the plain bytes, in one pass.
ce::DWORD UnscrambleAndSum(ce::BYTE* data, ce::DWORD count);

// The platform reports attributes for `path`; when it does not, errors 2, 3,
// 21, 53, 87 and 123 mean "does not exist", any other error "exists".
ce::BOOL FileExists(const ce::WCHAR* path);

// Clears the read-only attribute that an earlier install left on `path`.
void ClearReadOnly(const ce::WCHAR* path);
// ClearReadOnly, then deletes `path`. Silent.
void DeleteInstalledFile(const ce::WCHAR* path);
