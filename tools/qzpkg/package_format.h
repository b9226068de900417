// package_format.h - the install package's byte layout, its scrambling and the
// word sum the unit checks every payload file with; shared by the qzpkg
// subcommands that write and read packages.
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
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qzpkg {

inline constexpr std::int64_t kLengthWordAt = 1989;        // scrambled manifest length word
inline constexpr std::int64_t kManifestAt = 2013;          // first manifest byte
inline constexpr std::int64_t kPayloadGap = 4;             // filler behind the manifest
inline constexpr std::uint32_t kMaxManifest = 1'000'000;   // largest L the unit accepts
inline constexpr std::int64_t kMaxPosition = INT32_MAX;    // payload positions are signed 32-bit
inline constexpr std::size_t kCopyBuffer = 1 << 20;        // the one buffer payloads stream through

// baseoffset for a manifest of `manifestLength` bytes.
constexpr std::int64_t BaseOffset(std::int64_t manifestLength) {
  return manifestLength + kManifestAt + kPayloadGap;
}

// stored = plain - constant; plain = stored + constant (modulo 256).
void Scramble(std::span<unsigned char> bytes, unsigned constant);
void Unscramble(std::span<unsigned char> bytes, unsigned constant);

// The unit's word sum, fed in pieces of any size: little-endian 32-bit words
// added modulo 2^32, a last partial word filled with zero bytes above.
class WordSum {
 public:
  void Add(std::span<const unsigned char> bytes);
  std::uint32_t Value() const;

 private:
  std::uint32_t sum_ = 0;      // sum of the whole words so far
  std::uint32_t pending_ = 0;  // bytes of an unfinished word, low byte first
  unsigned pendingCount_ = 0;  // how many (0..3)
};

// The manifest of a package: its stored length word and its text (code page
// 936, unscrambled). `error` says why there is none.
struct ManifestSlice {
  std::uint32_t length = 0;  // L as the length word gives it
  std::string text;          // the L manifest bytes, unscrambled
  std::string error;         // empty when the manifest was read
  bool ioError = false;      // the package itself could not be read
};
ManifestSlice ReadManifest(const std::filesystem::path& package, unsigned constant);

// The unit's reading of a decimal attribute: white space, a sign, digits up
// to the first other character; no digits gives 0. Clamped to 32 bits.
std::int32_t ParseDecimal(std::u16string_view text);
// The unit's reading of HJY: up to 8 hexadecimal digits, else 0.
std::uint32_t ParseHex32(std::u16string_view text);

// A scramble constant from the command line (decimal or 0x hexadecimal);
// empty with a message in `error` when it is not one byte.
std::optional<unsigned> ParseScramble(const std::string& text, std::string& error);

// One part of a unit path that the unit could not hold, or "" when it can:
// empty, "." or "..", characters Windows forbids in names, or not expressible
// in code page 936.
std::string NameProblem(std::u16string_view component);

// RAII for a C stream.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace qzpkg
