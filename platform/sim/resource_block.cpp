// sim/resource_block.cpp - laying out, reading and storing the DSK9: block.
#include "sim/resource_block.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>

#include "core/image.h"

namespace ce::sim {

namespace {

// These bytes open the block at offset 0. The format version follows at 8, the entry count at 12,
// and the offset of the first entry at kFirstEntryField.
constexpr char kMagic[8] = {'Q', 'Z', 'R', 'E', 'S', 'B', 'L', 'K'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint32_t kNameRoom = 24;

// Decimal or 0x-hex, the whole of `text`, at most 32 bits.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The sum is 64 bits wide, so an offset near 4 GiB cannot wrap. With an alignment of 4096, 4097
// would give 8192 and 4096 would stay.
std::uint64_t AlignUp(std::uint64_t n) { return (n + kDataAreaAlign - 1) / kDataAreaAlign * kDataAreaAlign; }

}  // namespace

// Returns "" on success, else the complaint; `out` then still holds the entries accepted before
// the bad one.
std::string ParseChain(std::string_view text, std::vector<ResourceSpec>& out) {
  out.clear();
  // `words` holds views into this copy, so it must live unchanged until the last loop ends.
  std::string items(text);
  std::replace(items.begin(), items.end(), ',', ' ');
  std::replace(items.begin(), items.end(), '\t', ' ');
  std::vector<std::string_view> words;
  std::string_view rest = items;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = std::min(rest.find(' '), rest.size());
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (words.empty()) return "no entries (write none for an empty chain)";
  if (words.size() == 1 && (words[0] == "none" || words[0] == "NONE")) return "";

  std::uint64_t dataEnd = kDataAreaOffset;
  for (std::string_view word : words) {
    size_t colon = word.find(':');
    std::optional<std::uint32_t> id, capacity;
    if (colon != std::string_view::npos) {
      id = ParseNumber(word.substr(0, colon));
      capacity = ParseNumber(word.substr(colon + 1));
    }
    if (!id || !capacity)
      return "\"" + std::string(word) + "\" is not ID:CAPACITY (e.g. 17:768000)";
    // Numbers are compared, not spellings: "17:100 0x11:200" is a duplicate.
    for (const ResourceSpec& earlier : out)
      if (earlier.id == *id) return "identifier " + std::to_string(*id) + " is given twice";
    if (out.size() == kMaxChainEntries)
      return "more than " + std::to_string(kMaxChainEntries) + " entries";
    // The same align-then-add steps as in LayOutBlock, which checks no bounds itself; change both
    // together, or an accepted chain could be written past the block's end.
    dataEnd = AlignUp(dataEnd) + *capacity;
    if (dataEnd > kResourceBlockSize)
      return "the data areas do not fit the block (" + std::to_string(kResourceBlockSize) +
             " bytes, data from " + std::to_string(kDataAreaOffset) + ")";
    out.push_back({*id, *capacity});
  }
  return "";
}

// Numbers come out in decimal, so ParseChain reads the result back as the same chain even if it
// was first given in hex.
std::string FormatChain(std::span<const ResourceSpec> chain) {
  if (chain.empty()) return "none";
  std::string out;
  for (const ResourceSpec& r : chain) {
    if (!out.empty()) out += ' ';
    out += std::to_string(r.id) + ":" + std::to_string(r.capacity);
  }
  return out;
}

// Little-endian on every host. The caller must make sure that offset + 4 lies within the block.
std::uint32_t Get32(std::span<const std::uint8_t> block, std::uint32_t offset) {
  const std::uint8_t* p = block.data() + offset;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Put32(std::span<std::uint8_t> block, std::uint32_t offset, std::uint32_t value) {
  std::uint8_t* p = block.data() + offset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The chain must satisfy ParseChain's limits. Bytes outside the header, the used entry slots and
// the data areas keep the 0xFF fill.
std::vector<std::uint8_t> LayOutBlock(std::span<const ResourceSpec> chain) {
  std::vector<std::uint8_t> block(kResourceBlockSize, 0xFF);
  std::memset(block.data(), 0, kEntryTableOffset);
  std::memcpy(block.data(), kMagic, sizeof kMagic);
  Put32(block, 8, kFormatVersion);
  Put32(block, 12, static_cast<std::uint32_t>(chain.size()));
  Put32(block, kFirstEntryField, chain.empty() ? 0 : kEntryTableOffset);

  std::uint64_t data = kDataAreaOffset;
  for (size_t i = 0; i < chain.size(); ++i) {
    const ResourceSpec& r = chain[i];
    auto entry = static_cast<std::uint32_t>(kEntryTableOffset + i * kEntrySlotSize);
    std::memset(block.data() + entry, 0, kEntrySlotSize);
    std::string name = r.id == kLogoResourceId ? "LOGO" : "RES" + std::to_string(r.id);
    // At most 23 bytes are copied into the cleared slot, so the name always ends in a zero.
    std::memcpy(block.data() + entry, name.data(), std::min<size_t>(name.size(), kNameRoom - 1));
    data = AlignUp(data);
    Put32(block, entry + kEntryIdField, r.id);
    Put32(block, entry + kEntryDataField, static_cast<std::uint32_t>(data));
    Put32(block, entry + kEntryCapacityField, r.capacity);
    bool last = i + 1 == chain.size();
    // Links are offsets from the block's start; 0 ends the chain, and FindResource stops there.
    Put32(block, entry + kEntryNextField, last ? 0 : entry + kEntrySlotSize);
    std::memset(block.data() + data, 0, r.capacity);
    data += r.capacity;
  }
  return block;
}

// Follows the links and ignores the stored count. The block may hold anything: each entry is
// bounds-checked before its fields are read, but the returned data offset and capacity are not
// checked.
std::optional<ResourceEntry> FindResource(std::span<const std::uint8_t> block, std::uint32_t id) {
  if (block.size() < kFirstEntryField + 4) return std::nullopt;
  auto fits = [&](std::uint32_t entry) {
    return entry != 0 && std::uint64_t{entry} + kEntryFieldsEnd <= block.size();
  };
  // Two cursors, the second at half the speed: when the first lands on the
  // second's entry, that entry is reached a second time (a cycle).
  std::uint32_t entry = Get32(block, kFirstEntryField);
  std::uint32_t trail = entry;
  for (std::uint64_t steps = 1;; ++steps) {
    if (!fits(entry)) return std::nullopt;
    if (Get32(block, entry + kEntryIdField) == id)
      return ResourceEntry{entry, id, Get32(block, entry + kEntryDataField),
                           Get32(block, entry + kEntryCapacityField)};
    entry = Get32(block, entry + kEntryNextField);
    // The trail only visits entries that already passed `fits`. For A -> B -> A the pairs (entry,
    // trail) are (B, A), (A, B), (B, B), and the search ends after three steps.
    if (steps % 2 == 0) trail = Get32(block, trail + kEntryNextField);
    if (entry == trail) return std::nullopt;
  }
}

std::filesystem::path Dsk9Path() { return host::Image().hw / "dsk9.bin"; }

// Returns "" on success, else the complaint.
std::string StoreBlock(const std::filesystem::path& path, std::span<const std::uint8_t> block) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temp = path;
  // The temporary file sits in the target's folder, so the rename stays on one file system and
  // replaces the old block in one step. The process number keeps two processes from sharing it.
  temp += ".new" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    // Closing flushes the buffer, so a full disk shows up in the check below, as does a failed
    // open.
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return temp.string() + ": cannot write";
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return path.string() + ": cannot replace: " + ec.message();
  }
  return "";
}

}  // namespace ce::sim
