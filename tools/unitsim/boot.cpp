// boot.cpp - unitsim boot: one boot of a unit image, as the unit does it.
//
// Sections: the programs, starting and ending processes, the boot itself,
// the record of the processes, the command.
//
// The unit starts its shell program and QZ_LAUNCHER; the launcher runs its
// pass and starts the updater from the card, waits for it and hides its
// dialog. A boot is over when the launcher has hidden its dialog; then the
// unit is powered off: what still runs (the resident launcher, the shell)
// is ended. The programs draw their own dialogs and message boxes on a
// terminal (the platform layer does it on stderr) and take the answers from
// stdin; with --yes, or without a terminal, their stdin is /dev/null and
// every message box is answered at once with its default button.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "boot_parts.h"
#include "unitsim/boot_watch.h"
#include "common/cli.h"
#include "commands.h"
#include "core/image.h"
#include "core/registry_store.h"
#include "core/screen.h"
#include "unitsim/report.h"
#include "sim/profile.h"
#include "unitsim/snapshot.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = unitsim::BootClock;

namespace unitsim {

void ChildSignals(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

volatile sig_atomic_t gInterrupted = 0;

namespace {

constexpr const char* kLauncher = "QZ_LAUNCHER";
constexpr const char* kShell = "unitshell";
// How long an ended program gets between SIGTERM and SIGKILL at power-off.
constexpr auto kTermGrace = std::chrono::seconds(3);

void OnInterrupt(int) { gInterrupted = 1; }

int Fail(int code, const std::string& what) { return BootFail(code, what); }

}  // namespace

int BootFail(int code, const std::string& what) {
  std::cerr << kBootCmd << what << "\n";
  return code;
}

void CatchInterrupts() {
  struct sigaction onInt {};
  onInt.sa_handler = OnInterrupt;
  sigaction(SIGINT, &onInt, nullptr);
  sigaction(SIGTERM, &onInt, nullptr);
}

// ---- the programs ------------------------------------------------------------------------

fs::path OwnFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : self.parent_path();
}

// ---- starting and ending processes ---------------------------------------------------------

namespace {

struct Child {
  std::string program;          // name for the record
  bool ours = true;             // started here (else the launcher's child)
  pid_t pid = -1;
  bool reaped = false;          // its status is known
  int status = 0;               // waitpid status
  bool runningAtPowerOff = false;
};

}  // namespace

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& env, bool terminalInput,
            std::string& error, const fs::path& output) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  for (std::string& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!terminalInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawnattr_t attr;
  ChildSignals(attr);
  std::cout.flush();
  std::cerr.flush();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = "cannot start " + args[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

namespace {

// Reaps whatever ended: our children, and (as the subreaper) the updater
// once the launcher that started it is gone.
void Reap(std::vector<Child*> children) {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (Child* c : children)
      if (c->pid == pid && !c->reaped) {
        c->reaped = true;
        c->status = status;
      }
  }
}

// A process that runs and is not a zombie waiting for its parent.
bool ProcAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return false;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

bool Alive(const Child& c) { return c.pid > 0 && !c.reaped && (c.ours || ProcAlive(c.pid)); }

// Power-off: SIGTERM to each process still running, SIGKILL after the grace.
void PowerOff(std::vector<Child*> children) {
  Reap(children);
  for (Child* c : children)
    if (Alive(*c)) {
      c->runningAtPowerOff = true;
      kill(c->pid, SIGTERM);
    }
  const auto deadline = Clock::now() + kTermGrace;
  auto anyAlive = [&] {
    for (Child* c : children)
      if (Alive(*c)) return true;
    return false;
  };
  while (anyAlive() && Clock::now() < deadline) {
    std::this_thread::sleep_for(kWaitPeriod);
    Reap(children);
  }
  for (Child* c : children)
    if (Alive(*c)) kill(c->pid, SIGKILL);
  const auto last = Clock::now() + kTermGrace;
  while (anyAlive() && Clock::now() < last) {
    std::this_thread::sleep_for(kWaitPeriod);
    Reap(children);
  }
}

// "<program> <pid> exit <code>|killed|running" for run/processes.log.
std::string ProcessLine(const Child& c, std::optional<int> exitCode) {
  std::string line = c.program + " " + std::to_string(c.pid) + " ";
  if (c.runningAtPowerOff) return line + "killed";
  if (exitCode) return line + "exit " + std::to_string(*exitCode);
  if (c.reaped && WIFEXITED(c.status)) return line + "exit " + std::to_string(WEXITSTATUS(c.status));
  if (c.reaped) return line + "killed";
  return line + "running";
}

}  // namespace

std::string Seconds(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

namespace {

// Removes the logs of an earlier boot; the file system, hw/ and the
// registry are the unit's and stay.
std::string ClearRunLogs(const fs::path& run) {
  std::error_code ec;
  fs::create_directories(run, ec);
  if (ec) return run.string() + ": cannot create: " + ec.message();
  for (const char* name : {"debug.log", "ui.log", "trace.log", "processes.log", "logo.png", "snapshot.json"}) {
    fs::remove(run / name, ec);
    if (ec) return (run / name).string() + ": cannot remove: " + ec.message();
  }
  return "";
}

}  // namespace

std::vector<std::string> UnitEnvironment(const BootOptions& o, const fs::path& image,
                                         const std::vector<std::string>& more) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("UNIT_ROOT=") || (o.timeScale && kv.starts_with("UNIT_TIME_SCALE="))) continue;
    bool replaced = false;
    for (const std::string& m : more) replaced |= kv.starts_with(m.substr(0, m.find('=') + 1));
    if (!replaced) env.emplace_back(kv);
  }
  env.push_back("UNIT_ROOT=" + image.string());
  if (o.timeScale) {
    char scale[64];
    std::snprintf(scale, sizeof scale, "%g", *o.timeScale);
    env.push_back(std::string("UNIT_TIME_SCALE=") + scale);
  }
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

int Boot(const BootOptions& o) {
  std::error_code ec;
  if (!fs::is_directory(o.dir / "fs", ec))
    return Fail(tools::kBrokenImage, o.dir.string() + ": not a unit image (no fs/ folder)");
  if (o.timeScale && !(*o.timeScale > 0 && std::isfinite(*o.timeScale)))
    return Fail(tools::kUsage, "--time-scale must be a number above 0");
  if (!(o.timeout > 0)) return Fail(tools::kUsage, "--timeout must be above 0 seconds");
  const fs::path image = fs::absolute(o.dir, ec).lexically_normal();

  // The image must be one the programs accept: tell the person here, with
  // the file and line, rather than after a boot that never started.
  try {
    ce::host::SetUnitRoot(image);
    ce::sim::GetProfile();
    ce::host::CheckRegistryFile();  // else the shell ends at once, before its window
  } catch (const ce::host::ImageError& e) {
    return Fail(tools::kBrokenImage, e.what());
  }
  const fs::path bin = OwnFolder();
  for (const char* program : {kLauncher, kShell})
    if (!o.gui && !fs::exists(bin / program, ec))
      return Fail(tools::kUsage, (bin / program).string() + " does not exist (build the " + program + " target)");

  const fs::path run = image / "run";
  if (std::string e = ClearRunLogs(run); !e.empty()) return Fail(tools::kUsage, e);
  // What the boot should do, foreseen on the image as it is now, beside
  // the snapshot of it: both only read the image (the plan works on a
  // scratch copy of the hardware). The large files (the package) are not
  // read now but while the unit boots, through the files as they are now;
  // the snapshot is kept now all the same (those files without a hash until
  // the boot is over), in case unitsim itself does not get that far.
  std::future<BootExpectations> foreseen = std::async(std::launch::async, ForeseeBoot, image);
  Snapshot before;
  DeferredHashes largeFiles;
  std::string snapshotError = TakeSnapshot(image, before, nullptr, Hashing::kEvery, o.gui ? nullptr : &largeFiles);
  if (snapshotError.empty()) snapshotError = SaveSnapshot(image, before);
  BootExpectations expected = foreseen.get();
  if (!snapshotError.empty()) return Fail(tools::kUsage, snapshotError);

  if (o.gui) {
    FinishForeseen(expected);
    return GuiBoot(o, image, expected);
  }
  // The package's payloads read and summed, and the large files hashed,
  // while the unit boots, on a core the updater leaves: the unit only reads
  // its package (and a file it writes into keeps no hash). The package is
  // hashed in the same reading as its payloads are summed.
  std::future<void> readBeside = std::async(std::launch::async, [&expected, &largeFiles] {
    DeferredHashes::File* package = nullptr;
    StreamHash packageHash;
    const bool hashed = CheckForeseenPayloads(expected, [&](int fd) -> StreamHash* {
      package = largeFiles.HashedElsewhere(fd);
      return package ? &packageHash : nullptr;
    });
    if (package && hashed) largeFiles.PutHash(*package, packageHash.Finish());
    largeFiles.Take();
  });
  const std::vector<std::string> env = UnitEnvironment(o, image, {});
  // A person answers on the terminal unless --yes; the layer draws on
  // stderr whenever it is a terminal.
  const bool answerOnTerminal = !o.yes && isatty(0) == 1;

  // The updater is the launcher's child; should the launcher end first, it
  // becomes ours, so that power-off finds it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  CatchInterrupts();

  auto note = [&](const std::string& text) {
    // Through the screen, so that a dialog drawn after it goes below it.
    if (!o.quiet) ce::host::ScreenNote(kBootCmd + text + "\n");
  };
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.timeout));
  BootWatch watch(run);
  Child shell{kShell}, launcher{kLauncher}, updater{"Instar", false};
  std::vector<Child*> all = {&updater, &launcher, &shell};
  std::string error;
  bool finished = false;
  std::string why;  // why the boot did not finish

  auto poll = [&] {
    for (const std::string& n : watch.Poll()) note(n);
    Reap(all);
  };

  shell.pid = Spawn({(bin / kShell).string()}, env, false, error);
  if (shell.pid < 0) return Fail(tools::kUsage, error);
  note("unit powered on: " + image.string() + "; the shell runs, pid " + std::to_string(shell.pid));
  // The launcher comes when the shell has its window, as on the unit.
  while (!watch.shellReady && Alive(shell) && Clock::now() < deadline && !gInterrupted) {
    std::this_thread::sleep_for(kWaitPeriod);
    poll();
  }
  if (!Alive(shell) && !watch.shellReady) {
    why = "the shell program ended before it had its window";
  } else if (!watch.shellReady) {
    why = "the shell program did not make its window";
  } else {
    launcher.pid = Spawn({(bin / kLauncher).string()}, env, answerOnTerminal, error);
    if (launcher.pid < 0) {
      PowerOff(all);
      return Fail(tools::kUsage, error);
    }
    watch.launcherPid = launcher.pid;
    note("QZ_LAUNCHER started, pid " + std::to_string(launcher.pid));
    for (;;) {
      poll();
      if (watch.updaterPid && updater.pid < 0) updater.pid = *watch.updaterPid;
      const bool updaterOver = !watch.updaterPid || watch.updaterEnded || (updater.pid > 0 && !Alive(updater));
      if (watch.launcherHidden && updaterOver) {
        finished = true;
        break;
      }
      if (!Alive(launcher)) {
        why = "QZ_LAUNCHER ended before it hid its dialog";
        if (WIFEXITED(launcher.status)) why += " (exit code " + std::to_string(WEXITSTATUS(launcher.status)) + ")";
        else why += " (signal " + std::to_string(WTERMSIG(launcher.status)) + ")";
        break;
      }
      if (gInterrupted) {
        why = "interrupted";
        break;
      }
      if (Clock::now() >= deadline) {
        why = "still running after " + Seconds(Clock::now() - start);
        break;
      }
      std::this_thread::sleep_for(kPollPeriod);
    }
  }
  poll();
  std::vector<std::string> onScreen = watch.OnScreen();
  if (!finished) {
    std::vector<std::string> running;
    if (updater.pid > 0 && !watch.updaterEnded && Alive(updater))
      running.push_back("the updater (pid " + std::to_string(updater.pid) + ")");
    if (Alive(launcher) && !watch.launcherHidden)
      running.push_back(std::string("QZ_LAUNCHER (pid ") + std::to_string(launcher.pid) +
                        (updater.pid > 0 && !watch.updaterEnded ? ", waiting for the updater)" : ")"));
    if (!running.empty()) {
      why += "; running: ";
      for (size_t i = 0; i < running.size(); ++i) why += (i ? ", " : "") + running[i];
    }
    if (!onScreen.empty()) {
      why += "; on screen: ";
      for (size_t i = 0; i < onScreen.size(); ++i) why += (i ? "; " : "") + onScreen[i];
    }
  }
  note(finished ? "boot finished in " + Seconds(Clock::now() - start) + "; powering off"
                : "boot did not finish: " + why + "; powering off");
  // How the updater ended, as far as the boot saw it; at power-off the
  // launcher's wait may still record the end it is given then.
  std::optional<int> updaterCode = watch.updaterEnded;
  if (!updaterCode && watch.processes.count(updater.pid)) updaterCode = watch.processes.at(updater.pid).exitCode;
  PowerOff(all);
  poll();
  readBeside.get();
  FinishForeseen(expected);
  if (!largeFiles.files.empty()) {
    largeFiles.PutInto(before);
    if (std::string e = SaveSnapshot(image, before); !e.empty()) return Fail(tools::kUsage, e);
  }

  // run/processes.log: how each program of this boot ended.
  std::string record = ProcessLine(shell, std::nullopt) + "\n";
  if (launcher.pid > 0) record += ProcessLine(launcher, std::nullopt) + "\n";
  if (updater.pid > 0) {
    if (updaterCode) updater.runningAtPowerOff = false;
    const auto it = watch.processes.find(updater.pid);
    if (it != watch.processes.end() && !it->second.program.empty()) updater.program = it->second.program;
    record += ProcessLine(updater, updaterCode) + "\n";
  }
  return EndBoot(o, image, finished, why, onScreen, record, start, expected);
}

// What the unit failed to do in this boot, from what it showed, how its
// programs ended and what the image holds now against what was foreseen.
void Judge(Report& report, const BootExpectations& expected, const fs::path& image, bool finished,
           const std::string& why) {
  report.boot = true;
  ce::host::SetUnitRoot(image);
  report.notCarriedOut = EntriesNotCarriedOut(expected);
  bool nameWritten = false;
  report.bluetooth = BluetoothOutcome(expected, nameWritten);
  report.logoFromCard = expected.logo;
  if (!expected.packageNote.empty()) report.notes.push_back(expected.packageNote);
  std::vector<std::string>& f = report.unitFailures;
  if (!finished) f.push_back("the boot did not finish: " + why);
  for (const MessageBoxSeen& box : report.messageBoxes)
    if (box.text != "Update complete,Please restart") f.push_back("message box \"" + box.text + "\"");
  bool updaterRan = false;
  for (const ProcessEnd& p : report.processes) {
    if (p.program.rfind("Instar", 0) != 0) continue;
    updaterRan = true;
    if (p.state == "exit" && p.code != 0) f.push_back("the updater ended with exit code " + std::to_string(p.code));
  }
  if (!expected.updaterOnCard && expected.packageOnCard)
    f.push_back("the package on the card was not installed: no updater on the card");
  if (expected.updaterOnCard && !updaterRan) {
    // Nothing of the package ran: every entry is left, for one reason.
    if (finished)
      f.push_back("the updater on the card was not started: the launcher's pass did not run, nothing was installed");
    report.notCarriedOut.clear();
    for (const BootExpectations::Entry& e : expected.entries)
      report.notCarriedOut.push_back("entry " + std::to_string(e.number) + " " + e.action + " " + e.path +
                                     ": the updater was not started");
  } else {
    for (const std::string& e : report.notCarriedOut) f.push_back("not carried out: " + e);
  }
  if (expected.nameFile && !nameWritten) f.push_back("the Bluetooth name was " + report.bluetooth);
}

int EndBoot(const BootOptions& o, const fs::path& image, bool finished, const std::string& why,
            const std::vector<std::string>& onScreen, const std::string& record, Clock::time_point start,
            const BootExpectations& expected) {
  const fs::path run = image / "run";
  {
    std::ofstream out(run / "processes.log", std::ios::binary | std::ios::app);
    out << record;
    if (!out) return Fail(tools::kUsage, (run / "processes.log").string() + ": cannot write");
  }

  Report report;
  std::string reportError;
  int code = MakeReport(image, "", report, reportError);
  if (!reportError.empty()) return Fail(code == tools::kOk ? tools::kUsage : code, reportError);
  if (!finished) report.notes.insert(report.notes.begin(), "boot did not finish: " + why);
  Judge(report, expected, image, finished, why);
  if (o.json) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(FormatReportJson(report));
    nlohmann::ordered_json boot = {{"finished", finished},
                                   {"seconds", std::chrono::duration<double>(Clock::now() - start).count()},
                                   {"timeout_seconds", o.timeout}};
    boot["reason"] = finished ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(why);
    boot["on_screen"] = finished ? nlohmann::ordered_json::array() : nlohmann::ordered_json(onScreen);
    nlohmann::ordered_json out = {{"boot", boot}};
    for (auto& [k, v] : j.items()) out[k] = v;
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  } else {
    std::cout << (finished ? "Boot finished; the unit was powered off.\n\n" : "Boot did not finish: " + why + "\n\n")
              << FormatReportText(report);
  }
  std::cout.flush();
  // The report's own findings (a stored logo it cannot draw) are in its
  // text; the exit code tells whether the unit did all the card asked.
  return report.unitFailures.empty() ? tools::kOk : tools::kProblem;
}

tools::Command AddBootCommand(CLI::App& app) {
  struct Given {
    BootOptions boot;
    double scale = 1;
    CLI::Option* scaleOpt = nullptr;
  };
  const auto g = std::make_shared<Given>();
  BootOptions& boot = g->boot;
  CLI::App* bootCmd = app.add_subcommand("boot", "Boot an image: shell, QZ_LAUNCHER, the updater; then the report");
  bootCmd->footer(
      "Clears the logs of an earlier boot in run/ (fs/, hw/ and the registry stay), takes\n"
      "the snapshot, starts unitshell and then QZ_LAUNCHER (both from this program's\n"
      "folder) on the image, as the unit does. On a terminal the programs draw the\n"
      "unit's screen on stderr (the dialogs, the progress bar, each message box) and\n"
      "a message box waits for its answer: Enter for the default button. With --yes,\n"
      "or when stdin is not a terminal, every message box is answered at once.\n"
      "The boot is over when the updater has ended and the launcher has hidden its\n"
      "dialog; the unit is then powered off (the resident launcher and the shell are\n"
      "ended), run/processes.log records how each program ended, and the report of\n"
      "unitsim report is printed. A boot not over after --timeout seconds (wall-clock,\n"
      "default 60) is powered off and reported as \"did not finish\" with what was still\n"
      "running and on the screen. Progress lines go to stderr (--quiet: none).\n"
      "The report also lists the package entries not carried out (with the reason),\n"
      "the Bluetooth name written, and what each of the unit's messages means.\n"
      "Exit codes: 0 the boot finished and the unit did all the card asked; 1 it did\n"
      "not (a message box other than \"Update complete,Please restart\", an entry not\n"
      "carried out, the name not written, the updater not started, the boot did not\n"
      "finish); 2 bad usage, a broken image or a file that cannot be written.");
  bootCmd->add_option("DIR", boot.dir, "Folder of the image")->required()->type_name("DIR");
  g->scaleOpt = bootCmd
                    ->add_option("--time-scale", g->scale,
                                 "Real seconds per unit second for the programs' waits (UNIT_TIME_SCALE;\n"
                                 "0.1: the unit's pauses go ten times faster; default: UNIT_TIME_SCALE or 1)")
                    ->type_name("X");
  bootCmd->add_flag("--yes", boot.yes, "Answer every message box at once with its default button");
  bootCmd->add_flag("--json", boot.json, "Print the report as JSON");
  bootCmd->add_flag("--quiet", boot.quiet, "No progress lines on stderr");
  bootCmd->add_option("--timeout", boot.timeout, "Give up on a boot after this long (default 60)")
      ->type_name("SECONDS");
  CLI::Option* guiOpt =
      bootCmd->add_flag("--gui", boot.gui,
                        "Boot the Windows build of the programs under Wine instead, in a Wine desktop of the\n"
                        "unit's screen size: the real dialogs and message boxes, on $DISPLAY (a person clicks\n"
                        "the message boxes unless --yes) or, without one, on a virtual screen");
  bootCmd
      ->add_option("--screenshot", boot.screenshot,
                   "With --gui: save the screen as FILE-01.png, FILE-02.png, ... at each dialog\n"
                   "change and message box")
      ->type_name("FILE")
      ->needs(guiOpt);
  bootCmd
      ->add_option("--win-bin", boot.winBin,
                   "With --gui: the Windows build's programs (default: build-win32/bin of this\n"
                   "checkout); the card's updater must be that build's Instar.exe")
      ->type_name("DIR")
      ->needs(guiOpt);
  return {bootCmd, [g] {
            if (*g->scaleOpt) g->boot.timeScale = g->scale;
            return Boot(g->boot);
          }};
}

}  // namespace unitsim
