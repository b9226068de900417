// storage_folder.h - the updater's own lookup of the card's folder name.
#pragma once

#include "afx.h"

// Fills `name` (260 units) with the "FOLDER" value of the storage manager's
// SDMemory profile; TRUE when it came from the registry, FALSE when
// "Storage Card" was used instead. One attempt, no retries.
ce::BOOL GetStorageCardFolder(ce::WCHAR* name);
