// auto_install.h - starting the updater from the card.
#pragma once

#include "ce/types.h"

// Starts the program at `path` (application name only, nothing inherited)
// and, when `wait` is nonzero, waits until it has ended. 1 when the process
// was created, 0 otherwise.
int AutoInstallLauncher(const ce::WCHAR* path, int wait);
