// temp_unit.h - a fresh unit image for a test, in the host build and in the
// Windows build alike.
//
// TempUnit makes a unit image in a new folder of the temp folder, points
// this process's platform layer at it and removes it at the end, read-only
// entries included. The full image is what `unitsim init` lays out: fs/
// with the card and flash folders, hw/, run/, a registry.reg naming the
// card folder, and unit.ini when one is given. A bare image has only an
// empty fs/, for tests that lay out the unit's file system themselves.
//
// The helpers reach the image's files beside the layer, with the C++
// library only; names below fs/ are UTF-8 with '/' between folders
// ("Data/文件.txt"). No <windows.h> here: its macros would rewrite the ce::
// names the tests use.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qztest {

namespace fs = std::filesystem;

struct UnitOptions {
  bool bare = false;            // only an empty fs/: no folders in it, no hw/, run/ or registry.reg
  std::string unitIni{};        // text of unit.ini ("" = none: all defaults)
  std::string registryReg{};    // text of registry.reg ("" = the default below)
  bool cardFolderValue = true;  // default registry: Folder = "Storage Card"
  bool setRoot = true;          // also point this process at the image
};

// The text of a registry.reg with the storage manager's card folder value.
std::string RegistryWithCardFolder(const std::string& folder);

class TempUnit {
 public:
  TempUnit();
  explicit TempUnit(const UnitOptions& options);
  ~TempUnit();
  TempUnit(const TempUnit&) = delete;
  TempUnit& operator=(const TempUnit&) = delete;

  // Points this process's layer at this image (again, after another one).
  void Use() const;

  const fs::path& root() const { return root_; }  // absolute, without links
  fs::path fs() const { return root_ / "fs"; }
  fs::path run() const { return root_ / "run"; }
  // The host path of an entry below fs/ ("DATA/BAK"; "" for fs/ itself).
  fs::path Host(const std::string& unitRelative) const;

  // Whole files anywhere: Write makes the folders on the way; Read gives ""
  // for a missing file.
  static void Write(const fs::path& path, const std::string& bytes);
  static std::string Read(const fs::path& path);
  std::string DebugLog() const { return Read(run() / "debug.log"); }
  std::string UiLog() const { return Read(run() / "ui.log"); }
  std::string TraceLog() const { return Read(run() / "trace.log"); }

  // Entries below fs/.
  void WriteHost(const std::string& unitRelative, const std::string& bytes) const;
  std::string ReadHost(const std::string& unitRelative) const;
  void MakeDir(const std::string& unitRelative) const;
  // Read-only as a person makes it: no write permission left (on Windows,
  // the read-only attribute). False when the system keeps it writable all
  // the same (Wine has no read-only folders).
  bool MakeReadOnly(const std::string& unitRelative) const;
  // The entry is there, spelt in exactly this letter case.
  bool HostExists(const std::string& unitRelative) const;
  void SetHostWriteTime(const std::string& unitRelative, std::chrono::sys_seconds time) const;
  // Every entry below fs/ (by its '/'-separated UTF-8 name): a folder or a
  // file, writable or not, and a file's bytes. What a refused call must
  // leave as it was.
  std::map<std::string, std::string> Snapshot() const;
  // Removes everything below fs/, read-only entries included.
  void ClearFs() const;

 private:
  fs::path root_;
};

// The event part of each line of run/ui.log or run/trace.log, without the
// "<unit ms> <program>[<pid>] " head (a line's CR, if any, dropped).
std::vector<std::string> Events(const std::string& log);

}  // namespace qztest
