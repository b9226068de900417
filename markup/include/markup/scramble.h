// scramble.h - the install package's scramble constant.
//
// A stored byte plus this constant, modulo 256, is the plain byte. It is a
// build setting (QZ_SCRAMBLE in the top-level CMakeLists.txt), so the markup
// loader, the updater and the package tool all use one value.
#pragma once

#include <stdint.h>
#include <string.h>

#include "ce/types.h"

#ifndef QZ_SCRAMBLE
#error "QZ_SCRAMBLE is set by the build (qz_markup's compile definitions)"
#endif

constexpr ce::BYTE kPackageScramble = static_cast<ce::BYTE>((QZ_SCRAMBLE) & 0xFF);

// The plain byte of a stored (scrambled) byte.
constexpr ce::BYTE UnscrambleByte(ce::BYTE stored) {
  return static_cast<ce::BYTE>(stored + kPackageScramble);
}
// The stored byte of a plain byte (what the package tool writes).
constexpr ce::BYTE ScrambleByte(ce::BYTE plain) {
  return static_cast<ce::BYTE>(plain - kPackageScramble);
}

// Unscrambles `count` bytes in place, eight at a time: the low seven bits of
// each byte are added with their carry kept inside the byte, the top bit
// follows from the two top bits and that carry, so no byte spills into its
// neighbour. The same as UnscrambleByte on each byte, several times faster.
inline void UnscrambleBytes(ce::BYTE* bytes, size_t count) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kKey = 0x0101010101010101ULL * kPackageScramble;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w;
    memcpy(&w, bytes + i, 8);
    const uint64_t plain = ((w & kLow7) + (kKey & kLow7)) ^ ((w ^ kKey) & ~kLow7);
    memcpy(bytes + i, &plain, 8);
  }
  for (; i < count; ++i) bytes[i] = UnscrambleByte(bytes[i]);
}
