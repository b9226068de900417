// scramble_option.h - --scramble, the scramble constant of an install
// package on the command line: one byte, in decimal or with 0x in
// hexadecimal, or, for the commands that read a package, "auto" (found from
// the package itself). One parser for every command that takes it, so that
// all accept the same and say the same.
#pragma once

#include <optional>
#include <string>

namespace tools {

// The scramble constant a command was asked for.
struct ScrambleChoice {
  bool automatic = false;  // --scramble auto
  bool given = false;      // --scramble N
  unsigned value = 0;      // N; the default when not given (and with auto)
};

// --scramble's text, `given` when the option was on the command line;
// `builtIn`: the constant when it was not; `autoAllowed`: "auto" is a value.
// An empty text, a sign, anything but one byte: "<who>: --scramble must be
// one byte: 0..255 or 0x00..0xFF" on standard error, and nothing returned.
std::optional<ScrambleChoice> ParseScramble(bool given, const std::string& text, unsigned builtIn, bool autoAllowed,
                                            const std::string& who);

}  // namespace tools
