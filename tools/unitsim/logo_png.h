// logo_png.h - turns stored logo pixels into a PNG a person can look at.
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

}  // namespace unitsim
