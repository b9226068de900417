// posix/window_api.h - the window records behind the window functions.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include <optional>
#include <string>

#include "ce/window.h"
#include "core/window_events.h"

namespace ce::host {

struct CreateParams {
  std::u16string className;     // registered class
  std::u16string text;          // window text / caption
  DWORD style = 0;              // WS_...
  DWORD exStyle = 0;            // WS_EX_...
  HWND parent = nullptr;        // parent or owner
  int id = 0;                   // control id
  RECT rect{};                  // pixels
  RECT units{};                 // dialog units (dialogs and their controls)
  LPVOID param = nullptr;       // WM_CREATE's lParam
  bool isDialog = false;        // a dialog (the dialog class)
  std::u16string dialogName;    // its template's name
  DLGPROC dlgProc = nullptr;    // its dialog procedure
};

// Makes the record, sends WM_CREATE and, when `report`, reports its creation.
HWND CreateWindowRecord(const CreateParams& p, bool report);
// DestroyWindow; `parentGoing` when the parent is being destroyed (then a
// control's end is not reported on its own).
BOOL DestroyWindowRecord(HWND h, bool parentGoing);

// The event for a window as it is now; nullopt when it does not exist.
std::optional<WindowEvent> MakeEvent(WindowEvent::Kind kind, HWND h);
void Report(WindowEvent::Kind kind, HWND h);

// Dialog units to pixels, relative to `origin`'s top-left corner.
RECT UnitsToPixels(const RECT& units, const RECT& origin);

}  // namespace ce::host
