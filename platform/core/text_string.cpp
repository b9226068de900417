// core/text_string.cpp - the C runtime's wide string functions over UTF-16.
//
// Sections: length and copy, compare, search.
// Case folding lives in text_case.cpp, number parsing in text_number.cpp.
#include <cstring>

#include "ce/text.h"

namespace ce {

// ---- length and copy ----------------------------------------------------------

size_t wcslen(const WCHAR* s) {
  if (s == nullptr) return 0;  // the device would fault; a host tool should not
  const WCHAR* p = s;
  while (*p != 0) ++p;
  return static_cast<size_t>(p - s);
}

size_t wcsnlen(const WCHAR* s, size_t max) {
  if (s == nullptr) return 0;
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src) {
  std::memmove(dst, src, (wcslen(src) + 1) * sizeof(WCHAR));
  return dst;
}

// As in C: copies at most n units and pads the rest of the n with zeros; no
// terminator when src has n units or more.
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

WCHAR* wcscat(WCHAR* dst, const WCHAR* src) {
  wcscpy(dst + wcslen(dst), src);
  return dst;
}

// Appends at most n units of src, always followed by a zero.
WCHAR* wcsncat(WCHAR* dst, const WCHAR* src, size_t n) {
  WCHAR* d = dst + wcslen(dst);
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) d[i] = src[i];
  d[i] = 0;
  return dst;
}

// ---- compare ------------------------------------------------------------------
// Units compare as unsigned 16-bit values, as wchar_t does on Windows.

int wcscmp(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i] || a[i] == 0) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  }
  return 0;
}

// ---- search -------------------------------------------------------------------

// Looking for 0 finds the terminator, as in C.
const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
  const WCHAR* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (*s == 0) return found;
  }
}

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find) {
  if (*find == 0) return s;
  for (; *s != 0; ++s) {
    size_t i = 0;
    while (find[i] != 0 && s[i] == find[i]) ++i;
    if (find[i] == 0) return s;
  }
  return nullptr;
}

}  // namespace ce
