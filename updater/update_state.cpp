// update_state.cpp - the updater's program-wide record and its paths.
#include "updater/update_state.h"

#include <string.h>

using namespace ce;

UpdateState gUpdate = {TEXT("Storage Card"), {}, {}, {0}, {0}, 0, {}};  // the card name until the dialog reads it

void SetPathsFromProgram(const WCHAR* programPath) {
  WCHAR folder[MAX_PATH];
  memset(folder, 0, sizeof(folder));
  if (programPath) wcsncpy(folder, programPath, MAX_PATH - 1);

  // Only a backslash at position 2 or later cuts: a path without one is
  // used whole.
  const WCHAR* last = wcsrchr(folder, TEXT('\\'));
  if (last && last - folder >= 2) folder[last - folder] = 0;

  memset(gUpdate.packagePath, 0, sizeof(gUpdate.packagePath));
  memset(gUpdate.markerPath, 0, sizeof(gUpdate.markerPath));
  wcsncpy(gUpdate.packagePath, folder, MAX_PATH - 1);
  wcsncat(gUpdate.packagePath, TEXT("\\QQ"), MAX_PATH - 1 - wcslen(gUpdate.packagePath));
  wcsncpy(gUpdate.markerPath, folder, MAX_PATH - 1);
  wcsncat(gUpdate.markerPath, TEXT("\\AutoUpdateAp.ini"), MAX_PATH - 1 - wcslen(gUpdate.markerPath));
}
