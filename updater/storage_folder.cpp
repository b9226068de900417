// storage_folder.cpp - the updater's own lookup of the card's folder name:
// one attempt, value "FOLDER", and only well-formed text is taken.
//
// The launcher's lookup (launcher/storage_card.cpp) differs on purpose: it
// accepts any value type, retries, and refuses names too long for its path
// buffers; so the two share no checking routine.
#include "storage_folder.h"

#include <cstring>

#include "ce/registry.h"
#include "ce/text.h"

using namespace ce;

#define CARD_FOLDER_KEY TEXT("\\System\\StorageManager\\Profiles\\SDMemory")
#define CARD_FOLDER_VALUE TEXT("FOLDER")
#define CARD_FOLDER_DEFAULT TEXT("Storage Card")

// The value's data is usable as a name: string data of whole characters
// that ends in its terminating zero (a multi-string in its two zeros).
static BOOL IsWellFormedText(DWORD type, const WCHAR* data, DWORD bytes) {
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return FALSE;
  if (bytes % sizeof(WCHAR) != 0) return FALSE;
  DWORD chars = bytes / sizeof(WCHAR);
  if (chars == 0) return TRUE;  // no data: the empty name
  if (data[chars - 1] != 0) return FALSE;
  if (type == REG_MULTI_SZ && chars >= 2 && data[chars - 2] != 0) return FALSE;
  return TRUE;
}

BOOL GetStorageCardFolder(WCHAR* name) {
  name[0] = 0;

  HKEY key = NULL;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CARD_FOLDER_KEY, 0, NULL, 0, KEY_READ | KEY_WRITE, NULL,
                      &key, &disposition) != ERROR_SUCCESS) {
    wcscpy(name, CARD_FOLDER_DEFAULT);
    return FALSE;
  }

  DWORD type = REG_NONE;
  DWORD bytes = MAX_PATH * sizeof(WCHAR);
  BOOL result = RegQueryValueExW(key, CARD_FOLDER_VALUE, NULL, &type, reinterpret_cast<BYTE*>(name),
                                 &bytes) == ERROR_SUCCESS &&
                IsWellFormedText(type, name, bytes);
  if (!result) {
    memset(name, 0, MAX_PATH * sizeof(WCHAR));
    wcscpy(name, CARD_FOLDER_DEFAULT);
  }
  RegCloseKey(key);
  return result;
}
