// core/faults.h - deterministic fault injection for the unit's programs.
//
// A setting makes the N-th call of one operation fail with a chosen Windows
// error, or ends the process at once (a power loss), or pulls the storage
// card, so that tests can sweep every call of an update and check what it
// leaves behind. The setting is the environment variable UNIT_FAULT, which
// the programs of a boot inherit from one another:
//
//   UNIT_FAULT = RULE [, RULE ...]
//   RULE       = PROGRAM:OPERATION:N[:EFFECT]
//   PROGRAM    = a program name ("QZ_LAUNCHER", "Instar_noauto.exe"; letter
//                case and ".exe" do not matter) or * for every program
//   OPERATION  = open | read | write | rename | delete | mkdir | alloc | ioctl
//                | cardout
//   N          = 1, 2, ...: the call, counted by each process from its start
//                (the calls are the layer's calls of the host: a ReadFile
//                that meets the end of the file makes two reads)
//   EFFECT     = a Windows error number (112 disk full, 5 access denied, ...):
//                the call fails and GetLastError gives that number;
//                powerloss: the process ends at once (SIGKILL to itself: no
//                flush, no exit handlers) instead of making the call;
//                torn (write only): half of the write's bytes reach the file,
//                then the process ends as with powerloss;
//                for cardout: the card's folder name (default Storage Card).
//
// Only the unit's own files count: file calls on paths below fs/ of the
// image (reads and writes of handles opened there), the C runtime's
// ce::malloc, DeviceIoControl and KernelIoControl. cardout counts the opens
// of files on the card; at the N-th one the card's folder is moved out of
// fs/ to <image>/card-removed, so that this and every later access fails as
// on a unit whose card was pulled. Every fault injected writes one line to
// run/trace.log: "fault <operation> #<N> <effect>".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ce/types.h"

namespace ce::host {

enum class FaultOp { Open, Read, Write, Rename, Delete, Mkdir, Alloc, Ioctl, CardOut };

enum class FaultEffect {
  Error,      // the call fails with `error`
  PowerLoss,  // the process ends before the call
  Torn,       // half of the write is made, then the process ends
  CardOut,    // the card's folder is moved away, the call goes on (and fails)
};

struct FaultRule {
  std::string program;  // lower case, without ".exe"; "*" for every program
  FaultOp op;           // the operation counted
  unsigned long n = 0;  // the call that faults (1 = the first)
  FaultEffect effect = FaultEffect::Error;
  DWORD error = 0;      // Error: the Windows error the call reports
  std::string card;     // CardOut: the card's folder under fs/
};

// Where the card's folder goes when cardout pulls it (below the image root).
inline constexpr const char* kRemovedCardFolder = "card-removed";

// Parses a setting (RULE,RULE...). Throws ImageError "<where>: <what>"
// naming the rule at fault.
std::vector<FaultRule> ParseFaults(std::string_view text, const std::string& where);

// The rules of `rules` that name `program` (a program name as the logs give
// it; letter case and ".exe" do not matter), or every program.
std::vector<FaultRule> FaultsOfProgram(std::vector<FaultRule> rules, std::string_view program);

// Arms the rules of `text` that name this program (ProgramName()) on the
// current image, replacing any armed before; an empty text disarms.
// Throws ImageError as ParseFaults.
void ConfigureFaults(std::string_view text, const std::string& where = "UNIT_FAULT");
// Arms UNIT_FAULT when it is set (StartUnit calls this).
void ConfigureFaultsFromSetting();
// Disarms every rule and puts the real system calls back.
void ClearFaults();

// For calls outside the system call table (ce::malloc, the I/O controls):
// counts one call of `op`; true when it is to fail, with the last error
// set and the trace line written (a power loss does not return).
bool FaultHits(FaultOp op);

// The operation's name in settings and trace lines ("write").
const char* FaultOpName(FaultOp op);

// ---- for the backends: counting the calls they make on the unit's files ----
//
// A backend counts each call it makes on a file or folder below fs/ (an
// open, each read and write of a handle opened there, a rename, a delete, a
// folder made) just before it makes it, and each open of a file on the card
// folder for cardout. core/faults_armed.cpp keeps the counts; the backend
// decides what a fired rule does to its call.

// Some rule is armed (a cheap test before counting).
bool FaultsArmed();
// Counts one call of `op`; the rule that fires at this call, if any.
std::optional<FaultRule> CountFault(FaultOp op);
// Counts one open of a file on the folder `top` below fs/ (its name as the
// host spells it, UTF-8) for the cardout rules; the rule that fires pulls
// the card, and the open goes on (and fails as on a unit without its card).
void CountCardOpen(std::string_view top);
// Carries out a fired rule whose call is not made: traces "fault <op> #<N>
// error <E>" and returns E, for the caller to fail with; a power loss traces
// and ends the process instead.
DWORD RefuseCall(const FaultRule& rule);
// A torn write: `done` of the `of` bytes reached the file; traces and ends
// the process.
[[noreturn]] void TearWrite(const FaultRule& rule, std::size_t done, std::size_t of);

// Written by each backend: starts (true) or stops counting its calls
// (posix/faults.cpp puts its wrappers into the system call table; the
// Windows backend counts inline and has nothing to switch).
void CountFaultCalls(bool on);

}  // namespace ce::host
