// win_unit.h - program runs on unit images (tests/support/temp_unit.h)
// for the tests of the Windows build, which run under Wine (the host's
// tests/support/unit_fixture.h is POSIX).
//
// Run starts a program with the image in its environment. No <windows.h>
// here: its macros would rewrite the ce:: names the tests use.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "temp_unit.h"

namespace qzwin {

namespace fs = std::filesystem;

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
