// core/text_case.cpp - case mapping and case-insensitive comparison.
//
// Sections: unit mapping, strings.
//
// The unit's file names and registry keys compare case-insensitively the way
// Windows' upcase table does for the scripts that matter here: ASCII, the
// Latin-1 Supplement, Latin Extended-A, basic Greek and basic Cyrillic (with
// its historic and extended letters up to U+04FF). Everything else, and the
// few letters without a one-to-one partner (U+00B5, U+00DF, U+0130, U+0131,
// U+0138, U+0149, U+017F), stays as it is.
#include "ce/text.h"

namespace ce {
namespace {

// ---- unit mapping -------------------------------------------------------------

constexpr bool In(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }
constexpr bool Even(unsigned c) { return (c & 1) == 0; }

// Upper case to lower case for U+0080..U+04FF.
constexpr unsigned LowerExtended(unsigned c) {
  if (In(c, 0x00C0, 0x00DE) && c != 0x00D7) return c + 0x20;
  if (c == 0x0178) return 0x00FF;
  // Latin Extended-A: pairs, upper first; the parity flips at U+0139 and U+0179
  if (In(c, 0x0100, 0x012F) || In(c, 0x0132, 0x0137) || In(c, 0x014A, 0x0177)) {
    return Even(c) ? c + 1 : c;
  }
  if (In(c, 0x0139, 0x0148) || In(c, 0x0179, 0x017E)) return Even(c) ? c : c + 1;
  // Greek
  if (c == 0x0386) return 0x03AC;
  if (In(c, 0x0388, 0x038A)) return c + 0x25;
  if (c == 0x038C) return 0x03CC;
  if (In(c, 0x038E, 0x038F)) return c + 0x3F;
  if (In(c, 0x0391, 0x03AB) && c != 0x03A2) return c + 0x20;
  if (In(c, 0x03D8, 0x03EF)) return Even(c) ? c + 1 : c;
  // Cyrillic
  if (In(c, 0x0400, 0x040F)) return c + 0x50;
  if (In(c, 0x0410, 0x042F)) return c + 0x20;
  if (In(c, 0x0460, 0x0481) || In(c, 0x048A, 0x04BF) || In(c, 0x04D0, 0x04FF)) {
    return Even(c) ? c + 1 : c;
  }
  if (c == 0x04C0) return 0x04CF;
  if (In(c, 0x04C1, 0x04CE)) return Even(c) ? c : c + 1;
  return c;
}

// Lower case to upper case for U+0080..U+04FF; the inverse of LowerExtended,
// plus final sigma, which folds to the one capital sigma.
constexpr unsigned UpperExtended(unsigned c) {
  if (In(c, 0x00E0, 0x00FE) && c != 0x00F7) return c - 0x20;
  if (c == 0x00FF) return 0x0178;
  if (In(c, 0x0100, 0x012F) || In(c, 0x0132, 0x0137) || In(c, 0x014A, 0x0177)) {
    return Even(c) ? c : c - 1;
  }
  if (In(c, 0x0139, 0x0148) || In(c, 0x0179, 0x017E)) return Even(c) ? c - 1 : c;
  if (c == 0x03AC) return 0x0386;
  if (In(c, 0x03AD, 0x03AF)) return c - 0x25;
  if (c == 0x03CC) return 0x038C;
  if (In(c, 0x03CD, 0x03CE)) return c - 0x3F;
  if (c == 0x03C2) return 0x03A3;
  if (In(c, 0x03B1, 0x03CB)) return c - 0x20;
  if (In(c, 0x03D8, 0x03EF)) return Even(c) ? c : c - 1;
  if (In(c, 0x0430, 0x044F)) return c - 0x20;
  if (In(c, 0x0450, 0x045F)) return c - 0x50;
  if (In(c, 0x0460, 0x0481) || In(c, 0x048A, 0x04BF) || In(c, 0x04D0, 0x04FF)) {
    return Even(c) ? c : c - 1;
  }
  if (c == 0x04CF) return 0x04C0;
  if (In(c, 0x04C1, 0x04CE)) return Even(c) ? c - 1 : c;
  return c;
}

}  // namespace

WCHAR towupper(WCHAR c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 0x20) : c;
  if (c >= 0x0500) return c;
  return static_cast<WCHAR>(UpperExtended(c));
}

WCHAR towlower(WCHAR c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 0x20) : c;
  if (c >= 0x0500) return c;
  return static_cast<WCHAR>(LowerExtended(c));
}

// ---- strings ------------------------------------------------------------------
// As the C runtime does, both sides fold to lower case before comparing, so
// '_' sorts before letters. Going through upper case first makes final sigma
// equal to sigma, as the upcase table has it.

namespace {
int Fold(WCHAR c) { return towlower(towupper(c)); }
}  // namespace

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    const int la = Fold(*a);
    const int lb = Fold(*b);
    if (la != lb || la == 0) return la - lb;
  }
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int la = Fold(a[i]);
    const int lb = Fold(b[i]);
    if (la != lb || la == 0) return la - lb;
  }
  return 0;
}

WCHAR* _wcslwr(WCHAR* s) {
  for (WCHAR* p = s; *p != 0; ++p) *p = towlower(*p);
  return s;
}

WCHAR* _wcsupr(WCHAR* s) {
  for (WCHAR* p = s; *p != 0; ++p) *p = towupper(*p);
  return s;
}

}  // namespace ce
