// file_tools_common.cpp - number texts, the default file opener and the
// process end of a refused request.
#include <cstdlib>

#include "ce/crt.h"
#include "file_tools_internal.h"

using namespace ce;

FILE* FileToolOpenUnitFile(const char* path, const char* mode) {
  return ce::fopen(path, mode);
}

void FileToolExit(FILE* first, FILE* second, int code) {
  if (first) std::fclose(first);
  if (second) std::fclose(second);
  std::fflush(stdout);
  std::exit(code);
}

BOOL ParseNumberText(const char* text, DWORD* value) {
  if (!text || !value) return FALSE;
  const char* digits = text;
  DWORD radix = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    digits = text + 2;
    radix = 16;
  }
  // Checked whole before converting: "12a" or " 5" is no number at all.
  for (const char* p = digits; *p; ++p) {
    const char c = *p;
    const BOOL isDigit = c >= '0' && c <= '9';
    const BOOL isHex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!isDigit && !(radix == 16 && isHex)) return FALSE;
  }
  // The C runtime's unsigned conversion saturates: anything beyond 32 bits
  // reads as 0xFFFFFFFF, which the callers then refuse as too large.
  unsigned long long total = 0;
  for (const char* p = digits; *p; ++p) {
    const char c = *p;
    const DWORD digit = c <= '9' ? DWORD(c - '0') : c >= 'a' ? DWORD(c - 'a' + 10) : DWORD(c - 'A' + 10);
    total = total * radix + digit;
    if (total > 0xFFFFFFFFull) {
      total = 0xFFFFFFFFull;
      break;
    }
  }
  *value = static_cast<DWORD>(total);
  return TRUE;
}
