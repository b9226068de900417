// png_fixture.cpp - PNGs written and read with libpng for the logo tests.
#include "png_fixture.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace qztest {

namespace {

// Writes PNGs in chosen colour types and bit depths through libpng's low-level interface, and
// reads PNGs back as 8-bit RGB through its simplified one. QuadrantFormats supplies layouts with
// four sample sets and the colours they should decode to. WriteQuadrantPng gives such a layout its
// size and hands WritePngFile a callback that picks the sample set for each pixel; Row then packs
// those samples into the bytes libpng expects.
int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// One row in the file's layout: samples below 8 bits packed from the high
// bit, 16-bit samples big-endian.
std::vector<png_byte> Row(const PngLayout& layout, const PngSamples& samples, int y) {
  const int channels = Channels(layout.colorType);
  const size_t bits = static_cast<size_t>(layout.width) * static_cast<size_t>(channels * layout.bitDepth);
  // Rounds up to whole bytes: three 4-bit gray pixels are 12 bits and take 2 bytes. The zero fill
  // matters, since small samples are ORed in.
  std::vector<png_byte> row((bits + 7) / 8, 0);
  size_t at = 0;  // in bits
  for (int x = 0; x < layout.width; ++x)
    for (unsigned v : samples(x, y)) {
      if (layout.bitDepth == 16) {
        row[at / 8] = static_cast<png_byte>(v >> 8);
        row[at / 8 + 1] = static_cast<png_byte>(v);
      } else {
        // At 2 bits per sample, the second pixel has at = 2 and shifts by 4, so the value 3
        // becomes 0x30. At 8 bits the shift is 0. A value wider than the bit depth would spill
        // into its neighbour.
        row[at / 8] |= static_cast<png_byte>(v << (8 - layout.bitDepth - at % 8));
      }
      at += static_cast<size_t>(layout.bitDepth);
    }
  return row;
}

}  // namespace

bool WritePngFile(const std::filesystem::path& path, const PngLayout& layout, const PngSamples& samples) {
  // The deleter closes the file on every return below, the error path included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) return false;
  // These are constructed before setjmp because a libpng error jumps back to it; objects created
  // after that point would be left without their destructors run.
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_bytep> pointers;
  std::vector<png_color> palette;
  // The first call returns 0 and goes on. A later libpng error lands here again with a nonzero
  // value, and the write ends as false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height),
               layout.bitDepth, layout.colorType, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette and its alpha values must be set before png_write_info, which writes the chunks
  // that precede the image data.
  for (const auto& c : layout.palette) palette.push_back({c[0], c[1], c[2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!layout.transparency.empty())
    png_set_tRNS(png, info, layout.transparency.data(), static_cast<int>(layout.transparency.size()), nullptr);
  for (int y = 0; y < layout.height; ++y) rows.push_back(Row(layout, samples, y));
  // png_write_image takes the whole picture as row pointers and makes the Adam7 passes itself, so
  // the rows must stay in place until it returns.
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

RgbPicture ReadPngRgb(const std::filesystem::path& path) {
  RgbPicture d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    d.error = image.message;
    return d;
  }
  // Set after the begin call, which fills in the file's own format. The buffer size below depends
  // on it, and libpng converts any colour type to these 3 bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  d.rgb.resize(PNG_IMAGE_SIZE(image));
  // With no background given, libpng composites transparent pixels onto what the buffer holds,
  // here the zeros from resize, so they come out over black. A row stride of 0 means rows without
  // padding.
  if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) {
    d.error = image.message;
    return d;
  }
  d.width = static_cast<int>(image.width);
  d.height = static_cast<int>(image.height);
  return d;
}

PngLayout Layout(int colorType, int bitDepth, bool interlaced) {
  PngLayout l;
  l.colorType = colorType;
  l.bitDepth = bitDepth;
  l.interlaced = interlaced;
  return l;
}

// The four sample sets and the four colours follow the same order: top left, top right, bottom
// left, bottom right. Gray 200 with alpha 128 gives 200 * 128 / 255 = 100.4, so 100 is listed. A
// 16-bit sample scales down by 257: 0x5555 becomes 85.
std::vector<QuadrantPng> QuadrantFormats() {
  PngLayout palette = Layout(PNG_COLOR_TYPE_PALETTE, 4);
  palette.palette = {{{200, 10, 10}}, {{10, 200, 10}}, {{10, 10, 200}}, {{250, 250, 250}}};
  // One alpha per palette index: entry 1 is fully transparent, so its green is expected as black.
  palette.transparency = {255, 0, 255, 255};
  // Colour over black: each channel times alpha / 255, rounded.
  return {
      {"gray 2-bit", Layout(PNG_COLOR_TYPE_GRAY, 2), {{{0}, {1}, {2}, {3}}},
       {{{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}}},
      {"gray 8-bit", Layout(PNG_COLOR_TYPE_GRAY, 8), {{{255}, {0}, {100}, {200}}},
       {{{255, 255, 255}, {0, 0, 0}, {100, 100, 100}, {200, 200, 200}}}},
      {"gray 16-bit", Layout(PNG_COLOR_TYPE_GRAY, 16), {{{0xFFFF}, {0x5555}, {0xAAAA}, {0x0000}}},
       {{{255, 255, 255}, {85, 85, 85}, {170, 170, 170}, {0, 0, 0}}}},
      {"gray+alpha 8-bit", Layout(PNG_COLOR_TYPE_GRAY_ALPHA, 8), {{{255, 255}, {255, 0}, {100, 255}, {200, 128}}},
       {{{255, 255, 255}, {0, 0, 0}, {100, 100, 100}, {100, 100, 100}}}},
      {"RGB 8-bit", Layout(PNG_COLOR_TYPE_RGB, 8), {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 200, 30}}},
       {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 200, 30}}}},
      {"RGB 16-bit", Layout(PNG_COLOR_TYPE_RGB, 16),
       {{{0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0xFFFF}, {0x8080, 0x4040, 0x2020}}},
       {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 64, 32}}}},
      {"RGBA 8-bit", Layout(PNG_COLOR_TYPE_RGB_ALPHA, 8),
       {{{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 255}, {255, 255, 255, 128}}},
       {{{255, 0, 0}, {0, 0, 0}, {0, 0, 255}, {128, 128, 128}}}},
      {"RGBA 16-bit", Layout(PNG_COLOR_TYPE_RGB_ALPHA, 16),
       {{{0xFFFF, 0xFFFF, 0, 0xFFFF}, {0, 0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0xFFFF, 0x8080}, {0xFFFF, 0, 0, 0}}},
       {{{255, 255, 0}, {0, 255, 255}, {128, 0, 128}, {0, 0, 0}}}},
      {"palette 4-bit with a transparent entry",
       palette,
       {{{0}, {1}, {2}, {3}}},
       {{{200, 10, 10}, {0, 0, 0}, {10, 10, 200}, {250, 250, 250}}}},
      {"RGB 8-bit interlaced", Layout(PNG_COLOR_TYPE_RGB, 8, true), {{{255, 255, 0}, {0, 0, 0}, {255, 0, 255}, {90, 90, 90}}},
       {{{255, 255, 0}, {0, 0, 0}, {255, 0, 255}, {90, 90, 90}}}},
  };
}

// The format is taken by value, so setting the size leaves the caller's entry unchanged.
bool WriteQuadrantPng(const std::filesystem::path& path, QuadrantPng format, int width, int height) {
  format.layout.width = width;
  format.layout.height = height;
  return WritePngFile(path, format.layout, [&](int x, int y) {
    // The row half adds 0 or 2 and the column half 0 or 1. With an odd size the extra line goes to
    // the right or bottom: width 5 puts columns 0 and 1 left, 2 to 4 right.
    return format.samples[static_cast<size_t>((y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1))];
  });
}

}  // namespace qztest
