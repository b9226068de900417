// posix/text_cp936.cpp - code page 936 (GBK) <-> UTF-16 through glibc iconv.
//
// Sections: descriptors, decoding, encoding.
//
// Manifests are almost all ASCII and up to a megabyte, and iconv is several
// times slower than simply widening a byte, so ASCII runs are copied here and
// only the runs of other bytes go through iconv.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/text_convert.h"

namespace ce::host {
namespace {

// ---- descriptors --------------------------------------------------------------

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr const char* kCp936 = "CP936";

// One iconv descriptor, closed with its owner. A descriptor carries state and
// must not be shared between threads, so each thread keeps its own pair.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Back to the initial state, after an error left it anywhere.
  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
  // One call of iconv(3); returns false with errno set when it stopped early.
  bool Convert(const char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
    char* src = const_cast<char*>(in);
    const size_t r = iconv(cd_, &src, &inLeft, &out, &outLeft);
    in = src;
    return r != static_cast<size_t>(-1);
  }

 private:
  iconv_t cd_;
};

Iconv& Decoder() {
  thread_local Iconv cd(kUtf16, kCp936);
  return cd;
}

Iconv& Encoder() {
  thread_local Iconv cd(kCp936, kUtf16);
  return cd;
}

bool IsLeadByte(std::uint8_t b) { return b >= 0x81 && b <= 0xFE; }

// ASCII is checked and widened a 64-bit word at a time (about three times
// faster than byte by byte at -O2); the tail goes byte by byte.
constexpr size_t kBlock = 8;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t LoadWord(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Spreads the eight bytes of `w` (in memory order) into eight units.
void WidenWord(std::uint64_t w, const std::uint8_t* p, char16_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    for (int half = 0; half < 2; ++half) {
      std::uint64_t x = (w >> (32 * half)) & 0xFFFFFFFFull;
      x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
      x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
      std::memcpy(out + 4 * half, &x, sizeof x);
    }
  } else {
    for (size_t k = 0; k < kBlock; ++k) out[k] = p[k];
  }
}

// Widens the ASCII bytes from p[i] on into `out` (room for all of p[i..n));
// returns where they end.
size_t WidenAscii(const std::uint8_t* p, size_t i, size_t n, char16_t* out) {
  const size_t start = i;
  for (std::uint64_t w; i + kBlock <= n && ((w = LoadWord(p + i)) & kHighBits) == 0; i += kBlock) {
    WidenWord(w, p + i, out + (i - start));
  }
  while (i < n && p[i] < 0x80) {
    out[i - start] = p[i];
    ++i;
  }
  return i;
}

// Where the ASCII bytes from p[i] on end.
size_t SkipAscii(const std::uint8_t* p, size_t i, size_t n) {
  while (i + 2 * kBlock <= n && ((LoadWord(p + i) | LoadWord(p + i + kBlock)) & kHighBits) == 0) {
    i += 2 * kBlock;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// When the caller's buffer may be too small, iconv writes into this much
// stack at a time and the sink takes it from there.
constexpr size_t kChunkUnits = 1024;

}  // namespace

// ---- decoding -----------------------------------------------------------------

ConvertStatus Cp936ToUtf16(std::string_view in, bool strict, WideSink& sink) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    // An ASCII run: widened straight into the caller's buffer when all the
    // rest surely fits, else found first and copied as far as there is room.
    const bool fits = sink.Room() >= n - i;
    size_t end = fits ? WidenAscii(p, i, n, sink.out + sink.count) : SkipAscii(p, i, n);
    if (end > i) {
      if (!fits) {
        const size_t direct = std::min(end - i, sink.Room());
        for (size_t k = 0; k < direct; ++k) sink.out[sink.count + k] = p[i + k];
      }
      sink.count += end - i;
      i = end;
      if (i == n) break;
    }
    // A run of characters that start with a high byte. A trail byte may be
    // 0x40..0x7E, so the run steps over whole pairs and ends only where an
    // ASCII byte starts a character.
    end = i;
    while (end < n && p[end] >= 0x80) end += (IsLeadByte(p[end]) && end + 1 < n) ? 2 : 1;

    Iconv& cd = Decoder();
    if (!cd.ok()) return ConvertStatus::kUnavailable;
    const char* src = in.data() + i;
    size_t left = end - i;
    while (left > 0) {
      // Output is sized by the input fed (a byte never yields more than one
      // unit), so it never fills up: on a full output glibc converts the
      // input a second time to find where it stopped.
      char16_t chunk[kChunkUnits];
      const bool direct = sink.Room() >= left;
      const size_t piece = direct ? left : std::min(left, kChunkUnits);
      char16_t* target = direct ? sink.out + sink.count : chunk;
      char* dst = reinterpret_cast<char*>(target);
      size_t room = piece * sizeof(char16_t);
      size_t pieceLeft = piece;
      const bool done = cd.Convert(src, pieceLeft, dst, room);
      const size_t units = piece - room / sizeof(char16_t);
      if (direct) {
        sink.count += units;
      } else {
        sink.Put(chunk, units);
      }
      left -= piece - pieceLeft;
      if (done) continue;
      if (errno == EINVAL && pieceLeft < left) continue;  // a pair split between pieces
      // EILSEQ, or EINVAL for a lead byte cut off at the end: this byte does
      // not start a character.
      if (strict) return ConvertStatus::kInvalid;
      sink.Put(u'?');
      ++src;
      --left;
      cd.Reset();
    }
    i = end;
  }
  return ConvertStatus::kOk;
}

// ---- encoding -----------------------------------------------------------------

ConvertStatus Utf16ToCp936(std::u16string_view in, char defaultChar, bool& usedDefault,
                           ByteSink& sink) {
  usedDefault = false;
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    size_t end = i;
    while (end < n && in[end] < 0x80) ++end;
    if (end > i) {
      const size_t direct = std::min(end - i, sink.Room());
      for (size_t k = 0; k < direct; ++k) sink.out[sink.count + k] = static_cast<char>(in[i + k]);
      sink.count += end - i;
      i = end;
      if (i == n) break;
    }
    end = i;
    while (end < n && in[end] >= 0x80) ++end;

    Iconv& cd = Encoder();
    if (!cd.ok()) return ConvertStatus::kUnavailable;
    const char* src = reinterpret_cast<const char*>(in.data() + i);
    size_t left = (end - i) * sizeof(char16_t);
    while (left > 0) {
      // As above: at most two bytes a unit, so the output never fills up.
      char chunk[kChunkUnits * 2];
      const bool direct = sink.Room() >= left;
      const size_t piece = direct ? left : std::min(left, sizeof chunk);
      char* dst = direct ? sink.out + sink.count : chunk;
      size_t room = piece;
      size_t pieceLeft = piece;
      const bool done = cd.Convert(src, pieceLeft, dst, room);
      const size_t bytes = piece - room;
      if (direct) {
        sink.count += bytes;
      } else {
        sink.Put(chunk, bytes);
      }
      left -= piece - pieceLeft;
      if (done) continue;
      if (errno == EINVAL && pieceLeft < left) continue;  // a surrogate pair split between pieces
      // Not in the code page, or an unpaired surrogate. A pair stands for one
      // character and gets one default character.
      usedDefault = true;
      sink.Put(defaultChar);
      char16_t unit;
      std::memcpy(&unit, src, sizeof unit);
      size_t skip = sizeof(char16_t);
      if (unit >= 0xD800 && unit <= 0xDBFF && left >= 2 * sizeof(char16_t)) {
        char16_t next;
        std::memcpy(&next, src + sizeof unit, sizeof next);
        if (next >= 0xDC00 && next <= 0xDFFF) skip *= 2;
      }
      src += skip;
      left -= skip;
      cd.Reset();
    }
    i = end;
  }
  return ConvertStatus::kOk;
}

}  // namespace ce::host
