// scramble_option.cpp - see scramble_option.h.
#include "common/scramble_option.h"

#include <cstdlib>
#include <iostream>

namespace tools {

// Turns the option's text into a choice: the built-in value when not given, the automatic mark for
// a permitted "auto", otherwise a number up to 255, or nullopt after a message.
std::optional<ScrambleChoice> ParseScramble(bool given, const std::string& text, unsigned builtIn, bool autoAllowed,
                                            const std::string& who) {
  ScrambleChoice choice;
  choice.value = builtIn;
  if (!given) return choice;
  if (autoAllowed && text == "auto") {
    choice.automatic = true;
    return choice;
  }
  char* end = nullptr;
  // Base 0 reads 0x1F as 31 and 010 as octal 8.
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v > 255 || text[0] == '-') {
    std::cerr << who << ": --scramble must be one byte: 0..255 or 0x00..0xFF\n";
    return std::nullopt;
  }
  choice.given = true;
  choice.value = static_cast<unsigned>(v);
  return choice;
}

}  // namespace tools
