// core/window_events.h - what a person could see of the windows: the events
// that run/ui.log records and the terminal screen draws.
//
// The window functions report each change here after making it (never under
// a lock). Besides the ui log, the screen and the cross-process half (which
// publishes top-level windows), other parts of the layer may listen.
#pragma once

#include <functional>
#include <string>

#include "ce/window.h"

namespace ce::host {

struct WindowEvent {
  enum Kind {
    kCreated,    // a top-level window or dialog, or a control of one (after its parent)
    kShown,      // became visible itself
    kHidden,     // became hidden itself
    kText,       // text set (WM_SETTEXT)
    kEnded,      // EndDialog (result)
    kDestroyed,  // top-level window or dialog destroyed
    kRange,      // a progress bar's range changed
    kPosition,   // a progress bar's position changed
  };
  Kind kind;                  // what happened
  HWND hwnd;                  // the window it happened to
  HWND top;                   // its top-level window (itself for a top-level one)
  bool control;               // hwnd is a child of `top`
  bool dialog;                // `top` is a dialog
  std::u16string topName;     // the dialog's template name, or the window's first title
  int controlId;              // control id (controls)
  std::u16string className;   // hwnd's class
  DWORD style;                // hwnd's style
  std::u16string text;        // hwnd's text (after the change)
  bool visible;               // hwnd's own visibility (after the change)
  INT_PTR result;             // kEnded
  int rangeLow;               // progress bars: range and position (after the change)
  int rangeHigh;
  int position;
};

void ReportWindowEvent(const WindowEvent& e);

using WindowListener = std::function<void(const WindowEvent&)>;
void AddWindowListener(WindowListener listener);

// ---- the two built-in listeners ----
// run/ui.log (window_uilog.cpp): the event part of the line for `e` (empty
// when the event is not recorded), and the writer.
std::string UiLogLine(const WindowEvent& e);
void UiLogRecord(const WindowEvent& e);
// A text as ui.log quotes it ("...", with \\ \" \r \n \t \xHH escapes), and
// the writer of one event line (the time and program head is added here).
std::string UiLogQuote(const std::u16string& text);
std::string UiLogQuoteUtf8(const std::string& utf8);  // the same for UTF-8 text
void UiLogAppend(const std::string& event);
// The drawing on stderr in a terminal (screen_term.cpp).
void ScreenRecord(const WindowEvent& e);
// The publication of this process's top-level windows to the unit's other
// processes (window_remote.cpp).
void RemoteRecord(const WindowEvent& e);

}  // namespace ce::host
