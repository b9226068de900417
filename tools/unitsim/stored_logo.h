// stored_logo.h - the boot logo a unit image stores, drawn as a PNG.
//
// The simulated logo storage keeps what the launcher handed it in hw/ of
// the image; which file depends on the platform kind:
//   kind 0  hw/logo.bin             0x00RRGGBB pixels, or the checksummed block
//   kind 4  hw/securestore_logo.bin the same
//   kind 1  hw/raw_logo.bin         RGB565 pixels of the screen's size
//   kind 5  hw/dsk9.bin             resource 17 of the block, 800 x 480 RGB565
//   kind 2 and 255 store no logo.
// Used by `unitsim logo DIR` and by the report after a boot.
#pragma once

#include <filesystem>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/profile.h"

namespace unitsim {

// The platform kind the platform library finds from the profile's CBN1:
// answer: 0, 1, 2, 4, 5, or 255 when the platform is not identified.
int ClassifyPlatform(const ce::sim::Profile& profile);

// The file of hw/ (relative, e.g. "hw/raw_logo.bin") that holds the logo of
// a platform kind; "" for kinds without logo storage.
std::string LogoFileOf(int kind);

struct StoredLogo {
  enum class Status {
    kDrawn,       // the PNG is written
    kNone,        // nothing stored: kind without storage, or its file missing
    kBroken,      // the stored file cannot be a logo (wrong size, no resource 17)
    kIoError,     // a file cannot be read, or the PNG cannot be written
  };
  Status status = Status::kNone;
  int kind = 255;                  // the platform kind used
  std::filesystem::path file;      // the hw/ file read (absolute; empty for kinds without storage)
  int width = 0, height = 0;       // of the picture drawn
  std::string what;                // kDrawn: the pixel format, e.g. "RGB565"; else why not
};

// Draws the logo `unitRoot` stores to `png`. The unit's profile must be
// readable (the caller has pointed the process at the image); `kind`
// overrides the platform kind the profile gives.
StoredLogo DrawStoredLogo(const std::filesystem::path& unitRoot, const ce::sim::Profile& profile,
                          std::optional<int> kind, const std::filesystem::path& png);

// The whole file into `out`; false when it cannot be read.
bool ReadWhole(const std::filesystem::path& path, std::vector<std::uint8_t>& out);

}  // namespace unitsim
