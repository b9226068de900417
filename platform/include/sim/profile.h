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
//   [logo]       set_logo, set_raw_logo, securestore_set_logo
//   [disks]      dsk0 .. dsk4, secure_store, query_answer, dsk9, dsk9_read,
//                dsk9_write, dsk9_chain
//   [shell]      present, close_request (the unit's shell program, unitshell)
//
// What the logo controls and the disks store lands in hw/ of the image:
// hw/logo.bin, hw/raw_logo.bin, hw/securestore_logo.bin, hw/dsk9.bin.
#pragma once

#include <string>
#include <string_view>

#include "sim/resource_block.h"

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
// secure_store = none.
inline constexpr int kNoDisk = -1;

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
  // [logo] - the kernel's and the secure-store disk's logo controls
  bool setLogoOk = true;             // IOCTL_HAL_SET_LOGO stores into hw/logo.bin
  bool setRawLogoOk = true;          // IOCTL_HAL_SET_RAW_LOGO stores into hw/raw_logo.bin
  bool secureStoreSetLogoOk = true;  // IOCTL_SECURESTORE_SET_LOGO stores into hw/securestore_logo.bin
  // [disks]
  bool dsk0Present = true;  // "DSK0:" can be opened
  bool dsk1Present = true;
  bool dsk2Present = true;
  bool dsk3Present = true;
  bool dsk4Present = true;
  int secureStoreDisk = 1;  // DSKn: answering IOCTL_QUERY_SECURESTORE with 1; kNoDisk: none
  int queryAnswer = 0;      // what the other disks answer to it (never 1)
  bool dsk9Present = true;  // "DSK9:" can be opened
  bool dsk9ReadOk = true;   // IOCTL_READ_LOGO succeeds
  bool dsk9WriteOk = true;  // IOCTL_WRITE_LOGO succeeds
  std::string dsk9Chain = kDefaultChain;  // block laid out while hw/dsk9.bin is missing
  // [shell] - the unit's shell program and its window "Launcher application"
  bool shellPresent = true;          // the shell runs and has its window
  bool shellClosesOnRequest = true;  // message 0x8077 closes the window (else it stays)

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
