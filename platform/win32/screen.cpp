// win32/screen.cpp - no drawing of dialogs on a terminal in the Windows
// build: its dialogs are real windows. Message boxes therefore take their
// default answer when nobody can answer them (as on the host without a
// terminal), and run/ui.log records them the same way.
#include "host/screen.h"

#include <cstdio>

#include "host/window_events.h"

namespace ce::host {

bool ScreenEnabled() { return false; }
bool ScreenInput() { return false; }

void ScreenWrite(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int PushLineTaker(LineTaker) { return 0; }
void PopLineTaker(int) {}

void ScreenRecord(const WindowEvent&) {}

}  // namespace ce::host
