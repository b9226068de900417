// win32/screen.cpp - no drawing of dialogs on a terminal in the Windows
// build: its dialogs and message boxes are real windows on the screen.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include "core/window_events.h"

namespace ce::host {

void ScreenRecord(const WindowEvent&) {}

}  // namespace ce::host
