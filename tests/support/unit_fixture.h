// unit_fixture.h - fresh unit images and real program runs for tests.
//
// TempUnit makes a unit image in a new temporary folder (unit.ini,
// registry.reg, fs/ with the card and flash folders, hw/, run/) and removes
// it at the end. RunProgram starts a built program as a separate process on
// such an image and collects what it printed and how it ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qztest {

namespace fs = std::filesystem;

struct UnitOptions {
  std::string unitIni;         // text of unit.ini ("" = none: all defaults)
  std::string registryReg;     // text of registry.reg ("" = the default below)
  bool cardFolderValue = true; // default registry: Folder = "Storage Card"
  bool setRoot = true;         // also point this process at the image
};

class TempUnit {
 public:
  TempUnit();
  explicit TempUnit(const UnitOptions& options);
  ~TempUnit();
  TempUnit(const TempUnit&) = delete;
  TempUnit& operator=(const TempUnit&) = delete;

  const fs::path& root() const { return root_; }
  fs::path fs() const { return root_ / "fs"; }
  fs::path run() const { return root_ / "run"; }
  // A path under fs/ from a unit-style relative path ("DATA/BAK").
  fs::path Host(const std::string& unitRelative) const { return fs() / unitRelative; }

  void Write(const fs::path& path, const std::string& bytes) const;
  std::string Read(const fs::path& path) const;  // "" when missing
  std::string DebugLog() const { return Read(run() / "debug.log"); }
  std::string UiLog() const { return Read(run() / "ui.log"); }
  std::string TraceLog() const { return Read(run() / "trace.log"); }

 private:
  fs::path root_;
};

// The text of a registry.reg with the storage manager's card folder value.
std::string RegistryWithCardFolder(const std::string& folder);

struct RunResult {
  int exitCode = -1;      // exit status, or 128 + signal
  bool timedOut = false;  // killed after the time limit
  std::string out;        // standard output
  std::string err;        // standard error
};

// A program run as a separate process with extra environment settings
// (UNIT_ROOT, UNIT_TIME_SCALE, ...). Standard input is /dev/null.
class Process {
 public:
  Process(const fs::path& program, const std::map<std::string, std::string>& env,
          const std::vector<std::string>& args = {});
  ~Process();  // kills a process still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  bool Running();
  // Waits for the end; kills it (SIGKILL) after `limit` and marks timedOut.
  RunResult Wait(std::chrono::milliseconds limit);
  void Kill(int signal);

 private:
  int pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  bool ended_ = false;
  int status_ = 0;
  void Drain(bool block);
};

RunResult RunProgram(const fs::path& program, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds limit, const std::vector<std::string>& args = {});

// A built program of this project (build/bin/NAME).
fs::path Program(const std::string& name);

// Polls `path` until its text contains `needle` or `limit` passes.
bool WaitForText(const fs::path& path, const std::string& needle, std::chrono::milliseconds limit);

// The event part of each line of run/ui.log or run/trace.log, without the
// "<unit ms> <program>[<pid>] " head.
std::vector<std::string> Events(const std::string& log);

// Lines of a text; count of lines containing a piece.
std::vector<std::string> Lines(const std::string& text);
int CountOf(const std::string& text, const std::string& piece);

// The word after `flag` on this process's command line (a test program
// started again as a child with "--flag WORD"), or nothing.
std::optional<std::string> ArgumentAfter(const std::string& flag);

}  // namespace qztest
