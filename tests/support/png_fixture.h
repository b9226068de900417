// png_fixture.h - PNG files written in code for the logo tests, in every
// colour type and bit depth, and PNGs read back as 8-bit RGB; through
// libpng, independently of the tools' own reader.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qztest {

struct PngLayout {
  int width = 0, height = 0;
  int colorType = 2;        // PNG_COLOR_TYPE_*: 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
  int bitDepth = 8;         // 1, 2, 4, 8 or 16, as the colour type allows
  bool interlaced = false;  // Adam7
  std::vector<std::array<std::uint8_t, 3>> palette;  // colour type 3
  std::vector<std::uint8_t> transparency;            // tRNS: alpha per palette entry
};

// A layout of no size yet.
PngLayout Layout(int colorType, int bitDepth, bool interlaced = false);

// The samples of the pixel at (x, y), one per channel of the colour type,
// in the file's bit depth (a palette index for colour type 3).
using PngSamples = std::function<std::vector<unsigned>(int x, int y)>;

// Writes the PNG; false when libpng refuses.
bool WritePngFile(const std::filesystem::path& path, const PngLayout& layout, const PngSamples& samples);

// A PNG read back as 8-bit RGB (libpng's simplified reader); `error` says
// why not.
struct RgbPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::string error;
  std::array<int, 3> At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};
RgbPicture ReadPngRgb(const std::filesystem::path& path);

// A picture of four quadrants (top left, top right, bottom left, bottom
// right) in one PNG format, and the colour each quadrant shows over black.
struct QuadrantPng {
  const char* name;
  PngLayout layout;                                     // its size is given when written
  std::array<std::vector<unsigned>, 4> samples;     // of each quadrant
  std::array<std::array<int, 3>, 4> shown;          // 8-bit RGB over black
};

// One of each colour type and several depths: gray 2, 8 and 16 bits, gray
// with alpha, RGB 8 and 16 bits, RGBA 8 and 16 bits, palette 4 bits with a
// transparent entry, RGB interlaced.
std::vector<QuadrantPng> QuadrantFormats();

// The quadrant picture of `format`, `width` x `height` pixels.
bool WriteQuadrantPng(const std::filesystem::path& path, QuadrantPng format, int width, int height);

}  // namespace qztest
