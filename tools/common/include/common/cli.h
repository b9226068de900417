// cli.h - the command-line conventions the host tools share (qzpkg,
// unitsim), as people know them from git, tar and cargo:
//
//   - every message starts with the program's name ("qzpkg build: ...");
//   - a mistyped command names the nearest ones ("unknown command 'inspect';
//     did you mean 'info'?");
//   - `PROGRAM help [COMMAND]` and `--help` at every level;
//   - `--version` at every level;
//   - sizes as people read them (1.0 GiB), counts with the right plural;
//   - a progress bar on standard error for long work, only on a terminal.
//
// The tools describe their commands with CLI11 (command.h); Conventions
// adds the rest to such an App and runs it.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/command.h"

namespace tools {

// Words people type for a command from other tools ("inspect" for "info").
using Aliases = std::map<std::string, std::string>;

class Conventions {
 public:
  // `app`: the tool with its commands; `usage`: its exit code for bad usage.
  Conventions(CLI::App& app, std::string version, Aliases aliases, int usage);

  // Parses the command line. Returns the exit code when the run is over
  // already (help, version, a usage error: printed), or nothing when a
  // command is to run.
  std::optional<int> Parse(int argc, char** argv);

  // Parses the command line and runs the command of `commands` it names.
  // Returns the exit code of the run (or of help, version, a usage error).
  int Run(int argc, char** argv, const std::vector<Command>& commands);

 private:
  std::optional<int> Help(const std::vector<std::string>& topic);
  int Unknown(const std::string& typed);
  CLI::App& app_;
  std::string name_;
  Aliases aliases_;
  int usage_;
};

// The commands nearest to `typed`: an alias, a command it is a prefix of,
// or the ones fewest edits away (at most a third of the word, at least 2).
std::vector<std::string> NearestCommands(const std::string& typed, const std::vector<std::string>& commands,
                                         const Aliases& aliases);

// "1 entry", "3 entries": `count` with the word in the right number.
std::string Count(std::int64_t count, const std::string& one, const std::string& many);

// Bytes as people read them: "512 bytes", "1.5 KiB", "1.0 GiB" (binary
// units, one decimal from KiB on).
std::string HumanSize(std::uint64_t bytes);

// A progress bar on standard error for work measured in bytes: bytes done
// of the total, the rate and the time left, redrawn in place at most ten
// times a second, cleared when done. Draws nothing at all when standard
// error is not a terminal (or the total is 0). While it lives, whatever
// the tool prints through std::cout or std::cerr first clears the bar, so a
// message never lands behind it; the next step draws it again.
class Progress {
 public:
  Progress(std::string label, std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Add(std::uint64_t bytes);  // more bytes done
  void Done();                    // clears the bar for good (also on destruction)
  void Clear();                   // takes the bar off the screen until the next step

 private:
  class Clearing;  // the stream buffer that clears the bar before a write
  void Draw();
  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  bool shown_ = false;  // drawing at all
  bool drawn_ = false;  // a bar is on the screen
  std::chrono::steady_clock::time_point start_, lastDraw_;
  std::unique_ptr<Clearing> out_, err_;  // around std::cout and std::cerr while shown
};

}  // namespace tools
