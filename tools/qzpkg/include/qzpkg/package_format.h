// package_format.h - the install package's byte layout, its scrambling and
// the word sum fed in pieces; shared by the qzpkg subcommands that write and
// read packages. The layout constants and the sum itself are the updater's.
//
//   0      1989  filler (the unit never reads it)
//   1989   4     manifest length L, little-endian, scrambled
//   1993   20    filler
//   2013   L     manifest, code page 936, scrambled
//   2013+L 4     filler
//   2017+L ...   payload area (baseoffset); a file lies at baseoffset + OFFSET
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "updater/package.h"

namespace qzpkg {

inline constexpr std::int64_t kLengthWordAt = kPackageLengthAt;    // scrambled manifest length word
inline constexpr std::int64_t kManifestAt = kPackageManifestAt;    // first manifest byte
inline constexpr std::int64_t kPayloadGap = kPackagePayloadGap;    // filler behind the manifest
inline constexpr std::uint32_t kMaxManifest = kPackageMaxManifest;  // largest L the unit accepts
inline constexpr std::int64_t kMaxPosition = INT32_MAX;    // payload positions are signed 32-bit
inline constexpr std::size_t kCopyBuffer = 1 << 20;        // the one buffer payloads stream through

// baseoffset for a manifest of `manifestLength` bytes.
constexpr std::int64_t BaseOffset(std::int64_t manifestLength) {
  return manifestLength + kManifestAt + kPayloadGap;
}

// stored = plain - constant; plain = stored + constant (modulo 256).
void Scramble(std::span<unsigned char> bytes, unsigned constant);
void Unscramble(std::span<unsigned char> bytes, unsigned constant);

// The unit's word sum (SumWords32) fed in pieces of any size: a word cut by
// the end of a piece is finished with the next piece's first bytes, every
// whole word in between goes to SumWords32 at once.
class WordSum {
 public:
  void Add(std::span<const unsigned char> bytes);
  std::uint32_t Value() const;

 private:
  std::uint32_t sum_ = 0;      // sum of the whole words so far
  std::uint32_t pending_ = 0;  // bytes of an unfinished word, low byte first
  unsigned pendingCount_ = 0;  // how many (0..3)
};

// One part of a unit path that the unit could not hold, or "" when it can:
// empty, "." or "..", characters Windows forbids in names, or not expressible
// in code page 936.
std::string NameProblem(std::u16string_view component);

// RAII for a C stream.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace qzpkg
