// End to end: the updater started by itself, as the launcher starts it from
// the card, on unit images: the card folder it looks up, a run that cannot
// write Startup.ini (and its progress bar), the same package twice, and a
// second copy started while one runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "ce/window.h"
#include "unit_fixture.h"
#include "updater_card.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qztest::CountOf;
using qztest::TempUnit;
using qztest::UnitOptions;

const std::string kUpdater = "Instar_noauto";
const std::string kComplete = "Update complete,Please restart";

// Registry text: the storage manager's key with `value` (a .reg value line,
// or nothing).
std::string Registry(const std::string& value) {
  std::string reg =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n";
  return value.empty() ? reg : reg + value + "\n";
}

// `hex(<type>):..` data of the UTF-16 units of `text`, then `extra` bytes.
std::string HexValue(int type, const std::u16string& text, const std::vector<int>& extra) {
  std::string out = "\"FOLDER\"=hex(" + std::to_string(type) + "):";
  std::vector<int> bytes;
  for (char16_t c : text) bytes.insert(bytes.end(), {c & 0xFF, c >> 8});
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  for (size_t i = 0; i < bytes.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += (i ? "," : "") + std::string(b);
  }
  return out;
}

// The settings file the updater copied tells which card folder it used.
TEST(UpdaterRun, CardFolderFromTheRegistry) {
  struct Case {
    const char* what;
    std::string registry;  // registry.reg
    const char* used;      // the folder whose files were taken ("" the unit's root)
  } cases[] = {
      {"text", Registry("\"FOLDER\"=\"SD Card\""), "SD Card"},
      {"the launcher's value name in other letter case", Registry("\"Folder\"=\"SD Card\""), "SD Card"},
      {"expandable text", Registry(HexValue(2, u"SD Card", {0, 0})), "SD Card"},
      {"multi-string", Registry(HexValue(7, u"SD Card", {0, 0, 0, 0})), "SD Card"},
      {"multi-string with one zero", Registry(HexValue(7, u"SD Card", {0, 0})), "Storage Card"},
      {"no bytes: the empty name", Registry(HexValue(1, u"", {})), ""},
      {"odd byte count", Registry(HexValue(1, u"SD Card", {0, 0, 0})), "Storage Card"},
      {"no terminating zero", Registry(HexValue(1, u"SD Card", {})), "Storage Card"},
      {"a number", Registry("\"FOLDER\"=dword:00000001"), "Storage Card"},
      {"binary data", Registry(HexValue(3, u"SD Card", {0, 0})), "Storage Card"},
      {"260 characters do not fit", Registry("\"FOLDER\"=\"" + std::string(260, 'x') + "\""), "Storage Card"},
      {"no value", Registry(""), "Storage Card"},
      {"no key", "Windows Registry Editor Version 5.00\n", "Storage Card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitOptions o;
    o.registryReg = c.registry;
    TempUnit unit(o);
    qztest::MakeUnitFolders(unit);
    qztest::CardContent card;
    card.settings = "from Storage Card";
    const fs::path updater = qztest::LayOutCard(unit, card);
    unit.Write(unit.Host("SD Card/SystemSettings_Bak.ini"), "from SD Card");
    unit.Write(unit.Host("SystemSettings_Bak.ini"), "from ");

    auto r = qztest::RunProgram(updater, qztest::UpdaterEnv(unit), 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(unit.Read(unit.Host("DATA/F_INI/SystemSettings_Bak.ini")), std::string("from ") + c.used);
  }
}

TEST(UpdaterRun, MissingKeyIsCreated) {
  UnitOptions o;
  o.registryReg = "Windows Registry Editor Version 5.00\n";
  TempUnit unit(o);
  qztest::MakeUnitFolders(unit);
  const fs::path updater = qztest::LayOutCard(unit, {});
  auto r = qztest::RunProgram(updater, qztest::UpdaterEnv(unit), 30s);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string registry = unit.Read(unit.root() / "registry.reg");
  EXPECT_NE(registry.find("[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]"), std::string::npos)
      << registry;
}

// \FlashDisk\FBoot\Startup.ini cannot be made (a folder holds its name): the
// worker stops after the manifest run, the dialog stays with its bar, and
// the process does not end by itself, only when the user closes it.
TEST(UpdaterRun, StartupFileNotCreatableLeavesTheDialogOpen) {
  struct Case {
    const char* what;
    long long total;        // TOTAL of the manifest (3 entries)
    std::string range;      // the bar's range as shown
    std::string finalPos;   // its last position
  } cases[] = {
      {"total as the entries", 3, "range 0 3", "pos 3"},
      {"total above 16 bits wraps", 70000, "range 0 4464", "pos 3"},
      {"position above the total: full bar", 2, "range 0 2", "pos 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempUnit unit;
    qztest::MakeUnitFolders(unit);
    fs::create_directories(unit.Host("FlashDisk/FBoot/Startup.ini"));
    qztest::PackageContent content;
    content.files = {{"FlashDisk/APP/a.dll", "a"}, {"FlashDisk/APP/b.dll", "bb"}};
    content.makeFolders = {"\\DATA\\NEWDIR"};
    content.total = c.total;
    qztest::CardContent card;
    card.package = qztest::BuildPackage(content);
    card.settings = "settings";
    card.checksum = "checksum";
    const fs::path updater = qztest::LayOutCard(unit, card);

    qztest::Process running(updater, qztest::UpdaterEnv(unit));
    const fs::path ui = unit.run() / "ui.log";
    ASSERT_TRUE(qztest::WaitForEvent(ui, kUpdater, "dialog 102 control 1000 progress " + c.finalPos, 30s))
        << unit.UiLog();
    EXPECT_TRUE(qztest::WaitForEvent(ui, kUpdater, "dialog 102 control 1000 progress " + c.range, 1s))
        << unit.UiLog();
    // The worker has ended, with 0 (its thread's end is in the trace).
    ASSERT_TRUE(qztest::WaitForEvent(
        unit.run() / "trace.log", kUpdater,
        [](const std::string& e) { return e.starts_with("thread ") && e.ends_with(" ended 0"); }, 30s))
        << unit.TraceLog();

    EXPECT_TRUE(running.Running()) << "the process stays with its dialog";
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/b.dll")), "bb") << "the manifest ran";
    EXPECT_TRUE(fs::is_directory(unit.Host("FlashDisk/FBoot/Startup.ini")));
    EXPECT_FALSE(fs::exists(unit.Host("DATA/F_INI/SystemSettings_Bak.ini")));
    EXPECT_FALSE(fs::exists(unit.Host("FlashDisk/FBoot/Checksum.txt")));
    EXPECT_EQ(qztest::MessageBoxTexts(unit.UiLog(), kUpdater), std::vector<std::string>{}) << unit.UiLog();
    const auto events = qztest::EventsOf(unit.UiLog(), kUpdater);
    EXPECT_EQ(std::find(events.begin(), events.end(), "dialog 102 hidden"), events.end());

    // The user closes it with the caption's OK button: the program ends.
    ce::HWND dialog = ce::FindWindowW(nullptr, u"Instar V1.7_2013-08-08 OnlyRead");
    ASSERT_NE(dialog, nullptr);
    ce::PostMessageW(dialog, ce::WM_COMMAND, ce::IDOK, 0);
    auto r = running.Wait(30s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    const auto closed = qztest::EventsOf(unit.UiLog(), kUpdater);
    EXPECT_NE(std::find(closed.begin(), closed.end(), "dialog 102 ended 1"), closed.end()) << unit.UiLog();
  }
}

// A manifest without a total: the bar keeps its empty state.
TEST(UpdaterRun, NoTotalLeavesTheBarAlone) {
  TempUnit unit;
  qztest::MakeUnitFolders(unit);
  qztest::PackageContent content;
  content.files = {{"FlashDisk/APP/a.dll", "a"}};
  content.total = 0;
  qztest::CardContent card;
  card.package = qztest::BuildPackage(content);
  const fs::path updater = qztest::LayOutCard(unit, card);
  auto r = qztest::RunProgram(updater, qztest::UpdaterEnv(unit), 30s);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/a.dll")), "a");
  EXPECT_EQ(CountOf(unit.UiLog(), "progress range"), 0) << unit.UiLog();
  EXPECT_EQ(CountOf(unit.UiLog(), "progress pos"), 0) << unit.UiLog();
}

// A second update with the same package meets the read-only files of the
// first and replaces them without a failure message.
TEST(UpdaterRun, SamePackageTwiceInARow) {
  TempUnit unit;
  qztest::MakeUnitFolders(unit);
  unit.Write(unit.Host("FlashDisk/FBoot/fstd.dll"), "factory fstd.dll");
  qztest::PackageContent content;
  content.files = {{"FlashDisk/FBoot/fstd.dll", "new fstd.dll"},
                {"FlashDisk/APP/nav.exe", "navigation"},
                {"DATA/F_INI/app.ini", "x=1"}};
  content.deleteFiles = {"\\FlashDisk\\old.txt"};
  qztest::CardContent card;
  card.package = qztest::BuildPackage(content);
  card.settings = "settings";
  card.checksum = "checksum";
  const fs::path updater = qztest::LayOutCard(unit, card);

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    unit.Write(unit.Host("FlashDisk/old.txt"), "old");
    fs::permissions(unit.Host("FlashDisk/old.txt"), fs::perms::all, fs::perm_options::remove);
    fs::permissions(unit.Host("FlashDisk/old.txt"), fs::perms::owner_read, fs::perm_options::add);
    fs::remove(unit.run() / "ui.log");

    auto r = qztest::RunProgram(updater, qztest::UpdaterEnv(unit), 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(qztest::MessageBoxTexts(unit.UiLog(), kUpdater), std::vector<std::string>{kComplete})
        << unit.UiLog();
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/fstd.dll")), "new fstd.dll");
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/fstd.123")),
              run == 1 ? "factory fstd.dll" : "new fstd.dll");
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/nav.exe")), "navigation");
    EXPECT_TRUE(qztest::IsReadOnly(unit.Host("FlashDisk/APP/nav.exe")));
    EXPECT_FALSE(fs::exists(unit.Host("FlashDisk/old.txt"))) << "a read-only file to delete goes too";
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/Checksum.txt")), "checksum");
    EXPECT_TRUE(qztest::IsReadOnly(unit.Host("FlashDisk/FBoot/Checksum.txt")));
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/Startup.ini")),
              std::string("App update sucessfully!") + '\0');
  }
}

// A second copy started while one runs ends at once and shows nothing.
TEST(UpdaterRun, SecondInstanceEndsAtOnce) {
  TempUnit unit;
  qztest::MakeUnitFolders(unit);
  fs::create_directories(unit.Host("FlashDisk/FBoot/Startup.ini"));  // keeps the first one open
  qztest::PackageContent content;
  content.files = {{"FlashDisk/APP/a.dll", "a"}};
  qztest::CardContent card;
  card.package = qztest::BuildPackage(content);
  const fs::path updater = qztest::LayOutCard(unit, card);

  qztest::Process first(updater, qztest::UpdaterEnv(unit));

  // Its worker has done its part (and it stays open).
  ASSERT_TRUE(qztest::WaitForEvent(
      unit.run() / "trace.log", kUpdater,
      [](const std::string& e) { return e.starts_with("thread ") && e.ends_with(" ended 0"); }, 30s))
      << unit.TraceLog();

  qztest::Process second(updater, qztest::UpdaterEnv(unit));
  const std::string secondHead = kUpdater + "[" + std::to_string(second.pid()) + "]";
  auto r = second.Wait(30s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(CountOf(unit.UiLog(), secondHead), 0) << unit.UiLog();
  EXPECT_EQ(CountOf(unit.DebugLog(), "FILE="), 1) << "only the first copy installs";
  EXPECT_TRUE(first.Running());
}

}  // namespace
