// bmp_fixture.h - small BMP files made in code for logo tests.
#pragma once

#include <cstdint>
#include <string>

namespace qztest {

struct Rgb {
  std::uint8_t r, g, b;
};

// A 24-bit bottom-up BMP of one colour.
std::string Bmp24(int width, int height, Rgb colour);

// The colour as the converters write it: 0x00RRGGBB little-endian words,
// or RGB565 little-endian words (truncating shifts).
std::string Pixels32(size_t count, Rgb colour);
std::string Pixels565(size_t count, Rgb colour);

}  // namespace qztest
