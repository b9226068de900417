// package.cpp - InstallFromPackage: the package's length word, the manifest
// load, the progress total and the walk over the "RQ" groups.
#include <string.h>

#include "afxwin.h"
#include "updater/package.h"
#include "markup/scramble.h"
#include "updater/update_run.h"
#include "updater/update_state.h"

namespace {

// Reads the scrambled length word. Bytes the package does not have (a file
// shorter than 1993 bytes) count as plain zeros, so a cut package gives a
// small length and then fails to load instead of showing a made-up length.
DWORD ReadManifestLength(HANDLE package) {
  BYTE word[4];
  memset(word, 0, sizeof(word));
  DWORD got = 0;
  if (SetFilePointer(package, kPackageLengthAt, NULL, FILE_BEGIN) != INVALID_SET_FILE_POINTER)
    ReadFile(package, word, sizeof(word), &got, NULL);
  for (DWORD i = 0; i < got; ++i) word[i] = UnscrambleByte(word[i]);
  return static_cast<DWORD>(word[0]) | static_cast<DWORD>(word[1]) << 8 |
         static_cast<DWORD>(word[2]) << 16 | static_cast<DWORD>(word[3]) << 24;
}

}  // namespace

BOOL InstallFromPackage() {
  HANDLE package = CreateFileW(gUpdate.packagePath, GENERIC_READ, FILE_SHARE_READ, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (package == INVALID_HANDLE_VALUE) {
    CString text;
    text.Format(TEXT("123: file not open !error path=%s "), gUpdate.packagePath);
    AfxMessageBox(text);
    return FALSE;
  }

  const DWORD length = ReadManifestLength(package);
  if (length > kPackageMaxManifest) {
    CloseHandle(package);
    CString text;
    text.Format(TEXT("读配置文件失败！fdgdssadfds56759:%x"), length);
    AfxMessageBox(text);
    return FALSE;
  }
  CloseHandle(package);
  gUpdate.baseoffset = static_cast<LONG>(length) + kPackageManifestAt + kPackagePayloadGap;

  XmlDocument& manifest = gUpdate.manifest;
  if (!manifest.LoadFile(gUpdate.packagePath, kPackageManifestAt, static_cast<LONG>(length))) {
    AfxMessageBox(TEXT("读配置文件失败！fdgds4565"));
    return FALSE;
  }

  // Only the first TOTAL element counts.
  if (manifest.SeekChild(TEXT("TOTAL"))) {
    manifest.EnterElement();
    gUpdate.progressTotal = AttributeToInt(manifest, TEXT("TOTAL"));
    manifest.LeaveElement();
  }

  // Loading again puts the position back at the start of the document. It
  // can fail where the first load did not (the card, memory); the run then
  // stops as at the first, rather than report success with nothing done.
  if (!manifest.LoadFile(gUpdate.packagePath, kPackageManifestAt, static_cast<LONG>(length))) {
    AfxMessageBox(TEXT("读配置文件失败！fdgds4565"));
    return FALSE;
  }

  while (manifest.SeekChild(TEXT(""))) {
    manifest.EnterElement();
    if (manifest.CurrentAttribute(TEXT("NAME")) == TEXT("RQ")) {
      // A group copied in part (memory ran out for its element index)
      // would skip entries without a word: the run stops and says so.
      XmlDocument* group = new XmlDocument(manifest);
      if (group->GetUsed() != manifest.GetUsed()) {
        delete group;
        AfxMessageBox(TEXT("Copy file alloc memory failed!"));
        return FALSE;
      }
      InstallGroup(group);
    }
    manifest.LeaveElement();
  }
  return TRUE;
}
