// ce/crt.h - C-runtime file streams on unit paths; process exit.
//
// Both the wide and the ANSI (code page 936) forms resolve their path as the
// file calls do. The returned FILE* is an ordinary host stream: use the
// standard fread/fwrite/fseek/fclose on it.
//
// Call exit and atexit qualified (ce::exit): under "using namespace ce" the
// bare names would be the host C library's as well.
#pragma once

#include <cstdio>

#include "ce/types.h"

namespace ce {

FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
FILE* fopen(const char* path, const char* mode);  // path in code page 936
int _wremove(const WCHAR* path);
int remove(const char* path);  // path in code page 936
int _wrename(const WCHAR* from, const WCHAR* to);

// The C runtime's heap: ::malloc, counted by fault injection (an injected
// failure gives NULL with errno ENOMEM). Call it qualified (ce::malloc);
// the memory goes back with ::free.
void* malloc(size_t bytes);

// Registers a handler for ce::exit; 0, or -1 when `handler` is NULL.
int atexit(void (*handler)());
// Ends the process with `code` (the host sees its low 8 bits): runs the
// handlers registered with ce::atexit, the last registered first, each
// once; flushes every C-runtime stream; withdraws this process's windows
// from the unit's other processes; and ends without running static
// destructors, so threads still at work never meet a destroyed object. A
// handler may call ce::exit again (the remaining handlers still run, once);
// another thread that calls it meanwhile waits. Trace line "exit <code>".
[[noreturn]] void exit(int code);

}  // namespace ce
