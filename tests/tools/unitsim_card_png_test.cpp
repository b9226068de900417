// unitsim card --logo with a PNG: the BMP placed on the card for each
// platform kind and screen (its size, depth and pixels read back from the
// card), from every colour type and depth; the fit of other sizes; what the
// command says; PNGs that cannot be converted.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "png_fixture.h"
#include "temp_unit.h"
#include "unit_fixture.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

RunResult Unitsim(const std::vector<std::string>& args) { return RunProgram(Program("unitsim"), {}, 20s, args); }

// A file that cannot be opened gives an empty string, not an error. CardBmp then keeps its width
// at 0, and the size checks in the tests report it.
std::string Get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The platform text selects the kind, and with it the depth of the BMP; the screen size is what
// most pictures are fitted to. The tests vary just these two.
UnitOptions Profile(const std::string& platform, int width, int height) {
  UnitOptions o;
  o.unitIni = "[platform]\ntext = " + platform + "\n[screen]\nwidth = " + std::to_string(width) +
              "\nheight = " + std::to_string(height) + "\n";
  o.setRoot = false;
  return o;
}

// The BMP on the card, read as its header says (written out here, not the
// tool's or the launcher's reader).
struct CardBmp {
  int width = 0, height = 0, bits = 0;
  std::uint32_t compression = 0, pixelsAt = 0;
  std::string bytes;

  // 54 bytes are the 14-byte file header and the 40-byte info header, so each field read here lies
  // inside the data. Anything shorter or without "BM" leaves the sizes at 0.
  explicit CardBmp(std::string file) : bytes(std::move(file)) {
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return;
    width = static_cast<int>(Le(18, 4));
    height = static_cast<int>(Le(22, 4));
    bits = static_cast<int>(Le(28, 2));
    compression = Le(30, 4);
    pixelsAt = Le(10, 4);
  }
  // Reads n bytes, at most 4, lowest first: 42 00 00 00 in hex gives 66. The cast to unsigned char
  // keeps a byte of 0x80 or more from being sign-extended over the higher bits. The caller must
  // keep at + n within the file.
  std::uint32_t Le(size_t at, size_t n) const {
    std::uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
  }
  // 8-bit RGB of the pixel at (x, y), y from the top; RGB565 widened by
  // repeating its high bits.
  std::array<int, 3> At(int x, int y) const {
    // BMP rows are padded to a multiple of 4 bytes: 64 pixels at 24 bits take 192 and need no
    // padding, while 5 pixels would take 15 and be stored as 16.
    const size_t stride = (static_cast<size_t>(width) * static_cast<size_t>(bits) / 8 + 3) & ~size_t{3};
    // Rows are stored from the bottom up, so y = 0 is the last one. In a 64x48 picture at 24 bits
    // it starts at 54 + 47 * 192 = 9078. This needs a positive height.
    const size_t row = pixelsAt + static_cast<size_t>(height - 1 - y) * stride;
    if (bits == 16) {
      const std::uint32_t v = Le(row + 2 * static_cast<size_t>(x), 2);
      const int r = static_cast<int>(v >> 11), g = static_cast<int>((v >> 5) & 63), b = static_cast<int>(v & 31);
      // Repeating the high bits makes full intensity come out as 255: red 31 gives 248 | 7, green
      // 63 gives 252 | 3. A plain shift would stop at 248 and 252.
      return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
    }
    const size_t at = row + 3 * static_cast<size_t>(x);
    // The file stores blue, green, red; the result is turned round to red, green, blue.
    return {static_cast<unsigned char>(bytes[at + 2]), static_cast<unsigned char>(bytes[at + 1]),
            static_cast<unsigned char>(bytes[at])};
  }
};

::testing::AssertionResult Near(std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
  // Each channel is judged on its own, and a difference equal to the tolerance still passes.
  for (size_t c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > tolerance)
      return ::testing::AssertionFailure() << "got (" << got[0] << "," << got[1] << "," << got[2] << "), want ("
                                           << want[0] << "," << want[1] << "," << want[2] << ") within "
                                           << tolerance;
  return ::testing::AssertionSuccess();
}

// The centres of the four quadrants of the rectangle (x, y, w, h).
std::array<std::array<int, 2>, 4> QuadrantCentres(int x, int y, int w, int h) {
  // The order is top left, top right, bottom left, bottom right, matching the colours in
  // QuadrantPng::shown. For (0, 0, 64, 48) the points are (16,12), (48,12), (16,36) and (48,36).
  return {{{x + w / 4, y + h / 4}, {x + 3 * w / 4, y + h / 4}, {x + w / 4, y + 3 * h / 4}, {x + 3 * w / 4, y + 3 * h / 4}}};
}

// These words must match what the tool prints. The default covers PNG colour type 6.
const char* ColourWord(int colorType) {
  switch (colorType) {
    case 0: return "gray";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "gray+alpha";
    default: return "RGBA";
  }
}

fs::path Placed(const TempUnit& unit) { return unit.fs() / "Storage Card/QZGPSINSTALL/LOGO.bmp"; }

// ---- every colour type and depth ------------------------------------------------------------

TEST(UnitsimCardPng, EveryFormatBecomesTheDepthOfThePlatformKind) {
  struct Kind {
    const char* platform;
    int bits;       // of the BMP placed
    int tolerance;  // RGB565 keeps 5 or 6 bits a channel
  };
  // One kind for each depth: at 24 bits the colours must be exact, at 16 bits the lost low bits
  // are allowed for.
  const Kind kinds[] = {{"PA01", 24, 0}, {"A4", 16, 5}};
  for (const QuadrantPng& format : QuadrantFormats()) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(format.name) + " on " + k.platform);
      // A new unit for each pair, so a BMP left by an earlier run cannot satisfy the checks.
      TempUnit unit(Profile(k.platform, 64, 48));
      const fs::path png = unit.root() / "logo.png";
      ASSERT_TRUE(WriteQuadrantPng(png, format, 64, 48));
      const RunResult r = Unitsim({"card", unit.root().string(), "--no-updater", "--logo", png.string()});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // For an 8-bit RGB source this ends in "64x48 RGB 8-bit".
      const std::string said = "converted from " + png.string() + ": 64x48 " + ColourWord(format.layout.colorType) +
                               " " + std::to_string(format.layout.bitDepth) + "-bit";
      EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("to a 64x48 " + std::string(k.bits == 16 ? "16-bit RGB565" : "24-bit") +
                           " BMP, pixel for pixel"),
                std::string::npos)
          << r.out;
      const CardBmp bmp(Get(Placed(unit)));
      // The size and depth checks are fatal because At() computes its offsets from them; with
      // wrong values it could read outside the file.
      ASSERT_EQ(bmp.width, 64);
      ASSERT_EQ(bmp.height, 48);
      ASSERT_EQ(bmp.bits, k.bits);
      // 16-bit words with their masks: the launcher copies them as RGB565.
      EXPECT_EQ(bmp.compression, k.bits == 16 ? 3u : 0u);
      // In the 16-bit file three 4-byte colour masks follow the headers, so the pixels start at 54
      // + 12 = 66.
      EXPECT_EQ(bmp.pixelsAt, k.bits == 16 ? 66u : 54u);
      if (k.bits == 16) {
        // The red mask, the top five bits of a word. At 24 bits the same offset already holds
        // pixels, hence the condition.
        EXPECT_EQ(bmp.Le(54, 4), 0xF800u);
      }
      const auto centres = QuadrantCentres(0, 0, 64, 48);
      for (size_t q = 0; q < 4; ++q) {
        EXPECT_TRUE(Near(bmp.At(centres[q][0], centres[q][1]), format.shown[q], k.tolerance)) << "quadrant " << q;
        // Every pixel of the quadrant, at its corners too: taken pixel for pixel.
        const int x0 = q % 2 == 0 ? 0 : 32, y0 = q < 2 ? 0 : 24;
        EXPECT_TRUE(Near(bmp.At(x0, y0), format.shown[q], k.tolerance)) << "quadrant " << q;
        // The opposite corner of the quadrant. For quadrant 3 it is (32 + 31, 24 + 23) = (63, 47),
        // the last pixel of the picture.
        EXPECT_TRUE(Near(bmp.At(x0 + 31, y0 + 23), format.shown[q], k.tolerance)) << "quadrant " << q;
      }
    }
  }
}

// ---- other sizes: fitted, proportions kept, centred on black ------------------------------------

TEST(UnitsimCardPng, OtherSizesAreFittedKeepingTheirProportions) {
  struct Case {
    const char* name;
    const char* platform;
    int screenW, screenH;
    int pngW, pngH;
    int bmpW, bmpH, bits;    // the BMP placed
    // The smaller of the two scale factors applies, and the rest is split evenly. A 128x48 picture
    // on 64x48 is halved to 64x24, which leaves 24 rows and so y = 12. A 20x10 one grows 3.2 times
    // to 64x32, with y = 8.
    int x, y, w, h;          // where the picture lies in it
    std::string said;        // on standard output
    std::string warning;     // on standard error ("" = none)
  };
  const std::vector<Case> cases = {
      {"twice the screen", "PA01", 64, 48, 128, 96, 64, 48, 24, 0, 0, 64, 48, "scaled down to 64x48", ""},
      {"half the screen", "PA02", 64, 48, 32, 24, 64, 48, 24, 0, 0, 64, 48, "scaled up to 64x48", ""},
      {"wider than the screen", "PA01", 64, 48, 128, 48, 64, 48, 24, 0, 12, 64, 24,
       "scaled down to 64x24 keeping its proportions, centred on black (bars above and below)", ""},
      {"taller than the screen", "A4", 64, 48, 24, 96, 64, 48, 16, 26, 0, 12, 48,
       "scaled down to 12x48 keeping its proportions, centred on black (bars left and right)", ""},
      {"as tall as the screen, narrower", "PA01", 64, 48, 16, 48, 64, 48, 24, 24, 0, 16, 48,
       "kept at 16x48, centred on black (bars left and right)", ""},
      {"small and wide", "A4", 64, 48, 20, 10, 64, 48, 16, 0, 8, 64, 32, "scaled up to 64x32", ""},
      {"kind 2 converts at 16 bits", "A5", 64, 48, 64, 48, 64, 48, 16, 0, 0, 64, 48, "kind 2 then keeps it nowhere",
       ""},
      {"kind 5: resource 17's 800x480", "MT", 1024, 600, 400, 240, 800, 480, 16, 0, 0, 800, 480,
       "scaled up to 800x480", ""},
      {"kind 5 on a smaller screen", "MT", 640, 480, 400, 240, 800, 480, 16, 0, 0, 800, 480, "",
       "smaller than the 800x480 that resource 17 holds"},
      {"no logo route", "XX", 64, 48, 64, 48, 64, 48, 24, 0, 0, 64, 48, "platform kind 255",
       "has no logo route"},
  };
  const QuadrantPng rgb = QuadrantFormats()[4];
  // The index above depends on the order of QuadrantFormats(). This stops the test if another
  // format has moved to that place.
  ASSERT_EQ(std::string(rgb.name), "RGB 8-bit");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit(Profile(c.platform, c.screenW, c.screenH));
    const fs::path png = unit.root() / "logo.png";
    ASSERT_TRUE(WriteQuadrantPng(png, rgb, c.pngW, c.pngH));
    const RunResult r = Unitsim({"card", unit.root().string(), "--no-updater", "--logo", png.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // An empty text is found at position 0, so a case that leaves it empty checks nothing here.
    // The same holds for the warning below.
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    // A case without a warning demands that standard error is empty, not just that one phrase is
    // absent.
    if (c.warning.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find("warning: --logo " + png.string() + ": " ), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    const CardBmp bmp(Get(Placed(unit)));
    ASSERT_EQ(bmp.width, c.bmpW);
    ASSERT_EQ(bmp.height, c.bmpH);
    ASSERT_EQ(bmp.bits, c.bits);
    // A scaled picture may be off by one even at 24 bits, unlike the pixel-for-pixel copies in the
    // test above.
    const int tolerance = c.bits == 16 ? 5 : 1;
    // Centres are compared, not corners, because scaling can mix colours where two quadrants meet.
    const auto centres = QuadrantCentres(c.x, c.y, c.w, c.h);
    for (size_t q = 0; q < 4; ++q)
      EXPECT_TRUE(Near(bmp.At(centres[q][0], centres[q][1]), rgb.shown[q], tolerance)) << "quadrant " << q;
    // The bars, in their middle: black.
    if (c.y > 0) {
      EXPECT_TRUE(Near(bmp.At(c.bmpW / 2, c.y / 2), {0, 0, 0}, 0));
      // The same distance from the bottom edge. With c.y = 12 the rows checked are 6 and 48 - 1 -
      // 6 = 41, inside the bars at rows 0 to 11 and 36 to 47.
      EXPECT_TRUE(Near(bmp.At(c.bmpW / 2, c.bmpH - 1 - c.y / 2), {0, 0, 0}, 0));
    }
    if (c.x > 0) {
      EXPECT_TRUE(Near(bmp.At(c.x / 2, c.bmpH / 2), {0, 0, 0}, 0));
      // With c.x = 26 the columns checked are 13 and 64 - 1 - 13 = 50; the right bar covers 38 to
      // 63.
      EXPECT_TRUE(Near(bmp.At(c.bmpW - 1 - c.x / 2, c.bmpH / 2), {0, 0, 0}, 0));
    }
  }
}

// ---- what cannot be converted ----------------------------------------------------------------

TEST(UnitsimCardPng, APngThatCannotBeConvertedIsAnInputError) {
  // Holds the source PNGs only; each case below runs the command on a unit of its own.
  TempUnit scratch(Profile("A4", 64, 48));
  const fs::path good = scratch.root() / "good.png";
  ASSERT_TRUE(WriteQuadrantPng(good, QuadrantFormats()[4], 64, 48));
  const std::string whole = Get(good);
  std::string badCrc = whole;
  // Offset 16 follows the 8-byte signature and the chunk's 4-byte length and 4-byte type. It is
  // the highest byte of the width, so 64 turns into 16777280.
  badCrc[16] = static_cast<char>(badCrc[16] ^ 0x01);  // the width in IHDR, its CRC unchanged
  const fs::path wide = scratch.root() / "wide.png";
  PngLayout wideLayout = Layout(0, 1);  // gray, 1 bit
  // One row at 1 bit a pixel is only 2500 bytes of pixel data, so the width passes the limit while
  // the file stays small.
  wideLayout.width = 20000;
  wideLayout.height = 1;
  ASSERT_TRUE(WritePngFile(wide, wideLayout, [](int, int) { return std::vector<unsigned>{1}; }));
  struct Case {
    const char* name;
    std::string bytes;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"cut short in its pixels", whole.substr(0, whole.size() / 2), "a PNG that cannot be converted"},
      {"a damaged header", badCrc, "CRC"},
      {"wider than 16384 pixels", Get(wide), "a PNG that cannot be converted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit(Profile("A4", 64, 48));
    const fs::path png = unit.root() / "logo.png";
    TempUnit::Write(png, c.bytes);
    // The PNG also serves as the updater, a source that can be read. That gives the command a
    // second file to place, so the checks below can show that a bad logo stops both.
    RunResult r = Unitsim({"card", unit.root().string(), "--updater", png.string(), "--logo", png.string()});
    EXPECT_EQ(r.exitCode, 2) << r.err;  // as a source that cannot be read
    EXPECT_NE(r.err.find("unitsim card: --logo " + png.string() + ": a PNG that cannot be converted"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Placed(unit))) << "nothing written";
    EXPECT_FALSE(fs::exists(unit.fs() / "Storage Card/QZGPSINSTALL/Instar_noauto.exe")) << "nothing written";
    // --force places it as it is: a card made to fail.
    r = Unitsim({"card", unit.root().string(), "--no-updater", "--force", "--logo", png.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The bytes must arrive unchanged. The unit is the one the refused run used, which had left no
    // logo there, so this file comes from the second run.
    EXPECT_EQ(Get(Placed(unit)), c.bytes);
  }
}

}  // namespace
