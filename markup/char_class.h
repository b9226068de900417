// char_class.h - character classes of the markup scanners (private).
//
// One 16-bit word of class bits per code unit below 128, and one fixed class
// for every unit from 128 up (a name character, nothing else), so a test is
// one load and one AND. The NUL that ends the text belongs to every stop
// class, so no scan loop needs a separate end check.
#pragma once

#include "ce/types.h"

// Runs (attribute values, start tags, character data) are searched eight
// units at a time with SSE2. A load may read past the terminating NUL, but
// never into another page; AddressSanitizer cannot know that, so sanitized
// builds use the plain loops.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_MARKUP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QZ_MARKUP_SANITIZED 1
#endif
#if defined(__SSE2__) && !defined(QZ_MARKUP_SANITIZED)
#define QZ_MARKUP_SSE2 1
#include <emmintrin.h>
#endif

namespace markup_detail {

enum : ce::WORD {
  CC_SPACE = 0x0001,        // space, tab, line feed, carriage return
  CC_NAME_START = 0x0002,   // A-Z _ : and everything from 'a' (U+0061) up
  CC_TAG_NAME_STOP = 0x0004,  // ends a tag name in a token: white space / > NUL
  CC_READ_NAME_STOP = 0x0008, // ends ReadName: white space < > = \ / ? ! NUL
  CC_ITEM_STOP = 0x0010,    // ends an attribute item: = white space > / ? NUL
  CC_VALUE_STOP = 0x0020,   // ends an unquoted value: white space > NUL
  CC_TAG_SPECIAL = 0x0040,  // needs a look inside a start tag: > " ' NUL
  CC_TEXT_STOP = 0x0080,    // ends character data: < > NUL
  CC_ERROR_SPECIAL = 0x0100,  // needs a look inside an error token: < > " ' NUL
  CC_DOCTYPE_SPECIAL = 0x0200,  // needs a look inside a DOCTYPE: < > NUL
  CC_NOT_SPACE = 0x0400,    // ends a white-space run: anything but white space
};

struct CharClassTable {
  ce::WORD bits[128];
  constexpr CharClassTable() : bits() {
    for (int c = 0; c < 128; ++c) {
      ce::WORD b = 0;
      const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      if (space) b |= CC_SPACE;
      else b |= CC_NOT_SPACE;
      if ((c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 'a') b |= CC_NAME_START;
      if (space || c == '/' || c == '>' || c == 0) b |= CC_TAG_NAME_STOP;
      if (space || c == '<' || c == '>' || c == '=' || c == '\\' || c == '/' || c == '?' ||
          c == '!' || c == 0)
        b |= CC_READ_NAME_STOP;
      if (space || c == '=' || c == '>' || c == '/' || c == '?' || c == 0) b |= CC_ITEM_STOP;
      if (space || c == '>' || c == 0) b |= CC_VALUE_STOP;
      if (c == '>' || c == '"' || c == '\'' || c == 0) b |= CC_TAG_SPECIAL;
      if (c == '<' || c == '>' || c == 0) b |= CC_TEXT_STOP | CC_DOCTYPE_SPECIAL;
      if (c == '<' || c == '>' || c == '"' || c == '\'' || c == 0) b |= CC_ERROR_SPECIAL;
      bits[c] = b;
    }
  }
};

inline constexpr CharClassTable kCharClass{};
inline constexpr ce::WORD kHighClass = CC_NAME_START | CC_NOT_SPACE;  // every unit >= 128

inline bool HasClass(ce::WCHAR c, ce::WORD cls) {
  return ((c < 128 ? kCharClass.bits[c] : kHighClass) & cls) != 0;
}

// First position from `p` whose unit has class `cls` (the NUL always has
// the stop classes, so this ends at the text's end at the latest).
inline ce::LONG ScanToClass(const ce::WCHAR* t, ce::LONG p, ce::WORD cls) {
  while (!HasClass(t[p], cls)) ++p;
  return p;
}

// First position from `p` that holds `a`, `b`, `c` or the NUL. Eight units
// are compared at a time; a load is made only when its 16 bytes lie in the
// page of its first byte, so it cannot touch a page the text does not reach.
inline ce::LONG FindAny3(const ce::WCHAR* t, ce::LONG p, ce::WCHAR a, ce::WCHAR b, ce::WCHAR c) {
  const ce::WCHAR* s = t + p;
#if QZ_MARKUP_SSE2
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
  const __m128i vc = _mm_set1_epi16(static_cast<short>(c));
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    if ((reinterpret_cast<ce::UINT_PTR>(s) & 4095) <= 4096 - 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)),
                       _mm_or_si128(_mm_cmpeq_epi16(v, vc), _mm_cmpeq_epi16(v, zero)));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) return static_cast<ce::LONG>(s - t) + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
      s += 8;
    } else {
      // Near the end of a page: one unit at a time.
      const ce::WCHAR u = *s;
      if (u == a || u == b || u == c || u == 0) return static_cast<ce::LONG>(s - t);
      ++s;
    }
  }
#else
  for (;;) {
    const ce::WCHAR u = *s;
    if (u == a || u == b || u == c || u == 0) return static_cast<ce::LONG>(s - t);
    ++s;
  }
#endif
}

}  // namespace markup_detail
