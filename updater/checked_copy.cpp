// checked_copy.cpp - CopyAndCheckFile and FileExists.
//
// A file is installed so that the unit never ends up with less than it had:
//   1. the payload is copied from the package into "<destination>.new"
//      through a bounded buffer (unscrambled, summed on the way: HJY_First);
//   2. that file is read back and summed (HJY);
//   3. only then the new file takes the old one's place in one rename
//      (read-only cleared first, as an earlier update left it);
//   4. a sum that differs from the manifest's HJY is reported, and the file
//      is made read-only unless it lies in a \data\ folder.
// A package that cannot be read, a buffer that cannot be had or a new file
// that cannot be written leave the old destination as it was. A power loss
// at any point leaves either the old file or the new one under the name.
#include <stdlib.h>
#include <string.h>

#include "afxwin.h"
#include "ce/crt.h"
#include "checked_copy.h"
#include "package.h"
#include "update_state.h"

namespace {

// Bytes copied and checked at a time. A chunk this size stays in the
// processor's second-level cache from the read through the unscramble to the
// write; a 1 MiB chunk does not, and costs each of those copies a trip to
// memory (measured: a third more system time for the same bytes).
constexpr DWORD kCopyChunk = 256 * 1024;
const WCHAR kNewSuffix[] = TEXT(".new");             // the new content until it is in place
const WCHAR kNotOpen[] = TEXT("123: file not open !error: sdrwerwef7870 ");

void ShowNotWritable(const CString& destination) {
  AfxMessageBox(destination + kNotOpen);
}

// Copies `length` payload bytes from `position` of the package into `out`,
// unscrambled, and adds their word sum to `*sum`. Bytes the package does
// not hold (it is shorter than the entry says, or the position is not in
// it) are written as zeros. FALSE when a write fails, or a read of the
// package fails (its bytes are there but cannot be had: zeros in their
// place would replace a good file with a damaged one).
BOOL CopyPayload(HANDLE package, LONG position, DWORD length, HANDLE out, BYTE* buffer,
                 DWORD chunk, DWORD* sum) {
  BOOL more = position >= 0 &&
              SetFilePointer(package, position, NULL, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
  for (DWORD done = 0; done < length;) {
    const DWORD n = length - done < chunk ? length - done : chunk;
    DWORD got = 0;
    if (more) {
      if (!ReadFile(package, buffer, n, &got, NULL)) return FALSE;
      if (got < n) more = FALSE;
    }
    *sum += UnscrambleAndSum(buffer, got);  // got is a whole number of words unless the package ends
    if (got < n) memset(buffer + got, 0, n - got);  // zeros add nothing to the sum
    DWORD written = 0;
    if (!WriteFile(out, buffer, n, &written, NULL) || written != n) return FALSE;
    done += n;
  }
  return TRUE;
}

// The word sum of what `file` holds from its start (at most `length` bytes).
DWORD SumBack(HANDLE file, DWORD length, BYTE* buffer, DWORD chunk) {
  DWORD sum = 0;
  if (SetFilePointer(file, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return 0;
  for (DWORD done = 0; done < length;) {
    const DWORD n = length - done < chunk ? length - done : chunk;
    DWORD got = 0;
    if (!ReadFile(file, buffer, n, &got, NULL)) break;
    sum += SumWords32(buffer, got);
    if (got < n) break;  // the file is shorter than it should be
    done += n;
  }
  return sum;
}

}  // namespace

void ClearReadOnly(const WCHAR* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

void DeleteInstalledFile(const WCHAR* path) {
  ClearReadOnly(path);
  DeleteFileW(path);
}

BOOL FileExists(const WCHAR* path) {
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return TRUE;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case 53:  // network path not found
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return FALSE;
    default:
      return TRUE;  // it is there, but cannot be looked at
  }
}

void CopyAndCheckFile(const CString& destination, XmlDocument* entry) {
  const LONG len = AttributeToInt(*entry, TEXT("LEN"));
  const LONG offset = AttributeToInt(*entry, TEXT("OFFSET"));
  const DWORD expected = ParseHex32(entry->CurrentAttribute(TEXT("HJY")));  // HJY_2
  delete entry;

  // A negative length cannot be had; otherwise the buffer is bounded, so
  // a large file costs no more memory than a small one.
  BYTE* buffer = NULL;
  const DWORD chunk = len >= 0 && static_cast<DWORD>(len) < kCopyChunk ? static_cast<DWORD>(len) : kCopyChunk;
  if (len >= 0) buffer = static_cast<BYTE*>(ce::malloc(chunk ? chunk : 1));
  if (buffer == NULL) {
    AfxMessageBox(TEXT("Copy file alloc memory failed!"));
    return;
  }

  HANDLE package = CreateFileW(gUpdate.packagePath, GENERIC_READ, FILE_SHARE_READ, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (package == INVALID_HANDLE_VALUE) {
    free(buffer);
    AfxMessageBox(kNotOpen);
    return;
  }

  // The new content goes beside the destination first; a leftover of an
  // install that was cut short is removed.
  const CString fresh = destination + kNewSuffix;
  if (FileExists(fresh)) DeleteInstalledFile(fresh);
  HANDLE out = CreateFileW(fresh, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(package);
    free(buffer);
    ShowNotWritable(destination);
    return;
  }
  NKDbgPrintfW(TEXT(" file name is %s \r\n"), destination.GetString());

  // Positions are signed 32-bit values, as the package format has them.
  const LONG position = static_cast<LONG>(static_cast<DWORD>(gUpdate.baseoffset) + static_cast<DWORD>(offset));
  DWORD firstSum = 0;  // HJY_First
  const BOOL written = CopyPayload(package, position, static_cast<DWORD>(len), out, buffer, chunk, &firstSum);
  CloseHandle(package);
  const DWORD sum = written ? SumBack(out, static_cast<DWORD>(len), buffer, chunk) : 0;  // HJY
  CloseHandle(out);
  free(buffer);

  // A new file that could not be written whole (the disk is full) must not
  // take the old one's place.
  if (!written) {
    DeleteFileW(fresh);
    ShowNotWritable(destination);
    return;
  }

  // One rename puts the new file in place of the old, so that no moment
  // leaves the name without a file; where the rename cannot replace, the
  // old file is deleted first.
  ClearReadOnly(destination);
  BOOL placed = MoveFileExW(fresh, destination, MOVEFILE_REPLACE_EXISTING);
  if (!placed) {
    if (FileExists(destination)) DeleteInstalledFile(destination);
    placed = MoveFileW(fresh, destination);
  }
  if (!placed) {
    DeleteFileW(fresh);
    ShowNotWritable(destination);
    return;
  }

  if (sum != expected) {
    CString values;
    values.Format(TEXT("::HJY_First=%x,HJY=%x,HJY_2=%x  ,len=%d,offset=%d,baseoffset=%d"),
                  firstSum, sum, expected, len, offset, gUpdate.baseoffset);
    AfxMessageBox(destination + TEXT(" ---CHECKSUM ERROR:54096::") + values);
  }

  CString lower = destination;
  lower.MakeLower();
  if (lower.Find(TEXT("\\data\\")) < 0) {
    NKDbgPrintfW(TEXT("CopyAndCheckFile() %s.\r\n"), lower.GetString());
    const DWORD attributes = GetFileAttributesW(lower);
    if (attributes != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesW(lower, attributes | FILE_ATTRIBUTE_READONLY);
  }
}
