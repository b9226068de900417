// file_tools.h - the file tools behind the logo block: cut or extend a file
// (ResizeFile, the body of the console tool FileTrim) and store a 32-bit
// word checksum in a file (WriteFileChecksum).
//
// Both take their numbers as text, decimal or "0x" hexadecimal, print their
// messages to standard output like the console tools they come from, and
// end the whole process with an exit code when they refuse a request: a
// refusal never returns to the caller.
#pragma once

#include <cstdio>

#include "ce/types.h"

// Exit codes of a refusal (0 is success, returned normally).
enum FILETOOL_EXIT {
  FILETOOL_OK = 0,               // done
  FILETOOL_USAGE = 1,            // FileTrim: wrong number of arguments
  FILETOOL_SOURCE_OPEN = 2,      // the source (or the checksummed file) cannot be opened
  FILETOOL_TARGET_CREATE = 3,    // the target cannot be created
  FILETOOL_BAD_NUMBER = 4,       // a number text is neither decimal nor 0x hexadecimal
  FILETOOL_START_TOO_LARGE = 5,  // ResizeFile: start is 0xFFFFFFFF; checksum: offset past the end
  FILETOOL_SIZE_TOO_LARGE = 6,   // ResizeFile: new size is 0xFFFFFFFF
  FILETOOL_END_TOO_LARGE = 7,    // ResizeFile: start + new size passes 4 GiB
  FILETOOL_IO_ERROR = 8,         // a read or write failed halfway
};

// The tools work through one buffer of this many bytes, whatever the length.
constexpr ce::DWORD FILETOOL_BLOCK_SIZE = 0x2000;

// Opens one of the tools' files with a C-runtime mode ("rb", "wb", "r+b");
// null when it cannot. The default opens unit paths (code page 936).
typedef FILE* (*FILETOOL_OPEN_PROC)(const char* path, const char* mode);

// A number text: decimal when every character is a digit (the empty text
// too), hexadecimal after "0x"/"0X" (which alone counts). Converts like the C
// runtime's unsigned conversion: too large gives 0xFFFFFFFF. Returns FALSE,
// value untouched, for any other text and for a null text.
ce::BOOL ParseNumberText(const char* text, ce::DWORD* value);

// Writes `target` as NewSize bytes taken from `source` from StartAddr on,
// filled up with the low byte of `fill` past the source's end. `fill` may be
// null when no fill is needed. Returns 0; refusals end the process with
// codes 2 to 8 after printing the usage block and the reason.
int ResizeFile(const char* source, const char* target, const char* start, const char* size,
               const char* fill);

// Stores at offset `offset` of `path` the sum, modulo 2^32, of the file's
// little-endian 32-bit words other than the one at that offset. Returns 0;
// refusals end the process with codes 2, 4, 5 or 8 after one message line.
int WriteFileChecksum(const char* path, const char* offset);

// When ResizeFile says that FillValue is ignored (the new file lies inside
// the source): always, as the unit's tool does, or only when a fill text was
// given (the host tool, where it may be left out).
enum FILETOOL_FILL_NOTE {
  FILETOOL_NOTE_IGNORED_FILL_ALWAYS = 0,
  FILETOOL_NOTE_IGNORED_FILL_WHEN_GIVEN = 1,
};

// The same with another way of opening the files: the host tool passes the
// C runtime's own fopen so that it works on files of the PC.
int ResizeFileWith(FILETOOL_OPEN_PROC open, const char* source, const char* target,
                   const char* start, const char* size, const char* fill,
                   FILETOOL_FILL_NOTE fillNote = FILETOOL_NOTE_IGNORED_FILL_ALWAYS);
int WriteFileChecksumWith(FILETOOL_OPEN_PROC open, const char* path, const char* offset);

// The usage block that ResizeFile prints before the reason of a refusal.
void PrintFileTrimUsage();
