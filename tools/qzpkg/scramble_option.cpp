// scramble_option.cpp - --scramble as the qzpkg commands take it: its help
// and the constant a command line gives (commands.h).
#include <iostream>

#include "commands.h"
#include "markup/scramble.h"
#include "package_format.h"
#include "reader.h"

namespace qzpkg {

// Words the help of --scramble and turns its text into a constant. ScrambleOfPackage handles
// "auto" itself and passes other text to ScrambleConstant, which falls back to kPackageScramble
// for empty text and reports a parse error on standard error.
std::string ScrambleHelp() {
  return "Scramble constant, 0..255 or 0x00..0xFF (default " + HexByte(kPackageScramble) + ")";
}

std::string ReadScrambleHelp() {
  return ScrambleHelp() + ",\nor auto: found from the package itself (said on standard error)";
}

bool ScrambleConstant(const char* command, const std::string& text, unsigned& out) {
  out = kPackageScramble;
  if (text.empty()) return true;
  std::string error;
  const auto value = ParseScramble(text, error);
  if (!value) {
    std::cerr << "qzpkg " << command << ": " << error << '\n';
    return false;
  }
  out = *value;
  return true;
}

bool ScrambleOfPackage(const char* command, const std::string& text, ScrambleChoice& out) {
  out = {};
  out.value = kPackageScramble;
  if (text == "auto") {
    out.automatic = true;
    return true;
  }
  // Records whether the user named a constant, since out.value alone cannot tell the default from
  // the same number typed in.
  out.given = !text.empty();
  return ScrambleConstant(command, text, out.value);
}

}  // namespace qzpkg
