// storage_card.cpp - the card's folder name from the registry, and the
// card paths built from it.
#include "launcher/storage_card.h"

#include <cstring>

#include "ce/registry.h"
#include "ce/sync.h"
#include "ce/text.h"

using namespace ce;

int ReadStorageCardFolder(WCHAR* buffer) {
  buffer[0] = 0;
  buffer[1] = 0;

  HKEY key = NULL;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, STORAGE_CARD_KEY, 0, 0, &key) != ERROR_SUCCESS) {
    wcscpy(buffer, STORAGE_CARD_DEFAULT);
    return 0;
  }

  int result = 1;
  DWORD type = 0;
  DWORD size = MAX_PATH * sizeof(WCHAR);
  if (RegQueryValueExW(key, STORAGE_CARD_VALUE, NULL, &type, reinterpret_cast<BYTE*>(buffer),
                       &size) != ERROR_SUCCESS) {
    result = 0;
  } else if (wcsnlen(buffer, MAX_PATH) > MAX_CARD_FOLDER_NAME) {
    // Data that fills the buffer without a terminating zero, or a name so
    // long that the card paths would not fit their buffers: unreadable.
    result = 0;
  }
  if (result == 0) {
    memset(buffer, 0, MAX_PATH * sizeof(WCHAR));
    wcscpy(buffer, STORAGE_CARD_DEFAULT);
  }
  RegCloseKey(key);
  return result;
}

int GetStorageCardRoot(WCHAR* root) {
  wcscpy(root, TEXT("\\"));

  WCHAR folder[MAX_PATH];
  memset(folder, 0, sizeof(folder));
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (ReadStorageCardFolder(folder) == 1) break;
    Sleep(500);
  }

  wcscat(root, folder);
  return 1;
}

void BuildCardPath(WCHAR* path, const WCHAR* root, const WCHAR* suffix) {
  memset(path, 0, MAX_PATH * sizeof(WCHAR));
  wcscat(path, root);
  wcscat(path, suffix);
}
