// scramble_help.cpp - the help of --scramble as the qzpkg commands show it
// (commands.h).
#include "commands.h"
#include "markup/scramble.h"
#include "qzpkg/reader.h"

namespace qzpkg {

std::string ScrambleHelp() {
  return "Scramble constant, 0..255 or 0x00..0xFF (default " + HexByte(kPackageScramble) + ")";
}

std::string ReadScrambleHelp() {
  return ScrambleHelp() + ",\nor auto: found from the package itself (said on standard error)";
}

}  // namespace qzpkg
