// unit_fixture.h - real program runs on unit images, for the host's tests.
//
// RunProgram starts a built program as a separate process on a unit image
// (temp_unit.h) and collects what it printed and how it ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "own_program.h"
#include "temp_unit.h"

namespace qztest {

namespace fs = std::filesystem;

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

// Lines of a text; count of lines containing a piece.
std::vector<std::string> Lines(const std::string& text);
int CountOf(const std::string& text, const std::string& piece);

}  // namespace qztest
