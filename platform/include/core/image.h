// core/image.h - the unit image: the directory that stands for one head unit.
//
//   unit.ini      hardware profile (platform/sim/profile.h)
//   registry.reg  the registry (core/registry.cpp)
//   fs/           the unit's file system; "\" is fs/
//   hw/           what the simulated hardware stores
//   run/          one boot's run time: debug.log, ui.log, trace.log, locks
//
// The image is found through UNIT_ROOT (default: ./unit). Programs call
// StartUnit() first; it checks the image and its files and throws ImageError
// with a message naming the file and line when something is wrong.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ce::host {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UnitImage {
  std::filesystem::path root;  // the image folder, absolute
  std::filesystem::path fs;    // root/fs, made canonical (no links)
  std::filesystem::path hw;    // root/hw
  std::filesystem::path run;   // root/run
};

// The image this process works on. Resolved once from UNIT_ROOT; throws
// ImageError when the folder or its fs/ is missing.
const UnitImage& Image();

// Points the process at another image (tests) and forgets every cached
// state that came from the previous one (profile, registry).
void SetUnitRoot(const std::filesystem::path& root);

// Checks the whole image (folders, unit.ini, registry.reg, UNIT_TIME_SCALE);
// creates run/ when missing. Throws ImageError.
void StartUnit(const std::string& programName);

// The name of this program for the logs (QZ_LAUNCHER, Instar, ...).
const std::string& ProgramName();
void SetProgramName(const std::string& name);

// Hooks run by SetUnitRoot so each cached subsystem can forget its state.
using ResetHook = void (*)();
void AddResetHook(ResetHook hook);

// Appends one whole line (a single write, O_APPEND) to a file of run/;
// several processes may append to the same file.
void AppendRunFile(const char* fileName, const std::string& bytes);

}  // namespace ce::host
