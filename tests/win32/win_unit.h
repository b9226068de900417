// win_unit.h - unit images and program runs for the tests of the Windows
// build (they run under Wine; the host's tests/support is POSIX).
//
// TempImage lays out a unit image as `unitsim init` does (fs/ with the card
// and flash folders, hw/, run/, registry.reg naming the card folder, and a
// unit.ini when one is given), in a new folder of the temp folder, points
// this process at it and removes it at the end. Run starts a program with
// the image in its environment. No <windows.h> here: its macros would
// rewrite the ce:: names the tests use.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qzwin {

namespace fs = std::filesystem;

std::string CardRegistry(const std::string& folder);

class TempImage {
 public:
  explicit TempImage(const std::string& unitIni = "");
  ~TempImage();
  TempImage(const TempImage&) = delete;
  TempImage& operator=(const TempImage&) = delete;

  const fs::path& root() const { return root_; }
  fs::path Host(const std::string& unitRelative) const { return root_ / "fs" / unitRelative; }
  fs::path run() const { return root_ / "run"; }

  static void Write(const fs::path& path, const std::string& bytes);
  static std::string Read(const fs::path& path);  // "" when missing
  std::string DebugLog() const { return Read(run() / "debug.log"); }
  std::string UiLog() const { return Read(run() / "ui.log"); }

 private:
  fs::path root_;
};

// A program of the build (build-win32/bin/<name>.exe) or of the tests'
// own (build-win32/tests/<name>.exe).
fs::path Program(const std::string& name);
fs::path TestProgram(const std::string& name);

// A program run with extra environment settings; ended at the end when it
// still runs.
class Run {
 public:
  Run(const fs::path& program, const std::map<std::wstring, std::wstring>& env);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool Running() const;
  // The process id (Windows' own), to find the program's windows.
  unsigned long Id() const;
  // The exit code, or -1 when it did not end within `limit`.
  int Wait(std::chrono::milliseconds limit);

 private:
  void* process_ = nullptr;  // the Windows process handle
};

bool WaitForText(const fs::path& path, const std::string& needle, std::chrono::milliseconds limit);
int CountOf(const std::string& text, const std::string& needle);
// The text without carriage returns (files written in text mode).
std::string WithoutCr(std::string text);

}  // namespace qzwin

namespace qztest {

// As the host tests have it: the event part of each line of run/ui.log or
// run/trace.log, without the "<unit ms> <program>[<pid>] " head
// (support/package_fixture.cpp).
std::vector<std::string> Events(const std::string& log);

}  // namespace qztest
