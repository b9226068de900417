// sim/resource_block.h - the resource block of disk "DSK9:" (hw/dsk9.bin).
//
// The block is 4 MiB, read and written whole. Fields the launcher relies on
// (little-endian 32-bit, offsets from the start of the block):
//
//   block + 32    offset of the first resource entry (0: no entries)
//   entry + 24    resource identifier
//   entry + 28    offset of the resource's data
//   entry + 32    capacity of the data area, in bytes
//   entry + 36    offset of the next entry (0 ends the chain)
//
// What this driver adds around them (its own choice, kept stable so that
// tools can read a stored block):
//
//   block + 0     "QZRESBLK", block + 8 format version (1), block + 12 the
//                 number of entries laid out
//   block + 0x40  the entry table, one 64-byte slot per entry in chain
//                 order; entry + 0 holds the resource's name ("LOGO" for
//                 17, "RES<id>" otherwise), zero-filled to 24 bytes
//   block + 0x1000  the data areas, each starting on a 4 KiB boundary,
//                 zero-filled; everything else is 0xFF (erased flash)
//
// A chain is written in unit.ini and on the unitsim command line as
// "ID:CAPACITY" items in chain order, separated by blanks or commas
// ("16:65536 17:768000"); "none" is the empty chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ce::sim {

inline constexpr std::uint32_t kResourceBlockSize = 0x400000;  // 4 MiB
inline constexpr std::uint32_t kLogoResourceId = 17;
inline constexpr std::uint32_t kLogoResourceSize = 768000;  // 800 x 480, 16 bits per pixel

// Field offsets.
inline constexpr std::uint32_t kFirstEntryField = 32;
inline constexpr std::uint32_t kEntryIdField = 24;
inline constexpr std::uint32_t kEntryDataField = 28;
inline constexpr std::uint32_t kEntryCapacityField = 32;
inline constexpr std::uint32_t kEntryNextField = 36;
inline constexpr std::uint32_t kEntryFieldsEnd = 40;  // an entry needs this many bytes

// Layout of this driver.
inline constexpr std::uint32_t kEntryTableOffset = 0x40;
inline constexpr std::uint32_t kEntrySlotSize = 0x40;
inline constexpr std::uint32_t kDataAreaOffset = 0x1000;
inline constexpr std::uint32_t kDataAreaAlign = 0x1000;
inline constexpr size_t kMaxChainEntries = (kDataAreaOffset - kEntryTableOffset) / kEntrySlotSize;

// The chain a fresh unit holds: the logo between two other resources, so
// that finding it takes a step along the chain.
inline constexpr const char* kDefaultChain = "16:65536 17:768000 18:65536";

struct ResourceSpec {
  std::uint32_t id;        // resource identifier
  std::uint32_t capacity;  // bytes of its data area
  bool operator==(const ResourceSpec&) const = default;
};

// Parses a chain text into `out`. Returns "" or what is wrong (an item that
// is not ID:CAPACITY, a number out of range, an identifier given twice, more
// entries than the table holds, data areas that do not fit the block).
std::string ParseChain(std::string_view text, std::vector<ResourceSpec>& out);

// "16:65536 17:768000", or "none".
std::string FormatChain(std::span<const ResourceSpec> chain);

// A block laid out for a chain that ParseChain accepted.
std::vector<std::uint8_t> LayOutBlock(std::span<const ResourceSpec> chain);

std::uint32_t Get32(std::span<const std::uint8_t> block, std::uint32_t offset);
void Put32(std::span<std::uint8_t> block, std::uint32_t offset, std::uint32_t value);

// One entry of a chain, as read from a block.
struct ResourceEntry {
  std::uint32_t offset;      // where the entry lies in the block
  std::uint32_t id;          // resource identifier
  std::uint32_t dataOffset;  // where its data area starts
  std::uint32_t capacity;    // bytes of its data area
};

// Walks the chain as the launcher does: ends at an offset of 0, at an entry
// whose fields would lie outside the block, or at an entry reached a second
// time. Returns the entry with `id`, or nothing.
std::optional<ResourceEntry> FindResource(std::span<const std::uint8_t> block, std::uint32_t id);

// hw/dsk9.bin of the current unit image.
std::filesystem::path Dsk9Path();

// Writes a block to `path` whole (through a temporary file in the same
// folder, so that a reader never sees half a block). Returns "" or the error.
std::string StoreBlock(const std::filesystem::path& path, std::span<const std::uint8_t> block);

}  // namespace ce::sim
