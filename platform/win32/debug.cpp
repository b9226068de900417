// win32/debug.cpp - the kernel debug print: to the Windows debugger
// (OutputDebugStringW) and, as on the host, to run/debug.log, which stays
// the record tests read (Wine shows the debugger's text only through its
// own trace channels, and through code page 1252).
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include "ce/debug.h"

#include <cstdarg>

#include "ce/text.h"
#include "core/image.h"
#include "win32/native.h"

namespace ce {

void NKDbgPrintfW(const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::u16string text = FormatV(fmt, args);
  va_end(args);
  ::OutputDebugStringW(win32::Wide(text.c_str()));
  host::AppendRunFile("debug.log", ToUtf8(text));
}

void OutputDebugStringW(const WCHAR* text) {
  if (!text) return;
  ::OutputDebugStringW(win32::Wide(text));
  host::AppendRunFile("debug.log", ToUtf8(text));
}

}  // namespace ce
