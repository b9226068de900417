// settings_fixture.h - the bytes of the card's settings file and of the
// Bluetooth name, as the launcher tests write and check them.
#pragma once

#include <cstddef>
#include <string>

namespace qztest {

// `s` as UTF-16 little-endian bytes (no byte-order mark).
inline std::string Utf16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += std::string{char(c & 0xFF), char(c >> 8)};
  return out;
}

// A settings file whose bytes all differ from what the name writes.
inline std::string Settings(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

}  // namespace qztest
