// open_package.cpp - see open_package.h.
#include "open_package.h"

#include <iostream>

#include "commands.h"
#include "markup/scramble.h"

namespace qzpkg {

// Takes a path and a scramble choice to a walked manifest in stages: open the file, settle the
// constant, load the manifest, walk it. A stage that cannot go on prints its reason, sets exitCode
// and returns at once. A manifest the unit refuses does not end that way: exitCode stays 0 and
// only plan is empty, so callers test exitCode first, then plan.
OpenedPackage OpenPackage(const std::filesystem::path& path, const tools::ScrambleChoice& choice, const char* command,
                          bool quietNote) {
  OpenedPackage o;
  const std::string prefix = std::string("qzpkg ") + command + ": ";
  std::string error;
  o.bytes = FileBytes::Open(path, error);
  if (!o.bytes) {
    std::cerr << prefix << error << '\n';
    o.exitCode = tools::kUsage;
    return o;
  }
  if (choice.automatic) {
    const ScrambleFound found = FindScramble(*o.bytes, kPackageScramble);
    if (!found.constant) {
      std::cerr << prefix << o.bytes->Name() << ": " << found.note << '\n';
      o.exitCode = tools::kProblem;
      return o;
    }
    o.scramble = {*found.constant, "found", found.note};
    if (!quietNote) std::cerr << prefix << o.bytes->Name() << ": " << found.note << '\n';
  } else {
    // A given value is cut to its low byte, so 0x1A5 acts as 0xA5.
    o.scramble = {choice.given ? choice.value & 0xFF : kPackageScramble, choice.given ? "given" : "built", {}};
  }
  o.package = LoadPackage(*o.bytes, o.scramble.value);
  if (o.package->ioError) {
    std::cerr << prefix << o.package->ioMessage << '\n';
    o.exitCode = tools::kUsage;
    return o;
  }
  // The automatic choice needs no hint, as FindScramble only returns constants whose length is
  // within the limit.
  if (o.package->refusal == Refusal::LengthTooLarge && !choice.automatic) {
    // Most often the package was made with another constant: name it.
    const ScrambleFound found = FindScramble(*o.bytes, o.scramble.value);
    if (found.constant && *found.constant != o.scramble.value)
      std::cerr << prefix << o.bytes->Name() << ": hint: the package reads with --scramble "
                << HexByte(*found.constant) << " (or --scramble auto)\n";
  }
  if (o.package->refusal == Refusal::None) o.plan = WalkManifest(o.package->doc);
  return o;
}

}  // namespace qzpkg
