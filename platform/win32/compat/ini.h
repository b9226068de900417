// The INI reader the unit profile is parsed with (platform/sim/profile.cpp),
// for the Windows build, where Debian's libinih is not there. It reads as
// that library does with its default settings: "[section]", "name = value"
// and "name: value", comments from ';' or '#' at a line's start and from
// " ;" inside a line, a UTF-8 byte order mark, and a line that starts with
// blanks after a value continuing that value (the handler gets each line).
#pragma once

// The longest line read, with its terminating zero.
#define INI_MAX_LINE 200

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ini_handler)(void* user, const char* section, const char* name,
                           const char* value);
typedef char* (*ini_reader)(char* str, int num, void* stream);

// 0 on success, else the number of the first line that could not be parsed
// or whose handler returned 0.
int ini_parse_stream(ini_reader reader, void* stream, ini_handler handler, void* user);

#ifdef __cplusplus
}
#endif
