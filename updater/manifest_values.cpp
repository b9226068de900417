// manifest_values.cpp - reading the values of a manifest entry: decimal
// attributes, the HJY checksum text and the unit path of FILE_PATH.
//
// Kept apart from the package run so that the package tool can read a
// manifest by the unit's own rules without the rest of the updater.
#include <string.h>

#include "updater/package.h"

using namespace ce;

namespace {

constexpr int kDecimalChars = 20;  // characters of a decimal value that are read
constexpr int kHexDigits = 8;      // digits of an HJY value

bool IsNarrowSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtol of the device (32-bit long): white space, an optional sign, the
// digits up to the first other character; a value outside the range stops
// at LONG's limit.
LONG NarrowToLong(const char* text) {
  const char* p = text;
  while (IsNarrowSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 2147483648LL) value = 2147483648LL;  // saturate, the limit decides below
  }
  if (negative) return static_cast<LONG>(-value);
  return value > 2147483647LL ? 2147483647 : static_cast<LONG>(value);
}

}  // namespace

LONG AttributeToInt(XmlDocument& doc, const WCHAR* name) {
  CString text = doc.CurrentAttribute(name);
  if (text.IsEmpty()) return 0;

  // The value is narrowed to 8-bit characters by the low byte of each
  // character. Only the first 20 characters are read: every decimal that
  // fits 32 bits is shorter, and a longer text cannot overrun the buffer.
  char narrow[kDecimalChars + 1];
  memset(narrow, 0, sizeof(narrow));
  const int count = text.GetLength() < kDecimalChars ? text.GetLength() : kDecimalChars;
  for (int i = 0; i < count; ++i) narrow[i] = static_cast<char>(text[i] & 0xFF);
  return NarrowToLong(narrow);
}

DWORD ParseHex32(const CString& text) {
  CString lower = text;
  lower.MakeLower();
  const int length = lower.GetLength();
  if (length == 0 || length > kHexDigits) return 0;

  // The digits stand right-aligned in eight positions; the positions in
  // front of the text count 0. A character that is not a hexadecimal digit
  // makes the whole value 0 rather than a number made of garbage.
  BYTE digits[kHexDigits];
  memset(digits, 0, sizeof(digits));
  for (int i = 0; i < length; ++i) {
    const BYTE c = static_cast<BYTE>(lower[i] & 0xFF);
    BYTE v;
    if (c >= '0' && c <= '9') {
      v = static_cast<BYTE>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<BYTE>(c - 'a' + 10);
    } else {
      return 0;
    }
    digits[kHexDigits - length + i] = v;
  }
  DWORD value = 0;
  for (int pair = 0; pair < kHexDigits / 2; ++pair)
    value = (value << 8) | static_cast<DWORD>(digits[2 * pair] * 16 + digits[2 * pair + 1]);
  return value;
}

CString UnitPathOf(const CString& filePath) {
  CString path = filePath;
  path.Replace(TEXT("d:\\ROOT\\"), TEXT("\\"));  // exact case: "D:\ROOT\" stays
  return path;
}
