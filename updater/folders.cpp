// folders.cpp - DeleteTree with its passes, EnsureFolders with its path
// splitter, and CopyWholeFile.
//
// All of them are silent about what they cannot do: the update run goes on
// with the next entry. Files an earlier update installed are read-only, so
// every deletion clears that attribute first.
#include <stdlib.h>
#include <string.h>

#include "afxwin.h"
#include "ce/crt.h"
#include "updater/checked_copy.h"
#include "updater/folders.h"
#include "replace/replace_file.h"

CStringArray gFolderNames;

namespace {

constexpr int kMaxBackslashes = 100;  // backslashes of a path the splitter looks at
constexpr int kNameUnits = 256;       // name buffer: a folder name holds at most 255 units
constexpr int kWarnLength = 256;      // EnsureFolders warns about longer paths
const WCHAR kAll[] = TEXT("*.*");

bool IsFolder(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// "." and ".." stand for the folder and its parent where a platform lists
// them; following them would walk the tree without end.
bool IsSelfOrParent(const WCHAR* name) {
  return name[0] == TEXT('.') && (name[1] == 0 || (name[1] == TEXT('.') && name[2] == 0));
}

// Appends what `old` holds from `from` on to `out`, through a buffer of its
// own (the caller's still holds the new bytes, which a write in place may
// need after a failure here). FALSE when a read or a write fails.
BOOL CopyTail(HANDLE old, DWORD from, HANDLE out) {
  if (SetFilePointer(old, static_cast<LONG>(from), NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS)
    return FALSE;
  BYTE buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(old, buffer, sizeof(buffer), &got, NULL)) return FALSE;
    if (got == 0) return TRUE;
    DWORD written = 0;
    if (!WriteFile(out, buffer, got, &written, NULL) || written != got) return FALSE;
  }
}

}  // namespace

// ---- DeleteTree ---------------------------------------------------------------------

void DeleteTree(const WCHAR* folder) {
  CString withSlash = folder;
  withSlash += TEXT('\\');
  DeleteFilesIn(withSlash, kAll);
  // Each pass takes one level of empty folders off the bottom of the tree.
  RemoveEmptyFolders(withSlash, kAll);
  RemoveEmptyFolders(withSlash, kAll);
  RemoveEmptyFolders(withSlash, kAll);
  RemoveDirectoryW(folder);
}

void DeleteFilesIn(const WCHAR* folder, const WCHAR* pattern) {
  WIN32_FIND_DATAW found;
  memset(&found, 0, sizeof(found));
  HANDLE search = FindFirstFileW(CString(folder) + pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (IsSelfOrParent(found.cFileName)) continue;
    const CString path = CString(folder) + found.cFileName;
    if (IsFolder(found)) {
      DeleteFilesIn(path + TEXT("\\"), kAll);
    } else {
      DeleteInstalledFile(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void RemoveEmptyFolders(const WCHAR* folder, const WCHAR* pattern) {
  WIN32_FIND_DATAW found;
  memset(&found, 0, sizeof(found));
  HANDLE search = FindFirstFileW(CString(folder) + pattern, &found);
  if (search == INVALID_HANDLE_VALUE) {
    RemoveDirectoryW(folder);
    return;
  }
  do {
    if (IsSelfOrParent(found.cFileName)) continue;
    if (IsFolder(found))
      RemoveEmptyFolders(CString(folder) + found.cFileName + TEXT("\\"), kAll);
    else
      RemoveDirectoryW(folder);  // fails while the file is there
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// ---- EnsureFolders ------------------------------------------------------------------

void SplitFolders(const WCHAR* path, int count, int mode) {
  if (path == NULL || count < 1) return;

  WCHAR name[kNameUnits];
  memset(name, 0, sizeof(name));
  int length = 0;            // units collected into `name`
  bool tooLong = false;      // the name did not fit the buffer
  int backslashes = 0;
  for (int i = 0; i <= count; ++i) {
    const WCHAR c = i < count ? path[i] : 0;
    if (c == TEXT('\\') || c == 0) {
      // Empty names (two backslashes in a row, a final backslash) are never
      // kept; names of one character are real folder names and are kept.
      // A name longer than a folder name can be ends the list: no folder
      // below it can exist, and leaving it out would make the folders after
      // it one level too high.
      if (tooLong) return;
      const bool keep = c == TEXT('\\') || mode == 1;  // mode 0: the last part is the file
      if (keep && length > 0) gFolderNames.Add(CString(name, length));
      if (c == 0) return;
      length = 0;
      if (++backslashes >= kMaxBackslashes) return;
      continue;
    }
    if (length < kNameUnits - 1)
      name[length++] = c;
    else
      tooLong = true;
  }
}

void EnsureFolders(const WCHAR* path, int mode) {
  if (path == NULL) return;
  const int length = static_cast<int>(wcslen(path));
  if (length > kWarnLength) AfxMessageBox(TEXT("456094375230SXF"));

  gFolderNames.RemoveAll();
  SplitFolders(path, length, mode);

  CString sofar = TEXT("\\");
  for (INT_PTR i = 0; i < gFolderNames.GetSize(); ++i) {
    sofar += gFolderNames[i];
    // The search looks for the folder's own entry (a search for the name
    // with a final backslash finds nothing anywhere).
    WIN32_FIND_DATAW found;
    memset(&found, 0, sizeof(found));
    HANDLE search = FindFirstFileW(sofar, &found);
    sofar += TEXT('\\');
    if (search != INVALID_HANDLE_VALUE)
      FindClose(search);
    else
      CreateDirectoryW(sofar, NULL);
  }
}

// ---- CopyWholeFile ------------------------------------------------------------------

BOOL CopyWholeFile(const WCHAR* destination, const WCHAR* source) {
  HANDLE in = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, NULL);
  if (in == INVALID_HANDLE_VALUE) return FALSE;
  const DWORD length = GetFileSize(in, NULL);
  if (length == 0 || length == INVALID_FILE_SIZE) {
    CloseHandle(in);
    return FALSE;
  }
  BYTE* buffer = static_cast<BYTE*>(ce::malloc(length));
  if (buffer == NULL) {
    CloseHandle(in);
    return FALSE;
  }
  DWORD got = 0;
  SetFilePointer(in, 0, NULL, FILE_BEGIN);
  if (!ReadFile(in, buffer, length, &got, NULL)) got = 0;
  CloseHandle(in);

  // The result is what writing over the start of the destination gives (a
  // longer old file keeps its tail), but it is made beside the destination
  // and renamed over it: a copy cut short never leaves a half file. A
  // destination that could not be written in place is refused as before.
  const DWORD attributes = GetFileAttributesW(destination);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
    free(buffer);
    return FALSE;
  }
  HANDLE old = INVALID_HANDLE_VALUE;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    old = CreateFileW(destination, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (old == INVALID_HANDLE_VALUE) {  // in use, or not readable: not to be replaced
      free(buffer);
      return FALSE;
    }
  }
  FILE_REPLACEMENT r;
  if (BeginReplace(&r, destination)) {
    // Only what was read goes out; a source that shrank meanwhile gives no
    // bytes of whatever the buffer held before.
    DWORD written = 0;
    BOOL ok = WriteFile(r.file, buffer, got, &written, NULL) && written == got;
    if (ok && old != INVALID_HANDLE_VALUE) ok = CopyTail(old, got, r.file);
    const DWORD error = GetLastError();
    DWORD oldLength = 0;
    if (old != INVALID_HANDLE_VALUE) {
      oldLength = GetFileSize(old, NULL);
      CloseHandle(old);
    }
    old = INVALID_HANDLE_VALUE;
    if (ok) {
      if (CommitReplace(&r, REPLACE_NAME_KEPT)) {
        free(buffer);
        return TRUE;
      }
    } else {
      AbandonReplace(&r);
      // A full disk that has no room even for the write in place keeps
      // the old file.
      if (!ReplaceInPlaceInstead(destination, error, got > oldLength ? got : oldLength)) {
        free(buffer);
        return FALSE;
      }
    }
  }
  if (old != INVALID_HANDLE_VALUE) CloseHandle(old);

  // No file beside it could be had: written over the start of the old file,
  // as the unit writes it.
  HANDLE out = CreateFileW(destination, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) {
    free(buffer);
    return FALSE;
  }
  DWORD written = 0;
  SetFilePointer(out, 0, NULL, FILE_BEGIN);
  BOOL ok = WriteFile(out, buffer, got, &written, NULL) && written == got;
  if (!CloseHandle(out)) ok = FALSE;
  free(buffer);
  return ok;
}
