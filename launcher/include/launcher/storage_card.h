// storage_card.h - where the storage card is mounted, and the paths of the
// boot install pass.
#pragma once

#include "ce/types.h"

// Registry location of the card's folder name, as the storage manager
// publishes it.
#define STORAGE_CARD_KEY TEXT("\\System\\StorageManager\\Profiles\\SDMemory")
#define STORAGE_CARD_VALUE TEXT("Folder")
#define STORAGE_CARD_DEFAULT TEXT("Storage Card")

// Suffixes of the card paths (appended to the card root as written).
#define PATH_LOGO_BMP TEXT("\\QZGPSINSTALL\\LOGO.bmp")
#define PATH_BT_NAME TEXT("\\QZGPSINSTALL\\BTName.txt")
#define PATH_SETTINGS TEXT("\\QZGPSINSTALL\\systemsettings_bak.ini")
#define PATH_UPDATER TEXT("\\QZGPSINSTALL\\Instar_noauto.exe")
// Flash-disk paths, used as they stand.
#define PATH_FLASH_SETTINGS_DIR TEXT("\\DATA\\F_INI")
#define PATH_FLASH_BACKUP_DIR TEXT("\\DATA\\BAK")
#define PATH_FLASH_BACKUP_PREFIX TEXT("\\DATA\\BAK\\")
#define NAME_SETTINGS_FILE TEXT("systemsettings_bak.ini")

// The longest card suffix: "\QZGPSINSTALL\systemsettings_bak.ini".
#define LONGEST_CARD_SUFFIX 36
// The longest folder name whose card paths still fit a MAX_PATH buffer:
// "\" + name + longest suffix + the terminating zero.
#define MAX_CARD_FOLDER_NAME (ce::MAX_PATH - 1 - LONGEST_CARD_SUFFIX - 1)

// Fills `buffer` (MAX_PATH units) with the card's folder name. 1 when the
// registry value was read, 0 when "Storage Card" was put in its place.
int ReadStorageCardFolder(ce::WCHAR* buffer);

// Fills `root` (MAX_PATH units) with "\" + the card's folder name, trying
// the registry up to three times, 500 ms apart. Always 1.
int GetStorageCardRoot(ce::WCHAR* root);

// Clears `path` (MAX_PATH units), then appends the card root and `suffix`.
void BuildCardPath(ce::WCHAR* path, const ce::WCHAR* root, const ce::WCHAR* suffix);
