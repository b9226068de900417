// posix/window_progress.cpp - the progress bar's class procedure.
//
// The range, position and step live in the window record, where the screen
// reads them. Each message that really changes the range or the position
// reports it (one ui.log line each); a message that leaves both as they
// were reports nothing, so a timer that sets the same values again and
// again does not flood the log.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include <algorithm>

#include "ce/commctrl.h"
#include "posix/window_api.h"
#include "posix/window_table.h"

namespace ce::host {

namespace {

// The position moved into the range, as the control keeps it.
int Coerce(long long pos, int low, int high) {
  if (pos < low) return low;
  if (pos > high) return high;
  return static_cast<int>(pos);
}

LRESULT PackRange(int low, int high) {
  return static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high)));
}

// What one message did to a bar.
struct Change {
  LRESULT result = 0;    // the message's result
  bool range = false;    // the range changed
  bool position = false; // the position changed
};

// Applies a range; the position follows into it.
void SetRange(Window& w, int low, int high, Change& c) {
  if (low == w.rangeLow && high == w.rangeHigh) return;
  w.rangeLow = low;
  w.rangeHigh = high;
  c.range = true;
  int pos = Coerce(w.position, low, high);
  c.position = pos != w.position;
  w.position = pos;
}

void SetPosition(Window& w, long long pos, Change& c) {
  int next = Coerce(pos, w.rangeLow, w.rangeHigh);
  c.position = next != w.position;
  w.position = next;
}

// STEPIT: past the maximum the bar starts over from the minimum, below the
// minimum (a negative step) from the maximum, by the range's width.
long long Stepped(const Window& w) {
  long long pos = static_cast<long long>(w.position) + w.step;
  long long width = static_cast<long long>(w.rangeHigh) - w.rangeLow;
  if (width <= 0) return w.rangeLow;
  if (pos > w.rangeHigh) pos = (pos - w.rangeLow) % width + w.rangeLow;
  if (pos < w.rangeLow) pos = (pos - w.rangeLow) % width + w.rangeHigh;
  return pos;
}

// Carries out one of the bar's own messages under the table lock; false
// for any other message.
bool Apply(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, Change& c) {
  switch (msg) {
    case PBM_SETRANGE:
      c.result = PackRange(w.rangeLow, w.rangeHigh);
      SetRange(w, LOWORD(static_cast<DWORD_PTR>(lParam)), HIWORD(static_cast<DWORD_PTR>(lParam)), c);
      return true;
    case PBM_SETRANGE32:
      c.result = PackRange(w.rangeLow, w.rangeHigh);
      SetRange(w, static_cast<int>(wParam), static_cast<int>(lParam), c);
      return true;
    case PBM_SETPOS:
      c.result = w.position;
      SetPosition(w, static_cast<int>(wParam), c);
      return true;
    case PBM_DELTAPOS:
      c.result = w.position;
      SetPosition(w, static_cast<long long>(w.position) + static_cast<int>(wParam), c);
      return true;
    case PBM_SETSTEP:
      c.result = w.step;
      w.step = static_cast<int>(wParam);
      return true;
    case PBM_STEPIT:
      c.result = w.position;
      SetPosition(w, Stepped(w), c);
      return true;
    case PBM_GETRANGE:
      if (lParam) *reinterpret_cast<PBRANGE*>(lParam) = PBRANGE{w.rangeLow, w.rangeHigh};
      c.result = wParam ? w.rangeLow : w.rangeHigh;
      return true;
    case PBM_GETPOS:
      c.result = w.position;
      return true;
    default:
      return false;
  }
}

}  // namespace

LRESULT ProgressClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Change c;
  bool own;
  {
    std::lock_guard g(TableLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    own = Apply(*w, msg, wParam, lParam, c);
  }
  // Anything else (text, visibility, painting) as every control.
  if (!own) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (c.range) Report(WindowEvent::kRange, hwnd);
  if (c.position) Report(WindowEvent::kPosition, hwnd);
  return c.result;
}

}  // namespace ce::host
