// End to end: whole boots (unitshell, QZ_LAUNCHER, the updater from the
// card) with one injected fault each, swept over every call of every
// operation: after each boot every file the update touches holds either its
// old content or its complete new content, nothing else on the unit has
// changed, every program ended as it ends (no hang, no crash), a file left
// uninstalled under a Startup.ini that reports success was told of in a message,
// and a second boot without the fault completes the update. Writes, renames
// and deletes are all swept, the move of fstd.dll aside included; the one
// window the unit's own order leaves (fstd.dll moved aside, the new one not
// yet renamed into its place) is counted and told in the sweep's line, and
// so are the temporary files a power cut leaves beside the files it was
// replacing (the programs never remove a file they did not make in the same
// run, so such a file stays).
//
// One test per program and kind of fault, so that ctest can run them side
// by side. Each prints what it did: runs, faults injected, files checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ce/window.h"
#include "core/faults.h"
#include "settings_fixture.h"
#include "unit_fixture.h"
#include "updater_card.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qztest::TempUnit;
using qztest::Utf16;

const std::string kLauncher = "QZ_LAUNCHER";
const std::string kUpdater = "Instar_noauto";
const std::u16string kUpdaterCaption = u"Instar V1.7_2013-08-08 OnlyRead";
constexpr int kMaxN = 400;         // a sweep longer than this is a runaway
constexpr auto kBootLimit = 60s;   // a boot still going after this hangs

// ---- the unit before and after ------------------------------------------------------

// Host-relative path -> content; folders as kFolder.
using Snapshot = std::map<std::string, std::string>;
const std::string kFolder = "<folder>";

Snapshot Take(const fs::path& root) {
  Snapshot s;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      s[rel] = kFolder;
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      s[rel] = bytes.str();
    }
  }
  return s;
}

// The card's settings file: bytes that differ from what the name writes.
std::string CardSettings() {
  std::string s(300, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

// A file the boot may change: each state it may be in (none: missing).
struct Touched {
  std::string path;                               // host-relative
  std::vector<std::optional<std::string>> after;  // allowed after a boot with a fault
  std::vector<std::optional<std::string>> finals; // allowed after the boot that completes
  bool installed = false;                         // a file the package installs
};

// The unit and card of every run, and what the update makes of them.
struct Scenario {
  Snapshot before;               // fs/ as laid out
  std::vector<Touched> touched;  // every file or folder that may change
};

const std::string kSettingsOld = CardSettings();
const std::string kSettingsNew = kSettingsOld.substr(0, 236) + Utf16(u"MyCar") + std::string(22, '\0') +
                                 kSettingsOld.substr(268);
const std::string kStartup = std::string("App update sucessfully!") + '\0';

const std::string& Package() {
  static const std::string bytes = [] {
    qztest::PackageContent content;
    content.files = {{"FlashDisk/FBoot/fstd.dll", "font server, new"},
                     {"FlashDisk/APP/nav.exe", "navigation, new release"},
                     {"DATA/F_INI/app.ini", "volume=7\r\n"},
                     {"FlashDisk/APP/new.dll", "a file the unit did not have"},
                     {"FlashDisk/NEWAPP/tool.dll", "in a folder the unit did not have"}};
    content.deleteFiles = {"\\FlashDisk\\old.txt"};
    content.deleteFolders = {"\\FlashDisk\\OLDDIR"};
    content.makeFolders = {"\\DATA\\NEWDIR"};
    return qztest::BuildPackage(content);
  }();
  return bytes;
}

Scenario LayOut(const TempUnit& unit) {
  qztest::MakeUnitFolders(unit);
  unit.Write(unit.Host("FlashDisk/FBoot/fstd.dll"), "font server, old");
  unit.Write(unit.Host("FlashDisk/FBoot/fstd.123"), "font server, older");
  unit.Write(unit.Host("FlashDisk/APP/nav.exe"), "navigation, old");
  unit.Write(unit.Host("DATA/F_INI/app.ini"), "volume=3\r\n");
  unit.Write(unit.Host("FlashDisk/old.txt"), "obsolete");
  unit.Write(unit.Host("FlashDisk/OLDDIR/a.txt"), "obsolete a");
  unit.Write(unit.Host("FlashDisk/OLDDIR/sub/b.txt"), "obsolete b");
  unit.Write(unit.Host("FlashDisk/FBoot/Checksum.txt"), "old sums");
  fs::permissions(unit.Host("FlashDisk/FBoot/Checksum.txt"), fs::perms::owner_read | fs::perms::group_read);
  unit.Write(unit.Host("DATA/F_INI/SystemSettings_Bak.ini"), "settings of the unit, old");
  unit.Write(unit.Host("DATA/BAK/systemsettings_bak.ini"), "backup, old");

  qztest::CardContent card;
  card.package = Package();
  card.installOs = "install settings, new";
  card.settings = "settings from the card";
  card.checksum = "sums of the new release";
  qztest::LayOutCard(unit, card);
  unit.Write(unit.Host("Storage Card/Install.ini"), "install settings, old");
  unit.Write(unit.Host("Storage Card/QZGPSINSTALL/BTName.txt"), "MyCar");
  unit.Write(unit.Host("Storage Card/QZGPSINSTALL/systemsettings_bak.ini"), kSettingsOld);

  Scenario s;
  s.before = Take(unit.fs());
  auto old = [&](const std::string& p) -> std::optional<std::string> {
    auto it = s.before.find(p);
    if (it == s.before.end()) return std::nullopt;
    return it->second;
  };
  auto replaced = [&](const std::string& p, const std::string& fresh, bool installed = false) {
    s.touched.push_back({p, {old(p), fresh}, {fresh}, installed});
  };
  // The package's entries. fstd.dll is moved aside to fstd.123 before the
  // new one takes its name; the completing boot moves aside what it finds
  // (the old file, or the new one a faulted boot installed), and where a
  // power cut left no fstd.dll, it deletes fstd.123 as the unit's order does.
  replaced("FlashDisk/FBoot/fstd.dll", "font server, new", true);
  s.touched.push_back({"FlashDisk/FBoot/fstd.123",
                       {old("FlashDisk/FBoot/fstd.123"), old("FlashDisk/FBoot/fstd.dll")},
                       {old("FlashDisk/FBoot/fstd.dll"), std::string("font server, new"), std::nullopt}});
  replaced("FlashDisk/APP/nav.exe", "navigation, new release", true);
  replaced("DATA/F_INI/app.ini", "volume=7\r\n", true);
  replaced("FlashDisk/APP/new.dll", "a file the unit did not have", true);
  replaced("FlashDisk/NEWAPP", kFolder);
  replaced("FlashDisk/NEWAPP/tool.dll", "in a folder the unit did not have", true);
  // Deleted, each file and folder of the tree on its own.
  for (const char* p : {"FlashDisk/old.txt", "FlashDisk/OLDDIR", "FlashDisk/OLDDIR/a.txt", "FlashDisk/OLDDIR/sub",
                        "FlashDisk/OLDDIR/sub/b.txt"})
    s.touched.push_back({p, {old(p), std::nullopt}, {std::nullopt}});
  replaced("DATA/NEWDIR", kFolder);
  // What the updater writes besides them.
  replaced("Storage Card/Install.ini", "install settings, new");
  replaced("FlashDisk/FBoot/Startup.ini", kStartup);
  // The settings copy goes over the start of the old file and keeps its tail.
  const std::string settings = "settings from the card";
  const std::string unitSettings = *old("DATA/F_INI/SystemSettings_Bak.ini");
  replaced("DATA/F_INI/SystemSettings_Bak.ini", settings + unitSettings.substr(settings.size()));
  replaced("FlashDisk/FBoot/Checksum.txt", "sums of the new release");
  // What the launcher writes: the name into the card's settings file, and
  // that file's backup (of the file before or after the name went in).
  replaced("Storage Card/QZGPSINSTALL/systemsettings_bak.ini", kSettingsNew);
  s.touched.push_back({"DATA/BAK/systemsettings_bak.ini",
                       {old("DATA/BAK/systemsettings_bak.ini"), kSettingsOld, kSettingsNew},
                       {kSettingsNew}});
  return s;
}

std::string Show(const std::optional<std::string>& content) {
  if (!content) return "(missing)";
  std::string out = "\"";
  for (char c : content->substr(0, 60)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
    out += c >= 0x20 && c < 0x7F ? std::string(1, c) : std::string(hex);
  }
  return out + (content->size() > 60 ? "...\" (" + std::to_string(content->size()) + " bytes)" : "\"");
}

// What a boot left that the sweep counts besides the violations.
struct Findings {
  int leftovers = 0;  // temporary files beside a file being replaced
  int windows = 0;    // no fstd.dll: the old one is fstd.123, the new one beside
};

// `p` (host-relative) is a temporary file of a replacement of `target`: in
// the same folder, named "<stem>.~qz<N>" with the stem a beginning of the
// target's name without its extension.
bool IsTemporaryOf(const std::string& p, const std::string& target) {
  const fs::path file(p), of(target);
  if (file.parent_path() != of.parent_path()) return false;
  const std::string name = file.filename().string();
  const size_t mark = name.rfind(".~qz");
  if (mark == std::string::npos || mark + 4 == name.size()) return false;
  for (size_t i = mark + 4; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  const std::string leaf = of.filename().string();
  const std::string stem = leaf.substr(0, leaf.rfind('.') == std::string::npos ? leaf.size() : leaf.rfind('.'));
  return stem.compare(0, mark, name, 0, mark) == 0 && mark <= stem.size();
}

// Compares fs/ with what a boot may leave. `complete`: the update must be
// whole. `failureShown`: the updater showed a message about a failure. Adds
// one line per violation; returns the number of files checked.
int Check(const Scenario& s, const Snapshot& after, bool complete, bool failureShown,
          std::vector<std::string>& violations, Findings& findings) {
  int checked = 0;
  std::set<std::string> seen;
  auto state = [&](const std::string& p) -> std::optional<std::string> {
    auto it = after.find(p);
    return it == after.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto temporaryHolds = [&](const std::string& target, const std::string& content) {
    for (const auto& [p, c] : after)
      if (c == content && IsTemporaryOf(p, target)) return true;
    return false;
  };
  for (const Touched& t : s.touched) {
    seen.insert(t.path);
    ++checked;
    const std::optional<std::string> now = state(t.path);
    bool ok = false;
    for (const auto& allowed : complete ? t.finals : t.after) ok = ok || now == allowed;
    // The unit moves fstd.dll aside before the new one exists; a power cut
    // between the two renames leaves the old file as fstd.123 and the new
    // one, whole, in its temporary file.
    if (!ok && !complete && t.path == "FlashDisk/FBoot/fstd.dll" && !now &&
        state("FlashDisk/FBoot/fstd.123") == s.before.at("FlashDisk/FBoot/fstd.dll") &&
        temporaryHolds(t.path, *t.finals.front())) {
      ok = true;
      ++findings.windows;
    }
    if (!ok) violations.push_back(t.path + " holds " + Show(now) + (complete ? " after the completing boot" : ""));
  }
  // Startup.ini tells the unit that the update succeeded. A file of the
  // package that was not installed must have been reported to the user
  // then: the updater tells of each file it could not install (deletions
  // and folders it passes over silently, by design).
  if (!complete && !failureShown && state("FlashDisk/FBoot/Startup.ini")) {
    for (const Touched& t : s.touched) {
      if (!t.installed || state(t.path) == t.finals.front()) continue;
      violations.push_back("Startup.ini reports success and no message told of a failure, yet " + t.path +
                           " holds " + Show(state(t.path)));
    }
  }
  // Everything else is as it was; a temporary file beside a file the update
  // replaces may stay (a power cut ended the run that made it).
  std::set<std::string> all;
  for (const auto& [p, c] : s.before) all.insert(p);
  for (const auto& [p, c] : after) all.insert(p);
  for (const std::string& p : all) {
    if (seen.count(p)) continue;
    auto b = s.before.find(p);
    auto a = after.find(p);
    if (b != s.before.end() && a != after.end() && b->second == a->second) continue;
    if (b == s.before.end() && a != after.end() &&
        std::any_of(s.touched.begin(), s.touched.end(), [&](const Touched& t) { return IsTemporaryOf(p, t.path); })) {
      if (!complete) ++findings.leftovers;
      continue;
    }
    ++checked;
    violations.push_back(p + (a == after.end() ? " was removed" : b == s.before.end() ? " was made" : " was changed") +
                         (complete ? " (after the completing boot)" : ""));
  }
  return checked;
}

// ---- one boot ---------------------------------------------------------------------------

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct BootResult {
  int faults = 0;                       // "fault ..." lines in the trace
  std::vector<std::string> problems;    // hangs, crashes
  bool failureShown = false;            // the updater showed a message other than the final one
};

bool AnyEvent(const std::string& log, const std::string& program, bool (*match)(const std::string&)) {
  for (const std::string& e : qztest::EventsOf(log, program))
    if (match(e)) return true;
  return false;
}

// Boots the unit once: the shell and the launcher, which starts the
// updater from the card. The boot is over when the launcher has hidden its
// dialog, has reported a failure of its pass, or is gone. An updater left
// open by its worker is closed as a person would close it. Then the power
// goes off: whatever still runs is ended.
BootResult Boot(const TempUnit& unit, const std::string& fault) {
  BootResult result;
  fs::remove(unit.run() / "trace.log");
  fs::remove(unit.run() / "ui.log");
  {
    qztest::ShellInBackground shell(unit);
    auto env = qztest::UnitEnv(unit);
    env["UNIT_TIME_SCALE"] = "0.01";
    if (!fault.empty()) env["UNIT_FAULT"] = fault;
    qztest::Process launcher(qztest::Program(kLauncher), env);
    const auto deadline = std::chrono::steady_clock::now() + kBootLimit;
    bool closed = false;
    for (;;) {
      const std::string ui = ReadText(unit.run() / "ui.log");
      const std::string trace = ReadText(unit.run() / "trace.log");
      if (AnyEvent(ui, kLauncher, [](const std::string& e) { return e == "dialog 102 hidden"; })) break;
      if (AnyEvent(ui, kLauncher, [](const std::string& e) { return e.starts_with("messagebox ") && e.find(" answered ") != std::string::npos; }))
        break;  // the pass ended on an error of its own
      if (!launcher.Running()) break;
      if (!closed && AnyEvent(trace, kUpdater, [](const std::string& e) { return e.starts_with("thread ") && e.ends_with(" ended 0"); })) {
        // The worker stopped short of the end; the dialog waits for the user.
        if (ce::HWND dialog = ce::FindWindowW(nullptr, kUpdaterCaption.c_str())) {
          ce::PostMessageW(dialog, ce::WM_COMMAND, ce::IDOK, 0);
          closed = true;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        result.problems.push_back("the boot hangs");
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (!launcher.Running()) {
      const bool lostPower = AnyEvent(ReadText(unit.run() / "trace.log"), kLauncher, [](const std::string& e) {
        return e.starts_with("fault ") && (e.ends_with(" powerloss") || e.find(" torn ") != std::string::npos);
      });
      qztest::RunResult r = launcher.Wait(1s);
      if (!lostPower) result.problems.push_back("QZ_LAUNCHER ended with " + std::to_string(r.exitCode) + ": " + r.err);
    }
  }
  for (const std::string& text : qztest::MessageBoxTexts(ReadText(unit.run() / "ui.log"), kUpdater))
    if (text != "Update complete,Please restart") result.failureShown = true;
  // Every updater run ended by itself (an exit) or by the injected power
  // loss; one still there is ended now.
  const std::string trace = ReadText(unit.run() / "trace.log");
  std::map<int, bool> updaters;  // pid -> ended properly
  for (const qztest::LogLine& l : qztest::LogLines(trace)) {
    if (l.event.starts_with("fault ")) ++result.faults;
    if (l.program != kUpdater) continue;
    bool& ended = updaters[l.pid];
    if (l.event.starts_with("exit ") || (l.event.starts_with("fault ") && (l.event.ends_with(" powerloss") || l.event.find(" torn ") != std::string::npos)))
      ended = true;
  }
  for (const auto& [pid, ended] : updaters) {
    if (ended) continue;
    if (::kill(pid, 0) == 0) {
      ::kill(pid, SIGKILL);
      result.problems.push_back("the updater still ran at power-off");
    } else {
      result.problems.push_back("the updater ended without an exit (a crash)");
    }
  }
  return result;
}

// Puts a pulled card back into its slot.
void CardBack(const TempUnit& unit) {
  const fs::path away = unit.root() / ce::host::kRemovedCardFolder;
  if (fs::exists(away)) fs::rename(away, unit.Host("Storage Card"));
}

// ---- the sweeps ---------------------------------------------------------------------------

struct Sweep {
  const char* program;  // the program the fault is aimed at
  const char* op;       // operation
  const char* effect;   // error number, powerloss, torn, "" for cardout
};

// How gtest shows a sweep's parameter (e.g. in a failure): its rule.
void PrintTo(const Sweep& s, std::ostream* os) { *os << s.program << ":" << s.op << ":N:" << s.effect; }

const char* const kLauncherExe = "QZ_LAUNCHER";
const char* const kUpdaterExe = "Instar_noauto.exe";

std::string SweepName(const ::testing::TestParamInfo<Sweep>& info) {
  std::string name = std::string(info.param.program) + "_" + info.param.op + "_" + info.param.effect;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  while (name.ends_with("_")) name.pop_back();
  return name;
}

class FaultSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(FaultSweep, NothingIsLostOrHalfWritten) {
  const Sweep& sweep = GetParam();
  const auto started = std::chrono::steady_clock::now();
  int runs = 0, faults = 0, files = 0;
  Findings findings;
  std::vector<std::string> violations;
  for (int n = 1; n <= kMaxN; ++n) {
    std::string rule = std::string(sweep.program) + ":" + sweep.op + ":" + std::to_string(n);
    if (*sweep.effect) rule += std::string(":") + sweep.effect;
    TempUnit unit;
    const Scenario scenario = LayOut(unit);

    BootResult faulted = Boot(unit, rule);
    ++runs;
    CardBack(unit);
    std::vector<std::string> found;
    for (const std::string& p : faulted.problems) found.push_back(p);
    files += Check(scenario, Take(unit.fs()), false, faulted.failureShown, found, findings);

    BootResult again = Boot(unit, "");
    for (const std::string& p : again.problems) found.push_back(p + " (in the completing boot)");
    Findings ignored;  // what the completing boot finds was counted after the faulted one
    files += Check(scenario, Take(unit.fs()), true, false, found, ignored);
    for (const std::string& f : found) violations.push_back(rule + ": " + f);

    if (faulted.faults == 0) break;  // the program made fewer calls than n
    faults += faulted.faults;
    ASSERT_LT(n, kMaxN) << "the sweep does not end";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "[ sweep    ] " << SweepName({GetParam(), 0}) << ": runs " << runs << ", faults injected " << faults
            << ", files checked " << files << ", lost or half-written: " << violations.size()
            << ", temporary files left by the fault: " << findings.leftovers
            << ", runs ended between fstd.dll moved aside and the new one in place: " << findings.windows;
  if (findings.windows)
    std::cout << " (each left no fstd.dll: the old one as fstd.123, the new one whole in its temporary file)";
  std::cout << ", " << static_cast<int>(seconds) << " s\n";
  std::string list;
  for (const std::string& v : violations) list += "  " + v + "\n";
  EXPECT_TRUE(violations.empty()) << list;
  EXPECT_GT(faults, 0) << "no call of " << sweep.op << " was reached: the sweep tests nothing";
}

// The kinds of fault against each program that makes such calls (the
// launcher makes no folders and allocates nothing here, the updater
// controls no device).
const Sweep kSweeps[] = {
    {kLauncherExe, "open", "21"},        {kUpdaterExe, "open", "21"},
    {kLauncherExe, "read", "30"},        {kUpdaterExe, "read", "30"},
    {kLauncherExe, "write", "29"},       {kUpdaterExe, "write", "29"},
    {kLauncherExe, "write", "112"},      {kUpdaterExe, "write", "112"},
    {kLauncherExe, "write", "powerloss"}, {kUpdaterExe, "write", "powerloss"},
    {kLauncherExe, "write", "torn"},     {kUpdaterExe, "write", "torn"},
    {kLauncherExe, "rename", "5"},       {kUpdaterExe, "rename", "5"},
    {kLauncherExe, "rename", "powerloss"}, {kUpdaterExe, "rename", "powerloss"},
    {kUpdaterExe, "delete", "5"},        {kUpdaterExe, "delete", "powerloss"},
    {kUpdaterExe, "mkdir", "3"},
    {kUpdaterExe, "alloc", "8"},         {kLauncherExe, "ioctl", "31"},
    {kLauncherExe, "cardout", ""},       {kUpdaterExe, "cardout", ""},
};

INSTANTIATE_TEST_SUITE_P(Boot, FaultSweep, ::testing::ValuesIn(kSweeps), SweepName);

}  // namespace
