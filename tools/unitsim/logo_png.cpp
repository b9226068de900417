// logo_png.cpp - pixel expansion and the PNG writer of unitsim logo.
#include "logo_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace unitsim {

// Needs 2 * count bytes in words and room for 3 * count at out; neither is checked here. The bytes
// 10 84 form 0x8410, so r = 0x10, g = 0x20, b = 0x10, and the pixel becomes 84 82 84.
void Expand565(std::span<const std::uint8_t> words, size_t count, std::uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    unsigned v = words[2 * i] | static_cast<unsigned>(words[2 * i + 1]) << 8;
    unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    out[3 * i] = static_cast<std::uint8_t>(r << 3 | r >> 2);
    out[3 * i + 1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
    out[3 * i + 2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
  }
}

// Needs 4 * count bytes in words. Little-endian order puts blue first: 0x00112233 lies as 33 22 11
// 00, so the bytes are taken back to front.
void ExpandXrgb32(std::span<const std::uint8_t> words, size_t count, std::uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    out[3 * i] = words[4 * i + 2];
    out[3 * i + 1] = words[4 * i + 1];
    out[3 * i + 2] = words[4 * i];
  }
}

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// libpng reports errors by longjmp; the message is kept for the caller.
void OnPngError(png_structp png, png_const_charp message) {
  // The error pointer is the caller's pngError, given when the struct was created. It is filled
  // before the jump, because libpng does not allow an error handler to return.
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = message;
  png_longjmp(png, 1);
}

// Warnings are dropped; without a handler libpng would print them to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

// libpng: the reference PNG library, well kept and packaged everywhere; a
// hand-made encoder would only add a place for faults.
std::string WritePng(const std::filesystem::path& path, const RgbImage& image) {
  // Checked before fopen, so a bad image does not truncate an existing file. The row loop relies
  // on the exact size to stay inside rgb.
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
  // Returns 0 at first; a libpng error in the calls below comes back here with a non-zero value.
  // The jump runs no destructors, so objects that own something must be declared above this line.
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

  // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
  // The deleter would discard that result, hence the release.
  std::FILE* f = file.release();
  if (std::ferror(f) != 0 || std::fclose(f) != 0)
    return path.string() + ": write failed: " + std::strerror(errno);
  return "";
}

// A file that cannot be opened or holds fewer than 8 bytes gives false.
bool LooksLikePng(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  png_byte head[8] = {};
  return file && std::fread(head, 1, sizeof head, file.get()) == sizeof head && png_sig_cmp(head, 0, sizeof head) == 0;
}

namespace {

std::string FormatOf(int colorType, int bitDepth, bool trns) {
  std::string kind;
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: kind = "gray"; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: kind = "gray+alpha"; break;
    case PNG_COLOR_TYPE_PALETTE: kind = "palette"; break;
    case PNG_COLOR_TYPE_RGB: kind = "RGB"; break;
    default: kind = "RGBA"; break;
  }
  return kind + " " + std::to_string(bitDepth) + "-bit" + (trns ? " with transparent colours" : "");
}

}  // namespace

// Read with libpng's own transformations (expand, scale_16, gray_to_rgb,
// add_alpha): every colour type and depth ends up as the same 8-bit RGBA,
// with integer arithmetic only, so a pixel's value does not depend on the
// file's gamma or colour chunks (a boot logo is drawn as its bytes say).
std::string ReadPng(const std::filesystem::path& path, RgbaImage& image) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::string("cannot read: ") + std::strerror(errno);
  std::string pngError;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &pngError, OnPngError, OnPngWarning);
  if (!png) return "cannot start the PNG reader";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return "cannot start the PNG reader";
  }
  // Both live above setjmp so that a jump skips neither destructor.
  std::vector<png_bytep> rows;
  std::string limit;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    image.rgba.clear();
    // Set only by this function's own refusals, which jump directly and leave pngError empty.
    if (!limit.empty()) return limit;
    return "not a PNG that can be read (" + (pngError.empty() ? std::string("libpng gave no reason") : pngError) + ")";
  }
  png_init_io(png, file.get());
  // Must precede png_read_info, which then rejects an oversized header itself.
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.format = FormatOf(colorType, bitDepth, trns) + (interlace != PNG_INTERLACE_NONE ? ", interlaced" : "");
  image.transparent = trns || (colorType & PNG_COLOR_MASK_ALPHA) != 0;
  // The side limit alone would let through 16384 x 16384 = 2^28 pixels, four times this total;
  // 8192 x 8192 just passes. Tested before the pixel buffer is allocated.
  if (static_cast<std::uint64_t>(width) * height > kMaxPngPixels) {
    limit = std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the " +
            std::to_string(kMaxPngPixels) + " taken";
    png_longjmp(png, 1);
  }
  // Turns palette into RGB, gray below 8 bits into 8, and tRNS into an alpha channel. That is why
  // opaque filler is added below only when the file has neither alpha nor tRNS.
  png_set_expand(png);
  if (bitDepth == 16) png_set_scale_16(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !trns) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers assume 4 bytes per pixel; a longer row would write past the buffer.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
    limit = "an unexpected pixel layout after conversion";
    png_longjmp(png, 1);
  }
  image.rgba.resize(static_cast<size_t>(width) * height * 4);
  rows.resize(height);
  // The pointers lead into rgba, so it must not be resized after this.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.rgba.data() + static_cast<size_t>(y) * width * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return "";
}

}  // namespace unitsim
