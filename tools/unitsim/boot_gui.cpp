// boot_gui.cpp - unitsim boot --gui: the boot with the Windows build of the
// unit's programs under Wine, in a Wine desktop of the unit's screen size,
// so that a person sees the real dialogs and message boxes.
//
// Wine runs through scripts/wine-env.sh on a prefix of its own beside the
// Windows build (wine-gui/), on the person's screen ($DISPLAY) or, without
// one, on a virtual screen nobody sees (then --screenshot shows it). The
// boot is followed through run/ui.log and run/trace.log as a host boot is;
// it is over when the launcher has hidden its dialog and the updater has
// ended. Power-off ends every Windows process of that prefix.
//
// --screenshot FILE saves the Wine desktop as FILE-01.png, FILE-02.png, ...
// at each change of a dialog a person would notice (shown, a text set, the
// progress bar moved) and at each message box; message boxes stay on
// screen long enough for it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "boot_parts.h"
#include "unitsim/boot_watch.h"
#include "commands.h"
#include "core/image.h"
#include "sim/profile.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

constexpr const char* kDesktop = "QZ_UNIT";  // the Wine desktop's name (and window title)
// How long a message box stays before it is answered when screenshots are
// taken and nobody answers (the program's own setting, in ms).
constexpr const char* kBoxWaitForShots = "1500";
// A dialog change is drawn within this; the screenshot waits for it.
constexpr auto kSettle = std::chrono::milliseconds(250);
// Progress bars move often: at most one screenshot of a bar in this time.
constexpr auto kProgressShotGap = std::chrono::milliseconds(400);

// Runs a command to its end; its output goes to `log`. Returns its exit
// code, or -1 when it could not be started or was killed.
int RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log,
             std::string& error) {
  pid_t pid = Spawn(args, env, false, error, log);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's file as the shell would find it on PATH; "" when none.
std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    fs::path dir(std::string(rest.substr(0, colon)));
    if (access((dir / program).c_str(), X_OK) == 0) return (dir / program).string();
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  return "";
}

// "Z:\work\build-win32\bin\QZ_LAUNCHER.exe": Wine's drive Z: is the host's root.
std::string WindowsPath(const fs::path& host) {
  std::string out = "Z:" + host.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// FILE-NN.ext for the n-th screenshot of --screenshot FILE.
fs::path ShotName(const fs::path& base, int n) {
  char number[16];
  std::snprintf(number, sizeof number, "-%02d", n);
  fs::path ext = base.extension().empty() ? fs::path(".png") : base.extension();
  return base.parent_path() / (base.stem().string() + number + ext.string());
}

// Whether a ui.log event changes what the screen shows enough for a
// screenshot, and whether it is a progress move.
bool WorthAShot(const std::string& event, bool& progress) {
  progress = event.find(" progress pos ") != std::string::npos;
  if (progress) return true;
  if (event.starts_with("messagebox ")) return event.ends_with(" shown");
  if (!event.starts_with("dialog ")) return false;
  return event.ends_with(" shown") || event.find(" text \"") != std::string::npos;
}

// Reads the lines ui.log gained since the last call.
class UiTail {
 public:
  explicit UiTail(fs::path file) : file_(std::move(file)) {}
  std::vector<std::string> Poll() {
    std::vector<std::string> lines;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    partial_ += chunk;
    size_t start = 0, end;
    while ((end = partial_.find('\n', start)) != std::string::npos) {
      lines.push_back(partial_.substr(start, end - start));
      start = end + 1;
    }
    partial_.erase(0, start);
    return lines;
  }

 private:
  fs::path file_;
  std::uintmax_t offset_ = 0;
  std::string partial_;
};

}  // namespace

int GuiBoot(const BootOptions& o, const fs::path& image, const BootExpectations& expected) {
  std::error_code ec;
  const fs::path winBin = o.winBin ? fs::absolute(*o.winBin, ec) : OwnFolder() / ".." / ".." / "build-win32" / "bin";
  const fs::path launcherExe = (winBin / "QZ_LAUNCHER.exe").lexically_normal();
  if (!fs::exists(launcherExe, ec))
    return BootFail(tools::kUsage, launcherExe.string() +
                                       " does not exist: --gui runs the Windows build (make test-win builds it in "
                                       "build-win32/, or name its folder with --win-bin)");
  const fs::path wineEnv = fs::path(QZ_SOURCE_DIR) / "scripts" / "wine-env.sh";
  if (!fs::exists(wineEnv, ec)) return BootFail(tools::kUsage, wineEnv.string() + " does not exist");
  const std::string bash = Which("bash");
  if (bash.empty()) return BootFail(tools::kUsage, "bash is not on PATH");
  for (const char* tool : {"wine", "wineserver"})
    if (Which(tool).empty()) return BootFail(tools::kUsage, std::string(tool) + " is not installed (make setup-win)");
  if (o.screenshot)
    for (const char* tool : {"xdotool", "import"})
      if (Which(tool).empty())
        return BootFail(tools::kUsage, std::string(tool) + " is not installed (make setup-win installs it)");

  // The card's updater must be a Windows program: the Windows launcher
  // starts it.
  const fs::path updater = ce::host::Image().root / "fs" / CardFolderName() / "QZGPSINSTALL" / "Instar_noauto.exe";
  if (fs::exists(updater, ec)) {
    std::ifstream in(updater, std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    if (std::memcmp(magic, "MZ", 2) != 0)
      return BootFail(tools::kUsage, updater.string() +
                                         " is not a Windows program (the host build's updater?); put the Windows "
                                         "build's there: unitsim card " +
                                         o.dir.string() + " --updater " +
                                         (winBin / "Instar.exe").lexically_normal().string());
  }
  const ce::sim::Profile& profile = ce::sim::GetProfile();
  const fs::path wineDir = (winBin / ".." / "wine-gui").lexically_normal();
  const fs::path run = image / "run";
  const fs::path wineLog = run / "wine.log";
  fs::remove(wineLog, ec);
  if (o.screenshot) {
    fs::create_directories(fs::absolute(*o.screenshot, ec).parent_path(), ec);
    if (ec) return BootFail(tools::kUsage, o.screenshot->string() + ": cannot make its folder: " + ec.message());
  }

  auto note = [&](const std::string& text) {
    if (!o.quiet) std::cerr << kBootCmd << text << "\n";
  };
  // A person answers the message boxes, unless --yes or screenshots only.
  const char* display = std::getenv("DISPLAY");
  const bool personScreen = display && *display;
  std::string boxWait = "0";
  if (o.screenshot && !(personScreen && !o.yes)) boxWait = kBoxWaitForShots;
  else if (personScreen && !o.yes) boxWait = "person";
  std::vector<std::string> harnessEnv = UnitEnvironment(o, image, {});
  if (personScreen) harnessEnv.push_back(std::string("QZ_WINE_DISPLAY=") + display);
  const std::vector<std::string> harness = {bash, wineEnv.string(), "--dir", wineDir.string()};

  note("starting Wine (" + (personScreen ? std::string("on ") + display : std::string("a virtual screen")) +
       ", prefix " + wineDir.string() + "; the first time takes a minute)");
  std::string error;
  std::vector<std::string> args = harness;
  args.push_back("start");
  if (RunToEnd(args, harnessEnv, wineLog, error) != 0)
    return BootFail(tools::kUsage,
                    "Wine did not start" + (error.empty() ? " (see " + wineLog.string() + ")" : ": " + error));

  CatchInterrupts();
  const auto start = BootClock::now();
  const auto deadline = start + std::chrono::duration_cast<BootClock::duration>(std::chrono::duration<double>(o.timeout));
  const std::string size = std::to_string(profile.screenWidth) + "x" + std::to_string(profile.screenHeight);
  args = harness;
  for (const std::string& a : {std::string("run"), std::string("--"), std::string("wine"), std::string("explorer"),
                               "/desktop=" + std::string(kDesktop) + "," + size, WindowsPath(launcherExe)})
    args.push_back(a);
  pid_t desktop = Spawn(args, UnitEnvironment(o, image, {"UNIT_BOX_WAIT_MS=" + boxWait, "UNIT_SCREEN=off"}), false,
                        error, wineLog);
  if (desktop < 0) return BootFail(tools::kUsage, error);
  note("unit powered on: " + image.string() + "; QZ_LAUNCHER.exe started in a " + size + " Wine desktop");

  BootWatch watch(run);
  UiTail ui(run / "ui.log");
  int shots = 0;
  auto lastProgressShot = BootClock::now() - kProgressShotGap;
  // The screen the harness runs on, from its state file ("DISPLAY=:78").
  std::string shotDisplay;
  if (o.screenshot) {
    std::ifstream state(wineDir / "state");
    for (std::string line; std::getline(state, line);)
      if (line.starts_with("DISPLAY=")) shotDisplay = line.substr(8);
  }
  const std::string sh = Which("sh");
  auto shoot = [&](const std::string& why, bool settle) {
    // A new window or text is drawn within this; a moved bar at once.
    if (settle) std::this_thread::sleep_for(kSettle);
    const fs::path file = ShotName(fs::absolute(*o.screenshot, ec), ++shots);
    // The desktop's window when it can be found, else the whole screen.
    std::vector<std::string> cmd = {
        sh, "-c",
        "w=$(xdotool search --name \"^$1 - Wine desktop$\" 2>/dev/null | head -n 1); "
        "exec import -screen -window \"${w:-root}\" \"$2\"",
        "shot", kDesktop, file.string()};
    std::string e;
    if (RunToEnd(cmd, UnitEnvironment(o, image, {"DISPLAY=" + shotDisplay}), wineLog, e) == 0)
      note("screenshot " + file.string() + ": " + why);
    else
      note("screenshot " + file.string() + " failed" + (e.empty() ? " (see " + wineLog.string() + ")" : ": " + e));
  };

  bool finished = false;
  std::string why;
  int desktopStatus = 0;
  bool desktopEnded = false;
  for (;;) {
    for (const std::string& n : watch.Poll()) note(n);
    // One screenshot for what this poll saw, named after its latest change
    // (a message box first: it is what stays on screen): taking one takes
    // longer than the programs take to change the screen again.
    std::string due;
    bool dueIsBox = false, dueIsProgress = false;
    for (const std::string& line : ui.Poll()) {
      LogLine l;
      bool progress = false;
      if (!o.screenshot || !ParseLogLine(line, l) || !WorthAShot(l.event, progress)) continue;
      const bool box = l.event.starts_with("messagebox ");
      if (dueIsBox && !box) continue;
      due = l.program + " " + l.event;
      dueIsBox = box;
      dueIsProgress = progress;
    }
    if (!due.empty() && !(dueIsProgress && BootClock::now() - lastProgressShot < kProgressShotGap)) {
      if (dueIsProgress) lastProgressShot = BootClock::now();
      shoot(due, !dueIsProgress);
    }
    // The updater is over when the launcher's wait saw it end, or by its
    // own last trace line.
    const bool updaterOver = !watch.updaterPid || watch.updaterEnded ||
                             (watch.processes.count(*watch.updaterPid) &&
                              watch.processes.at(*watch.updaterPid).exitCode);
    if (watch.launcherHidden && updaterOver) {
      finished = true;
      break;
    }
    if (!desktopEnded && waitpid(desktop, &desktopStatus, WNOHANG) == desktop) desktopEnded = true;
    if (desktopEnded) {
      why = "the Wine desktop ended before the launcher hid its dialog (see " + wineLog.string() + ")";
      break;
    }
    if (gInterrupted) {
      why = "interrupted";
      break;
    }
    if (BootClock::now() >= deadline) {
      why = "still running after " + Seconds(BootClock::now() - start);
      break;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  for (const std::string& n : watch.Poll()) note(n);
  std::vector<std::string> onScreen = watch.OnScreen();
  if (!finished && !onScreen.empty()) {
    why += "; on screen: ";
    for (size_t i = 0; i < onScreen.size(); ++i) why += (i ? "; " : "") + onScreen[i];
  }
  note(finished ? "boot finished in " + Seconds(BootClock::now() - start) + "; powering off"
                : "boot did not finish: " + why + "; powering off");

  // Power-off: every Windows process of the prefix, then the screen when
  // it was ours.
  args = harness;
  args.push_back("stop");
  RunToEnd(args, harnessEnv, wineLog, error);
  if (!desktopEnded) {
    for (int i = 0; i < 100 && waitpid(desktop, &desktopStatus, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(desktop, &desktopStatus, WNOHANG) == 0) {
      kill(desktop, SIGKILL);
      waitpid(desktop, &desktopStatus, 0);
    }
  }

  // run/processes.log: the Windows processes as their own trace lines tell
  // (an exit line, else running at power-off).
  std::string record;
  for (const auto& [pid, seen] : watch.processes) {
    if (seen.program.empty()) continue;
    record += seen.program + " " + std::to_string(pid) + " " +
              (seen.exitCode ? "exit " + std::to_string(*seen.exitCode) : std::string("killed")) + "\n";
  }
  return EndBoot(o, image, finished, why, onScreen, record, start, expected);
}

}  // namespace unitsim
