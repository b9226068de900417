// logo_png.cpp - pixel expansion and the PNG writer of unitsim logo.
#include "logo_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace unitsim {

void Expand565(std::span<const std::uint8_t> words, size_t count, std::uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    unsigned v = words[2 * i] | static_cast<unsigned>(words[2 * i + 1]) << 8;
    unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    out[3 * i] = static_cast<std::uint8_t>(r << 3 | r >> 2);
    out[3 * i + 1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
    out[3 * i + 2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
  }
}

void ExpandXrgb32(std::span<const std::uint8_t> words, size_t count, std::uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    out[3 * i] = words[4 * i + 2];
    out[3 * i + 1] = words[4 * i + 1];
    out[3 * i + 2] = words[4 * i];
  }
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// libpng reports errors by longjmp; the message is kept for the caller.
void OnPngError(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

// libpng: the reference PNG library, well kept and packaged everywhere; a
// hand-made encoder would only add a place for faults.
std::string WritePng(const std::filesystem::path& path, const RgbImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
    return path.string() + ": no picture to write";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return path.string() + ": cannot create: " + std::strerror(errno);

  std::string pngError;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngError, OnPngError, OnPngWarning);
  if (!png) return path.string() + ": cannot start the PNG writer";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return path.string() + ": cannot start the PNG writer";
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return path.string() + ": " + (pngError.empty() ? std::string("PNG write failed") : pngError);
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.rgb.data() + static_cast<size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);

  std::FILE* f = file.release();
  if (std::ferror(f) != 0 || std::fclose(f) != 0)
    return path.string() + ": write failed: " + std::strerror(errno);
  return "";
}

}  // namespace unitsim
