// The BMP converters: every bit depth into RGB565 and 0x00RRGGBB, palettes,
// the 16-bit rule with and without colour masks, row padding, row order,
// result codes with their messages, and damaged files (no pixels, pixel
// data beyond the end, short files).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bootlogo/bmp_to_raw.h"
#include "unit_fixture.h"

namespace {

using Pixels = std::vector<std::uint32_t>;

// The screen of every unit here: small, and 5 pixels wide so that rows of
// every bit depth but 32 need fill at their end.
constexpr int kScreenW = 5;
constexpr int kScreenH = 3;
const char kUnitIni[] = "[screen]\nwidth = 5\nheight = 3\n";

qztest::UnitOptions WithUnitIni(const std::string& ini) {
  qztest::UnitOptions options;
  options.unitIni = ini;
  return options;
}

// ---- a little BMP writer ----------------------------------------------------------

struct Bmp {
  std::uint16_t bpp = 24;
  std::int32_t width = 0;
  std::int32_t height = 0;          // negative: rows stored top-down
  Pixels pixels{};                  // top row first: palette index, 16-bit word, or 0xXXRRGGBB
  Pixels palette{};                 // 0x00RRGGBB entries, written from offset 54
  std::string masks{};              // bytes between the palette and the pixels
  std::uint32_t infoSize = 40;      // the header's size field (40 bytes are written anyway)
  std::uint32_t clrUsed = 0;        // colour count field
  std::uint32_t sizeImage = 0;      // image size field
  std::optional<std::uint32_t> offset{};  // pixel data offset; default: right behind the masks
  std::string signature = "BM";
};

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// One stored row: pixels packed by bit depth, filled with 0xEE to a whole
// number of 4-byte words, so that fill read as pixels shows.
std::string PackRow(const Bmp& b, const std::uint32_t* px) {
  std::string row;
  if (b.bpp < 8) {
    const int perByte = 8 / b.bpp;
    for (int x = 0; x < b.width; x += perByte) {
      unsigned byte = 0;
      for (int i = 0; i < perByte; ++i)
        byte = byte << b.bpp | (x + i < b.width ? px[x + i] : 0);
      row += static_cast<char>(byte);
    }
  }
  for (int x = 0; b.bpp >= 8 && x < b.width; ++x) {
    const std::uint32_t v = px[x];
    if (b.bpp == 8) row += static_cast<char>(v);
    if (b.bpp == 16) Put16(row, v);
    if (b.bpp == 24) Put16(row, v & 0xFFFF), row += static_cast<char>((v >> 16) & 0xFF);
    if (b.bpp == 32) Put32(row, v);
  }
  while (row.size() % 4) row += '\xEE';
  return row;
}

std::string MakeBmp(const Bmp& b) {
  const int rows = b.height < 0 ? -b.height : b.height;
  std::string head = b.signature.substr(0, 2);
  const std::uint32_t behind = 54 + 4 * static_cast<std::uint32_t>(b.palette.size()) +
                               static_cast<std::uint32_t>(b.masks.size());
  Put32(head, 0);                                 // file size (not used)
  Put32(head, 0);                                 // reserved
  Put32(head, b.offset.value_or(behind));
  Put32(head, b.infoSize);
  Put32(head, static_cast<std::uint32_t>(b.width));
  Put32(head, static_cast<std::uint32_t>(b.height));
  Put16(head, 1);
  Put16(head, b.bpp);
  Put32(head, 0);                                 // compression
  Put32(head, b.sizeImage);
  Put32(head, 2835), Put32(head, 2835);
  Put32(head, b.clrUsed), Put32(head, 0);
  for (std::uint32_t c : b.palette) Put32(head, c);
  head += b.masks;
  std::string data;
  for (int i = 0; i < rows && b.width > 0; ++i) {
    const int row = b.height < 0 ? i : rows - 1 - i;  // bottom row first when height > 0
    data += PackRow(b, b.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(b.width));
  }
  if (b.offset && *b.offset > head.size()) head.resize(*b.offset, '\0');
  return head + data;
}

// The raw file as pixels of `bytesPer` little-endian bytes.
Pixels Decode(const std::string& raw, size_t bytesPer) {
  Pixels out;
  for (size_t i = 0; i + bytesPer <= raw.size(); i += bytesPer) {
    std::uint32_t v = 0;
    for (size_t k = 0; k < bytesPer; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(raw[i + k])) << 8 * k;
    out.push_back(v);
  }
  return out;
}

// Each stored value replaced by the output the test expects for it.
Pixels Map(const Pixels& stored, const std::map<std::uint32_t, std::uint32_t>& to) {
  Pixels out;
  for (std::uint32_t v : stored) out.push_back(to.at(v));
  return out;
}

Pixels Palette256() {
  Pixels p(256);
  for (std::uint32_t i = 0; i < 256; ++i) p[i] = i << 16 | (255 - i) << 8 | (i ^ 0x5A);
  return p;
}

class BmpToRawTest : public ::testing::Test {
 protected:
  qztest::TempUnit unit{WithUnitIni(kUnitIni)};

  void WriteBmp(const std::string& bytes, const std::string& name = "logo.bmp") {
    unit.Write(unit.Host("DATA/" + name), bytes);
  }
  std::optional<std::string> Raw(const std::string& name = "logo.raw") {
    const auto path = unit.Host("DATA/" + name);
    if (!std::filesystem::exists(path)) return std::nullopt;
    return unit.Read(path);
  }
  int Convert(int outBpp) { return BmpToRaw(u"\\Data\\logo.bmp", u"\\Data\\logo.raw", outBpp); }
  int Convert32() {
    ::testing::internal::CaptureStdout();
    int result = BmpToRaw32("\\Data\\logo.bmp", "\\Data\\logo.raw");
    printed = ::testing::internal::GetCapturedStdout();
    return result;
  }
  std::string printed;
};

// ---- pixels -------------------------------------------------------------------------

// Colours of the 24-bit cases as 0xRRGGBB, and what they become.
constexpr std::uint32_t kEdge = 0x0880FF;   // blue FF, green 80, red 08
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kDim = 0x030201;    // every channel below one RGB565 step
constexpr std::uint32_t kCyanish = 0x07FCF8;
constexpr std::uint32_t kRed = 0xFF0000;
const Pixels k5x3 = {kEdge, kWhite, kDim, kCyanish, kRed,   // top row
                     kRed, kCyanish, kDim, kWhite, kEdge,
                     kWhite, kWhite, kEdge, kDim, kDim};    // bottom row
const std::map<std::uint32_t, std::uint32_t> k565 = {
    {kEdge, 0x0C1F}, {kWhite, 0xFFFF}, {kDim, 0x0000}, {kCyanish, 0x07FF}, {kRed, 0xF800}};

Pixels WithFourthByte(const Pixels& p, std::uint32_t x) {
  Pixels out;
  for (std::uint32_t v : p) out.push_back(v | x << 24);
  return out;
}

struct PixelCase {
  const char* name;
  Bmp bmp;
  int outBpp;        // BmpToRaw's output bits per pixel; 0: BmpToRaw32
  Pixels expected;   // top row first
};

std::vector<PixelCase> PixelCases() {
  const Pixels pal2 = {0x123456, 0xABCDEF};
  const Pixels bits1 = {1, 0, 1, 1, 0,  0, 1, 0, 0, 1,  1, 1, 1, 1, 1};
  Pixels pal16;
  for (std::uint32_t i = 0; i < 16; ++i) pal16.push_back(i * 0x111111);
  const Pixels nibbles = {1, 14, 15, 0, 7,  2, 3, 4, 5, 6,  8, 9, 10, 11, 12};
  const Pixels bytes8 = {200, 0, 255, 1, 128,  3, 4, 5, 6, 7,  9, 10, 11, 12, 13};
  const Pixels pal256 = Palette256();
  auto fromPalette = [](const Pixels& idx, const Pixels& pal) {
    Pixels out;
    for (std::uint32_t i : idx) out.push_back(pal[i]);
    return out;
  };
  // X1R5G5B5 words: white, no colour with the X bit, and each channel alone.
  const Pixels words555 = {0x7FFF, 0x8000, 0x001F, 0x03E0, 0x7C00};
  // RGB565 words: each channel alone, white and a mixed value.
  const Pixels words565 = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x1234};
  const std::string masks = std::string("\x00\xF8\x00\x00\xE0\x07\x00\x00\x1F\x00\x00\x00", 12);

  std::vector<PixelCase> c;
  c.push_back({"24 bits to RGB565", {.bpp = 24, .width = 5, .height = 3, .pixels = k5x3}, 16, Map(k5x3, k565)});
  c.push_back({"24 bits to 32 bits", {.bpp = 24, .width = 5, .height = 3, .pixels = k5x3}, 32, k5x3});
  c.push_back({"24 bits to 24 bits (blue, green, red)", {.bpp = 24, .width = 5, .height = 3, .pixels = k5x3},
               24, k5x3});
  c.push_back({"24 bits, 32-bit converter", {.bpp = 24, .width = 5, .height = 3, .pixels = k5x3}, 0, k5x3});
  c.push_back({"32 bits: the fourth byte is ignored",
               {.bpp = 32, .width = 5, .height = 3, .pixels = WithFourthByte(k5x3, 0xAA)}, 16, Map(k5x3, k565)});
  c.push_back({"32 bits to 32 bits",
               {.bpp = 32, .width = 5, .height = 3, .pixels = WithFourthByte(k5x3, 0xFF)}, 32, k5x3});
  c.push_back({"32 bits, 32-bit converter",
               {.bpp = 32, .width = 5, .height = 3, .pixels = WithFourthByte(k5x3, 0x80)}, 0, k5x3});
  c.push_back({"1 bit, most significant bit first",
               {.bpp = 1, .width = 5, .height = 3, .pixels = bits1, .palette = pal2}, 32, fromPalette(bits1, pal2)});
  c.push_back({"1 bit to RGB565", {.bpp = 1, .width = 5, .height = 3, .pixels = bits1, .palette = pal2}, 16,
               Map(bits1, {{0, 0x11AA}, {1, 0xAE7D}})});
  c.push_back({"1 bit, 32-bit converter", {.bpp = 1, .width = 5, .height = 3, .pixels = bits1, .palette = pal2},
               0, fromPalette(bits1, pal2)});
  c.push_back({"4 bits, high nibble first", {.bpp = 4, .width = 5, .height = 3, .pixels = nibbles, .palette = pal16},
               32, fromPalette(nibbles, pal16)});
  c.push_back({"4 bits, 32-bit converter",
               {.bpp = 4, .width = 5, .height = 3, .pixels = nibbles, .palette = pal16}, 0, fromPalette(nibbles, pal16)});
  c.push_back({"4 bits to RGB565: entry 0x888888",
               {.bpp = 4, .width = 1, .height = 1, .pixels = {8}, .palette = pal16}, 16, {0x8C51}});
  c.push_back({"8 bits: 256 entries whatever the colour count says",
               {.bpp = 8, .width = 5, .height = 3, .pixels = bytes8, .palette = pal256, .clrUsed = 2}, 32,
               fromPalette(bytes8, pal256)});
  c.push_back({"8 bits, 32-bit converter",
               {.bpp = 8, .width = 5, .height = 3, .pixels = bytes8, .palette = pal256, .clrUsed = 16}, 0,
               fromPalette(bytes8, pal256)});
  c.push_back({"8 bits to RGB565",
               {.bpp = 8, .width = 2, .height = 1, .pixels = {0, 1}, .palette = Pixels{kEdge, kCyanish}}, 16,
               {0x0C1F, 0x07FF}});
  c.push_back({"16 bits behind the header: X1R5G5B5 rewritten to RGB565",
               {.bpp = 16, .width = 5, .height = 1, .pixels = words555}, 16,
               {0xFFDF, 0x0000, 0x001F, 0x07C0, 0xF800}});
  c.push_back({"16 bits behind a longer header (size field 56): rewritten",
               {.bpp = 16, .width = 5, .height = 1, .pixels = words555, .masks = std::string(16, '\0'),
                .infoSize = 56},
               16, {0xFFDF, 0x0000, 0x001F, 0x07C0, 0xF800}});
  c.push_back({"16 bits behind colour masks: copied unchanged",
               {.bpp = 16, .width = 5, .height = 1, .pixels = words565, .masks = masks}, 16, words565});
  c.push_back({"16 bits to 32 bits: read as RGB565",
               {.bpp = 16, .width = 5, .height = 1, .pixels = words565, .masks = masks}, 32,
               {0x00F80000, 0x0000FC00, 0x000000F8, 0x00F8FCF8, 0x001044A0}});
  c.push_back({"16 bits, 32-bit converter: read as X1R5G5B5",
               {.bpp = 16, .width = 5, .height = 3,
                .pixels = {0x7FFF, 0x8000, 0x001F, 0x03E0, 0x7C00,  0x7C00, 0x03E0, 0x001F, 0x8000, 0x7FFF,
                           0x1234, 0, 0, 0, 0x7FFF}},
               0,
               {0x00F8F8F8, 0, 0x000000F8, 0x0000F800, 0x00F80000,  0x00F80000, 0x0000F800, 0x000000F8, 0,
                0x00F8F8F8, 0x002088A0, 0, 0, 0, 0x00F8F8F8}});
  c.push_back({"smaller than the screen: its own size",
               {.bpp = 24, .width = 2, .height = 2, .pixels = {kRed, kWhite, kEdge, kDim}}, 16,
               {0xF800, 0xFFFF, 0x0C1F, 0x0000}});
  c.push_back({"width 5 at 24 bits: 16-byte stored rows, no fill in the output",
               {.bpp = 24, .width = 5, .height = 2, .pixels = {kRed, kRed, kRed, kRed, kEdge,  kWhite, kDim, kDim, kDim, kDim}},
               32, {kRed, kRed, kRed, kRed, kEdge,  kWhite, kDim, kDim, kDim, kDim}});
  c.push_back({"negative height: no rows", {.bpp = 24, .width = 5, .height = -3, .pixels = k5x3}, 16, {}});
  return c;
}

TEST_F(BmpToRawTest, ConvertsEveryDepthIntoEachFormat) {
  for (const PixelCase& c : PixelCases()) {
    SCOPED_TRACE(c.name);
    WriteBmp(MakeBmp(c.bmp));
    const int result = c.outBpp ? Convert(c.outBpp) : Convert32();
    ASSERT_EQ(result, 0);
    const size_t bytesPer = c.outBpp ? static_cast<size_t>(c.outBpp / 8) : 4;
    const std::string raw = Raw().value_or("<missing>");
    EXPECT_EQ(raw.size(), c.expected.size() * bytesPer);  // no fill at row ends
    EXPECT_EQ(Decode(raw, bytesPer), c.expected);
    if (!c.outBpp) {
      EXPECT_EQ(printed, "");  // a conversion prints nothing
    }
  }
}

TEST_F(BmpToRawTest, WordsAreLittleEndian) {
  WriteBmp(MakeBmp({.bpp = 24, .width = 1, .height = 1, .pixels = {kEdge}}));
  ASSERT_EQ(Convert(16), 0);
  EXPECT_EQ(*Raw(), std::string("\x1F\x0C", 2));
  ASSERT_EQ(Convert(32), 0);
  EXPECT_EQ(*Raw(), std::string("\xFF\x80\x08\x00", 4));
}

TEST_F(BmpToRawTest, AnsiPathsOfTheThirtyTwoBitConverterAreCodePage936) {
  const Pixels px(kScreenW * kScreenH, kEdge);
  WriteBmp(MakeBmp({.bpp = 24, .width = kScreenW, .height = kScreenH, .pixels = px}),
           "\xE6\x96\x87\xE4\xBB\xB6.bmp");  // 文件.bmp
  ASSERT_EQ(BmpToRaw32("\\Data\\\xCE\xC4\xBC\xFE.bmp", "\\Data\\\xCE\xC4\xBC\xFE.raw"), 0);
  EXPECT_EQ(Decode(*Raw("\xE6\x96\x87\xE4\xBB\xB6.raw"), 4), px);
}

// ---- result codes and messages ------------------------------------------------------

const std::string kOpenLine = "BmpToRaw: open \\Data\\logo.bmp \r\n";

struct ResultCase {
  const char* name;
  std::optional<std::string> bmp;  // nullopt: no BMP file
  const char16_t* rawPath;
  int outBpp;
  int result;
  std::string log;                 // debug.log afterwards
  std::optional<std::string> raw;  // the raw file afterwards (nullopt: none)
};

TEST_F(BmpToRawTest, EachRefusalHasItsResultAndLogLine) {
  const Bmp ok{.bpp = 24, .width = 2, .height = 1, .pixels = {kEdge, kRed}, .sizeImage = 1234};
  Bmp wrongSig = ok;
  wrongSig.signature = "MB";
  Bmp tooWide = ok;
  tooWide.width = kScreenW + 1;
  tooWide.pixels.assign(kScreenW + 1, kRed);
  Bmp tooHigh = ok;
  tooHigh.width = 1, tooHigh.height = kScreenH + 1;
  tooHigh.pixels.assign(kScreenH + 1, kRed);
  Bmp depth2 = ok;
  depth2.bpp = 2, depth2.pixels = {0, 1}, depth2.palette = {0, 0, 0, 0};
  const std::string sizeLine = "BmpToRaw: file size=1234! \r\n";
  const std::vector<ResultCase> cases = {
      {"converted", MakeBmp(ok), u"\\Data\\logo.raw", 16, 0, kOpenLine + sizeLine, std::string("\x1F\x0C\x00\xF8", 4)},
      {"no BMP", std::nullopt, u"\\Data\\logo.raw", 16, 1, kOpenLine + "BmpToRaw: cannot open bmp file! \r\n",
       std::nullopt},
      {"not BM", MakeBmp(wrongSig), u"\\Data\\logo.raw", 16, 2, kOpenLine + "BmpToRaw: bmp file error! \r\n",
       std::nullopt},
      {"empty file", std::string(), u"\\Data\\logo.raw", 16, 2, kOpenLine + "BmpToRaw: bmp file error! \r\n",
       std::nullopt},
      {"wider than the screen", MakeBmp(tooWide), u"\\Data\\logo.raw", 16, 3,
       kOpenLine + "BmpToRaw: bmp file size error! \r\n", std::nullopt},
      {"higher than the screen", MakeBmp(tooHigh), u"\\Data\\logo.raw", 16, 3,
       kOpenLine + "BmpToRaw: bmp file size error! \r\n", std::nullopt},
      {"2 bits per pixel", MakeBmp(depth2), u"\\Data\\logo.raw", 16, 11,
       kOpenLine + sizeLine + "BmpToRaw: color depth invalid! \r\n", std::nullopt},
      {"headers cut short: depth 0", MakeBmp(ok).substr(0, 20), u"\\Data\\logo.raw", 16, 11,
       kOpenLine + "BmpToRaw: file size=0! \r\nBmpToRaw: color depth invalid! \r\n", std::nullopt},
      {"raw file in a missing folder", MakeBmp(ok), u"\\Data\\None\\logo.raw", 16, 9,
       kOpenLine + sizeLine + "BmpToRaw: create raw file error! \r\n", std::nullopt},
      {"8 output bits: raw file left empty", MakeBmp(ok), u"\\Data\\logo.raw", 8, 11,
       kOpenLine + sizeLine + "BmpToRaw: not support !\r\n", std::string()},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(unit.Host("DATA/logo.bmp"));
    std::filesystem::remove(unit.Host("DATA/logo.raw"));
    std::filesystem::remove(unit.run() / "debug.log");
    if (c.bmp) WriteBmp(*c.bmp);
    EXPECT_EQ(BmpToRaw(u"\\Data\\logo.bmp", c.rawPath, c.outBpp), c.result);
    EXPECT_EQ(unit.DebugLog(), c.log);
    EXPECT_EQ(Raw(), c.raw);
  }
}

TEST_F(BmpToRawTest, SizeOfTheScreenComesFromTheUnit) {
  // The same 5 x 3 picture: refused by a 4 x 3 screen, accepted by 5 x 3.
  qztest::TempUnit narrow{WithUnitIni("[screen]\nwidth = 4\nheight = 3\n")};
  narrow.Write(narrow.Host("DATA/logo.bmp"), MakeBmp({.bpp = 24, .width = 5, .height = 3, .pixels = k5x3}));
  EXPECT_EQ(Convert(16), 3);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(BmpToRaw32("\\Data\\logo.bmp", "\\Data\\logo.raw"), 3);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

struct Result32Case {
  const char* name;
  std::optional<std::string> bmp;  // nullopt: no BMP file
  const char* rawPath;
  int result;
  std::string printed;             // standard output
  std::optional<std::string> raw;  // the raw file afterwards (nullopt: none)
};

TEST_F(BmpToRawTest, EachRefusalOfTheThirtyTwoBitConverterHasItsResultAndPrint) {
  const Bmp ok{.bpp = 24, .width = kScreenW, .height = kScreenH, .pixels = k5x3};
  Bmp wrongSig = ok;
  wrongSig.signature = "BA";
  Bmp smaller = ok;
  smaller.width = kScreenW - 1;
  Bmp larger = ok;
  larger.height = kScreenH + 1;
  larger.pixels.resize(kScreenW * (kScreenH + 1), kRed);
  Bmp topDown = ok;
  topDown.height = -kScreenH;
  Bmp depth7 = ok;
  depth7.bpp = 7;
  const std::string cannotOpen = "\nInput File Can't open !\a\n";
  const std::vector<Result32Case> cases = {
      {"converted", MakeBmp(ok), "\\Data\\logo.raw", 0, "", std::nullopt},
      {"no BMP", std::nullopt, "\\Data\\logo.raw", 1, cannotOpen, std::nullopt},
      {"not BM", MakeBmp(wrongSig), "\\Data\\logo.raw", 2, cannotOpen, std::nullopt},
      {"narrower than the screen", MakeBmp(smaller), "\\Data\\logo.raw", 3, "", std::nullopt},
      {"higher than the screen", MakeBmp(larger), "\\Data\\logo.raw", 3, "", std::nullopt},
      {"stored top-down", MakeBmp(topDown), "\\Data\\logo.raw", 3, "", std::nullopt},
      {"7 bits per pixel", MakeBmp(depth7), "\\Data\\logo.raw", 11,
       "\nColor depth invalid!\n Only process 1Bpp,4Bpp, 8Bpp,16Bpp,24Bpp,32Bpp bitmap!\a\n", std::nullopt},
      {"raw file in a missing folder", MakeBmp(ok), "\\Data\\None\\logo.raw", 9, "Output File Craete Error!\a\n",
       std::nullopt},
  };
  for (const Result32Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(unit.Host("DATA/logo.bmp"));
    std::filesystem::remove(unit.Host("DATA/logo.raw"));
    if (c.bmp) WriteBmp(*c.bmp);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(BmpToRaw32("\\Data\\logo.bmp", c.rawPath), c.result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    if (c.result == 0)
      EXPECT_EQ(Raw()->size(), static_cast<size_t>(kScreenW * kScreenH * 4));
    else
      EXPECT_EQ(Raw(), c.raw);
  }
  EXPECT_EQ(unit.DebugLog(), "");  // this converter never writes the debug log
}

// ---- damaged files --------------------------------------------------------------------

TEST_F(BmpToRawTest, NoPixelsPerRowWritesAnEmptyRawFile) {
  // A width of zero or less once sized the row buffers from a negative
  // number; now such a picture simply has no pixels.
  for (std::int32_t width : {0, -1, -5, INT32_MIN}) {
    SCOPED_TRACE(width);
    for (std::uint16_t bpp : {1, 4, 8, 16, 24, 32}) {
      Bmp b{.bpp = bpp, .width = width, .height = kScreenH};
      if (bpp <= 8) b.palette.assign(1u << bpp, 0x123456);
      std::string bytes = MakeBmp(b) + std::string(64, '\x77');
      WriteBmp(bytes);
      for (int outBpp : {16, 24, 32}) {
        EXPECT_EQ(Convert(outBpp), 0);
        EXPECT_EQ(Raw(), std::string());
      }
    }
  }
}

TEST_F(BmpToRawTest, PixelDataBeyondTheFileGiveZeroPixels) {
  for (std::uint32_t offset : {0x1000u, 0x7FFFFFF0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(offset);
    Bmp b{.bpp = 24, .width = kScreenW, .height = kScreenH, .pixels = k5x3};
    std::string bytes = MakeBmp(b);
    bytes.replace(10, 4, std::string{static_cast<char>(offset), static_cast<char>(offset >> 8),
                                     static_cast<char>(offset >> 16), static_cast<char>(offset >> 24)});
    WriteBmp(bytes);
    ASSERT_EQ(Convert(16), 0);
    EXPECT_EQ(Decode(*Raw(), 2), Pixels(kScreenW * kScreenH, 0));
    ASSERT_EQ(Convert32(), 0);
    EXPECT_EQ(Decode(*Raw(), 4), Pixels(kScreenW * kScreenH, 0));
  }
}

TEST_F(BmpToRawTest, RowsAShortFileCannotFillAreZero) {
  // Stored rows are bottom first: cut the file inside the second stored
  // row, so the bottom row is whole, the middle row half there, the top row
  // missing. Raw rows then hold zero bytes where the file ended, not what a
  // buffer held before.
  const Pixels px = {kRed, kRed, kRed, kRed, kRed,  kWhite, kWhite, kWhite, kWhite, kWhite,
                     kEdge, kEdge, kEdge, kEdge, kEdge};
  const std::string full = MakeBmp({.bpp = 24, .width = 5, .height = 3, .pixels = px});
  const std::string cut = full.substr(0, 54 + 16 + 6);  // bottom row and two pixels of the middle one
  const Pixels want32 = {0, 0, 0, 0, 0,  kWhite, kWhite, 0, 0, 0,  kEdge, kEdge, kEdge, kEdge, kEdge};
  WriteBmp(cut);
  ASSERT_EQ(Convert(32), 0);
  EXPECT_EQ(Decode(*Raw(), 4), want32);
  ASSERT_EQ(Convert(16), 0);
  EXPECT_EQ(Decode(*Raw(), 2), Map(want32, {{0, 0}, {kWhite, 0xFFFF}, {kEdge, 0x0C1F}}));
  ASSERT_EQ(Convert32(), 0);
  EXPECT_EQ(Decode(*Raw(), 4), want32);

  // A file that ends inside its palette: the entries it lacks are black.
  // The pixels are taken from inside entry 1 (offset 58): indexes 0x5B and
  // 0xFE, both beyond the two entries the cut file holds.
  const Pixels pal = Palette256();
  const std::string whole =
      MakeBmp({.bpp = 8, .width = 2, .height = 1, .pixels = {0, 0}, .palette = pal, .offset = 58});
  WriteBmp(whole);
  ASSERT_EQ(Convert(32), 0);
  EXPECT_EQ(Decode(*Raw(), 4), Pixels({pal[0x5B], pal[0xFE]}));
  WriteBmp(whole.substr(0, 54 + 8));
  ASSERT_EQ(Convert(32), 0);
  EXPECT_EQ(Decode(*Raw(), 4), Pixels({0, 0}));
}

TEST_F(BmpToRawTest, ABigPictureConvertsAcrossReadBlocks) {
  // Rows are read in blocks; a full 800 x 480 screen spans many of them.
  qztest::TempUnit big{WithUnitIni("[screen]\nwidth = 800\nheight = 480\n")};
  Pixels px(800 * 480);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
  big.Write(big.Host("DATA/logo.bmp"), MakeBmp({.bpp = 24, .width = 800, .height = 480, .pixels = px}));
  ASSERT_EQ(BmpToRaw(u"\\Data\\logo.bmp", u"\\Data\\logo.raw", 32), 0);
  EXPECT_EQ(Decode(big.Read(big.Host("DATA/logo.raw")), 4), px);
  ASSERT_EQ(BmpToRaw32("\\Data\\logo.bmp", "\\Data\\logo.raw"), 0);
  EXPECT_EQ(Decode(big.Read(big.Host("DATA/logo.raw")), 4), px);
}

}  // namespace
