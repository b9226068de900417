// QZ_LAUNCHER.exe under Wine on unit images: the same kernel debug print
// and screen record as the host build's launcher gives on the same unit.
#include <gtest/gtest.h>

#include <string>

#include "win_unit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qztest::TempUnit;
using qzwin::CountOf;

// Starts the launcher on temporary unit images and judges it by the text it leaves in their run
// folder: ui.log for the dialog, debug.log for the kernel prints. The "dialog 102 hidden" line
// marks the end of a pass, so tests wait for it before they read the final logs. Boot makes such a
// pass and ends the launcher on return; tests that must look while it runs hold their own Run.
const char* kCard = "Storage Card/QZGPSINSTALL/";

std::map<std::wstring, std::wstring> EnvFor(const TempUnit& image) {
  return {{L"UNIT_ROOT", image.root().wstring()}, {L"UNIT_TIME_SCALE", L"0.02"}};
}

// Boots, waits until the pass has hidden the dialog, checks that the
// launcher stays resident and that a second one ends at once (the first
// holds the named mutex), then powers off.
void Boot(const TempUnit& image, const std::map<std::wstring, std::wstring>& env) {
  // Declared before the second Run, so it is destroyed after it and the mutex is held for the
  // second one's whole life. Leaving Boot ends this process, and the callers read debug.log
  // afterwards.
  qzwin::Run launcher(qzwin::Program("QZ_LAUNCHER"), env);
  ASSERT_TRUE(qzwin::WaitForText(image.run() / "ui.log", "dialog 102 hidden", 60s)) << image.UiLog();
  EXPECT_TRUE(launcher.Running());
  qzwin::Run second(qzwin::Program("QZ_LAUNCHER"), env);
  // Wait gives -1 on a timeout, so 0 proves both that the second launcher ended and that it ended
  // without an error code.
  EXPECT_EQ(second.Wait(60s), 0) << "the resident launcher holds A4_LAUNCHER_RUNNING";
}

TEST(Win32Launcher, PlatformKindLoggedTwicePerStart) {
  struct Case {
    const char* profile;
    int kind;
  } cases[] = {
      {"[platform]\ntext = board-a4\n", 1},
      {"[platform]\ntext = PA01 MT\n", 5},
      {"[platform]\ncbn1 = absent\n", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    TempUnit image({.unitIni = c.profile});
    Boot(image, EnvFor(image));
    std::string log = image.DebugLog();
    // Boot starts the launcher twice, yet the count is 2 and not 4: the second instance has to
    // leave before it logs the platform.
    EXPECT_EQ(CountOf(log, "OSLib: Platform is " + std::to_string(c.kind) + " \r\n"), 2) << log;
    EXPECT_EQ(CountOf(log, "OSLib: Version is OSLib_V1.9-2012-12-27 \r\n"), 2) << log;
  }
}

// An image folder whose name the ANSI code page cannot spell is found all
// the same (UNIT_ROOT is read in its wide form).
TEST(Win32Launcher, ImageFolderWithChineseName) {
  TempUnit image;
  // The copy lies beside the original under a longer name, outside the folder that `image` looks
  // after, so this test removes it itself.
  const fs::path chinese = image.root().parent_path() / (image.root().filename().wstring() + L"-\u5355\u5143");
  fs::copy(image.root(), chinese, fs::copy_options::recursive);
  {
    // The inner block ends the launcher before the folder is deleted, because Windows refuses to
    // delete files that a running process holds open.
    qzwin::Run launcher(qzwin::Program("QZ_LAUNCHER"), {{L"UNIT_ROOT", chinese.wstring()}, {L"UNIT_TIME_SCALE", L"0.02"}});
    EXPECT_TRUE(qzwin::WaitForText(chinese / "run" / "ui.log", "dialog 102 hidden", 60s))
        << TempUnit::Read(chinese / "run" / "ui.log");
    EXPECT_EQ(CountOf(TempUnit::Read(chinese / "run" / "debug.log"), "OSLib: Platform is 1 \r\n"), 2);
  }
  // With an error code, a failed removal does not throw and so does not fail the test.
  std::error_code ec;
  fs::remove_all(chinese, ec);
}

TEST(Win32Launcher, UpdaterMissingOrNotAProgramOrNoCard) {
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file
    bool card;            // the card is in its slot
    // The Win32 error in hex: 0x2 is file not found, 0xc1 (193) is not a valid executable, 0x3 is
    // path not found.
    const char* error;
  } cases[] = {
      {"missing", nullptr, true, "0x2"},
      {"not a program", "just text", true, "0xc1"},
      {"no card", nullptr, false, "0x3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempUnit image;
    // Removing the whole folder takes away the path as well as the file, which is what turns error
    // 2 into error 3.
    if (!c.card) fs::remove_all(image.Host("Storage Card"));
    if (c.content) TempUnit::Write(image.Host(std::string(kCard) + "Instar_noauto.exe"), c.content);
    Boot(image, EnvFor(image));
    std::string log = image.DebugLog();
    // Asserted first because substr throws when it is given npos.
    ASSERT_NE(log.find("logo path:"), std::string::npos) << log;
    // The comparison runs to the end of the log, so extra lines fail it too, including any that
    // the second launcher might add.
    EXPECT_EQ(log.substr(log.find("logo path:")),
              "logo path:\\Storage Card\\QZGPSINSTALL\\LOGO.bmp\r\n"
              "SystemSetting ini path:\\Storage Card\\QZGPSINSTALL\\systemsettings_bak.ini\r\n"
              "strNew:\\DATA\\BAK\\systemsettings_bak.ini\r\n"
              "upgrade exe path:\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe\r\n"
              "AutoInstallLauncher: lpszFilePath = \\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe\n\r"
              "AutoInstallLauncher: Create process fail, error Id = " +
                  std::string(c.error) + " \n\r");
    EXPECT_TRUE(fs::is_directory(image.Host("DATA/BAK")));
    std::string ui = image.UiLog();
    EXPECT_NE(ui.find("dialog 102 control 1001 static \"正在准备启动升级程序....\""), std::string::npos) << ui;
    // A failed start goes to the debug print only; no box may wait for an answer.
    EXPECT_EQ(ui.find("messagebox"), std::string::npos) << ui;
  }
}

TEST(Win32Launcher, UpdaterIsStartedAndWaitedFor) {
  TempUnit image;
  fs::copy_file(qzwin::TestProgram("fake_updater"), image.Host(std::string(kCard) + "Instar_noauto.exe"));
  auto env = EnvFor(image);
  env[L"FAKE_UPDATER_MS"] = L"800";
  qzwin::Run launcher(qzwin::Program("QZ_LAUNCHER"), env);
  ASSERT_TRUE(qzwin::WaitForText(image.run() / "fake_updater.log", "started", 60s));
  // Holds only if the updater is still running when ui.log is read, which is why FAKE_UPDATER_MS
  // is set above.
  EXPECT_EQ(image.UiLog().find("hidden"), std::string::npos) << "hidden before the updater ended";
  ASSERT_TRUE(qzwin::WaitForText(image.run() / "ui.log", "dialog 102 hidden", 60s));
  EXPECT_EQ(qzwin::WithoutCr(TempUnit::Read(image.run() / "fake_updater.log")),
            "started \\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe\n");
  std::string log = image.DebugLog();
  EXPECT_EQ(CountOf(log, "AutoInstallLauncher: lpszFilePath = "), 1) << log;
  EXPECT_EQ(CountOf(log, "Create process fail"), 0) << log;
  EXPECT_TRUE(launcher.Running());
}

}  // namespace
