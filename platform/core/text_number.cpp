// core/text_number.cpp - wcstol, wcstoul and _wtoi.
//
// The unit's long is 32 bits wide, so results saturate at the 32-bit limits
// (with errno ERANGE) whatever the host's long is.
#include <cerrno>
#include <cstdint>

#include "ce/text.h"

namespace ce {
namespace {

bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

struct Parsed {
  std::uint64_t magnitude = 0;  // saturates just above 0xFFFFFFFF
  bool negative = false;        // a '-' was read
  bool any = false;             // at least one digit was read
};

// The common scan: white space, sign, base prefix, digits. *end points past
// the last digit, or at s when there was no number at all.
Parsed Scan(const WCHAR* s, WCHAR** end, int base) {
  Parsed r;
  const WCHAR* p = s;
  if (end != nullptr) *end = const_cast<WCHAR*>(s);
  if (s == nullptr || base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    return r;
  }
  while (IsSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') r.negative = (*p++ == u'-');
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
      DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = (p[0] == u'0') ? 8 : 10;
  }
  constexpr std::uint64_t kCeiling = 0x1'0000'0000ull;  // above every 32-bit result
  for (int d; (d = DigitValue(*p)) < base; ++p) {
    r.any = true;
    r.magnitude = r.magnitude * base + d;
    if (r.magnitude > kCeiling) r.magnitude = kCeiling;
  }
  if (r.any && end != nullptr) *end = const_cast<WCHAR*>(p);
  return r;
}

}  // namespace

long wcstol(const WCHAR* s, WCHAR** end, int base) {
  const Parsed r = Scan(s, end, base);
  if (!r.negative && r.magnitude > INT32_MAX) {
    errno = ERANGE;
    return INT32_MAX;
  }
  if (r.negative && r.magnitude > 0x8000'0000ull) {
    errno = ERANGE;
    return INT32_MIN;
  }
  return r.negative ? static_cast<long>(-static_cast<std::int64_t>(r.magnitude))
                    : static_cast<long>(r.magnitude);
}

// As in C, a '-' negates the value in unsigned arithmetic ("-1" is 0xFFFFFFFF).
unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base) {
  const Parsed r = Scan(s, end, base);
  if (r.magnitude > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  const auto v = static_cast<std::uint32_t>(r.magnitude);
  return r.negative ? static_cast<std::uint32_t>(0u - v) : v;
}

int _wtoi(const WCHAR* s) { return static_cast<int>(wcstol(s, nullptr, 10)); }

}  // namespace ce
