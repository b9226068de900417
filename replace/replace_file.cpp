// replace_file.cpp - BeginReplace / CommitReplace / AbandonReplace.
//
// Sections: temporary names, beginning a replacement, putting it in place.
#include "replace/replace_file.h"

#include <string.h>

#include "ce/errors.h"
#include "ce/text.h"

using namespace ce;

namespace {

const WCHAR kTempMark[] = TEXT(".~qz");  // "<stem>.~qz<N>"
constexpr int kTempMarkUnits = 4;

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

// Units of `path` up to and including its last backslash (0 when none).
size_t FolderUnits(const WCHAR* path) {
  const WCHAR* slash = wcsrchr(path, TEXT('\\'));
  return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// FALSE when `target` is longer than the unit can name (MAX_PATH units with
// the terminating zero). Such a target gets no temporary file: a copy of its
// name would be cut, and the replacement would land under another name. The
// caller's own write then fails on it, as the unit's does.
BOOL Reset(FILE_REPLACEMENT* r, const WCHAR* target) {
  memset(r, 0, sizeof(*r));
  r->file = INVALID_HANDLE_VALUE;
  size_t units = 0;
  while (units < MAX_PATH && target[units] != 0) ++units;
  if (units >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  wcsncpy(r->target, target, MAX_PATH - 1);
  return TRUE;
}

// A failed creation of `temp` was a collision when something of that name is
// there (a file, a folder, a leftover): then the next name is tried.
bool NameTaken(const WCHAR* temp) { return GetFileAttributesW(temp) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// ---- temporary names ------------------------------------------------------------

BOOL ReplacementName(const WCHAR* target, int n, WCHAR* temp) {
  temp[0] = 0;
  if (n < 1 || n > REPLACE_MAX_NAMES) return FALSE;
  const size_t length = wcsnlen(target, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return FALSE;
  const size_t folder = FolderUnits(target);
  const WCHAR* leaf = target + folder;
  const WCHAR* dot = wcsrchr(leaf, TEXT('.'));
  size_t stem = dot ? static_cast<size_t>(dot - leaf) : length - folder;

  WCHAR suffix[16];
  swprintf(suffix, 16, TEXT("%s%d"), kTempMark, n);
  const size_t suffixUnits = kTempMarkUnits + (n < 10 ? 1 : 2);
  // Room for the whole temporary path: MAX_PATH units with the zero.
  if (folder + suffixUnits > MAX_PATH - 1) return FALSE;
  const size_t room = MAX_PATH - 1 - folder - suffixUnits;
  if (stem > room) stem = room;
  if (stem > 0 && IsHighSurrogate(leaf[stem - 1])) --stem;  // never half a character

  memcpy(temp, target, (folder + stem) * sizeof(WCHAR));
  temp[folder + stem] = 0;
  wcscat(temp, suffix);
  if (_wcsicmp(temp, target) == 0) {  // "x.~qz1" itself: not a name beside it
    temp[0] = 0;
    return FALSE;
  }
  return TRUE;
}

// ---- beginning a replacement ---------------------------------------------------------

BOOL BeginReplace(FILE_REPLACEMENT* r, const WCHAR* target) {
  if (!Reset(r, target)) return FALSE;
  DWORD error = ERROR_FILENAME_EXCED_RANGE;  // when no name fits at all
  for (int n = 1; n <= REPLACE_MAX_NAMES; ++n) {
    WCHAR temp[MAX_PATH];
    if (!ReplacementName(r->target, n, temp)) continue;
    HANDLE h = CreateFileW(temp, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
      wcscpy(r->temp, temp);
      r->file = h;
      return TRUE;
    }
    error = GetLastError();
    if (!NameTaken(temp)) break;  // the folder refuses new files: no other name helps
    error = ERROR_FILE_EXISTS;
  }
  SetLastError(error);
  return FALSE;
}

BOOL BeginReplaceByCopy(FILE_REPLACEMENT* r, const WCHAR* target, const WCHAR* source) {
  if (!Reset(r, target)) return FALSE;
  DWORD error = ERROR_FILENAME_EXCED_RANGE;
  for (int n = 1; n <= REPLACE_MAX_NAMES; ++n) {
    WCHAR temp[MAX_PATH];
    if (!ReplacementName(r->target, n, temp)) continue;
    // Fails without touching `temp` when anything has that name.
    if (CopyFileW(source, temp, TRUE)) {
      wcscpy(r->temp, temp);
      return TRUE;
    }
    error = GetLastError();
    if (!NameTaken(temp)) break;
    error = ERROR_FILE_EXISTS;
  }
  SetLastError(error);
  return FALSE;
}

// ---- putting it in place --------------------------------------------------------------

void AbandonReplace(FILE_REPLACEMENT* r) {
  const DWORD error = GetLastError();
  if (r->file != INVALID_HANDLE_VALUE) {
    CloseHandle(r->file);
    r->file = INVALID_HANDLE_VALUE;
  }
  if (r->temp[0]) {
    // Ours, made by this run: a copy of a read-only source is read-only.
    SetFileAttributesW(r->temp, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(r->temp);
    r->temp[0] = 0;
  }
  SetLastError(error);
}

// The name `path`'s entry has in its folder, into `leaf` (MAX_PATH units);
// FALSE when there is none.
static BOOL EntryName(const WCHAR* path, WCHAR* leaf) {
  WIN32_FIND_DATAW found;
  memset(&found, 0, sizeof(found));
  HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return FALSE;
  FindClose(search);
  wcsncpy(leaf, found.cFileName, MAX_PATH - 1);
  leaf[MAX_PATH - 1] = 0;
  return TRUE;
}

// Gives the entry `target` names the spelling `wanted` when the two differ
// only in letter case. The content is in place either way, so a refused
// rename is not a failure of the replacement.
static void SpellAs(const WCHAR* target, const WCHAR* wanted) {
  WCHAR now[MAX_PATH];
  if (!EntryName(target, now) || wcscmp(now, wanted) == 0 || _wcsicmp(now, wanted) != 0) return;
  const size_t folder = FolderUnits(target);
  WCHAR from[MAX_PATH];
  WCHAR to[MAX_PATH];
  if (folder + wcslen(now) >= MAX_PATH || folder + wcslen(wanted) >= MAX_PATH) return;
  memcpy(from, target, folder * sizeof(WCHAR));
  from[folder] = 0;
  wcscpy(to, from);
  wcscat(from, now);
  wcscat(to, wanted);
  MoveFileW(from, to);
}

void SpellAsGiven(const WCHAR* path) { SpellAs(path, path + FolderUnits(path)); }

BOOL CommitReplace(FILE_REPLACEMENT* r, REPLACE_NAME naming) {
  if (r->file != INVALID_HANDLE_VALUE) {
    const BOOL closed = CloseHandle(r->file);
    r->file = INVALID_HANDLE_VALUE;
    if (!closed) {
      AbandonReplace(r);
      return FALSE;
    }
  }
  // The spelling the name keeps when the file in place is written over.
  WCHAR wanted[MAX_PATH];
  if (naming == REPLACE_NAME_GIVEN || !EntryName(r->target, wanted))
    wcscpy(wanted, r->target + FolderUnits(r->target));
  if (!MoveFileExW(r->temp, r->target, MOVEFILE_REPLACE_EXISTING)) {
    AbandonReplace(r);
    return FALSE;
  }
  r->temp[0] = 0;
  SpellAs(r->target, wanted);
  return TRUE;
}

BOOL ReplaceInPlaceInstead(const WCHAR* target, DWORD error, std::uint64_t newSize) {
  if (error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL) return TRUE;
  // The room the unit has: what is free now and what the old file frees.
  WCHAR folder[MAX_PATH];
  const size_t units = FolderUnits(target);
  if (units == 0 || units >= MAX_PATH) return FALSE;
  memcpy(folder, target, units * sizeof(WCHAR));
  folder[units] = 0;
  std::uint64_t room = 0;
  if (!GetDiskFreeSpaceExW(folder, &room, NULL, NULL)) return FALSE;
  if (room >= newSize) return FALSE;  // the room was there: the disk fails otherwise
  WIN32_FIND_DATAW found;
  memset(&found, 0, sizeof(found));
  HANDLE search = FindFirstFileW(target, &found);
  if (search == INVALID_HANDLE_VALUE) return FALSE;
  FindClose(search);
  const std::uint64_t old = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return room + old >= newSize;
}

BOOL CopyInPlaceInstead(const WCHAR* target, DWORD error, const WCHAR* source) {
  if (error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL) return TRUE;
  WIN32_FIND_DATAW found;
  memset(&found, 0, sizeof(found));
  HANDLE search = FindFirstFileW(source, &found);
  if (search == INVALID_HANDLE_VALUE) return TRUE;  // the unit's copy finds out by itself
  FindClose(search);
  return ReplaceInPlaceInstead(target, error,
                               (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
}
