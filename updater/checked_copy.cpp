// checked_copy.cpp - CopyAndCheckFile and FileExists.
//
// A file is installed so that the unit never ends up with less than it had:
//   1. the payload must lie inside the package: one that runs past its end
//      (a package cut short on its way to the card) is a failed read, told
//      with the package message, and the old file stays;
//   2. the payload is copied into a temporary file of this run beside the
//      destination (replace_file.h) through a bounded buffer (unscrambled,
//      summed on the way: HJY_First), then read back and summed (HJY);
//   3. only then one rename puts the new file in place of the old one
//      (read-only cleared first, as an earlier update left it), and the
//      name is given its lower-case spelling, as the unit creates it;
//   4. a sum that differs from the manifest's HJY is reported, and the file
//      is made read-only unless it lies in a \data\ folder.
// Where no temporary file can be had (no name fits the path limit, a folder
// or a busy file in the way, a disk with room for the new file only once
// the old one is gone) the unit's own order is used: delete, create, write.
// A package that cannot be read, a buffer that cannot be had or a new file
// that cannot be written leave the old destination as it was wherever the
// unit's order is not needed. A power loss leaves the old file or the new
// one under the name.
#include <stdlib.h>
#include <string.h>

#include "afxwin.h"
#include "ce/crt.h"
#include "updater/checked_copy.h"
#include "updater/package.h"
#include "replace/replace_file.h"
#include "updater/update_state.h"

namespace {

// Bytes copied and checked at a time. A chunk this size stays in the
// processor's second-level cache from the read through the unscramble to the
// write; a 1 MiB chunk does not, and costs each of those copies a trip to
// memory (measured: a third more system time for the same bytes).
constexpr DWORD kCopyChunk = 256 * 1024;
const WCHAR kNotOpen[] = TEXT("123: file not open !error: sdrwerwef7870 ");

void ShowNotWritable(const CString& destination) {
  AfxMessageBox(destination + kNotOpen);
}

// How a copy of the payload into a file ended.
enum CopyEnd {
  kCopied,      // every byte written
  kReadFailed,  // the package could not be read: nothing to put in place
  kWriteFailed  // the file could not take the bytes (a full disk)
};

// Copies `length` payload bytes from `position` of the package into `out`,
// unscrambled, and adds their word sum to `*sum`. The caller has made sure
// the package holds them; a read that gets fewer (the package shrank, the
// card failed) is a failed read.
CopyEnd CopyPayload(HANDLE package, LONG position, DWORD length, HANDLE out, BYTE* buffer,
                    DWORD chunk, DWORD* sum) {
  if (length > 0 && SetFilePointer(package, position, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return kReadFailed;
  for (DWORD done = 0; done < length;) {
    const DWORD n = length - done < chunk ? length - done : chunk;
    DWORD got = 0;
    if (!ReadFile(package, buffer, n, &got, NULL) || got != n) return kReadFailed;
    *sum += UnscrambleAndSum(buffer, n);
    DWORD written = 0;
    if (!WriteFile(out, buffer, n, &written, NULL) || written != n) return kWriteFailed;
    done += n;
  }
  return kCopied;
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

// TRUE when the package holds `length` bytes from `position` on.
BOOL PayloadInPackage(HANDLE package, LONG position, LONG length) {
  if (length == 0) return TRUE;  // nothing to read
  if (position < 0) return FALSE;
  DWORD high = 0;
  const DWORD low = GetFileSize(package, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return FALSE;
  const ULONGLONG size = (static_cast<ULONGLONG>(high) << 32) | low;
  return static_cast<ULONGLONG>(position) + static_cast<ULONGLONG>(length) <= size;
}

// One file's copy: where the payload is and the buffer it goes through.
struct Copy {
  HANDLE package;
  LONG position;
  DWORD length;
  BYTE* buffer;
  DWORD chunk;
  DWORD firstSum;  // HJY_First
  DWORD sum;       // HJY
};

// How an attempt to put the new file in place ended.
enum PlaceEnd {
  kPlaced,     // the new file is under the destination's name
  kNotPlaced,  // nothing changed: the unit's own order is to be tried
  kReported    // a failure was told; the run goes on
};

// Moves the file in place aside to `aside` (for a file the running system
// holds open), replacing an older one there: in one rename, so that no
// moment leaves neither; where that rename cannot be made (no file to move,
// or the rename refused), the unit's order: the older one deleted, then the
// move.
void MoveAside(const CString& destination, const WCHAR* aside) {
  ClearReadOnly(destination);
  if (FileExists(destination)) {
    ClearReadOnly(aside);
    if (MoveFileExW(destination, aside, MOVEFILE_REPLACE_EXISTING)) {
      SpellAsGiven(aside);  // the name the unit's move gives it
      return;
    }
  }
  DeleteInstalledFile(aside);
  MoveFileW(destination, aside);
}

// The new file made beside the destination and renamed over it.
PlaceEnd PlaceBeside(const CString& destination, const WCHAR* aside, BOOL* movedAside, Copy* c) {
  FILE_REPLACEMENT r;
  if (!BeginReplace(&r, destination)) return kNotPlaced;
  const CopyEnd end = CopyPayload(c->package, c->position, c->length, r.file, c->buffer, c->chunk, &c->firstSum);
  if (end != kCopied) {
    const DWORD error = GetLastError();
    AbandonReplace(&r);
    if (end == kReadFailed || !ReplaceInPlaceInstead(destination, error, c->length)) {
      ShowNotWritable(destination);
      return kReported;
    }
    return kNotPlaced;
  }
  c->sum = SumBack(r.file, c->length, c->buffer, c->chunk);
  // Only now, with the new file whole, the old one goes aside: the name is
  // empty for no longer than the two renames take.
  if (aside) {
    MoveAside(destination, aside);
    *movedAside = TRUE;
  }
  ClearReadOnly(destination);
  if (!CommitReplace(&r, REPLACE_NAME_GIVEN)) return kNotPlaced;
  NKDbgPrintfW(TEXT(" file name is %s \r\n"), destination.GetString());
  return kPlaced;
}

// The unit's own order: the old file deleted (or moved aside), the new one
// created under the destination's name and written.
PlaceEnd PlaceInPlace(const CString& destination, const WCHAR* aside, BOOL movedAside, Copy* c) {
  if (aside && !movedAside) MoveAside(destination, aside);
  if (FileExists(destination)) DeleteInstalledFile(destination);
  HANDLE out = CreateFileW(destination, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) {
    ShowNotWritable(destination);
    return kReported;
  }
  NKDbgPrintfW(TEXT(" file name is %s \r\n"), destination.GetString());
  c->firstSum = 0;  // an attempt beside it may have summed some bytes already
  const CopyEnd end = CopyPayload(c->package, c->position, c->length, out, c->buffer, c->chunk, &c->firstSum);
  if (end != kCopied) {
    // No half file stays under the name.
    CloseHandle(out);
    DeleteFileW(destination);
    ShowNotWritable(destination);
    return kReported;
  }
  c->sum = SumBack(out, c->length, c->buffer, c->chunk);
  CloseHandle(out);
  return kPlaced;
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

void CopyAndCheckFile(const CString& destination, XmlDocument* entry, const WCHAR* aside) {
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
  // Positions are signed 32-bit values, as the package format has them.
  const LONG position = static_cast<LONG>(static_cast<DWORD>(gUpdate.baseoffset) + static_cast<DWORD>(offset));
  if (package != INVALID_HANDLE_VALUE && !PayloadInPackage(package, position, len)) {
    // The package ends before the payload does: its bytes cannot be read,
    // as from a package that cannot be opened.
    CloseHandle(package);
    package = INVALID_HANDLE_VALUE;
  }
  if (package == INVALID_HANDLE_VALUE) {
    free(buffer);
    AfxMessageBox(kNotOpen);
    return;
  }

  Copy copy = {package, position, static_cast<DWORD>(len), buffer, chunk, 0, 0};
  BOOL movedAside = FALSE;
  PlaceEnd end = PlaceBeside(destination, aside, &movedAside, &copy);
  if (end == kNotPlaced) end = PlaceInPlace(destination, aside, movedAside, &copy);
  CloseHandle(package);
  free(buffer);
  if (end != kPlaced) return;

  if (copy.sum != expected) {
    CString values;
    values.Format(TEXT("::HJY_First=%x,HJY=%x,HJY_2=%x  ,len=%d,offset=%d,baseoffset=%d"),
                  copy.firstSum, copy.sum, expected, len, offset, gUpdate.baseoffset);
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
