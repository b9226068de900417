// update_run.cpp - the worker: UpdateThreadProc, the entries of a manifest
// group (InstallGroup) and the finish of the run.
//
// Sections: the end of the process, InstallGroup, the run and its finish.
#include <string.h>

#include "afxwin.h"
#include "ce/crt.h"
#include "updater/checked_copy.h"
#include "updater/folders.h"
#include "updater/package.h"
#include "replace/replace_file.h"
#include "updater/update_run.h"
#include "updater/update_state.h"

namespace {

const WCHAR kStartupIni[] = TEXT("\\FlashDisk\\FBoot\\Startup.ini");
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
          // The running font server keeps its file open: it is moved aside
          // (replacing an older one), and the new one takes its name.
          // CopyAndCheckFile makes the new file first and moves the old one
          // only then, so the name is empty for no longer than two renames.
          if (XmlDocument* entry = CopyEntry(*group)) CopyAndCheckFile(path, entry, kFstdOld);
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

BOOL RefreshInstallIni() {
  const CString from = CardPath(TEXT("\\Install-OS.ini"));
  const CString to = CardPath(TEXT("\\Install.ini"));
  for (int i = 0; i < kCopyTries; ++i) {
    // Copied beside and renamed over: a copy cut short (a full card, the
    // card pulled, the power gone) leaves the old Install.ini whole. Where
    // that cannot be done, the copy goes over it, as the unit copies; a
    // card without room for the copy even then keeps the old file.
    FILE_REPLACEMENT r;
    BOOL inPlace = TRUE;
    if (BeginReplaceByCopy(&r, to, from)) {
      if (CommitReplace(&r, REPLACE_NAME_KEPT)) return TRUE;
    } else {
      inPlace = CopyInPlaceInstead(to, GetLastError(), from);
    }
    if (inPlace && CopyFileW(from, to, FALSE)) return TRUE;
    Sleep(kCopyPauseMs);
  }
  return FALSE;
}

// Writes the start-up text to `file`; TRUE when all of it was written.
static BOOL WriteStartupText(HANDLE file) {
  DWORD written = 0;
  return WriteFile(file, kStartupText, sizeof(kStartupText), &written, NULL) &&
         written == sizeof(kStartupText);
}

// Startup.ini with its text, written beside and renamed into place, so that
// it is there whole or not at all; where that cannot be done, written in
// place as the unit writes it. FALSE when it could not be made.
static BOOL WriteStartupFile() {
  FILE_REPLACEMENT r;
  if (BeginReplace(&r, kStartupIni)) {
    if (WriteStartupText(r.file)) {
      if (CommitReplace(&r, REPLACE_NAME_KEPT)) return TRUE;
    } else {
      const DWORD error = GetLastError();
      AbandonReplace(&r);
      if (!ReplaceInPlaceInstead(kStartupIni, error, sizeof(kStartupText))) return FALSE;
    }
  }
  HANDLE startup = CreateFileW(kStartupIni, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (startup == INVALID_HANDLE_VALUE) return FALSE;
  BOOL ok = WriteStartupText(startup);
  if (!CloseHandle(startup)) ok = FALSE;
  if (!ok) {
    // Half the text would tell the unit an update that did not happen.
    DeleteFileW(kStartupIni);
    return FALSE;
  }
  return TRUE;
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
