// End to end: the real QZ_LAUNCHER process on unit images.
//
// Each test lays out a fresh unit image, starts build/bin/QZ_LAUNCHER on it
// with a fast unit clock, and reads what the unit shows: run/debug.log (the
// kernel debug print), run/ui.log (the screen), run/trace.log (the layer's
// trace of registry reads and waits), and the exit codes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "unit_fixture.h"

namespace {

using namespace std::chrono_literals;
using qztest::CountOf;
using qztest::Process;
using qztest::TempUnit;
using qztest::UnitOptions;

const char* kScale = "0.02";  // one unit second is 20 ms

std::map<std::string, std::string> EnvFor(const TempUnit& unit) {
  return {{"UNIT_ROOT", unit.root().string()}, {"UNIT_TIME_SCALE", kScale}, {"UNIT_SCREEN", "off"}};
}

// Boots the launcher, waits until its pass has hidden the dialog, then ends
// it as the unit's power-off would. Returns false when the pass never ended.
bool BootUntilHidden(const TempUnit& unit) {
  Process launcher(qztest::Program("QZ_LAUNCHER"), EnvFor(unit));
  bool hidden = qztest::WaitForText(unit.run() / "ui.log", "hidden", 20s);
  EXPECT_TRUE(launcher.Running()) << "the launcher stays resident after its pass";
  return hidden;
}

std::string PlatformLine(int kind) { return "OSLib: Platform is " + std::to_string(kind) + " \r\n"; }

TEST(LauncherBoot, PlatformKindLoggedTwicePerStart) {
  struct Case {
    const char* profile;
    int kind;
  } cases[] = {
      {"[platform]\ntext = XXPA01YY\n", 0},
      {"[platform]\ntext = board-a4\n", 1},
      {"[platform]\ntext = A5\n", 2},
      {"[platform]\ntext = abc pa02\n", 4},
      {"[platform]\ntext = PA01 MT\n", 5},
      {"[platform]\ntext = nothing here\n", 255},
      {"[platform]\ncbn1 = absent\n", 255},
      {"[platform]\nplatform_info = fail\n", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    UnitOptions o;
    o.unitIni = c.profile;
    TempUnit unit(o);
    ASSERT_TRUE(BootUntilHidden(unit)) << unit.UiLog();
    std::string log = unit.DebugLog();
    EXPECT_EQ(CountOf(log, "OSLib: Platform is "), 2) << log;
    EXPECT_EQ(CountOf(log, PlatformLine(c.kind)), 2) << log;
    EXPECT_EQ(CountOf(log, "OSLib: Version is OSLib_V1.9-2012-12-27 \r\n"), 2) << log;
  }
}

TEST(LauncherBoot, MissingCombineDriverIsLoggedAndTheBootGoesOn) {
  UnitOptions o;
  o.unitIni = "[platform]\ncbn1 = absent\n";
  TempUnit unit(o);
  ASSERT_TRUE(BootUntilHidden(unit));
  std::string log = unit.DebugLog();
  EXPECT_EQ(CountOf(log, "OSLib: Get platform information failed!OSLib: Platform is 255 \r\n"), 2)
      << log;
  EXPECT_EQ(CountOf(log, "OSLib: Open combine driver failed!"), 1) << log;
  EXPECT_EQ(CountOf(log, "OSLib: Open video handle failure !\r\n"), 1) << log;
}

TEST(LauncherBoot, ShowsThePreparingTextThenHides) {
  TempUnit unit;
  ASSERT_TRUE(BootUntilHidden(unit));
  std::string ui = unit.UiLog();
  auto created = ui.find("\"QZ_LAUNCHER\"");
  auto text = ui.find("正在准备启动升级程序....");
  auto shown = ui.find("shown");
  auto hidden = ui.find("hidden");
  ASSERT_NE(created, std::string::npos) << ui;
  ASSERT_NE(text, std::string::npos) << ui;
  ASSERT_NE(shown, std::string::npos) << ui;
  EXPECT_LT(created, shown);
  EXPECT_LT(shown, hidden);
}

TEST(LauncherBoot, SecondLauncherEndsAtOnceAndShowsNothing) {
  TempUnit unit;
  Process first(qztest::Program("QZ_LAUNCHER"), EnvFor(unit));
  ASSERT_TRUE(qztest::WaitForText(unit.run() / "ui.log", "hidden", 20s));
  std::string uiBefore = unit.UiLog();
  std::string debugBefore = unit.DebugLog();

  auto second = qztest::RunProgram(qztest::Program("QZ_LAUNCHER"), EnvFor(unit), 20s);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(unit.UiLog(), uiBefore) << "the second launcher showed something";
  EXPECT_EQ(unit.DebugLog(), debugBefore) << "the second launcher ran its start-up";
  EXPECT_TRUE(first.Running());

  // When the resident launcher is gone (killed, as by a power-off), the name
  // is free again and a new launcher runs its pass.
  first.Kill(SIGKILL);
  first.Wait(5s);
  std::filesystem::remove(unit.run() / "ui.log");
  ASSERT_TRUE(BootUntilHidden(unit));
}

// The flash folders exist, so the pass makes no waits of its own after
// creating them: every 500 ms wait in the trace is a registry retry.
void MakeFlashFolders(const TempUnit& unit) {
  std::filesystem::create_directories(unit.Host("DATA/F_INI"));
  std::filesystem::create_directories(unit.Host("DATA/BAK"));
}

TEST(LauncherBoot, CardFolderFromTheRegistry) {
  UnitOptions o;
  o.registryReg = qztest::RegistryWithCardFolder("SD Card");
  TempUnit unit(o);
  MakeFlashFolders(unit);
  ASSERT_TRUE(BootUntilHidden(unit));
  EXPECT_EQ(CountOf(unit.DebugLog(), "logo path:\\SD Card\\QZGPSINSTALL\\LOGO.bmp\r\n"), 1)
      << unit.DebugLog();
  std::string trace = unit.TraceLog();
  EXPECT_EQ(CountOf(trace, "RegQueryValueExW \"Folder\""), 1) << trace;
  EXPECT_EQ(CountOf(trace, "Sleep 500"), 0) << trace;
}

// The unit-clock stamp at the start of the first trace line holding `piece`.
long StampOf(const std::string& log, const std::string& piece) {
  for (const std::string& line : qztest::Lines(log))
    if (line.find(piece) != std::string::npos) return std::stol(line);
  return -1;
}

TEST(LauncherBoot, NoCardFolderValueMeansThreeAttemptsThenTheDefault) {
  UnitOptions o;
  o.registryReg = "Windows Registry Editor Version 5.00\n";
  TempUnit unit(o);
  MakeFlashFolders(unit);
  ASSERT_TRUE(BootUntilHidden(unit));
  EXPECT_EQ(CountOf(unit.DebugLog(), "logo path:\\Storage Card\\QZGPSINSTALL\\LOGO.bmp\r\n"), 1)
      << unit.DebugLog();
  std::string trace = unit.TraceLog();
  EXPECT_EQ(CountOf(trace, "RegOpenKeyExW"), 3) << trace;
  EXPECT_EQ(CountOf(trace, "Sleep 500"), 3) << trace;
  // The waits are visible on the unit clock: the pass that began with the
  // first registry attempt hid the dialog at least 1.5 s later.
  long first = StampOf(trace, "RegOpenKeyExW");
  long hidden = StampOf(unit.UiLog(), "hidden");
  ASSERT_GE(first, 0);
  EXPECT_GE(hidden - first, 1500) << trace << unit.UiLog();
}

TEST(LauncherBoot, BrokenUnitImageIsReportedWithFileAndLine) {
  struct Case {
    const char* file;
    const char* text;
    const char* where;
  } cases[] = {
      {"unit.ini", "[platform]\ntext = A4\nbogus_key = 1\n", "unit.ini:3:"},
      {"unit.ini", "[nowhere]\n", "unit.ini:1:"},
      {"registry.reg", "Windows Registry Editor Version 5.00\n\n\"Folder\"=\"x\"\n", "registry.reg:3:"},
      {"registry.reg", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:zz\n",
       "registry.reg:3:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempUnit unit;
    unit.Write(unit.root() / c.file, c.text);
    auto r = qztest::RunProgram(qztest::Program("QZ_LAUNCHER"), EnvFor(unit), 20s);
    EXPECT_EQ(r.exitCode, 70);
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    EXPECT_EQ(unit.UiLog(), "");
  }
}

}  // namespace
