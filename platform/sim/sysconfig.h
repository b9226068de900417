// sim/sysconfig.h - layout of the system configuration blocks UTL0: maps.
//
// Two layouts, one per mapping control. Strings are UTF-16, zero-terminated
// within their room; everything else in a block is zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ce::sim {

// Where the platform keeps its blocks (the address word of a mapping request).
inline constexpr std::uint32_t kSysConfigAddress = 0xC2400000;  // kind-0 block
inline constexpr std::uint32_t kDmaBufferAddress = 0x4F000000;  // PRIMAII block
inline constexpr std::uint32_t kDmaBufferSize = 0x00100000;

// Room of each field in bytes (the text plus its zero must fit).
struct BlockField {
  size_t offset;  // from the start of the view, in bytes
  size_t room;    // bytes the field may take, zero included
};

// Block of IOCTL_UTL_MAP_SYSCONFIG.
inline constexpr BlockField kSysConfigProductType = {16, 128};
// Block of IOCTL_UTL_MAP_SYSCONFIG_PRIMAII.
inline constexpr BlockField kPrimaProductType = {0, 192};
inline constexpr BlockField kPrimaMapCode = {192, 1256};
inline constexpr BlockField kPrimaDeviceName = {1448, 128};
// Bytes a view needs at least to hold every field.
inline constexpr size_t kBlockMinimum = 1448 + 128;

}  // namespace ce::sim
