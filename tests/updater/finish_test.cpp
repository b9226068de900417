// finish_test.cpp - the pieces of the update run around the manifest: the
// Install.ini refresh and the finish (Startup.ini, the copies, Checksum.txt
// read-only, the final message), in this process without its exit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "system_call_slots.h"
#include "package_fixture.h"
#include "unit_fixture.h"
#include "updater/update_run.h"
#include "updater/update_state.h"

namespace {

namespace fs = std::filesystem;
using ce::FALSE;
using ce::TRUE;

// No screen; the pauses of the refresh pass at a hundredth of their time.
const bool kSettings = [] {
  // Both variables are set while statics are initialised, before main starts a test. setenv
  // returns 0 on success, so the constant is true only if both calls worked; SetUp asserts it,
  // which turns a failed setenv into a failed test.
  return ::setenv("UNIT_SCREEN", "off", 1) == 0 && ::setenv("UNIT_TIME_SCALE", "0.01", 1) == 0;
}();

const char kRestart[] = "Update complete,Please restart";
// The text is 23 characters and the explicit length of 24 takes in the zero byte after it. Without
// the length the string would end before that zero and the comparison with Startup.ini would fail.
const std::string kStartupBytes("App update sucessfully!\0", 24);

bool IsReadOnly(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// gtest builds a new fixture, and so a new unit image, for each test, but gUpdate is global and is
// filled again in SetUp. There is no TearDown here: a test that replaces a system call has to
// reset it itself.
class FinishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSettings);
    SetPathsFromProgram(u"\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe");
    ce::wcscpy(gUpdate.cardFolder, u"Storage Card");
    fs::create_directories(unit_.Host("DATA/F_INI"));
  }
  std::vector<std::string> Shown() const { return qztest::ShownMessages(unit_.UiLog()); }
  // Keeps a missing file (nullopt) apart from an empty one (an empty string), so one comparison
  // checks both existence and content.
  std::optional<std::string> FileAt(const char* unitRelative) const {
    const fs::path p = unit_.Host(unitRelative);
    if (!fs::exists(p)) return std::nullopt;
    return unit_.Read(p);
  }
  qztest::TempUnit unit_;
};

// One row holds the unit before the finish and after it. nullopt in a "before" field means the
// file is not made; in an "afterwards" field it means the file must not exist.
struct FinishCase {
  const char* name;
  ce::BOOL manifestOk;
  bool marker;                           // AutoUpdateAp.ini beside the updater
  bool fboot;                            // \FlashDisk\FBoot exists
  std::optional<std::string> settings;   // the card's SystemSettings_Bak.ini
  std::optional<std::string> checksum;   // the card's QZGPSINSTALL\checksum.txt
  std::optional<std::string> oldStartup; // Startup.ini before
  std::optional<std::string> oldChecksum;  // Checksum.txt before (read-only)
  ce::BOOL result;                       // TRUE: the process ends now
  std::optional<std::string> startup;    // Startup.ini afterwards
  std::optional<std::string> settingsCopy;  // \DATA\F_INI\SystemSettings_Bak.ini afterwards
  std::optional<std::string> checksumCopy;  // Checksum.txt afterwards (read-only)
  std::vector<std::string> messages;
};

TEST_F(FinishTest, FinishesAsTheManifestRunAllows) {
  // The two old files are treated differently. A Startup.ini of 100 characters ends up as just the
  // 24 expected bytes, while "NEW" copied over "OLD CHECKSUM" replaces the first three bytes and
  // leaves the tail, giving "NEW CHECKSUM".
  const FinishCase cases[] = {
      {"success", TRUE, false, true, "settings", "sums", std::nullopt, std::nullopt, TRUE, kStartupBytes,
       "settings", "sums", {kRestart}},
      {"marker: no final message", TRUE, true, true, "settings", "sums", std::nullopt, std::nullopt, TRUE,
       kStartupBytes, "settings", "sums", {}},
      {"manifest run failed: no Startup.ini", FALSE, false, true, "settings", "sums", std::nullopt, std::nullopt,
       TRUE, std::nullopt, "settings", "sums", {kRestart}},
      {"an old Startup.ini is truncated", TRUE, false, true, std::nullopt, std::nullopt,
       std::string(100, 'x'), std::nullopt, TRUE, kStartupBytes, std::nullopt, std::nullopt, {kRestart}},
      {"sources missing on the card", TRUE, true, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       TRUE, kStartupBytes, std::nullopt, std::nullopt, {}},
      {"the last update's read-only Checksum.txt is written over", TRUE, true, true, std::nullopt, "NEW",
       std::nullopt, "OLD CHECKSUM", TRUE, kStartupBytes, std::nullopt, "NEW CHECKSUM", {}},
      {"an old Checksum.txt stays read-only", TRUE, true, true, std::nullopt, std::nullopt, std::nullopt,
       "OLD CHECKSUM", TRUE, kStartupBytes, std::nullopt, "OLD CHECKSUM", {}},
      {"Startup.ini cannot be made: nothing else is done", TRUE, false, false, "settings", "sums",
       std::nullopt, std::nullopt, FALSE, std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one unit image, so what an earlier row left must go first. Removing FBoot
    // takes Startup.ini and Checksum.txt with it, and the row without FBoot depends on the folder
    // being gone.
    for (const char* p : {"FlashDisk/FBoot", "DATA/F_INI/SystemSettings_Bak.ini", "Storage Card/SystemSettings_Bak.ini",
                          "Storage Card/QZGPSINSTALL/checksum.txt", "Storage Card/QZGPSINSTALL/AutoUpdateAp.ini"}) {
      if (fs::exists(unit_.Host(p)))
        fs::permissions(unit_.Host(p), fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(unit_.Host(p));
    }
    if (fs::exists(unit_.Host("FlashDisk/FBoot/Checksum.txt")))
      fs::permissions(unit_.Host("FlashDisk/FBoot/Checksum.txt"), fs::perms::owner_write, fs::perm_options::add);
    // Empties the message log so that Shown() returns only what this row's finish displays.
    unit_.Write(unit_.run() / "ui.log", "");
    if (c.fboot) fs::create_directories(unit_.Host("FlashDisk/FBoot"));
    // The marker is an empty file: its presence alone suppresses the final message.
    if (c.marker) unit_.Write(unit_.Host("Storage Card/QZGPSINSTALL/AutoUpdateAp.ini"), "");
    if (c.settings) unit_.Write(unit_.Host("Storage Card/SystemSettings_Bak.ini"), *c.settings);
    if (c.checksum) unit_.Write(unit_.Host("Storage Card/QZGPSINSTALL/checksum.txt"), *c.checksum);
    if (c.oldStartup) unit_.Write(unit_.Host("FlashDisk/FBoot/Startup.ini"), *c.oldStartup);
    if (c.oldChecksum) {
      // The content has to be written before the write bits are taken away, since a read-only file
      // may refuse to be opened for writing.
      unit_.Write(unit_.Host("FlashDisk/FBoot/Checksum.txt"), *c.oldChecksum);
      fs::permissions(unit_.Host("FlashDisk/FBoot/Checksum.txt"), fs::perms::owner_write | fs::perms::group_write |
                      fs::perms::others_write, fs::perm_options::remove);
    }

    EXPECT_EQ(FinishUpdate(c.manifestOk), c.result);
    EXPECT_EQ(FileAt("FlashDisk/FBoot/Startup.ini"), c.startup);
    EXPECT_EQ(FileAt("DATA/F_INI/SystemSettings_Bak.ini"), c.settingsCopy);
    EXPECT_EQ(FileAt("FlashDisk/FBoot/Checksum.txt"), c.checksumCopy);
    // Holds for a fresh copy and also for an old Checksum.txt with no source on the card: either
    // way the file must end up read-only.
    if (c.checksumCopy) {
      EXPECT_TRUE(IsReadOnly(unit_.Host("FlashDisk/FBoot/Checksum.txt")));
    }
    EXPECT_EQ(Shown(), c.messages);
  }
}

TEST_F(FinishTest, InstallIniIsRefreshedFromInstallOsIni) {
  // Replaces the folder name set by SetUp, which shows that the refresh takes its paths from
  // gUpdate.cardFolder.
  ce::wcscpy(gUpdate.cardFolder, u"SDMMC");
  unit_.Write(unit_.Host("SDMMC/Install-OS.ini"), "os");
  // Longer than the new content on purpose: if the refresh wrote over the start without shortening
  // the file, a tail would remain after "os".
  unit_.Write(unit_.Host("SDMMC/Install.ini"), "previous, longer text");
  EXPECT_TRUE(RefreshInstallIni());
  EXPECT_EQ(unit_.Read(unit_.Host("SDMMC/Install.ini")), "os");
  // The first try succeeds, so no pause may appear in the trace.
  EXPECT_EQ(qztest::CountOf(unit_.TraceLog(), "Sleep 100"), 0);
}

TEST_F(FinishTest, AMissingInstallOsIniIsTriedTenTimes) {
  unit_.Write(unit_.Host("Storage Card/Install.ini"), "kept");
  EXPECT_FALSE(RefreshInstallIni());
  EXPECT_EQ(unit_.Read(unit_.Host("Storage Card/Install.ini")), "kept");
  // Each of the ten failed tries is followed by a pause. The trace records the requested 100,
  // although UNIT_TIME_SCALE makes the real wait a hundredth of that.
  EXPECT_EQ(qztest::CountOf(unit_.TraceLog(), "Sleep 100"), 10);
  EXPECT_EQ(Shown(), std::vector<std::string>{});
}

// The disk fills in the middle of a write: what the finish writes is there
// whole or not at all, and the old file keeps its content.
size_t gWriteBudget = 0;  // bytes the disk still takes

TEST_F(FinishTest, AWriteCutShortLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    std::function<ce::BOOL()> run;
    ce::BOOL result;
    const char* file;                  // the file written over
    std::optional<std::string> old;    // its content before (and after)
  } cases[] = {
      {"Install.ini", [] { return RefreshInstallIni(); }, FALSE, "Storage Card/Install.ini",
       std::string("install settings, old")},
      {"Startup.ini", [] { return FinishUpdate(TRUE); }, FALSE, "FlashDisk/FBoot/Startup.ini", std::nullopt},
      {"an old Startup.ini", [] { return FinishUpdate(TRUE); }, FALSE, "FlashDisk/FBoot/Startup.ini",
       std::string("an older run's text, which is long")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FBoot must exist, or the Startup.ini rows would fail for lack of a folder and not because of
    // the cut write.
    fs::create_directories(unit_.Host("FlashDisk/FBoot"));
    fs::remove(unit_.Host(c.file));
    unit_.Write(unit_.Host("Storage Card/Install-OS.ini"), "install settings, new");
    if (c.old) unit_.Write(unit_.Host(c.file), *c.old);
    // Set anew for each row, because the row before has used it up, and only after the test's own
    // files are written.
    gWriteBudget = 4;
    // The lambda captures nothing, so its remaining budget lives in a variable outside it.
    SystemCalls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
      if (gWriteBudget == 0) {
        errno = ENOSPC;
        return -1;
      }
      // A short write, as POSIX allows: for the 21 bytes of the new Install.ini the first call
      // takes 4 and returns 4, and the call for the rest finds a budget of 0 and fails with
      // ENOSPC.
      const size_t part = n < gWriteBudget ? n : gWriteBudget;
      gWriteBudget -= part;
      return RealSystemCalls().write(fd, buf, part);
    };
    const ce::BOOL result = c.run();
    // Reset before the checks, so that the real calls are back even when an expectation fails.
    ce::host::ResetSystemCalls();
    EXPECT_EQ(result, c.result);
    // For the row without an old file this demands that no partial Startup.ini appears at all.
    EXPECT_EQ(FileAt(c.file), c.old);
    EXPECT_FALSE(fs::exists(unit_.Host(std::string(c.file) + ".new")));
  }
}

}  // namespace
