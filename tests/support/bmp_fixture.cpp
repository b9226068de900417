// bmp_fixture.cpp - small BMP files made in code.
#include "bmp_fixture.h"

namespace qztest {

namespace {

// Builds solid-colour BMP files and the matching raw pixel runs as byte strings. The header fields
// are written by offset into a zero-filled buffer, lowest byte first whatever the host's byte
// order.
void Put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string Bmp24(int width, int height, Rgb c) {
  // BMP rows are padded to a multiple of 4 bytes: width 1 takes 3 bytes and gets 4, width 2 takes
  // 6 and gets 8. The padding stays zero.
  size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
  std::string s(54 + stride * static_cast<size_t>(height), '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 2, static_cast<std::uint32_t>(s.size()));
  Put32(s, 10, 54);
  Put32(s, 14, 40);
  Put32(s, 18, static_cast<std::uint32_t>(width));
  Put32(s, 22, static_cast<std::uint32_t>(height));
  Put16(s, 26, 1);
  Put16(s, 28, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      size_t at = 54 + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
      s[at] = static_cast<char>(c.b);
      s[at + 1] = static_cast<char>(c.g);
      s[at + 2] = static_cast<char>(c.r);
    }
  return s;
}

std::string Pixels32(size_t count, Rgb c) {
  std::string px;
  px.reserve(count * 4);
  for (size_t i = 0; i < count; ++i) px += std::string{char(c.b), char(c.g), char(c.r), '\0'};
  return px;
}

std::string Pixels565(size_t count, Rgb c) {
  // Pure red (255, 0, 0) gives 31 << 11 = 0xF800, stored as the bytes 00 F8.
  unsigned v = ((c.r >> 3u) << 11) | ((c.g >> 2u) << 5) | (c.b >> 3u);
  std::string px;
  px.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) px += std::string{char(v & 0xFF), char(v >> 8)};
  return px;
}

}  // namespace qztest
