// ce/crt.h - C-runtime file streams on unit paths.
//
// Both the wide and the ANSI (code page 936) forms resolve their path as the
// file calls do. The returned FILE* is an ordinary host stream: use the
// standard fread/fwrite/fseek/fclose on it.
#pragma once

#include <cstdio>

#include "ce/types.h"

namespace ce {

FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
FILE* fopen(const char* path, const char* mode);  // path in code page 936
int _wremove(const WCHAR* path);
int remove(const char* path);  // path in code page 936
int _wrename(const WCHAR* from, const WCHAR* to);

}  // namespace ce
