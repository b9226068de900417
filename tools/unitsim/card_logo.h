// card_logo.h - `unitsim card --logo` with a PNG: the BMP the launcher
// reads, made for the unit's screen and platform kind.
//
// What the launcher's logo update takes (bootlogo/logo_update.cpp):
//   kinds 0, 4    BmpToRaw32: a BMP exactly the screen's size, stored as
//                 0x00RRGGBB: written here as a 24-bit BMP, every colour kept
//   kinds 1, 2    BmpToRaw at 16 bits: a BMP at most the screen's size,
//                 stored as RGB565: written here as a 16-bit RGB565 BMP of
//                 the screen's size (with its colour masks, so the launcher
//                 copies the words unchanged)
//   kind 5        the same, into resource 17 of DSK9:, which holds exactly
//                 800 x 480: written at 800 x 480
//   others        no logo route: a 24-bit BMP of the screen's size, and a
//                 warning that the launcher will refuse it
// The picture is scaled to fit, keeping its proportions, and centred on
// black; a picture of exactly that size is taken pixel for pixel.
// Transparent pixels are drawn over black, the colour of the screen
// around the logo.
#pragma once

#include <filesystem>
#include <string>

#include "logo_png.h"

namespace unitsim {

struct LogoTarget {
  int width = 0, height = 0;  // pixels of the BMP
  int bits = 24;              // 24 (8-bit BGR) or 16 (RGB565)
  std::string converter;      // what the launcher runs on it, for the message
  std::string warning;        // why the launcher will refuse it anyway ("" when it takes it)
};

// The BMP a unit of platform `kind` with the screen `screenW` x `screenH` takes.
LogoTarget LogoTargetFor(int kind, int screenW, int screenH);

struct ConvertedLogo {
  std::string bmp;   // the whole BMP file
  std::string said;  // what was converted, e.g. "1024x600 RGBA 8-bit to 800x480 16-bit RGB565 BMP: ..."
};

// Converts `picture` for `target`. Never fails: every picture has a BMP.
ConvertedLogo ConvertLogo(const RgbaImage& picture, const LogoTarget& target);

}  // namespace unitsim
