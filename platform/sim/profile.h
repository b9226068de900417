// sim/profile.h - the unit's hardware profile, unit.ini of the unit image.
//
// Every key has a default, so an empty or missing unit.ini is a valid unit:
// a platform of kind 1 ("A4"), screen 800 x 480, every device present and
// every control succeeding. Each failure branch of the platform library can
// be reached by one key. The README lists every key; FormatProfile writes
// them all with their defaults in comments.
//
//   [platform]   text | text_hex, cbn1, platform_info, utl0, map_sysconfig,
//                dma_buffer, map_memory, reserve, ttw1, adv1
//   [sysconfig]  product_type, map_code, device_name
//   [screen]     width, height
#pragma once

#include <string>
#include <string_view>

namespace ce::sim {

// Longest platform text, in bytes: CBN1: sends the first 32, the rest is
// there to show that nothing beyond them counts.
inline constexpr size_t kPlatformTextMax = 48;
// Longest text of each system configuration field, in UTF-16 units; the
// block has room for it and its zero (sim/sysconfig.h).
inline constexpr size_t kProductTypeMax = 63;
inline constexpr size_t kMapCodeMax = 127;
inline constexpr size_t kDeviceNameMax = 63;
// Largest screen side the profile accepts.
inline constexpr int kScreenSideMax = 8192;

struct Profile {
  // [platform]
  std::string platformText = "A4";  // bytes CBN1: answers (the first 32 are sent)
  bool cbn1Present = true;          // "CBN1:" can be opened
  bool platformInfoOk = true;       // IOCTL_GET_PLATFORM_INFO succeeds
  bool utl0Present = true;          // "UTL0:" can be opened
  bool mapSysconfigOk = true;       // the UTL0: mapping controls succeed
  bool dmaBufferOk = true;          // IOCTL_HAL_REQUEST_DMA_BUF succeeds
  bool mapMemoryOk = true;          // IOCTL_HAL_MAP_MEMORY succeeds
  bool reserveOk = true;            // VirtualAlloc(MEM_RESERVE) succeeds
  bool ttw1Present = true;          // "TTW1:" can be opened
  bool adv1Present = true;          // "ADV1:" can be opened
  // [sysconfig] - the system configuration block the UTL0: mapping shows
  std::string productType = "QZ-A4";  // UTF-8 in the file, UTF-16 in the block
  std::string mapCode = "MAP-0001";
  std::string deviceName = "QZ Navigator";
  // [screen]
  int screenWidth = 800;
  int screenHeight = 480;

  bool operator==(const Profile&) const = default;
};

// The profile of the current unit image (host::Image().root / "unit.ini"),
// read once and again after host::SetUnitRoot; a missing unit.ini gives the
// defaults. Throws host::ImageError "<path>:<line>: <what>" for the first
// fault (syntax, unknown section or key, bad value). The reference stays
// valid for the life of the process.
const Profile& GetProfile();

// Parses the text of a unit.ini; `fileName` only names the file in errors.
// Throws host::ImageError as GetProfile does.
Profile ParseProfile(std::string_view text, const std::string& fileName);

// Writes a profile as a fully commented unit.ini (used by unitsim init):
// every key, its allowed values and its default. ParseProfile of the result
// gives the same profile back.
std::string FormatProfile(const Profile& profile);

}  // namespace ce::sim
