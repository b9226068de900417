// settings_fixture.h - the bytes of the card's settings file and of the
// Bluetooth name, as the launcher tests write and check them, and UTF-16
// text as a registry value holds it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ce/types.h"

namespace qztest {

// `s` as UTF-16 little-endian bytes (no byte-order mark).
inline std::string Utf16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += std::string{char(c & 0xFF), char(c >> 8)};
  return out;
}

// `s` as a REG_SZ value's data: UTF-16 little-endian, with its zero unit
// unless `zero` is false.
inline std::vector<ce::BYTE> Utf16Bytes(std::u16string_view s, bool zero = true) {
  const std::string text = Utf16(std::u16string(s));
  std::vector<ce::BYTE> out(text.begin(), text.end());
  if (zero) out.insert(out.end(), {0, 0});
  return out;
}

// A settings file whose bytes all differ from what the name writes.
inline std::string Settings(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

}  // namespace qztest
