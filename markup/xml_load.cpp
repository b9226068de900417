// xml_load.cpp - LoadFile: a file of code page 936 text, whole or as a
// scrambled slice of an install package, into the document.
//
// Sections: chunk boundaries, reading, LoadFile.
//
// The file is read in chunks and each chunk is unscrambled and converted
// straight into the document text, so no second copy of the file's bytes is
// ever held; a double-byte character cut by a chunk end is carried into the
// next chunk.
#include <stdlib.h>
#include <string.h>

#include "scramble.h"
#include "xml_document.h"

using namespace ce;

namespace {

constexpr DWORD kChunkBytes = 64 * 1024;  // bytes read and converted at a time

// ---- chunk boundaries ---------------------------------------------------------------------

// 1 when the last of `n` bytes is the lead byte of a double-byte character
// whose trail byte has not been read yet, else 0. A byte below 0x40 is never
// part of a double-byte character in code page 936, so the pairs are counted
// from the last such byte.
DWORD DanglingLeadByte(const BYTE* bytes, DWORD n) {
  DWORD from = n;
  while (from > 0 && bytes[from - 1] >= 0x40) --from;
  DWORD i = from;
  while (i < n) i += (bytes[i] >= 0x81 && bytes[i] <= 0xFE) ? 2 : 1;
  return i > n ? 1 : 0;
}

}  // namespace

// ---- reading ----------------------------------------------------------------------------------

bool XmlDocument::ReadTextFile(HANDLE file, LONG offset, LONG size) {
  text_.Empty();
  DWORD fileSize = GetFileSize(file, NULL);
  if (fileSize == INVALID_FILE_SIZE || fileSize > 0x3FFFFFFF) fileSize = 0x3FFFFFFF;
  DWORD count;  // bytes to read
  if (offset > 0) {
    SetFilePointer(file, offset, NULL, FILE_BEGIN);
    // Only the bytes the file holds from the offset are read and converted.
    const DWORD left = fileSize > static_cast<DWORD>(offset) ? fileSize - offset : 0;
    count = size > 0 ? static_cast<DWORD>(size) : 0;
    if (count > left) count = left;
  } else {
    count = fileSize;
  }

  DWORD bytesRead = 0;  // bytes read and converted
  LONG converted = 0;   // wide characters produced
  LONG kept = -1;       // where the text ends at a NUL character, -1 when none
  if (count > 0) {
    BYTE* chunk = static_cast<BYTE*>(malloc(kChunkBytes + 1));
    WCHAR* out = chunk ? text_.GetBuffer(static_cast<int>(count)) : NULL;
    DWORD carry = 0;  // a lead byte kept back from the last chunk
    while (out && bytesRead < count) {
      const DWORD want = count - bytesRead < kChunkBytes ? count - bytesRead : kChunkBytes;
      DWORD got = 0;
      if (!ReadFile(file, chunk + carry, want, &got, NULL) || got == 0) break;
      if (offset > 0) {
        BYTE* p = chunk + carry;
        for (DWORD i = 0; i < got; ++i) p[i] = static_cast<BYTE>(p[i] + kPackageScramble);
      }
      bytesRead += got;
      const DWORD n = carry + got;
      const bool last = bytesRead >= count || got < want;
      const DWORD hold = last ? 0 : DanglingLeadByte(chunk, n);
      const int length = static_cast<int>(n - hold);
      if (length > 0) {
        const int made = MultiByteToWideChar(936, 0, reinterpret_cast<const char*>(chunk), length,
                                             out + converted, static_cast<int>(count) - converted);
        if (kept < 0 && memchr(chunk, 0, length) != NULL) {
          for (int i = 0; i < made; ++i) {
            if (out[converted + i] == 0) {
              kept = converted + i;
              break;
            }
          }
        }
        converted += made;
      }
      if (hold) chunk[0] = chunk[n - 1];
      carry = hold;
      if (got < want) break;
    }
    free(chunk);
  }
  if (kept < 0) kept = converted;
  if (count > 0) text_.ReleaseBuffer(kept);
  resultMessage_.Format(TEXT("%s%d bytes to %d wide chars"), TEXT(""), static_cast<int>(bytesRead),
                        static_cast<int>(converted));
  return true;
}

// ---- LoadFile ------------------------------------------------------------------------------------

bool XmlDocument::LoadFile(const WCHAR* path, LONG offset, LONG size) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;  // the document stays as it was
  ReadTextFile(file, offset, size);
  CloseHandle(file);
  return Parse();
}
