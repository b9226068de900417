// package_fuzz.cpp - fuzz target of the package reader behind `qzpkg info`
// and `qzpkg verify`: the scrambled length word, the manifest load and the
// unit's walk, the payload bounds, the streamed sums and hashes, and both
// reports in text and JSON.
//
// Input: the plain package from offset 1989 on, without the filler the unit
// never reads: 4 bytes of length word, then everything from offset 2013 on
// (manifest, 4 filler bytes, payload). The target puts the 20 filler bytes
// back, stores every byte with the build's scramble constant and reads the
// package from memory. So the seeds stay readable and a mutation of the
// length word or a LEN/OFFSET lands where the unit would look.
//
// Checks beyond the sanitizers: the plan's counts agree with its entries,
// every payload read lies inside the package (as far as the file holds it)
// and its word sum equals one taken byte by byte from the package, and JSON
// output is valid.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "markup/scramble.h"
#include "qzpkg/check.h"
#include "qzpkg/package_format.h"
#include "qzpkg/reader.h"
#include "qzpkg/report.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 20;  // larger inputs teach nothing more
constexpr std::size_t kBuffer = 61;         // a tiny stream buffer: payloads cross it often

using qzfuzz::Require;

// The word sum of `len` plain bytes at `at` of the stored package, one byte at a time.
std::uint32_t SlowSum(const std::vector<unsigned char>& stored, std::int64_t at, std::int64_t len, unsigned key) {
  std::uint32_t sum = 0;
  for (std::int64_t i = 0; i < len; ++i)
    sum += static_cast<std::uint32_t>(static_cast<unsigned char>(stored[static_cast<std::size_t>(at + i)] + key))
           << (8 * (i % 4));
  return sum;
}

void Exercise(const qzpkg::ByteSource& bytes, const std::vector<unsigned char>& stored, unsigned constant) {
  using namespace qzpkg;
  const auto package = LoadPackage(bytes, constant);
  Require(!package->ioError);
  Require(package->manifestRead >= 0 && package->manifestRead <= static_cast<std::int64_t>(package->length));
  Require(package->manifestRead <= std::max<std::int64_t>(0, bytes.Size() - kManifestAt));
  Require((package->refusal == Refusal::LengthTooLarge) == (package->length > kMaxManifest));

  std::optional<Plan> plan;
  if (package->refusal == Refusal::None) {
    plan = WalkManifest(package->doc);
    int counted = 0, number = 0;
    for (std::size_t c = 0; c < plan->children.size(); ++c) {
      const Child& child = plan->children[c];
      Require(child.number == static_cast<int>(c) + 1);
      Require(child.carriedOut || child.entries.empty());
      if (child.carriedOut) Require(static_cast<int>(child.entries.size()) == child.childCount);
      for (const Entry& e : child.entries) {
        Require(e.number == ++number && e.child == child.number);
        if (e.kind != EntryKind::PassedOver) ++counted;
        Require(e.kind == EntryKind::InstallFile || e.special == Special::None);
      }
    }
    Require(counted == plan->counted);
  }

  std::vector<unsigned char> buffer(kBuffer);
  const CheckResult result = CheckPackage(bytes, *package, plan ? &*plan : nullptr, true, buffer);
  Require(!result.ioError);
  for (const Payload& p : result.payloads) {
    if (!p.read) continue;
    // What the file holds of it (all of it, or up to the file's end when it
    // is cut short: the unit's zeros for the rest add nothing to the sum).
    Require(p.entry->len >= 0 && p.length >= 0 && p.length <= p.entry->len && p.position >= kManifestAt &&
            p.position + p.length <= bytes.Size());
    Require(p.length == p.entry->len || p.position + p.length == bytes.Size());
    Require(p.sum == SlowSum(stored, p.position, p.length, package->scramble));
    Require(p.hashed);
  }

  const Reading reading{package.get(), plan ? &*plan : nullptr, {package->scramble, "built", {}}};
  const std::string info = InfoText(reading);
  const std::string verify = VerifyText(reading, result);
  Require(!info.empty() && !verify.empty());
  // Both reports must be JSON that a reader takes back.
  for (const Json& j : {InfoJson(reading), VerifyJson(reading, result)}) {
    const std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    Require(Json::parse(text, nullptr, false).is_discarded() == false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  // Filler, the length word, filler, the rest.
  std::vector<unsigned char> stored(qzpkg::kLengthWordAt, 0);
  stored.insert(stored.end(), data, data + std::min<std::size_t>(size, 4));
  if (size > 4) {
    stored.resize(qzpkg::kManifestAt, 0);
    stored.insert(stored.end(), data + 4, data + size);
  }
  qzpkg::Scramble(stored, kPackageScramble);
  const qzpkg::MemoryBytes bytes(stored, "fuzz");

  Exercise(bytes, stored, kPackageScramble);
  const qzpkg::ScrambleFound found = qzpkg::FindScramble(bytes, kPackageScramble);
  if (found.constant) {
    Require(found.fitting >= 1);
    if (*found.constant != kPackageScramble) Exercise(bytes, stored, *found.constant);
  }
  return 0;
}
