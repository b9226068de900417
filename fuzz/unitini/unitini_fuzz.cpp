// unitini_fuzz.cpp - fuzz target of the reader of unit.ini, the simulated
// unit's hardware profile: the line reader in front of inih, every section
// and key with its value checks, the resource chain of [disks] dsk9_chain,
// and the writer unitsim init uses.
//
// Input: the bytes of a unit.ini.
//
// Checks beyond the sanitizers:
//  - a refusal names the file and a line of it ("<file>:<line>: ...");
//  - a profile read holds only values the readers allow (screen sides,
//    disks, answers, text lengths, a chain that lays out in the block);
//  - the profile written back as unit.ini reads back as the same profile,
//    and writing that gives the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ce/text.h"
#include "core/image.h"
#include "sim/profile.h"
#include "sim/resource_block.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;  // longer files teach nothing more
constexpr char kFileName[] = "unit.ini";

using qzfuzz::Require;

void CheckValues(const ce::sim::Profile& p) {
  using namespace ce::sim;
  Require(p.platformText.size() <= kPlatformTextMax);
  Require(ce::FromUtf8(p.productType).size() <= kProductTypeMax);
  Require(ce::FromUtf8(p.mapCode).size() <= kMapCodeMax);
  Require(ce::FromUtf8(p.deviceName).size() <= kDeviceNameMax);
  Require(p.screenWidth >= 1 && p.screenWidth <= kScreenSideMax);
  Require(p.screenHeight >= 1 && p.screenHeight <= kScreenSideMax);
  Require(p.secureStoreDisk == kNoDisk || (p.secureStoreDisk >= 0 && p.secureStoreDisk <= 4));
  Require(p.queryAnswer != 1);

  // The chain is kept in its written form; it reads again to the same
  // chain, and the block the disk lays out from it holds every entry (4 MiB
  // to lay out: only for chains other than the default).
  std::vector<ResourceSpec> chain;
  Require(ParseChain(p.dsk9Chain, chain).empty());
  Require(FormatChain(chain) == p.dsk9Chain);
  if (p.dsk9Chain == kDefaultChain) return;
  const std::vector<std::uint8_t> block = LayOutBlock(chain);
  Require(block.size() == kResourceBlockSize);
  for (const ResourceSpec& r : chain) {
    const std::optional<ResourceEntry> entry = FindResource(block, r.id);
    Require(entry && entry->capacity == r.capacity);
    Require(entry->dataOffset >= kDataAreaOffset && entry->dataOffset <= kResourceBlockSize &&
            entry->capacity <= kResourceBlockSize - entry->dataOffset);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  ce::sim::Profile profile;
  try {
    profile = ce::sim::ParseProfile(bytes, kFileName);
  } catch (const ce::host::ImageError& e) {
    qzfuzz::CheckRefusal(e.what(), kFileName, bytes);
    return 0;
  }
  CheckValues(profile);

  const std::string written = ce::sim::FormatProfile(profile);
  ce::sim::Profile again;
  try {
    again = ce::sim::ParseProfile(written, kFileName);
  } catch (const ce::host::ImageError&) {
    Require(false);  // the writer wrote what the reader refuses
  }
  Require(again == profile);
  Require(ce::sim::FormatProfile(again) == written);
  return 0;
}
