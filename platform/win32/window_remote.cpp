// win32/window_remote.cpp - the cross-process half of the window calls.
//
// The Windows build publishes nothing in run/: its windows are real, so
// FindWindowW finds the unit's other programs' windows and SendMessageW
// and PostMessageW reach them through Windows itself (win32/window_api.cpp).
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include "core/window_events.h"
#include "core/window_remote.h"

namespace ce::host {

void RemoteRecord(const WindowEvent&) {}
void WithdrawWindows() {}

}  // namespace ce::host
