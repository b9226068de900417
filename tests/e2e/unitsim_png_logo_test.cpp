// PNG boot logos through a whole boot: `unitsim card --logo x.png` on units
// of each platform kind and several screens, PNGs of several sizes and
// depths; the launcher's logo update runs on the BMP the card got, and the
// pixels the unit's hardware then stores (drawn by the boot's report) are
// checked where each quadrant of the picture and the black bars around it
// must lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "package_fixture.h"
#include "png_fixture.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;

const QuadrantPng& Format(const std::string& name) {
  static const std::vector<QuadrantPng> formats = QuadrantFormats();
  for (const QuadrantPng& f : formats)
    if (name == f.name) return f;
  ADD_FAILURE() << "no format " << name;
  return formats.front();
}

::testing::AssertionResult Near(std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
  for (size_t c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > tolerance)
      return ::testing::AssertionFailure() << "got (" << got[0] << "," << got[1] << "," << got[2] << "), want ("
                                           << want[0] << "," << want[1] << "," << want[2] << ") within "
                                           << tolerance;
  return ::testing::AssertionSuccess();
}

TEST(UnitsimPngLogo, TheUnitStoresTheConvertedPictureForEachKind) {
  struct Case {
    const char* platform;
    const char* screen;
    const char* format;    // of QuadrantFormats()
    int pngW, pngH;
    const char* stored;    // the hw/ file ("" = kind 2, which stores none)
    int x, y, w, h;        // where the picture lies in the stored logo
    int tolerance;         // 0 for 0x00RRGGBB of the screen's size, RGB565 keeps 5 or 6 bits a channel
  };
  const std::vector<Case> cases = {
      {"PA01", "64x48", "RGBA 8-bit", 64, 48, "hw/logo.bin", 0, 0, 64, 48, 0},
      {"PA02", "64x48", "gray 2-bit", 32, 24, "hw/securestore_logo.bin", 0, 0, 64, 48, 1},
      {"A4", "80x48", "RGB 16-bit", 160, 96, "hw/raw_logo.bin", 0, 0, 80, 48, 5},
      {"A4", "48x64", "gray+alpha 8-bit", 100, 100, "hw/raw_logo.bin", 0, 8, 48, 48, 5},
      {"MT", "800x480", "palette 4-bit with a transparent entry", 200, 60, "hw/dsk9.bin", 0, 120, 800, 240, 5},
      {"PA01", "64x48", "RGB 8-bit interlaced", 24, 96, "hw/logo.bin", 26, 0, 12, 48, 1},
      {"PA02", "64x48", "gray 16-bit", 64, 48, "hw/securestore_logo.bin", 0, 0, 64, 48, 0},
      {"A4", "64x48", "RGBA 16-bit", 64, 48, "hw/raw_logo.bin", 0, 0, 64, 48, 5},
      {"A5", "64x48", "gray 8-bit", 64, 48, "", 0, 0, 64, 48, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.screen + ", " + c.format + " " + std::to_string(c.pngW) + "x" +
                 std::to_string(c.pngH));
    SimUnit unit({"--platform", c.platform, "--screen", c.screen});
    const fs::path png = unit.Put("logo.png", "");
    const QuadrantPng& format = Format(c.format);
    ASSERT_TRUE(WriteQuadrantPng(png, format, c.pngW, c.pngH));
    ManifestWriter package("1");
    package.Group().Install("d:\\ROOT\\FlashDisk\\APP\\navi.ini", "[nav]\r\n");
    unit.Card({"--package", unit.Put("QQ", package.Package()).string(), "--logo", png.string()});
    int code = -1;
    const Json r = unit.Boot(code);
    EXPECT_EQ(code, 0) << r.dump(1);
    const std::vector<std::string> boxes = BoxTexts(r);
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "UPDATE LOGO FAILED."), boxes.end());
    if (!*c.stored) {
      EXPECT_EQ(r["logo"]["status"], "none") << r["logo"].dump();
      continue;
    }
    ASSERT_EQ(r["logo"]["status"], "drawn") << r["logo"].dump();
    EXPECT_EQ(r["logo"]["file"], c.stored);
    EXPECT_TRUE(r["logo"]["changed"].get<bool>());
    const RgbPicture stored = ReadPngRgb(r["logo"]["png"].get<std::string>());
    ASSERT_EQ(stored.error, "");
    const std::array<std::array<int, 2>, 4> centres = {
        {{c.x + c.w / 4, c.y + c.h / 4},
         {c.x + 3 * c.w / 4, c.y + c.h / 4},
         {c.x + c.w / 4, c.y + 3 * c.h / 4},
         {c.x + 3 * c.w / 4, c.y + 3 * c.h / 4}}};
    for (size_t q = 0; q < 4; ++q)
      EXPECT_TRUE(Near(stored.At(centres[q][0], centres[q][1]), format.shown[q], c.tolerance)) << "quadrant " << q;
    // The bars around a picture of other proportions: black.
    if (c.y > 0) {
      EXPECT_TRUE(Near(stored.At(stored.width / 2, c.y / 2), {0, 0, 0}, 0));
      EXPECT_TRUE(Near(stored.At(stored.width / 2, stored.height - 1 - c.y / 2), {0, 0, 0}, 0));
    }
    if (c.x > 0) {
      EXPECT_TRUE(Near(stored.At(c.x / 2, stored.height / 2), {0, 0, 0}, 0));
      EXPECT_TRUE(Near(stored.At(stored.width - 1 - c.x / 2, stored.height / 2), {0, 0, 0}, 0));
    }
  }
}

}  // namespace
