// ce/debug.h - the kernel debug print.
//
// Every call appends exactly the characters it formatted (line ends included,
// none added) to run/debug.log of the unit image, in UTF-8.
#pragma once

#include "ce/types.h"

namespace ce {

void NKDbgPrintfW(const WCHAR* fmt, ...);
void OutputDebugStringW(const WCHAR* text);

}  // namespace ce

#define RETAILMSG(cond, printf_exp) ((cond) ? (ce::NKDbgPrintfW printf_exp), 1 : 0)
