// core/screen.h - the dialogs drawn on a terminal.
//
// When stderr is a terminal and UNIT_SCREEN is not "off", every visible
// dialog is drawn on stderr as a box with its caption bar and its controls,
// again on every change (over the last drawing while nothing else was
// written below it); a hidden or closed dialog is noted in one line.
// When stdin is a terminal too, a line typed there (Enter) sends WM_COMMAND
// IDOK to the dialog shown last (the caption's OK button), and a line that
// holds Escape sends IDCANCEL.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ce/window.h"

namespace ce::host {

struct ScreenControl {
  std::u16string className;  // window class
  DWORD style = 0;           // its style (alignment, button kind)
  std::u16string text;       // its text
  RECT units{};              // position in dialog units, in the dialog
  bool visible = true;       // its own visibility
  int rangeLow = 0;          // progress bars: range and position
  int rangeHigh = 100;
  int position = 0;
};

struct ScreenDialog {
  std::u16string caption;               // caption bar text
  DWORD style = 0;                      // WS_CAPTION draws the bar
  DWORD exStyle = 0;                    // WS_EX_CAPTIONOKBTN draws [OK]
  int cx = 0, cy = 0;                   // size in dialog units
  std::vector<ScreenControl> controls;  // in creation order
};

// Columns a character takes on a terminal: 2 for the wide East Asian ones.
int CharColumns(char32_t c);
// Code points of a UTF-16 text (unpaired surrogates become U+FFFD).
std::u32string CodePoints(const std::u16string& s);
// The box, one UTF-8 string per line: 1 column = 4 dialog units, 1 row = 8.
std::vector<std::string> DrawDialog(const ScreenDialog& d);
// The drawing data of a dialog as it is now.
std::optional<ScreenDialog> ScreenOf(HWND dialog);

// ---- for the message boxes (posix/messagebox.cpp) ----
// Whether things are drawn (stderr a terminal, UNIT_SCREEN not "off"), and
// whether a person can also type answers (stdin a terminal too).
bool ScreenEnabled();
bool ScreenInput();
// Writes a drawing to stderr, whole, between the dialogs' drawings.
void ScreenWrite(const std::string& text);
// Writes a line of a host tool to stderr: on the terminal the dialogs are
// drawn on, it is kept (the next drawing goes below it).
void ScreenNote(const std::string& text);
// A taker of typed lines: while takers are pushed, the last one pushed gets
// every line typed (without its line end) instead of the dialogs. Push
// starts the reader when it does not run yet. Takers are called on the
// reader's thread.
using LineTaker = std::function<void(const std::string& line)>;
int PushLineTaker(LineTaker taker);
void PopLineTaker(int id);

}  // namespace ce::host
