// open_package.h - the first steps of every command that reads a package:
// open it, settle the scramble constant (--scramble auto finds it), load the
// manifest by the unit's rules and walk it. Errors go to standard error with
// the command's name.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "commands.h"
#include "qzpkg/reader.h"
#include "qzpkg/report.h"

namespace qzpkg {

struct OpenedPackage {
  std::unique_ptr<FileBytes> bytes;        // the file; null when it could not be opened
  std::unique_ptr<LoadedPackage> package;  // null when no constant was settled
  std::optional<Plan> plan;                // when the unit walks the manifest
  ScrambleUse scramble;                    // the constant used and how it was chosen
  int exitCode = 0;                        // not 0: stop with this code (the reason is printed)

  Reading AsReading() const { return {package.get(), plan ? &*plan : nullptr, scramble}; }
};

// `quietNote`: the note of --scramble auto goes into the JSON, not to standard error.
OpenedPackage OpenPackage(const std::filesystem::path& path, const tools::ScrambleChoice& choice, const char* command,
                          bool quietNote);

}  // namespace qzpkg
