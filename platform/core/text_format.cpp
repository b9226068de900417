// core/text_format.cpp - the printf-style formatter into UTF-16.
//
// Sections: output, conversion spec, integers, text, floating point, the
// format loop, entry points.
//
// Follows the Windows C runtime's wide printf: %s and %c take UTF-16, %S, %hs,
// %C and %hc take 8-bit text (code page 936 here), %ls/%ws/%lc/%wc UTF-16 again.
// %ld reads a long but keeps 32 bits, because long is 32 bits on the unit and
// the callers pass DWORDs and LONGs for it. %n is not supported (the device
// runtime refuses it too) and, like any unknown conversion, is copied as text.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ce/text.h"

namespace ce {
namespace {

// ---- output -------------------------------------------------------------------

// Either a caller's buffer (cut to fit, always zero-terminated) or a string.
class Output {
 public:
  Output(WCHAR* buf, size_t cap) : buf_(buf), cap_(buf != nullptr ? cap : 0) {}
  explicit Output(std::u16string& str) : str_(&str) {}

  void Put(WCHAR c) {
    if (str_ != nullptr) {
      str_->push_back(c);
    } else if (length_ + 1 < cap_) {
      buf_[length_] = c;
    }
    ++length_;
  }
  void Put(const WCHAR* s, size_t n) {
    if (str_ != nullptr) {
      str_->append(s, n);
    } else if (length_ + 1 < cap_) {
      std::copy_n(s, std::min(n, cap_ - 1 - length_), buf_ + length_);
    }
    length_ += n;
  }
  void Fill(WCHAR c, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(c);
  }
  void Finish() {
    if (str_ == nullptr && cap_ > 0) buf_[std::min(length_, cap_ - 1)] = 0;
  }
  size_t length() const { return length_; }

 private:
  WCHAR* buf_ = nullptr;           // the caller's buffer, or null
  size_t cap_ = 0;                 // its size in units, the zero included
  std::u16string* str_ = nullptr;  // the growing result, or null
  size_t length_ = 0;              // units of the whole result so far
};

// ---- conversion spec ------------------------------------------------------------

enum class Size {
  kDefault,
  kChar,
  kShort,
  kLong,
  kLongLong,
  kSizeT,
  kIntMax,
  kPtrDiff,
  kLongDouble,
  kWide
};

struct Spec {
  bool left = false;   // '-': pad on the right
  bool plus = false;   // '+': always a sign
  bool space = false;  // ' ': a space where the sign of a positive number goes
  bool zero = false;   // '0': pad numbers with zeros after the sign
  bool alt = false;    // '#': 0x prefix, leading 0 for octal
  size_t width = 0;    // minimum field width
  int precision = -1;  // -1: none
  Size size = Size::kDefault;
};

// Pads `body` (already complete: prefix and digits) to the width.
void PutField(Output& out, const Spec& spec, const WCHAR* body, size_t n) {
  const size_t pad = spec.width > n ? spec.width - n : 0;
  if (!spec.left) out.Fill(u' ', pad);
  out.Put(body, n);
  if (spec.left) out.Fill(u' ', pad);
}

// ---- integers -----------------------------------------------------------------

void PutInteger(Output& out, const Spec& spec, std::uint64_t magnitude, bool negative,
                bool isSigned, unsigned base, bool upper, int minDigits = 1) {
  WCHAR digits[64];
  size_t n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (std::uint64_t v = magnitude; v != 0; v /= base)
    digits[n++] = static_cast<WCHAR>(set[v % base]);
  // Precision: at least that many digits; precision 0 prints nothing for 0.
  const size_t wanted =
      spec.precision >= 0 ? static_cast<size_t>(spec.precision) : static_cast<size_t>(minDigits);

  WCHAR prefix[3];
  size_t prefixLen = 0;
  if (isSigned) {
    if (negative) {
      prefix[prefixLen++] = u'-';
    } else if (spec.plus) {
      prefix[prefixLen++] = u'+';
    } else if (spec.space) {
      prefix[prefixLen++] = u' ';
    }
  }
  if (spec.alt && base == 16 && magnitude != 0) {
    prefix[prefixLen++] = u'0';
    prefix[prefixLen++] = upper ? u'X' : u'x';
  }
  size_t zeros = wanted > n ? wanted - n : 0;
  if (spec.alt && base == 8 && zeros == 0 && (n == 0 || digits[n - 1] != u'0')) zeros = 1;
  // '0' pads to the width, unless a precision or '-' was given.
  if (spec.zero && !spec.left && spec.precision < 0 && spec.width > prefixLen + zeros + n) {
    zeros = spec.width - prefixLen - n;
  }

  const size_t total = prefixLen + zeros + n;
  const size_t pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left) out.Fill(u' ', pad);
  out.Put(prefix, prefixLen);
  out.Fill(u'0', zeros);
  for (size_t i = n; i > 0; --i) out.Put(digits[i - 1]);
  if (spec.left) out.Fill(u' ', pad);
}

std::int64_t ReadSigned(va_list* ap, Size size) {
  switch (size) {
    case Size::kChar: return static_cast<signed char>(va_arg(*ap, int));
    case Size::kShort: return static_cast<short>(va_arg(*ap, int));
    case Size::kLong: return static_cast<std::int32_t>(va_arg(*ap, long));
    case Size::kLongLong: return va_arg(*ap, long long);
    case Size::kSizeT:
    case Size::kPtrDiff: return va_arg(*ap, std::ptrdiff_t);
    case Size::kIntMax: return va_arg(*ap, std::intmax_t);
    default: return va_arg(*ap, int);
  }
}

std::uint64_t ReadUnsigned(va_list* ap, Size size) {
  switch (size) {
    case Size::kChar: return static_cast<unsigned char>(va_arg(*ap, unsigned int));
    case Size::kShort: return static_cast<unsigned short>(va_arg(*ap, unsigned int));
    case Size::kLong: return static_cast<std::uint32_t>(va_arg(*ap, unsigned long));
    case Size::kLongLong: return va_arg(*ap, unsigned long long);
    case Size::kSizeT:
    case Size::kPtrDiff: return va_arg(*ap, size_t);
    case Size::kIntMax: return va_arg(*ap, std::uintmax_t);
    default: return va_arg(*ap, unsigned int);
  }
}

// ---- text ---------------------------------------------------------------------

void PutWideString(Output& out, const Spec& spec, const WCHAR* s) {
  if (s == nullptr) s = u"(null)";
  const size_t n =
      spec.precision >= 0 ? wcsnlen(s, static_cast<size_t>(spec.precision)) : wcslen(s);
  PutField(out, spec, s, n);
}

// 8-bit text is in the unit's ANSI code page. The precision counts characters.
void PutNarrowString(Output& out, const Spec& spec, const char* s) {
  if (s == nullptr) s = "(null)";
  std::u16string wide = GbkToUtf16(s);
  if (spec.precision >= 0 && wide.size() > static_cast<size_t>(spec.precision)) {
    wide.resize(static_cast<size_t>(spec.precision));
  }
  PutField(out, spec, wide.data(), wide.size());
}

void PutNarrowChar(Output& out, const Spec& spec, int c) {
  const char byte = static_cast<char>(c);
  const std::u16string wide = GbkToUtf16(std::string_view(&byte, 1));
  PutField(out, spec, wide.data(), wide.size());
}

// ---- floating point -----------------------------------------------------------
// Not used by the device programs' own format strings, but a double must still
// be taken off the argument list; the host's printf does the digits.

void PutFloat(Output& out, const Spec& spec, WCHAR conversion, va_list* ap) {
  std::string format = "%";
  if (spec.left) format += '-';
  if (spec.plus) format += '+';
  if (spec.space) format += ' ';
  if (spec.zero) format += '0';
  if (spec.alt) format += '#';
  format += "*.*";
  if (spec.size == Size::kLongDouble) format += 'L';
  format += static_cast<char>(conversion);

  const int width = static_cast<int>(std::min<size_t>(spec.width, INT_MAX));
  char small[128];
  std::string text;
  int n;
  if (spec.size == Size::kLongDouble) {
    const long double v = va_arg(*ap, long double);
    n = std::snprintf(small, sizeof small, format.c_str(), width, spec.precision, v);
    if (n >= static_cast<int>(sizeof small)) {
      text.resize(static_cast<size_t>(n) + 1);
      std::snprintf(text.data(), text.size(), format.c_str(), width, spec.precision, v);
    }
  } else {
    const double v = va_arg(*ap, double);
    n = std::snprintf(small, sizeof small, format.c_str(), width, spec.precision, v);
    if (n >= static_cast<int>(sizeof small)) {
      text.resize(static_cast<size_t>(n) + 1);
      std::snprintf(text.data(), text.size(), format.c_str(), width, spec.precision, v);
    }
  }
  if (n < 0) return;
  const char* digits = text.empty() ? small : text.c_str();
  for (int i = 0; i < n; ++i) out.Put(static_cast<WCHAR>(static_cast<unsigned char>(digits[i])));
}

// ---- the format loop --------------------------------------------------------------

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number; stops short of overflowing.
size_t ReadNumber(const WCHAR*& p) {
  size_t v = 0;
  for (; IsDigit(*p); ++p) {
    if (v < INT_MAX / 10) v = v * 10 + (*p - u'0');
  }
  return v;
}

void Run(Output& out, const WCHAR* fmt, va_list* ap) {
  const WCHAR* p = fmt;
  while (*p != 0) {
    if (*p != u'%') {
      const WCHAR* start = p;
      while (*p != 0 && *p != u'%') ++p;
      out.Put(start, static_cast<size_t>(p - start));
      continue;
    }
    const WCHAR* specStart = p++;
    Spec spec;
    for (;; ++p) {
      if (*p == u'-') {
        spec.left = true;
      } else if (*p == u'+') {
        spec.plus = true;
      } else if (*p == u' ') {
        spec.space = true;
      } else if (*p == u'0') {
        spec.zero = true;
      } else if (*p == u'#') {
        spec.alt = true;
      } else {
        break;
      }
    }
    if (*p == u'*') {
      ++p;
      const int w = va_arg(*ap, int);
      if (w < 0) spec.left = true;
      spec.width = w < 0 ? 0u - static_cast<unsigned>(w) : static_cast<unsigned>(w);
    } else {
      spec.width = ReadNumber(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        const int prec = va_arg(*ap, int);
        spec.precision = prec < 0 ? -1 : prec;
      } else {
        spec.precision = static_cast<int>(ReadNumber(p));
      }
    }
    switch (*p) {
      case u'h':
        ++p;
        spec.size = Size::kShort;
        if (*p == u'h') {
          ++p;
          spec.size = Size::kChar;
        }
        break;
      case u'l':
        ++p;
        spec.size = Size::kLong;
        if (*p == u'l') {
          ++p;
          spec.size = Size::kLongLong;
        }
        break;
      case u'I':
        if (p[1] == u'6' && p[2] == u'4') {
          p += 3;
          spec.size = Size::kLongLong;
        } else if (p[1] == u'3' && p[2] == u'2') {
          p += 3;
          spec.size = Size::kDefault;
        } else {
          ++p;
          spec.size = Size::kPtrDiff;  // pointer sized
        }
        break;
      case u'z':
        ++p;
        spec.size = Size::kSizeT;
        break;
      case u'j':
        ++p;
        spec.size = Size::kIntMax;
        break;
      case u't':
        ++p;
        spec.size = Size::kPtrDiff;
        break;
      case u'L':
        ++p;
        spec.size = Size::kLongDouble;
        break;
      case u'w':
        ++p;
        spec.size = Size::kWide;
        break;
      default: break;
    }

    const WCHAR conversion = *p;
    if (conversion == 0) {  // the format ends inside a conversion: keep it as text
      out.Put(specStart, static_cast<size_t>(p - specStart));
      break;
    }
    ++p;
    switch (conversion) {
      case u'd':
      case u'i': {
        const std::int64_t v = ReadSigned(ap, spec.size);
        const std::uint64_t magnitude =
            v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        PutInteger(out, spec, magnitude, v < 0, true, 10, false);
        break;
      }
      case u'u': PutInteger(out, spec, ReadUnsigned(ap, spec.size), false, false, 10, false); break;
      case u'o': PutInteger(out, spec, ReadUnsigned(ap, spec.size), false, false, 8, false); break;
      case u'x': PutInteger(out, spec, ReadUnsigned(ap, spec.size), false, false, 16, false); break;
      case u'X': PutInteger(out, spec, ReadUnsigned(ap, spec.size), false, false, 16, true); break;
      case u'p': {
        // As on the device: upper-case hex, zero-padded to the pointer size.
        // A host pointer that needs more than 32 bits shows all 64.
        const auto v = reinterpret_cast<std::uintptr_t>(va_arg(*ap, void*));
        Spec plain;
        plain.width = spec.width;
        plain.left = spec.left;
        PutInteger(out, plain, v, false, false, 16, true, v > 0xFFFFFFFFu ? 16 : 8);
        break;
      }
      case u'c': {
        const int c = va_arg(*ap, int);
        if (spec.size == Size::kShort || spec.size == Size::kChar) {
          PutNarrowChar(out, spec, c);
        } else {
          const WCHAR unit = static_cast<WCHAR>(c);
          PutField(out, spec, &unit, 1);
        }
        break;
      }
      case u'C': {
        const int c = va_arg(*ap, int);
        if (spec.size == Size::kLong || spec.size == Size::kWide) {
          const WCHAR unit = static_cast<WCHAR>(c);
          PutField(out, spec, &unit, 1);
        } else {
          PutNarrowChar(out, spec, c);
        }
        break;
      }
      case u's':
        if (spec.size == Size::kShort || spec.size == Size::kChar) {
          PutNarrowString(out, spec, va_arg(*ap, const char*));
        } else {
          PutWideString(out, spec, va_arg(*ap, const WCHAR*));
        }
        break;
      case u'S':
        if (spec.size == Size::kLong || spec.size == Size::kWide) {
          PutWideString(out, spec, va_arg(*ap, const WCHAR*));
        } else {
          PutNarrowString(out, spec, va_arg(*ap, const char*));
        }
        break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A': PutFloat(out, spec, conversion, ap); break;
      case u'%': out.Put(u'%'); break;
      default:  // unknown: copied through as it stands
        out.Put(specStart, static_cast<size_t>(p - specStart));
        break;
    }
  }
}

int Clamp(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

}  // namespace

// ---- entry points -------------------------------------------------------------------

int vswprintf(WCHAR* out, size_t count, const WCHAR* fmt, va_list args) {
  Output output(out, count);
  if (fmt != nullptr) {
    va_list ap;
    va_copy(ap, args);
    Run(output, fmt, &ap);
    va_end(ap);
  }
  output.Finish();
  return Clamp(output.length());
}

int swprintf(WCHAR* out, size_t count, const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = vswprintf(out, count, fmt, args);
  va_end(args);
  return n;
}

int _snwprintf(WCHAR* out, size_t count, const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = vswprintf(out, count, fmt, args);
  va_end(args);
  return n;
}

int wsprintfW(WCHAR* out, const WCHAR* fmt, ...) {
  constexpr size_t kWsprintfBuffer = 1024;  // wsprintf's documented limit
  va_list args;
  va_start(args, fmt);
  const int n = vswprintf(out, kWsprintfBuffer, fmt, args);
  va_end(args);
  return n;
}

std::u16string FormatV(const WCHAR* fmt, va_list args) {
  std::u16string result;
  if (fmt == nullptr) return result;
  Output output(result);
  va_list ap;
  va_copy(ap, args);
  Run(output, fmt, &ap);
  va_end(ap);
  return result;
}

std::u16string Format(const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::u16string result = FormatV(fmt, args);
  va_end(args);
  return result;
}

}  // namespace ce
