// End to end: the whole update path as real processes on unit images. The
// unit's shell runs; QZ_LAUNCHER boots, runs its pass and starts the
// updater from the card; the updater asks the shell to close its window,
// installs the package beside it (made with the package tool), finishes
// and ends, and the launcher hides its dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "unit_fixture.h"
#include "updater_card.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qztest::CountOf;
using qztest::TempUnit;
using qztest::UnitOptions;

const std::string kUpdater = "Instar_noauto";  // the updater's name as started from the card
const std::string kComplete = "Update complete,Please restart";
const std::string kShellError = "Error: The Lanucher Window can't exit !";
const std::string kStartup = std::string("App update sucessfully!") + '\0';

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

// A package that installs files (one of them fstd.dll, one empty, one under
// \DATA, one with capitals in its name), deletes a file and a folder, and
// makes a folder: 7 entries.
qztest::PackageContent FullPackage() {
  qztest::PackageContent p;
  p.files = {
      {"FlashDisk/FBoot/fstd.dll", "new fstd.dll"},
      {"FlashDisk/APP/Nav.EXE", Bytes(1001, 7)},
      {"FlashDisk/NEWAPP/map.dat", ""},
      {"DATA/F_INI/app.ini", "[app]\r\nx=1\r\n"},
  };
  p.deleteFiles = {"\\FlashDisk\\old.txt"};
  p.deleteFolders = {"\\FlashDisk\\OLD"};
  p.makeFolders = {"\\DATA\\NEWDIR"};
  return p;
}
constexpr int kFullPackageEntries = 7;

// What an earlier update left on the flash disk.
void LayOutFlashDisk(const TempUnit& unit) {
  unit.Write(unit.Host("FlashDisk/FBoot/fstd.dll"), "old fstd.dll");
  unit.Write(unit.Host("FlashDisk/FBoot/fstd.123"), "older");
  unit.Write(unit.Host("FlashDisk/old.txt"), "old");
  unit.Write(unit.Host("FlashDisk/OLD/a.txt"), "a");
  unit.Write(unit.Host("FlashDisk/OLD/sub/deeper/b.txt"), "b");
}

void ExpectInstalled(const TempUnit& unit) {
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/fstd.dll")), "new fstd.dll");
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/fstd.123")), "old fstd.dll") << "moved aside first";
  // Installed files take lower-case names; folders the names the package gives.
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/nav.exe")), Bytes(1001, 7));
  EXPECT_FALSE(fs::exists(unit.Host("FlashDisk/APP/Nav.EXE")));
  EXPECT_TRUE(fs::is_directory(unit.Host("FlashDisk/NEWAPP")));
  EXPECT_TRUE(fs::exists(unit.Host("FlashDisk/NEWAPP/map.dat")));
  EXPECT_EQ(fs::file_size(unit.Host("FlashDisk/NEWAPP/map.dat")), 0u);
  EXPECT_EQ(unit.Read(unit.Host("DATA/F_INI/app.ini")), "[app]\r\nx=1\r\n");
  for (const char* path : {"FlashDisk/FBoot/fstd.dll", "FlashDisk/APP/nav.exe", "FlashDisk/NEWAPP/map.dat"})
    EXPECT_TRUE(qztest::IsReadOnly(unit.Host(path))) << path;
  EXPECT_FALSE(qztest::IsReadOnly(unit.Host("DATA/F_INI/app.ini"))) << "files under \\data\\ stay writable";

  EXPECT_FALSE(fs::exists(unit.Host("FlashDisk/old.txt")));
  EXPECT_FALSE(fs::exists(unit.Host("FlashDisk/OLD")));
  EXPECT_TRUE(fs::is_directory(unit.Host("DATA/NEWDIR")));
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/Startup.ini")), kStartup);
}

// The launcher's pass ended (its dialog hidden) after the updater's process
// had ended with exit code 0.
void ExpectLauncherWaitedForTheUpdater(const TempUnit& unit) {
  const std::string ui = unit.UiLog();
  const auto lines = qztest::LogLines(ui);
  auto hidden = std::find_if(lines.begin(), lines.end(), [](const qztest::LogLine& l) {
    return l.program == "QZ_LAUNCHER" && l.event == "dialog 102 hidden";
  });
  ASSERT_NE(hidden, lines.end()) << ui;
  auto lastOfUpdater = std::find_if(lines.rbegin(), lines.rend(),
                                    [](const qztest::LogLine& l) { return l.program == kUpdater; });
  ASSERT_NE(lastOfUpdater, lines.rend()) << ui;
  EXPECT_LE(lastOfUpdater.base() - lines.begin(), hidden - lines.begin()) << ui;

  // The launcher's wait saw the updater's end and its exit code.
  const std::string trace = unit.TraceLog();
  int pid = lastOfUpdater->pid;
  EXPECT_EQ(CountOf(trace, "process " + std::to_string(pid) + " ended 0\n"), 1) << trace;
}

struct Scenario {
  const char* what;
  const char* profile;             // unit.ini ("[shell]" keys)
  bool package;                    // the full package lies beside the updater
  bool marker;                     // AutoUpdateAp.ini lies beside it
  const char* shellAnswer;         // what the shell did on the close request (nullptr: none came)
  std::vector<std::string> boxes;  // the updater's message boxes, in order
};

TEST(UpdatePath, FromBootToRestartMessage) {
  const std::string package = qztest::BuildPackage(FullPackage());
  const std::string noPackage = "123: file not open !error path=\\Storage Card\\QZGPSINSTALL\\QQ ";
  const Scenario scenarios[] = {
      {"shell closes its window", "[shell]\nclose_request = close\n", true, false, "closed", {kComplete}},
      {"shell ignores the request", "[shell]\nclose_request = ignore\n", true, false, "ignored",
       {kShellError, kComplete}},
      {"no shell on the unit", "[shell]\npresent = no\n", true, false, nullptr, {kComplete}},
      {"marker file beside the updater", "", true, true, "closed", {}},
      {"no package beside the updater", "", false, false, "closed", {noPackage, kComplete}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    UnitOptions o;
    o.unitIni = s.profile;
    TempUnit unit(o);
    LayOutFlashDisk(unit);
    qztest::CardContent card;
    if (s.package) card.package = package;
    card.marker = s.marker;
    card.installOs = "[install]\r\nos=1\r\n";
    card.settings = Bytes(600, 3);
    card.checksum = "12345678";
    unit.Write(unit.Host("Storage Card/Install.ini"), "[install]\r\nold=1\r\n");
    qztest::LayOutCard(unit, card);

    qztest::ShellInBackground shell(unit);
    qztest::Process launcher(qztest::Program("QZ_LAUNCHER"), qztest::UnitEnv(unit));
    ASSERT_TRUE(qztest::WaitForEvent(unit.run() / "ui.log", "QZ_LAUNCHER", "dialog 102 hidden", 60s))
        << unit.UiLog();
    EXPECT_TRUE(launcher.Running()) << "the launcher stays resident";
    ExpectLauncherWaitedForTheUpdater(unit);

    const std::string ui = unit.UiLog();
    EXPECT_EQ(qztest::MessageBoxTexts(ui, kUpdater), s.boxes) << ui;
    // The close request went to the shell once, when there was one.
    const std::string trace = unit.TraceLog();
    const bool closed = s.shellAnswer && std::string(s.shellAnswer) == "closed";
    EXPECT_EQ(CountOf(trace, "SendMessageW remote 0x8077"), s.shellAnswer ? 1 : 0) << trace;
    if (s.shellAnswer) {
      EXPECT_EQ(CountOf(trace, std::string("] shell: close request 0x8077 -> ") + s.shellAnswer + "\n"), 1)
          << trace;
    }
    EXPECT_EQ(CountOf(ui, "] window \"Launcher application\" destroyed"), closed ? 1 : 0) << ui;

    // The finish runs whatever the manifest run did.
    EXPECT_EQ(unit.Read(unit.Host("Storage Card/Install.ini")), "[install]\r\nos=1\r\n");
    EXPECT_EQ(unit.Read(unit.Host("DATA/F_INI/SystemSettings_Bak.ini")), *card.settings);
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/Checksum.txt")), "12345678");
    EXPECT_TRUE(qztest::IsReadOnly(unit.Host("FlashDisk/FBoot/Checksum.txt")));

    const std::string debug = unit.DebugLog();
    if (s.package) {
      ExpectInstalled(unit);
      EXPECT_EQ(CountOf(debug, "FILE=d:\\ROOT\\"), kFullPackageEntries) << debug;
    } else {
      EXPECT_FALSE(fs::exists(unit.Host("FlashDisk/FBoot/Startup.ini")));
      EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/fstd.dll")), "old fstd.dll");
      EXPECT_TRUE(fs::exists(unit.Host("FlashDisk/OLD/a.txt")));
      EXPECT_EQ(CountOf(debug, "FILE="), 0) << debug;
    }
  }
}

// `expected` appears in `events` in this order (other events between).
void ExpectInOrder(const std::vector<std::string>& events, const std::vector<std::string>& expected) {
  auto at = events.begin();
  for (const std::string& e : expected) {
    at = std::find(at, events.end(), e);
    ASSERT_NE(at, events.end()) << "missing or out of order: " << e;
    ++at;
  }
}

// What a person sees of the updater, its dialog as the template lays it
// out, and the steps of its start in their order.
TEST(UpdatePath, TheUpdatersDialogAndItsStart) {
  TempUnit unit;
  LayOutFlashDisk(unit);
  qztest::CardContent card;
  card.package = qztest::BuildPackage(FullPackage());
  qztest::LayOutCard(unit, card);
  qztest::ShellInBackground shell(unit);
  qztest::Process launcher(qztest::Program("QZ_LAUNCHER"), qztest::UnitEnv(unit));
  ASSERT_TRUE(qztest::WaitForEvent(unit.run() / "ui.log", "QZ_LAUNCHER", "dialog 102 hidden", 60s))
      << unit.UiLog();

  // The thread's number is the host's: the same text stands for it.
  std::vector<std::string> started;
  for (const std::string& e : qztest::EventsOf(unit.TraceLog(), kUpdater))
    started.push_back(std::regex_replace(e, std::regex("(Thread(Priority)?) [0-9]+"), "$1 N"));
  ExpectInOrder(started, {
                             "CreateMutexW \"F_GPSMAIN_INSTALL_APP\" created",
                             "RegCreateKeyExW \"\\System\\StorageManager\\Profiles\\SDMemory\" -> 0 (opened)",
                             "RegQueryValueExW \"FOLDER\" -> 0",
                             "FindWindowW \"Launcher application\" -> found",
                             "SendMessageW remote 0x8077 -> 0",
                             "Sleep 1000",
                             "FindWindowW \"Launcher application\" -> none",
                             "Sleep 1000",
                             "CreateThread N suspended",
                             "SetThreadPriority N 3",
                             "ResumeThread N",
                             "timer 1 set 100",
                         });

  std::vector<std::string> events = qztest::EventsOf(unit.UiLog(), kUpdater);
  const std::vector<std::string> created = {
      "dialog 102 \"Instar V1.7_2013-08-08 OnlyRead\" created",
      "dialog 102 control 1000 progress \"Progress1\"",
      "dialog 102 control -1 static \"Please  wait... ...\"",
      "dialog 102 control -1 static \"Updating...\"",
      "dialog 102 control -1 static \"0\"",
      "dialog 102 control -1 static \"25\"",
      "dialog 102 control -1 static \"50\"",
      "dialog 102 control -1 static \"75\"",
      "dialog 102 control -1 static \"100\"",
      "dialog 102 control -1 groupbox \"Process\"",
  };
  ASSERT_GE(events.size(), created.size()) << unit.UiLog();
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + created.size()), created);
  EXPECT_NE(std::find(events.begin(), events.end(), "dialog 102 shown"), events.end());

  // The bar only ever shows the manifest's total as its range, and never
  // more than the total as its position; the process ends with the dialog
  // still on screen.
  for (const std::string& e : events) {
    if (e.rfind("dialog 102 control 1000 progress range ", 0) == 0) {
      EXPECT_EQ(e, "dialog 102 control 1000 progress range 0 " + std::to_string(kFullPackageEntries));
    }
    if (e.rfind("dialog 102 control 1000 progress pos ", 0) == 0) {
      EXPECT_LE(std::stoi(e.substr(e.rfind(' ') + 1)), kFullPackageEntries) << e;
    }
  }
  EXPECT_EQ(std::find(events.begin(), events.end(), "dialog 102 hidden"), events.end());
  EXPECT_EQ(std::find(events.begin(), events.end(), "dialog 102 destroyed"), events.end());
}

}  // namespace
