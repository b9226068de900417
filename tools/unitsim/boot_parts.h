// boot_parts.h - what the two ways of booting an image share: the boot of
// the host build's programs (boot.cpp) and the boot of the Windows build's
// under Wine (boot_gui.cpp).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"

namespace unitsim {

using BootClock = std::chrono::steady_clock;

inline constexpr const char* kBootCmd = "unitsim boot: ";
// How often a boot looks at the logs and the programs while the unit runs
// (its notes come at this pace between the programs' drawings).
inline constexpr auto kPollPeriod = std::chrono::milliseconds(20);
// How often it looks while it only waits for a program to come up or to
// end (the shell's window, the programs' end at power-off): no note comes
// between drawings then, and the wait is not made longer by the looking.
inline constexpr auto kWaitPeriod = std::chrono::milliseconds(2);

extern volatile sig_atomic_t gInterrupted;  // SIGINT or SIGTERM reached unitsim
void CatchInterrupts();

// Prints "unitsim boot: <what>" on stderr and returns `code`.
int BootFail(int code, const std::string& what);

// The folder of this program (build/bin/).
std::filesystem::path OwnFolder();

std::string Seconds(BootClock::duration d);  // "1.5 s"

// Starts args[0] with `env`. `terminalInput`: the child reads this
// process's stdin (a person answers there); else /dev/null. `output`: a
// file its stdout and stderr are appended to (default: this process's).
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& env, bool terminalInput,
            std::string& error, const std::filesystem::path& output = {});

// This process's environment with the unit's settings: UNIT_ROOT, the time
// scale of the options, and `more` ("NAME=value", replacing inherited ones).
std::vector<std::string> UnitEnvironment(const BootOptions& o, const std::filesystem::path& image,
                                         const std::vector<std::string>& more);

// The end of every boot: appends `record` to run/processes.log and prints
// the report (text or JSON); 0 when the boot finished, else 1.
// `expected` is what the plan foresaw before the boot; the exit code is 1
// also when the unit did not do all of it (a message box other than the
// final one, an entry not carried out, the name not written, the updater
// not started or failing).
int EndBoot(const BootOptions& o, const std::filesystem::path& image, bool finished, const std::string& why,
            const std::vector<std::string>& onScreen, const std::string& record, BootClock::time_point start,
            const BootExpectations& expected);

// unitsim boot --gui, after the image was checked, its logs cleared and its
// snapshot taken.
int GuiBoot(const BootOptions& o, const std::filesystem::path& image, const BootExpectations& expected);

}  // namespace unitsim
