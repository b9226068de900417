// logo_png.h - turns stored logo pixels into a PNG a person can look at,
// and reads the PNG a maker gives as a boot logo.
//
// The logo storage keeps headerless pixels, top row first, no row padding:
// RGB565 in little-endian 16-bit words, or 0x00RRGGBB in little-endian
// 32-bit words. These helpers expand either to 8-bit RGB and write it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace unitsim {

// 8-bit RGB pixels, three bytes each, top row first.
struct RgbImage {
  int width = 0;                   // pixels per row
  int height = 0;                  // rows
  std::vector<std::uint8_t> rgb;   // width * height * 3 bytes
};

// Expands `count` RGB565 words; each channel by bit replication, so 0x1F
// becomes 0xFF and 0 stays 0.
void Expand565(std::span<const std::uint8_t> words, size_t count, std::uint8_t* rgbOut);

// Expands `count` 0x00RRGGBB words (the top byte is ignored).
void ExpandXrgb32(std::span<const std::uint8_t> words, size_t count, std::uint8_t* rgbOut);

// Writes an 8-bit RGB PNG. Returns "" or what went wrong, naming the file.
std::string WritePng(const std::filesystem::path& path, const RgbImage& image);

// True when the file begins with the PNG signature.
bool LooksLikePng(const std::filesystem::path& path);

// A PNG read into 8-bit RGBA, with what the file held.
struct RgbaImage {
  int width = 0;                   // pixels per row
  int height = 0;                  // rows
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, top row first, alpha not premultiplied
  std::string format;              // what the file stores: "RGB 8-bit", "palette 4-bit", "gray+alpha 16-bit", ...
  bool transparent = false;        // an alpha channel or transparent colours (tRNS)
};

// The largest PNG ReadPng takes, in pixels per side and in all.
inline constexpr int kMaxPngSide = 16384;
inline constexpr std::uint64_t kMaxPngPixels = std::uint64_t{1} << 26;

// Reads a PNG of any colour type and bit depth, interlaced or not: palette
// and gray expanded to RGB, 16-bit channels scaled to 8 (rounded), no alpha
// read as opaque. Returns "" or why it cannot be read (the file is not
// named).
std::string ReadPng(const std::filesystem::path& path, RgbaImage& image);

}  // namespace unitsim
