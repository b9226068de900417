// scramble.h - the install package's scramble constant.
//
// A stored byte plus this constant, modulo 256, is the plain byte. It is a
// build setting (QZ_SCRAMBLE in the top-level CMakeLists.txt), so the markup
// loader, the updater and the package tool all use one value.
#pragma once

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
