// boot_watch.h - what a running boot shows, read from the logs the unit's
// programs write (run/trace.log, run/ui.log) as they grow.
//
// unitsim boot follows a boot through these logs only: the programs are
// the unit's own and say nothing else to the simulator. Lines are
//   "<unit ms> <program>[<pid>] <event>"
// and the watch keeps, per process, the dialogs on screen, the message
// boxes waiting for an answer and the end of the updater.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unitsim {

// One log line taken apart; false when the line has not that form.
struct LogLine {
  std::string program;     // "QZ_LAUNCHER"
  int pid = 0;             // its process
  std::string event;       // the rest of the line
};
bool ParseLogLine(std::string_view line, LogLine& out);

struct DialogSeen {
  std::string caption;     // as created, or as last set
  bool visible = false;    // shown and not hidden since
  bool gone = false;       // ended or destroyed
  std::optional<int> progress;  // last progress position, when it has a bar
  int rangeHigh = 100;          // and the top of its range
};

struct BoxWaiting {
  std::string caption;     // UTF-8
  std::string text;
};

struct ProcessSeen {
  std::string program;                      // the name it logs under
  std::map<std::string, DialogSeen> dialogs;  // by template name ("102")
  std::vector<BoxWaiting> boxes;            // message boxes shown, not yet answered
  std::optional<int> exitCode;              // its own "exit <code>" trace line
};

class BootWatch {
 public:
  explicit BootWatch(std::filesystem::path run) : run_(std::move(run)) {}

  // Reads what the logs gained since the last call; returns the events of
  // note for a person watching (one line each, e.g. "Instar[12] started").
  std::vector<std::string> Poll();

  // Feeds lines directly (tests); `trace` tells which log they are from.
  void Feed(std::string_view line, bool trace, std::vector<std::string>& notes);

  int launcherPid = 0;                 // set by the caller when it starts the launcher
                                       // (else the first QZ_LAUNCHER that logs)
  std::optional<int> updaterPid;       // the process the launcher started
  bool updaterStartFailed = false;     // CreateProcessW of the updater failed
  std::optional<int> updaterError;     // its error code
  std::optional<int> updaterEnded;     // exit code the launcher's wait saw
  bool launcherHidden = false;         // the launcher hid its dialog (the pass is over)
  bool shellReady = false;             // the shell has its window, or is not present
  std::map<int, ProcessSeen> processes;  // by pid

  // What is still on screen: "Instar[12]: message box "Instar" "..."; dialog 102 "..."
  std::vector<std::string> OnScreen() const;

 private:
  struct Tail {
    std::uintmax_t offset = 0;  // bytes read so far
    std::string partial;        // a last line not yet ended
  };
  void Read(const char* name, Tail& tail, bool trace, std::vector<std::string>& notes);
  std::filesystem::path run_;
  Tail trace_, ui_;
  std::vector<std::string> deferred_;  // notes told after the ui.log's of the same poll
};

}  // namespace unitsim
