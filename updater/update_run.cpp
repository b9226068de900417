// update_run.cpp - the worker: UpdateThreadProc, the entries of a manifest
// group (InstallGroup) and the finish of the run.
//
// Sections: the end of the process, InstallGroup, the run and its finish.
#include <string.h>

#include "afxwin.h"
#include "ce/crt.h"
#include "checked_copy.h"
#include "folders.h"
#include "package.h"
#include "update_run.h"
#include "update_state.h"

namespace {

const WCHAR kStartupIni[] = TEXT("\\FlashDisk\\FBoot\\Startup.ini");
const WCHAR kNewSuffix[] = TEXT(".new");  // a file being written, until it is renamed into place
const WCHAR kChecksumTxt[] = TEXT("\\FlashDisk\\FBoot\\Checksum.txt");
const WCHAR kSettingsCopy[] = TEXT("\\DATA\\F_INI\\SystemSettings_Bak.ini");
const WCHAR kFstdDll[] = TEXT("\\flashdisk\\fboot\\fstd.dll");
const WCHAR kFstdOld[] = TEXT("\\flashdisk\\fboot\\fstd.123");
const WCHAR kSimsunBak[] = TEXT("\\flashdisk\\windows\\simsun_bak.ttc");
const char kStartupText[] = "App update sucessfully!";  // written with its zero: 24 bytes
constexpr int kCopyTries = 10;                          // Install.ini refresh
constexpr DWORD kCopyPauseMs = 100;

// ---- the end of the process ------------------------------------------------------

// Ends the updater's process with exit code 0 through the C runtime's exit,
// which runs the registered exit handlers first; the launcher waits for it.
[[noreturn]] void ExitUpdater() { ce::exit(0); }

// "\" + the card's folder name + `suffix`.
CString CardPath(const WCHAR* suffix) {
  CString path = TEXT("\\");
  path += gUpdate.cardFolder;
  path += suffix;
  return path;
}

// A copy of `group` positioned at its entry, for CopyAndCheckFile; NULL,
// after the message of a failed allocation, when memory ran out for the
// copy's element index: an entry copied in part reads as LEN 0 and would
// replace the file with an empty one.
XmlDocument* CopyEntry(const XmlDocument& group) {
  XmlDocument* entry = new XmlDocument(group);
  if (entry->GetUsed() == group.GetUsed()) return entry;
  delete entry;
  AfxMessageBox(TEXT("Copy file alloc memory failed!"));
  return NULL;
}

}  // namespace

// ---- InstallGroup ------------------------------------------------------------------

void InstallGroup(XmlDocument* group) {
  while (group->SeekChild(TEXT(""))) {
    group->EnterElement();
    if (group->CurrentAttribute(TEXT("CLASS")) != TEXT("FILE")) {
      group->LeaveElement();
      continue;
    }
    const CString filePath = group->CurrentAttribute(TEXT("FILE_PATH"));
    NKDbgPrintfW(TEXT("FILE=%s\r\n"), filePath.GetString());
    CString path = UnitPathOf(filePath);
    const LONG isFile = AttributeToInt(*group, TEXT("FILE_FLAG"));
    const LONG remove = AttributeToInt(*group, TEXT("DELETE"));

    if (isFile == 1) {
      if (remove == 1) {
        if (FileExists(path)) DeleteInstalledFile(path);
      } else {
        EnsureFolders(path, 0);  // the folders keep the manifest's letter case
        path.MakeLower();
        if (path == kFstdDll) {
          // The running font server keeps its file; the old one is moved
          // aside (replacing an older one) before the new one is written.
          if (XmlDocument* entry = CopyEntry(*group)) {
            DeleteInstalledFile(kFstdOld);
            ClearReadOnly(kFstdDll);
            MoveFileW(kFstdDll, kFstdOld);
            CopyAndCheckFile(path, entry);
          }
        } else if (path == kSimsunBak) {
          // Never installed: only its folders are made.
        } else if (XmlDocument* entry = CopyEntry(*group)) {
          CopyAndCheckFile(path, entry);
        }
      }
    } else {
      if (remove == 1)
        DeleteTree(path);
      else
        EnsureFolders(path, 1);
    }
    gUpdate.progressPos += 1;
    group->LeaveElement();
  }
  delete group;
}

// ---- the run and its finish ----------------------------------------------------------

// Puts `fresh` in the place of `destination` in one rename; a `fresh`
// that cannot be placed is removed. The name never holds a half file:
// either the old one or the whole new one.
static BOOL PlaceNewFile(const CString& fresh, const WCHAR* destination) {
  if (MoveFileExW(fresh, destination, MOVEFILE_REPLACE_EXISTING)) return TRUE;
  DeleteFileW(fresh);
  return FALSE;
}

BOOL RefreshInstallIni() {
  const CString from = CardPath(TEXT("\\Install-OS.ini"));
  const CString to = CardPath(TEXT("\\Install.ini"));
  // Copied beside and renamed over: a copy cut short (a full card, the
  // card pulled, the power gone) leaves the old Install.ini whole.
  const CString fresh = to + kNewSuffix;
  for (int i = 0; i < kCopyTries; ++i) {
    if (CopyFileW(from, fresh, FALSE) && PlaceNewFile(fresh, to)) return TRUE;
    Sleep(kCopyPauseMs);
  }
  return FALSE;
}

// Startup.ini with its text, written beside and renamed into place, so that
// it is there whole or not at all. FALSE when it could not be made.
static BOOL WriteStartupFile() {
  const CString fresh = CString(kStartupIni) + kNewSuffix;
  HANDLE startup = CreateFileW(fresh, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (startup == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  BOOL ok = WriteFile(startup, kStartupText, sizeof(kStartupText), &written, NULL) &&
            written == sizeof(kStartupText);
  if (!CloseHandle(startup)) ok = FALSE;
  if (!ok) {
    DeleteFileW(fresh);
    return FALSE;
  }
  return PlaceNewFile(fresh, kStartupIni);
}

BOOL FinishUpdate(BOOL manifestOk) {
  if (manifestOk && !WriteStartupFile()) return FALSE;

  CopyWholeFile(kSettingsCopy, CardPath(TEXT("\\SystemSettings_Bak.ini")));
  // The last update left Checksum.txt read-only; it is written over now.
  ClearReadOnly(kChecksumTxt);
  CopyWholeFile(kChecksumTxt, CardPath(TEXT("\\QZGPSINSTALL\\checksum.txt")));
  if (FileExists(kChecksumTxt)) {
    const DWORD attributes = GetFileAttributesW(kChecksumTxt);
    if (attributes != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesW(kChecksumTxt, attributes | FILE_ATTRIBUTE_READONLY);
  }

  HANDLE marker = CreateFileW(gUpdate.markerPath, GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker == INVALID_HANDLE_VALUE)
    AfxMessageBox(TEXT("Update complete,Please restart"));
  else
    CloseHandle(marker);
  return TRUE;
}

UINT UpdateThreadProc(LPVOID dialogWindow) {
  RefreshInstallIni();
  const BOOL manifestOk = InstallFromPackage();
  if (!FinishUpdate(manifestOk)) return 0;
  ExitUpdater();
}
