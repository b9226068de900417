// host/debug.cpp - the kernel debug print, into run/debug.log.
#include "ce/debug.h"

#include <cstdarg>

#include "ce/text.h"
#include "host/image.h"

namespace ce {

void NKDbgPrintfW(const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::u16string text = FormatV(fmt, args);
  va_end(args);
  host::AppendRunFile("debug.log", ToUtf8(text));
}

void OutputDebugStringW(const WCHAR* text) {
  if (text) host::AppendRunFile("debug.log", ToUtf8(text));
}

}  // namespace ce
