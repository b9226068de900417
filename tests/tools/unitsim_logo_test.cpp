// unitsim logo as a process: BMP conversion per platform kind, the
// converter's refusals, and the PNG drawn from what a unit stores (decoded
// back here with libpng).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "bmp_fixture.h"
#include "png_fixture.h"
#include "sim/resource_block.h"
#include "unit_fixture.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

// The three channels differ, so a swapped channel order shows as well. The bits that RGB565 drops
// are zero in both colours, so Pixels32 and Pixels565 can take the same constants with nothing
// lost to rounding.
constexpr Rgb kTop{0xF8, 0x80, 0x10};     // the upper rows
constexpr Rgb kBottom{0x08, 0x04, 0xF8};  // the bottom row: shows the row order

// A 24-bit bitmap of kTop with its bottom row (stored first) in kBottom.
std::string TwoToneBmp(int width, int height) {
  std::string bmp = Bmp24(width, height, kTop);
  // Pixel data starts at byte 54, after the 14-byte file header and the 40-byte info header, and a
  // pixel is stored blue, green, red. Just the first stored row is repainted: at width 3 that is
  // bytes 54 to 62, and the row's padding stays as Bmp24 left it.
  for (int x = 0; x < width; ++x) {
    bmp[54 + 3 * x] = static_cast<char>(kBottom.b);
    bmp[55 + 3 * x] = static_cast<char>(kBottom.g);
    bmp[56 + 3 * x] = static_cast<char>(kBottom.r);
  }
  return bmp;
}

// A unit image for rendering only: this process need not point at it.
UnitOptions Image(const std::string& unitIni) {
  UnitOptions o;
  o.unitIni = unitIni;
  o.setRoot = false;
  return o;
}

RunResult Unitsim(const std::vector<std::string>& args) {
  return RunProgram(Program("unitsim"), {}, 20s, args);
}

// A missing file reads as an empty string, so a run that wrote nothing fails the comparison with
// the wanted bytes instead of throwing.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a child process is started to read it. An existing file is truncated, but missing
  // folders are not made.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::uint8_t> Repeat(std::vector<std::uint8_t> one, size_t count) {
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

// ---- --bmp: the converter's bytes --------------------------------------------------------

struct ConvertCase {
  const char* name;
  int kind;
  int bmpW, bmpH;   // the bitmap
  const char* screen;
  bool wide;        // 0x00RRGGBB (else RGB565)
};

TEST(UnitsimLogoConvert, RawIsTheConvertersBytesForEachRoute) {
  const std::vector<ConvertCase> cases = {
      {"kind 0, exactly the screen", 0, 5, 3, "5x3", true},
      {"kind 4, exactly the screen", 4, 5, 3, "5x3", true},
      {"kind 1, the screen", 1, 5, 3, "5x3", false},
      {"kind 1, smaller than the screen", 1, 3, 2, "5x3", false},
      {"kind 5, the screen", 5, 4, 4, "4x4", false},
  };
  TempUnit dir;
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path bmp = dir.root() / "in.bmp", out = dir.root() / "out.raw";
    // The cases share one folder. The two wide cases want the same bytes, so a file left over from
    // kind 0 would let kind 4 pass without writing anything.
    fs::remove(out);
    WriteFile(bmp, TwoToneBmp(c.bmpW, c.bmpH));
    RunResult r = Unitsim({"logo", "--bmp", bmp.string(), "--kind", std::to_string(c.kind),
                           "--screen", c.screen, "-o", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The wanted bytes run from the top row down without row padding, although the bitmap stores
    // the bottom row first and pads a 5-pixel row from 15 to 16 bytes. The count comes from the
    // bitmap, not the screen: the 3x2 case on a 5x3 screen wants 3 + 3 pixels and no filling.
    const size_t top = static_cast<size_t>(c.bmpW) * (c.bmpH - 1);
    std::string want = c.wide ? Pixels32(top, kTop) + Pixels32(c.bmpW, kBottom)
                              : Pixels565(top, kTop) + Pixels565(c.bmpW, kBottom);
    EXPECT_EQ(ReadFile(out), want);
  }
}

TEST(UnitsimLogoConvert, PngShowsTheConvertedPicture) {
  TempUnit dir;
  fs::path bmp = dir.root() / "in.bmp", out = dir.root() / "out.png";
  WriteFile(bmp, TwoToneBmp(3, 2));
  RunResult r = Unitsim({"logo", "--bmp", bmp.string(), "--kind", "1", "--screen", "4x4", "-o", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const RgbPicture d = ReadPngRgb(out);
  ASSERT_EQ(d.error, "");
  // The picture keeps the bitmap's 3x2 size; it is not enlarged to the 4x4 screen.
  EXPECT_EQ(d.width, 3);
  EXPECT_EQ(d.height, 2);
  // RGB565 widened by bit replication: F8 80 10 -> F8 82 10; 08 04 F8 -> 08 04 FF.
  std::vector<std::uint8_t> want = Repeat({0xFF, 0x82, 0x10}, 3);
  auto bottom = Repeat({0x08, 0x04, 0xFF}, 3);
  want.insert(want.end(), bottom.begin(), bottom.end());
  EXPECT_EQ(d.rgb, want);
}

struct RefusalCase {
  const char* name;
  std::string bmpBytes;      // "" = the file is missing
  std::vector<std::string> args;  // after --bmp FILE
  // 1 when the converter or the kind refuses, 2 when the arguments are bad or the bitmap cannot be
  // read.
  int exitCode;
  std::vector<std::string> inErr;
};

TEST(UnitsimLogoConvert, RefusalsGiveCodeMessageAndNoOutput) {
  const std::vector<RefusalCase> cases = {
      {"kind 0 needs exactly the screen's size", TwoToneBmp(4, 3), {"--kind", "0", "--screen", "5x3"}, 1,
       {"BmpToRaw32", "result 3", "BMPRAW_BAD_SIZE", "the bitmap is 4x3", "exactly the screen's size 5x3"}},
      {"kind 1: larger than the screen", TwoToneBmp(6, 3), {"--kind", "1", "--screen", "5x3"}, 1,
       {"result 3", "message: BmpToRaw: bmp file size error!"}},
      {"kind 1: not a BMP", std::string(64, 'x'), {"--kind", "1", "--screen", "5x3"}, 1,
       {"result 2", "message: BmpToRaw: bmp file error!"}},
      {"kind 4: not a BMP, printed message", std::string(64, 'x'), {"--kind", "4", "--screen", "5x3"}, 1,
       {"BmpToRaw32", "result 2", "message: Input File Can't open !"}},
      {"kind 3 has no route", TwoToneBmp(5, 3), {"--kind", "3", "--screen", "5x3"}, 1,
       {"no logo route for kind 3"}},
      {"kind 255 has no route", TwoToneBmp(5, 3), {"--kind", "255", "--screen", "5x3"}, 1,
       {"no logo route for kind 255"}},
      {"missing BMP", "", {"--kind", "1", "--screen", "5x3"}, 2, {"cannot read"}},
      {"bad screen", TwoToneBmp(5, 3), {"--kind", "1", "--screen", "5by3"}, 2, {"--screen"}},
      {"no kind", TwoToneBmp(5, 3), {"--screen", "5x3"}, 2, {"--kind"}},
  };
  TempUnit dir;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path bmp = dir.root() / "in.bmp", out = dir.root() / "out.raw";
    // The folder is shared, so the bitmap of the case before must go, or the missing-BMP case
    // would find one. The old output goes too, because the last check of the loop wants no file
    // there.
    fs::remove(bmp);
    fs::remove(out);
    if (!c.bmpBytes.empty()) WriteFile(bmp, c.bmpBytes);
    std::vector<std::string> args = {"logo", "--bmp", bmp.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", out.string()});
    RunResult r = Unitsim(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const std::string& piece : c.inErr) EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(UnitsimLogoConvert, OutputMustBeRawOrPng) {
  TempUnit dir;
  fs::path bmp = dir.root() / "in.bmp";
  WriteFile(bmp, TwoToneBmp(5, 3));
  // The bitmap and the kind are usable here. Exit code 2 also stands for other bad arguments, so
  // it is the message that ties the refusal to the output's ending.
  RunResult r = Unitsim({"logo", "--bmp", bmp.string(), "--kind", "1", "-o", (dir.root() / "x.bmp").string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(".raw or .png"), std::string::npos) << r.err;
}

// ---- render: what a unit stores ------------------------------------------------------------

std::string Block(const std::string& pixels, bool goodChecksum) {
  // Builds the 256 KiB form of a stored logo: up to 0x3FFFC bytes of pixels, zero filling, then a
  // checksum in the last four bytes. That leaves room for 262,140 / 4 = 65,535 pixels of 32 bits;
  // anything beyond is cut off.
  std::string block = pixels.substr(0, 0x3FFFC);
  block.resize(0x40000, '\0');
  std::uint32_t sum = 0;
  // Adds up the little-endian 32-bit words, wrapping on overflow. The last i is 0x3FFF8, so the
  // checksum's own slot stays out of the sum. The casts to uint8_t keep bytes of 0x80 and above
  // from being sign-extended into the higher bits.
  for (size_t i = 0; i + 4 < block.size(); i += 4)
    sum += static_cast<std::uint8_t>(block[i]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(block[i + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(block[i + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(block[i + 3])) << 24;
  // One more differs from the right sum even when it wraps to zero.
  if (!goodChecksum) sum += 1;
  for (int i = 0; i < 4; ++i) block[0x3FFFC + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
  return block;
}

struct RenderCase {
  const char* name;
  const char* platform;      // unit.ini platform text
  int w, h;                  // screen
  const char* file;          // in hw/
  std::string stored;
  std::vector<std::uint8_t> want;  // RGB of the PNG
  const char* inOut;         // in the summary line
};

TEST(UnitsimLogoRender, DrawsWhatEachKindStores) {
  // 32-bit pixels are drawn unchanged while RGB565 pixels come back widened, so the same two
  // colours need two sets of wanted bytes.
  const std::vector<std::uint8_t> top32 = {0xF8, 0x80, 0x10}, bottom32 = {0x08, 0x04, 0xF8};
  const std::vector<std::uint8_t> top565 = {0xFF, 0x82, 0x10}, bottom565 = {0x08, 0x04, 0xFF};
  auto twoTone = [](std::vector<std::uint8_t> top, std::vector<std::uint8_t> bottom, int w, int h) {
    auto px = Repeat(top, static_cast<size_t>(w) * (h - 1));
    auto last = Repeat(bottom, static_cast<size_t>(w));
    px.insert(px.end(), last.begin(), last.end());
    return px;
  };
  std::string plain32 = Pixels32(12, kTop) + Pixels32(4, kBottom);
  // On an 800 x 480 screen the block holds only the first 65,535 pixels.
  auto bigBlockWant = Repeat(top32, 65535);
  // The pixels the block has no room for are wanted black. 65,535 pixels are 81 full rows of 800
  // and 735 pixels of the next; the zeros fill up the rest of the 1,152,000 bytes.
  bigBlockWant.resize(800 * 480 * 3, 0);
  // The first three cases store the same 16 pixels, plain or in a block, and want the same
  // picture. A bad checksum is just reported in the summary: the logo is still drawn and the exit
  // code is 0. The spelling pa01 selects the same kind as PA01.
  const std::vector<RenderCase> cases = {
      {"kind 0, 32-bit pixels", "PA01", 4, 4, "logo.bin", plain32, twoTone(top32, bottom32, 4, 4), "(32-bit pixels"},
      {"kind 0, checksummed block", "PA01", 4, 4, "logo.bin", Block(plain32, true), twoTone(top32, bottom32, 4, 4),
       "checksummed block, checksum ok"},
      {"kind 0, block with a bad checksum", "pa01", 4, 4, "logo.bin", Block(plain32, false),
       twoTone(top32, bottom32, 4, 4), "checksum bad"},
      {"kind 0, block smaller than the screen", "PA01", 800, 480, "logo.bin",
       Block(Pixels32(800 * 480, kTop), true), bigBlockWant, "first 65535 of the 384000 pixels"},
      {"kind 4, secure store", "A6", 4, 4, "securestore_logo.bin", plain32, twoTone(top32, bottom32, 4, 4),
       "platform kind 4"},
      {"kind 1, RGB565", "A4", 3, 2, "raw_logo.bin", Pixels565(3, kTop) + Pixels565(3, kBottom),
       twoTone(top565, bottom565, 3, 2), "(RGB565)"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit(Image(std::string("[platform]\ntext = ") + c.platform + "\n[screen]\nwidth = " +
                        std::to_string(c.w) + "\nheight = " + std::to_string(c.h) + "\n"));
    WriteFile(unit.root() / "hw" / c.file, c.stored);
    fs::path png = unit.root() / "logo.png";
    RunResult r = Unitsim({"logo", unit.root().string(), "-o", png.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    const RgbPicture d = ReadPngRgb(png);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
    EXPECT_TRUE(d.rgb == c.want);
  }
}

TEST(UnitsimLogoRender, Kind5DrawsResource17OfTheDsk9Block) {
  TempUnit unit(Image("[platform]\ntext = MT\n"));
  // Resource 17 is exactly 800 x 480 x 2 = 768,000 bytes, so the logo copied in below fills it
  // without touching 18. The neighbours make the position matter: a reader that took the first or
  // the last resource would draw the wrong bytes.
  std::vector<ce::sim::ResourceSpec> chain = {{16, 65536}, {17, 768000}, {18, 65536}};
  std::vector<std::uint8_t> block = ce::sim::LayOutBlock(chain);
  auto entry = ce::sim::FindResource(block, 17);
  ASSERT_TRUE(entry);
  std::string logo = Pixels565(800 * 479, kTop) + Pixels565(800, kBottom);
  std::copy(logo.begin(), logo.end(), block.begin() + entry->dataOffset);
  WriteFile(unit.root() / "hw" / "dsk9.bin", std::string(block.begin(), block.end()));
  fs::path png = unit.root() / "logo.png";
  RunResult r = Unitsim({"logo", unit.root().string(), "-o", png.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const RgbPicture d = ReadPngRgb(png);
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.width, 800);
  ASSERT_EQ(d.height, 480);
  std::vector<std::uint8_t> want = Repeat({0xFF, 0x82, 0x10}, 800 * 479);
  auto last = Repeat({0x08, 0x04, 0xFF}, 800);
  want.insert(want.end(), last.begin(), last.end());
  EXPECT_TRUE(d.rgb == want);
}

struct NothingCase {
  const char* name;
  std::string unitIni;
  const char* file;     // stored in hw/ ("" none)
  std::string stored;
  std::vector<std::string> extra;  // more arguments
  int exitCode;
  const char* inErr;
};

TEST(UnitsimLogoRender, NothingStoredOrWrongSizeIsAClearError) {
  const std::vector<ce::sim::ResourceSpec> noLogo = {{16, 65536}};
  const std::vector<std::uint8_t> noLogoBlock = ce::sim::LayOutBlock(noLogo);
  // Kind 2 gets a full-size RGB565 file and is still refused, so the kind decides and not the
  // file. For the wrong sizes, 15 RGB565 pixels are 30 bytes where a 4x4 screen needs 32. With
  // --kind 1 the full-size logo.bin of kind 0 does not count, because kind 1 keeps its logo in
  // another file.
  const std::vector<NothingCase> cases = {
      {"kind 2 keeps no logo", "[platform]\ntext = A5\n", "raw_logo.bin", Pixels565(800 * 480, kTop), {}, 1,
       "platform kind 2 keeps no logo"},
      {"kind 255: no combine driver", "[platform]\ncbn1 = absent\n", "", "", {}, 1, "platform kind 255"},
      {"kind 1, nothing stored yet", "", "", "", {}, 1, "nothing stored yet"},
      {"kind 1, wrong size", "[screen]\nwidth = 4\nheight = 4\n", "raw_logo.bin", Pixels565(15, kTop), {}, 1,
       "30 bytes do not match the screen 4x4"},
      {"kind 0, wrong size", "[platform]\ntext = PA01\n", "logo.bin", Pixels32(10, kTop), {}, 1,
       "match neither the screen 800x480"},
      {"--kind overrides unit.ini", "[platform]\ntext = PA01\n", "logo.bin", Pixels32(800 * 480, kTop),
       {"--kind", "1"}, 1, "platform kind 1: nothing stored yet"},
      {"kind 5, no logo in the chain", "[platform]\ntext = MT\n", "dsk9.bin",
       std::string(noLogoBlock.begin(), noLogoBlock.end()), {}, 1, "no logo (resource 17)"},
      {"output must be a PNG", "", "", "", {}, 2, "PNG"},
  };
  for (const NothingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit(Image(c.unitIni));
    if (*c.file) WriteFile(unit.root() / "hw" / c.file, c.stored);
    // The wanted exit code also picks the output's name: 2 gets a .jpg. A new case that ends with
    // 2 for another reason would need a different way to choose the name.
    fs::path png = unit.root() / (c.exitCode == 2 ? "logo.jpg" : "logo.png");
    std::vector<std::string> args = {"logo", unit.root().string(), "-o", png.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Unitsim(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(png));
  }
}

}  // namespace
