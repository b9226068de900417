// launcher_dlg.cpp - the dialog and the boot install pass that its first
// tick runs.
#include "launcher_dlg.h"

#include <cstdlib>
#include <cstring>

#include "auto_install.h"
#include "launcher/bluetooth_name.h"
#include "ce/crt.h"
#include "ce/debug.h"
#include "ce/text.h"
#include "bootlogo/logo_update.h"
#include "platformlib/oslib.h"
#include "replace/replace_file.h"
#include "launcher/storage_card.h"

using namespace ce;

#define LOGO_MODE_LAUNCHER 5
#define ANSI_PATH_BYTES 256
#define FOLDER_CREATE_WAIT 500

CLauncherDlg::CLauncherDlg(CWnd* pParent) : CDialog(IDD_QZ_LAUNCHER_DIALOG, pParent) {
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CLauncherDlg::~CLauncherDlg() {}

BEGIN_MESSAGE_MAP(CLauncherDlg, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CLauncherDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // The results are not looked at: a platform that cannot be identified
  // only makes the logo update refuse later. OSLib_Init repeats the
  // detection, so its log lines appear twice.
  OSLib_GetPlatform();
  OSLib_Init();

  SetTimer(LAUNCHER_TIMER_ID, LAUNCHER_TIMER_PERIOD, NULL);
  return TRUE;
}

// Step 1 of the pass: a new boot logo from the card.
void CLauncherDlg::UpdateBootLogo(const WCHAR* root) {
  WCHAR path[MAX_PATH];
  BuildCardPath(path, root, PATH_LOGO_BMP);
  NKDbgPrintfW(TEXT("logo path:%s\r\n"), path);
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return;

  // The logo work is long: the new text goes on screen first.
  CWnd* pText = GetDlgItem(IDC_STATIC_TEXT);
  if (pText != NULL) {
    pText->SetWindowText(TEXT("Copying logo..."));
    pText->InvalidateRect(NULL, FALSE);
    pText->UpdateWindow();
  }

  // The last byte stays zero: a path whose ANSI form does not fit 255
  // bytes is not converted at all (a cut path could name another file),
  // and the empty path fails to open.
  char ansiPath[ANSI_PATH_BYTES];
  memset(ansiPath, 0, sizeof(ansiPath));
  const int units = (int)wcslen(path);
  const int needed = WideCharToMultiByte(CP_ACP, 0, path, units, NULL, 0, NULL, NULL);
  if (needed > 0 && needed <= ANSI_PATH_BYTES - 1)
    WideCharToMultiByte(CP_ACP, 0, path, units, ansiPath, ANSI_PATH_BYTES - 1, NULL, NULL);

  if (ResetLogo(ansiPath, LOGO_MODE_LAUNCHER) != 0)
    AfxMessageBox(TEXT("UPDATE LOGO FAILED."), MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

// Step 2: the settings folders of the flash disk.
static void EnsureFlashFolder(const WCHAR* folder) {
  if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) {
    CreateDirectoryW(folder, NULL);
    Sleep(FOLDER_CREATE_WAIT);
  }
}

// Puts the name field into the settings file `settings` (open, at `path`)
// without writing over it: the whole file with the field in place (a
// shorter file grows to the field's end, zeros in between) is made beside it
// and renamed over it, so that a write cut short (the card pulled, the power
// gone) leaves the old file whole. FALSE, with `settings` still open and
// nothing changed, when that cannot be done; the caller then writes in place.
// A card too full even for that raises the write's file error.
static BOOL ReplaceNameField(CFile& settings, const WCHAR* path, const WCHAR* field) {
  const ULONGLONG length = settings.GetLength();
  if (length > 0x7FFFFFFF) return FALSE;
  const UINT size = length > BT_FIELD_END ? (UINT)length : BT_FIELD_END;
  BYTE* bytes = (BYTE*)ce::malloc(size);
  if (bytes == NULL) return FALSE;
  memset(bytes, 0, size);
  BOOL whole = FALSE;
  try {
    settings.SeekToBegin();
    whole = settings.Read(bytes, (UINT)length) == (UINT)length;
  } catch (CException* e) {
    e->Delete();
  }
  memcpy(bytes + BT_FIELD_OFFSET, field, BT_FIELD_UNITS * sizeof(WCHAR));
  FILE_REPLACEMENT r;
  if (!whole || !BeginReplace(&r, path)) {
    free(bytes);
    return FALSE;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(r.file, bytes, size, &written, NULL) && written == size;
  free(bytes);
  if (!ok) {
    const DWORD error = GetLastError();
    AbandonReplace(&r);
    // A full card that has no room even for the write in place: the file
    // error the write in place would raise, naming the settings file, and
    // the file as it was.
    if (!ReplaceInPlaceInstead(path, error, size)) CFileException::ThrowOsError((LONG)error, path);
    return FALSE;
  }
  // The file is let go only for the rename; the unit holds it until then.
  settings.Close();
  if (CommitReplace(&r, REPLACE_NAME_KEPT)) return TRUE;
  // Open again for the write in place; a file that cannot be had now is a
  // file error of the settings file, as a failed write in place would be.
  CFileException error;
  if (!settings.Open(path, CFile::modeReadWrite | CFile::shareExclusive, &error))
    CFileException::ThrowOsError(error.m_lOsError > 0 ? error.m_lOsError : (LONG)ERROR_ACCESS_DENIED, path);
  return FALSE;
}

// Puts the name field into the open settings file: beside and renamed where
// that can be done, else written over it in place as the unit writes it.
// Read and write errors of the write in place throw CFileException naming
// the settings file.
static void PutNameField(CFile& settings, const WCHAR* path, const WCHAR* field) {
  if (ReplaceNameField(settings, path, field)) return;
  settings.Seek(BT_FIELD_OFFSET, CFile::begin);
  settings.Write(field, BT_FIELD_UNITS * sizeof(WCHAR));
  settings.Close();
}

// Step 3: the Bluetooth name from BTName.txt into the card's settings file.
// File errors raise CFileException, which leaves the pass (see OnTimer).
void CLauncherDlg::WriteBluetoothName(const WCHAR* root) {
  WCHAR path[MAX_PATH];
  BuildCardPath(path, root, PATH_BT_NAME);

  CFile nameFile;
  if (!nameFile.Open(path, CFile::modeRead | CFile::shareExclusive)) return;

  // One zero unit more than is ever read, so that the text always ends
  // inside the buffer, however long the file.
  WCHAR rawUnits[BT_NAME_BYTES / 2 + 1];
  BYTE* raw = reinterpret_cast<BYTE*>(rawUnits);
  memset(rawUnits, 0, sizeof(rawUnits));
  nameFile.SeekToBegin();
  nameFile.Read(raw, BT_NAME_BYTES);
  nameFile.Close();

  // The unit's log line: the text as read, the converted one (empty until
  // the encoding is known) and the name as read.
  NKDbgPrintfW(TEXT("BT Name(%s,%s,%s)\r\n"), rawUnits, TEXT(""), rawUnits);
  BT_NAME name;
  ReadBluetoothName(raw, &name);
  NKDbgPrintfW(name.unicode ? TEXT("UNICODE\r\n") : TEXT("ANSI\r\n"));

  BuildCardPath(path, root, PATH_SETTINGS);
  CFile settings;
  // Opened for writing, as the name goes into it: a file that cannot be
  // written is left alone.
  if (settings.Open(path, CFile::modeReadWrite | CFile::shareExclusive)) {
    NKDbgPrintfW(TEXT("write bt name to ini file, btname:%s\r\n"), name.name);
    PutNameField(settings, path, name.field);
  }
}

// Step 4: the card's settings file backed up to the flash disk.
static void BackUpSettings(const WCHAR* root) {
  WCHAR path[MAX_PATH];
  BuildCardPath(path, root, PATH_SETTINGS);
  NKDbgPrintfW(TEXT("SystemSetting ini path:%s\r\n"), path);

  CString strNew = PATH_FLASH_BACKUP_PREFIX;
  strNew += NAME_SETTINGS_FILE;
  NKDbgPrintfW(TEXT("strNew:%s\r\n"), (LPCTSTR)strNew);

  // Copied beside the old backup and renamed over it: a copy cut short (a
  // full disk, the card pulled, the power gone) leaves the old backup whole.
  // Where that cannot be done, copied over it, as the unit copies.
  FILE_REPLACEMENT r;
  if (BeginReplaceByCopy(&r, strNew, path) && CommitReplace(&r, REPLACE_NAME_KEPT)) return;
  CopyFileW(path, strNew, FALSE);
}

void CLauncherDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == LAUNCHER_TIMER_ID) {
    // Once per process: the timer stops before anything else happens.
    KillTimer(LAUNCHER_TIMER_ID);

    WCHAR root[MAX_PATH];
    memset(root, 0, sizeof(root));
    GetStorageCardRoot(root);

    UpdateBootLogo(root);
    EnsureFlashFolder(PATH_FLASH_SETTINGS_DIR);
    EnsureFlashFolder(PATH_FLASH_BACKUP_DIR);
    WriteBluetoothName(root);
    BackUpSettings(root);

    WCHAR path[MAX_PATH];
    BuildCardPath(path, root, PATH_UPDATER);
    NKDbgPrintfW(TEXT("upgrade exe path:%s\r\n"), path);
    AutoInstallLauncher(path, 1);

    ShowWindow(SW_HIDE);
  }
  CDialog::OnTimer(nIDEvent);
}
