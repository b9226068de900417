// stored_logo.cpp - draws the boot logo a unit image stores (see stored_logo.h).
#include "stored_logo.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "logo_png.h"
#include "sim/resource_block.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

using Status = StoredLogo::Status;

// Turns the logo bytes kept in a unit image into a PNG and tells how that went. DrawStoredLogo
// settles the platform kind, maps it to a file, reads that file whole and hands the bytes to the
// one reader that knows the layout. Each reader checks sizes before it expands pixels into an
// RgbImage, and leaves its description or refusal in the shared StoredLogo. The outcome becomes
// kDrawn only once the PNG has been written.
constexpr std::uint64_t kBlockSize = 0x40000;  // the checksummed logo block of logo mode 3
constexpr int kResourceWidth = 800;            // resource 17 of DSK9: is always 800 x 480
constexpr int kResourceHeight = 480;


// Reads a little-endian word: bytes 78 56 34 12 give 0x12345678. The caller must make sure that at
// + 3 lies inside the vector.
std::uint32_t Word32(const std::vector<std::uint8_t>& b, size_t at) {
  return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string Dims(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Sets the outcome and returns it, so each refusal is one statement.
Status Refuse(StoredLogo& logo, Status status, const std::string& why) {
  logo.status = status;
  logo.what = why;
  return status;
}

// Kinds 0 and 4: the plain 32-bit picture, or the checksummed block.
Status ReadXrgb(const std::vector<std::uint8_t>& data, int w, int h, RgbImage& image, StoredLogo& logo) {
  // Widened before multiplying, so the product is not computed in int, where large dimensions
  // could overflow.
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  image.width = w;
  image.height = h;
  // Plain pixels come first: a screen of exactly 256 KiB of pixels would
  // otherwise read as a block (the launcher stores plain pixels by default).
  if (data.size() == pixels * 4) {
    image.rgb.assign(pixels * 3, 0);
    ExpandXrgb32(data, pixels, image.rgb.data());
    logo.what = "32-bit pixels (0x00RRGGBB)";
    return Status::kDrawn;
  }
  if (data.size() == kBlockSize) {
    // Starts all black, since the block may hold fewer pixels than the screen has.
    image.rgb.assign(pixels * 3, 0);
    // The last of the 65536 words is the checksum, which leaves 65535 for pixels.
    const size_t words = kBlockSize / 4 - 1;
    std::uint32_t sum = 0;
    // The sum wraps modulo 2^32 by unsigned arithmetic, and the comparison below relies on that.
    for (size_t i = 0; i < words; ++i) sum += Word32(data, 4 * i);
    // A wrong checksum does not stop the drawing; it is only told in `what`.
    const bool ok = sum == Word32(data, kBlockSize - 4);
    // An 800x480 screen has 384000 pixels, so 65535 are drawn and 318465 stay black. A screen
    // smaller than the block limits the count instead, which keeps the writes inside image.rgb.
    const size_t shown = static_cast<size_t>(std::min<std::uint64_t>(pixels, words));
    ExpandXrgb32(data, shown, image.rgb.data());
    logo.what = std::string("checksummed block, checksum ") + (ok ? "ok" : "bad");
    if (shown < pixels)
      logo.what += "; it holds the first " + std::to_string(shown) + " of the " + std::to_string(pixels) +
                   " pixels, the rest is drawn black";
    return Status::kDrawn;
  }
  return Refuse(logo, Status::kBroken,
                logo.file.string() + ": " + std::to_string(data.size()) + " bytes match neither the screen " +
                    Dims(w, h) + " in 32-bit pixels (" + std::to_string(pixels * 4) +
                    " bytes) nor the checksummed block (" + std::to_string(kBlockSize) + " bytes)");
}

Status ReadRgb565(const std::vector<std::uint8_t>& data, int w, int h, RgbImage& image, StoredLogo& logo) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  // The raw file has no header, so its exact length is the only check: 800x480 needs 768000 bytes.
  if (data.size() != pixels * 2)
    return Refuse(logo, Status::kBroken,
                  logo.file.string() + ": " + std::to_string(data.size()) + " bytes do not match the screen " +
                      Dims(w, h) + " in RGB565 (" + std::to_string(pixels * 2) + " bytes)");
  image.width = w;
  image.height = h;
  image.rgb.resize(pixels * 3);
  Expand565(data, pixels, image.rgb.data());
  logo.what = "RGB565";
  return Status::kDrawn;
}

Status ReadResource(const std::vector<std::uint8_t>& block, RgbImage& image, StoredLogo& logo) {
  const std::string name = logo.file.string();
  if (block.size() != ce::sim::kResourceBlockSize)
    return Refuse(logo, Status::kBroken,
                  name + ": " + std::to_string(block.size()) + " bytes, not a resource block of " +
                      std::to_string(ce::sim::kResourceBlockSize));
  auto entry = ce::sim::FindResource(block, ce::sim::kLogoResourceId);
  if (!entry) return Refuse(logo, Status::kBroken, name + ": the resource chain has no logo (resource 17)");
  const std::uint64_t size = ce::sim::kLogoResourceSize;
  // The order matters: the offset is compared with the block size before it is subtracted, because
  // an unsigned difference below zero would wrap to a huge value and pass the last test.
  if (entry->capacity < size || entry->dataOffset > block.size() || block.size() - entry->dataOffset < size)
    return Refuse(logo, Status::kBroken,
                  name + ": resource 17 at offset " + std::to_string(entry->dataOffset) + " with capacity " +
                      std::to_string(entry->capacity) + " cannot hold the " + std::to_string(size) +
                      "-byte logo");
  image.width = kResourceWidth;
  image.height = kResourceHeight;
  image.rgb.resize(static_cast<size_t>(kResourceWidth) * kResourceHeight * 3);
  auto pixels = std::span(block).subspan(entry->dataOffset, size);
  // Two bytes make a pixel. image.rgb has room for 800 x 480 = 384000 pixels, so size / 2 must not
  // exceed that.
  Expand565(pixels, size / 2, image.rgb.data());
  logo.what = "resource 17, RGB565";
  // A new block is all zeros there: say so, a black picture is rarely meant.
  if (std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == 0; }))
    logo.what += "; all black: nothing stored there yet, or a black picture";
  return Status::kDrawn;
}

}  // namespace

// The platform kind as the platform library finds it from the combine
// driver's text: upper-cased, the first 32 bytes up to a zero byte, later
// matches overriding earlier ones. Without an answer the kind is 255.
int ClassifyPlatform(const ce::sim::Profile& p) {
  if (!p.cbn1Present || !p.platformInfoOk) return 255;
  std::string text = p.platformText.substr(0, 32);
  text = text.substr(0, text.find('\0'));
  // Changes ASCII letters only, so the result does not depend on the locale.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
  int kind = 255;
  // Within this chain the first match wins, while the separate tests below can replace its answer:
  // "A5 A6" gives 2, then 4. Matches count anywhere in the text, so "PA40" contains "A4" and gives
  // 1.
  if (has("PA01")) kind = 0;
  else if (has("A4")) kind = 1;
  else if (has("A5")) kind = 2;
  if (has("PA02") || has("A6")) kind = 4;
  if (has("MT")) kind = 5;
  return kind;
}

std::string LogoFileOf(int kind) {
  switch (kind) {
    case 0: return "hw/logo.bin";
    case 4: return "hw/securestore_logo.bin";
    case 1: return "hw/raw_logo.bin";
    case 5: return "hw/dsk9.bin";
    default: return "";
  }
}

StoredLogo DrawStoredLogo(const fs::path& unitRoot, const ce::sim::Profile& profile, std::optional<int> kind,
                          const fs::path& png) {
  StoredLogo logo;
  // A given kind is used as it is. A number LogoFileOf does not know, such as 7, gets an empty
  // path and ends as kNone.
  logo.kind = kind ? *kind : ClassifyPlatform(profile);
  const std::string relative = LogoFileOf(logo.kind);
  if (relative.empty()) {
    Refuse(logo, Status::kNone,
           "platform kind " + std::to_string(logo.kind) +
               (logo.kind == 2 ? " keeps no logo: nothing is stored" : " has no logo storage: nothing is stored"));
    return logo;
  }
  logo.file = unitRoot / relative;
  std::error_code ec;
  if (!fs::exists(logo.file, ec)) {
    Refuse(logo, Status::kNone,
           "platform kind " + std::to_string(logo.kind) + ": nothing stored yet (" + logo.file.string() +
               " is missing)");
    return logo;
  }
  std::vector<std::uint8_t> data;
  if (!ReadWhole(logo.file, data)) {
    Refuse(logo, Status::kIoError, logo.file.string() + ": cannot read");
    return logo;
  }
  RgbImage image;
  // Kinds 0, 1 and 4 store no dimensions, so the profile's screen must be the one the logo was
  // stored for; kind 5 ignores it.
  const int w = profile.screenWidth, h = profile.screenHeight;
  // The last branch serves kinds 0 and 4 alone, because the others without a reader have already
  // returned for lack of a file name.
  Status status = logo.kind == 1   ? ReadRgb565(data, w, h, image, logo)
                  : logo.kind == 5 ? ReadResource(data, image, logo)
                                   : ReadXrgb(data, w, h, image, logo);
  // The reader has filled in status and reason through Refuse, and no PNG is written.
  if (status != Status::kDrawn) return logo;
  if (std::string error = WritePng(png, image); !error.empty()) {
    // Replaces the pixel format the reader left in `what` with the write error.
    Refuse(logo, Status::kIoError, error);
    return logo;
  }
  logo.status = Status::kDrawn;
  // Set only after success, so width and height stay 0 for every other outcome.
  logo.width = image.width;
  logo.height = image.height;
  return logo;
}

// Finds the size by seeking to the end, then reads it all in one call. `out` may already be
// resized when false is returned, so use it only after true.
bool ReadWhole(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg gives -1 when the position cannot be had; without this test the cast would ask for an
  // enormous buffer.
  if (size < 0) return false;
  in.seekg(0);
  out.resize(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(out.data()), size);
  // A read that ends early sets the stream's fail state and gives false. An empty file counts as
  // read, with `out` empty.
  return static_cast<bool>(in) || size == 0;
}

}  // namespace unitsim
