// file_tools_internal.h - what ResizeFile and WriteFileChecksum share: the
// default way of opening files and the end of a refused request.
#pragma once

#include <cstdio>

#include "bootlogo/file_tools.h"

// Opens a unit path given in code page 936 through the unit's C runtime.
FILE* FileToolOpenUnitFile(const char* path, const char* mode);

// Closes the files still open (null entries are skipped), flushes standard
// output and ends the process with `code`. Never returns.
[[noreturn]] void FileToolExit(FILE* first, FILE* second, int code);
