// updater_card.h - the updater on a unit's storage card, install packages
// made with the real package tool, and the unit's shell in the background,
// for end-to-end tests of the update path.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace qztest {

namespace fs = std::filesystem;

// The updater's place on the card, as the launcher starts it.
inline constexpr const char* kUpdaterUnitPath = "\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe";

// What the card holds besides the updater. Files left empty are not made.
struct CardContent {
  std::string folder = "Storage Card";  // the card's folder under the unit's root
  std::optional<std::string> package;   // QZGPSINSTALL\QQ, beside the updater
  bool marker = false;                  // QZGPSINSTALL\AutoUpdateAp.ini
  std::optional<std::string> installOs; // Install-OS.ini at the card's top
  std::optional<std::string> settings;  // SystemSettings_Bak.ini at the card's top
  std::optional<std::string> checksum;  // QZGPSINSTALL\checksum.txt
};

// The unit's own folders that the updater writes into: \FlashDisk\FBoot
// (the unit has it from the factory) and \DATA\F_INI, \DATA\BAK (the
// launcher's pass makes them before it starts the updater).
void MakeUnitFolders(const TempUnit& unit);

// Lays out `card` and copies build/bin/Instar onto it as
// QZGPSINSTALL\Instar_noauto.exe. Returns the updater's host path.
fs::path LayOutCard(const TempUnit& unit, const CardContent& card);

// An install package as `qzpkg build` makes it from a folder tree.
struct PackageContent {
  std::map<std::string, std::string> files;  // tree path ("FlashDisk/APP/a.dll") -> bytes
  std::vector<std::string> deleteFiles;      // unit paths for --delete
  std::vector<std::string> deleteFolders;    // unit paths for --delete-dir
  std::vector<std::string> makeFolders;      // unit paths for --mkdir
  std::optional<long long> total;            // --total (default: the number of entries)
};

// The package's bytes, built with build/bin/qzpkg. Throws when the tool
// refuses (its message in the exception).
std::string BuildPackage(const PackageContent& content);

// Environment of a unit program on `unit`: the image, a time scale that
// makes the programs' pauses short, and no drawing on the terminal.
std::map<std::string, std::string> UnitEnv(const TempUnit& unit);
// The same for the updater started by hand as the launcher would start it
// (so that it finds its package beside it on the card).
std::map<std::string, std::string> UpdaterEnv(const TempUnit& unit,
                                              const std::string& unitPath = kUpdaterUnitPath);

// The unit's shell program (build/bin/unitshell) running in the background
// for the life of this object, as the unit's profile says ([shell]). The
// constructor returns once its window can be found from other processes,
// or once the program has ended (a profile without a shell).
class ShellInBackground {
 public:
  explicit ShellInBackground(const TempUnit& unit);
  bool Running() { return process_.Running(); }

 private:
  Process process_;
};

// True when no write bit of the host file is set: the unit's read-only.
bool IsReadOnly(const fs::path& hostPath);

// One line of run/ui.log or run/trace.log: "<unit ms> <program>[<pid>] <event>".
struct LogLine {
  long long ms = 0;     // unit clock
  std::string program;  // the program's name ("QZ_LAUNCHER", "Instar_noauto", ...)
  int pid = 0;          // its process
  std::string event;    // the rest of the line
};
std::vector<LogLine> LogLines(const std::string& log);

// The events of `program` in a log, in order.
std::vector<std::string> EventsOf(const std::string& log, const std::string& program);

// The texts of the message boxes `program` showed, in order (ui.log lines
// `messagebox "<caption>" "<text>" ... shown`, unquoted).
std::vector<std::string> MessageBoxTexts(const std::string& uiLog, const std::string& program);

// Polls the log at `path` until a line of `program` has the event `event`.
bool WaitForEvent(const fs::path& path, const std::string& program, const std::string& event,
                  std::chrono::milliseconds limit);
// ... until a line of `program` has an event that `match` accepts.
bool WaitForEvent(const fs::path& path, const std::string& program,
                  const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit);

}  // namespace qztest
