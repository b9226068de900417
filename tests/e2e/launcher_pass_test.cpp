// End to end: the launcher's boot install pass with the real QZ_LAUNCHER
// process on unit images: the boot logo by platform kind, the flash
// folders, the Bluetooth name, the settings backup and the updater start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bmp_fixture.h"
#include "settings_fixture.h"
#include "unit_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qztest::CountOf;
using qztest::Settings;
using qztest::Process;
using qztest::TempUnit;
using qztest::UnitOptions;
using qztest::Utf16;

// Relative to the unit image and meant for unit.Host(); the launcher logs the same folder as
// \Storage Card\QZGPSINSTALL\. The trailing slash lets a test append a bare file name.
const char* kCard = "Storage Card/QZGPSINSTALL/";
// The three channel values differ, so a logo stored with red and blue swapped does not match the
// expected pixels.
constexpr qztest::Rgb kColour{0xC8, 0x64, 0x32};

std::map<std::string, std::string> EnvFor(const TempUnit& unit) {
  return {{"UNIT_ROOT", unit.root().string()}, {"UNIT_TIME_SCALE", "0.02"}, {"UNIT_SCREEN", "off"}};
}

// Boots, waits for the pass to hide the dialog, checks the launcher stays
// resident and holds its mutex, then powers off.
void Boot(const TempUnit& unit) {
  Process launcher(qztest::Program("QZ_LAUNCHER"), EnvFor(unit));
  // A fatal assertion in a helper returns from the helper only: after a timeout here the calling
  // test still goes on to its own checks.
  ASSERT_TRUE(qztest::WaitForText(unit.run() / "ui.log", "dialog 102 hidden", 30s)) << unit.UiLog();
  EXPECT_TRUE(launcher.Running());
  // Has to run while `launcher` is in scope and so still resident. Callers read the logs after
  // this, so their exact counts also require that the second start adds no such lines.
  auto second = qztest::RunProgram(qztest::Program("QZ_LAUNCHER"), EnvFor(unit), 20s);
  EXPECT_EQ(second.exitCode, 0) << "the resident launcher holds A4_LAUNCHER_RUNNING";
}

TEST(LauncherPass, NoCardInTheSlot) {
  TempUnit unit;
  // Removing the folder, and not just the files in it, gives error 0x3 (path not found) below.
  // With the folder present and only the updater missing, the error is 0x2.
  fs::remove_all(unit.Host("Storage Card"));
  Boot(unit);
  // Compares everything from the first "logo path:" to the end of the log, so the order counts and
  // an extra line after these fails the test. If that text is absent, find() returns npos and
  // substr() throws.
  EXPECT_EQ(unit.DebugLog().substr(unit.DebugLog().find("logo path:")),
            "logo path:\\Storage Card\\QZGPSINSTALL\\LOGO.bmp\r\n"
            "SystemSetting ini path:\\Storage Card\\QZGPSINSTALL\\systemsettings_bak.ini\r\n"
            "strNew:\\DATA\\BAK\\systemsettings_bak.ini\r\n"
            "upgrade exe path:\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe\r\n"
            "AutoInstallLauncher: lpszFilePath = \\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe\n\r"
            "AutoInstallLauncher: Create process fail, error Id = 0x3 \n\r");
  EXPECT_TRUE(fs::is_directory(unit.Host("DATA/F_INI")));
  EXPECT_TRUE(fs::is_directory(unit.Host("DATA/BAK")));
  // A missing logo is not a failed logo update, so the pass must not stop at a message box.
  EXPECT_EQ(unit.UiLog().find("messagebox"), std::string::npos) << unit.UiLog();
}

TEST(LauncherPass, BluetoothNameIntoTheSettingsFile) {
  // The field holds 16 UTF-16 units, zero-filled: "MyCar" is 10 bytes plus 22 zeros, and the BOM
  // is not stored. Without a BOM the text is taken as ANSI, where the zero byte after 'M' ends the
  // name, leaving 2 bytes plus 30 zeros. Twenty letters are cut to sixteen, which fill the field
  // and leave no terminator. A line break stays part of the name.
  struct Case {
    const char* what;
    std::string file;         // BTName.txt
    const char* logLine;      // "UNICODE\r\n" or "ANSI\r\n"
    std::string field;        // the bytes expected at 236..267
  } cases[] = {
      {"UTF-16 with BOM", "\xFF\xFE" + Utf16(u"MyCar"), "UNICODE\r\n",
       Utf16(u"MyCar") + std::string(22, '\0')},
      {"ANSI with CR LF", "MyCar\r\n", "ANSI\r\n", Utf16(u"MyCar\r\n") + std::string(18, '\0')},
      {"UTF-16 without BOM", Utf16(u"MyCar"), "ANSI\r\n", Utf16(u"M") + std::string(30, '\0')},
      {"empty", "", "ANSI\r\n", std::string(32, '\0')},
      {"16 units and more", "\xFF\xFE" + Utf16(u"ABCDEFGHIJKLMNOPQRST"), "UNICODE\r\n",
       Utf16(u"ABCDEFGHIJKLMNOP")},
      {"GBK text", "\xC4\xE3\xBA\xC3", "ANSI\r\n", Utf16(u"你好") + std::string(28, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempUnit unit;
    unit.Write(unit.Host(std::string(kCard) + "BTName.txt"), c.file);
    // 300 bytes reach 32 past the field's end at 268, so the check on the bytes behind it has
    // something to compare.
    const std::string before = Settings(300);
    unit.Write(unit.Host(std::string(kCard) + "systemsettings_bak.ini"), before);
    Boot(unit);

    std::string after = unit.Read(unit.Host(std::string(kCard) + "systemsettings_bak.ini"));
    // Fatal, because substr(268) below throws on a shorter file. The equal size also shows that
    // the field is overwritten in place, not inserted.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 236), before.substr(0, 236));
    EXPECT_EQ(after.substr(236, 32), c.field);
    EXPECT_EQ(after.substr(268), before.substr(268)) << "bytes from 268 on are not touched";
    std::string log = unit.DebugLog();
    EXPECT_EQ(CountOf(log, c.logLine), 1) << log;
    EXPECT_EQ(CountOf(log, "write bt name to ini file, btname:"), 1) << log;
    // The backup is the card's file as the pass left it.
    EXPECT_EQ(unit.Read(unit.Host("DATA/BAK/systemsettings_bak.ini")), after);
  }
}

TEST(LauncherPass, ShortSettingsFileGrowsToTheField) {
  TempUnit unit;
  unit.Write(unit.Host(std::string(kCard) + "BTName.txt"), "Car");
  unit.Write(unit.Host(std::string(kCard) + "systemsettings_bak.ini"), "short");
  Boot(unit);
  std::string after = unit.Read(unit.Host(std::string(kCard) + "systemsettings_bak.ini"));
  // The five bytes must grow to at least 236 + 32 = 268. What fills the gap between "short" and
  // the field is not checked.
  ASSERT_GE(after.size(), 268u);
  EXPECT_EQ(after.substr(0, 5), "short");
  // Three letters take 6 bytes; the two zeros after them are the terminator.
  EXPECT_EQ(after.substr(236, 8), Utf16(u"Car") + std::string(2, '\0'));
}

TEST(LauncherPass, NameFileWithoutSettingsFileIsLoggedButWritesNothing) {
  TempUnit unit;
  unit.Write(unit.Host(std::string(kCard) + "BTName.txt"), "MyCar");
  Boot(unit);
  std::string log = unit.DebugLog();
  // The name is read and logged before the settings file matters. That file is not created when
  // absent, which also leaves nothing to back up.
  EXPECT_EQ(CountOf(log, "BT Name("), 1) << log;
  EXPECT_EQ(CountOf(log, "write bt name"), 0) << log;
  EXPECT_FALSE(fs::exists(unit.Host(std::string(kCard) + "systemsettings_bak.ini")));
  EXPECT_FALSE(fs::exists(unit.Host("DATA/BAK/systemsettings_bak.ini")));
}

TEST(LauncherPass, UpdaterIsStartedAndWaitedFor) {
  TempUnit unit;
  fs::copy_file(fs::path(QZ_TEST_BIN_DIR) / "fake_updater",
                unit.Host(std::string(kCard) + "Instar_noauto.exe"));
  auto env = EnvFor(unit);
  // Keeps the updater running for a while after it logs "started", so the check for "hidden" falls
  // inside that time.
  env["FAKE_UPDATER_MS"] = "800";
  Process launcher(qztest::Program("QZ_LAUNCHER"), env);
  ASSERT_TRUE(qztest::WaitForText(unit.run() / "fake_updater.log", "started", 30s));
  EXPECT_EQ(unit.UiLog().find("hidden"), std::string::npos) << "hidden before the updater ended";
  ASSERT_TRUE(qztest::WaitForText(unit.run() / "ui.log", "dialog 102 hidden", 30s));
  // Comparing the whole file also rejects a second start or a different path.
  EXPECT_EQ(unit.Read(unit.run() / "fake_updater.log"),
            "started \\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe\n");
  std::string log = unit.DebugLog();
  EXPECT_EQ(CountOf(log, "AutoInstallLauncher: lpszFilePath = "), 1) << log;
  EXPECT_EQ(CountOf(log, "Create process fail"), 0) << log;
  EXPECT_TRUE(launcher.Running());
}

TEST(LauncherPass, UpdaterMissingOrNotAProgram) {
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file
    // Win32 codes as logged in hex: 0x2 is file not found, 0xc1 (193) is a bad executable format.
    const char* error;
  } cases[] = {{"missing", nullptr, "0x2"}, {"not a program", "just text", "0xc1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempUnit unit;
    // A null content must skip the write, since even an empty file would no longer be a missing
    // one.
    if (c.content) unit.Write(unit.Host(std::string(kCard) + "Instar_noauto.exe"), c.content);
    Boot(unit);
    EXPECT_EQ(CountOf(unit.DebugLog(), std::string("Create process fail, error Id = ") + c.error +
                                           " \n\r"),
              1)
        << unit.DebugLog();
  }
}

TEST(LauncherPass, BootLogoByPlatformKind) {
  // A5 expects success although none of the files checked here appears. The two wrong widths, 640
  // on an 800 screen and 6 on an 8 screen, must fail and store nothing in the three files compared
  // below.
  struct Case {
    const char* platform;
    int bmpWidth;          // the screen is 8 x 4 (kind 5: 800 x 480)
    const char* stored;    // hw/ file holding the picture, "" for none
    bool raw565;
    bool failed;           // "UPDATE LOGO FAILED." is shown
  } cases[] = {
      {"PA01", 8, "logo.bin", false, false},
      {"PA02", 8, "securestore_logo.bin", false, false},
      {"A4", 8, "raw_logo.bin", true, false},
      {"A5", 8, "", true, false},
      {"MT", 800, "dsk9.bin", true, false},
      {"MT", 640, "", true, true},
      {"nothing", 8, "", false, true},
      {"PA01", 6, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + std::to_string(c.bmpWidth));
    bool big = std::string(c.platform) == "MT";
    UnitOptions o;
    // The profile has to be complete before TempUnit is built from it.
    o.unitIni = std::string("[platform]\ntext = ") + c.platform + "\n[screen]\nwidth = " +
                (big ? "800" : "8") + "\nheight = " + (big ? "480" : "4") + "\n";
    TempUnit unit(o);
    int height = big ? 480 : 4;
    // The height always equals the screen's, so width is the only mismatch a case can have.
    unit.Write(unit.Host(std::string(kCard) + "LOGO.bmp"), qztest::Bmp24(c.bmpWidth, height, kColour));
    Boot(unit);

    std::string ui = unit.UiLog();
    EXPECT_NE(ui.find("control 1001 text \"Copying logo...\""), std::string::npos) << ui;
    EXPECT_EQ(CountOf(ui, "\"UPDATE LOGO FAILED.\" icon exclamation shown"), c.failed ? 1 : 0) << ui;
    // Files other than the expected one must be absent, so a logo written to another kind's file
    // fails too. With "" or "dsk9.bin" as `stored`, all three must be absent.
    for (const char* name : {"logo.bin", "securestore_logo.bin", "raw_logo.bin"}) {
      fs::path path = unit.root() / "hw" / name;
      if (std::string(name) == c.stored) {
        size_t pixels = static_cast<size_t>(c.bmpWidth) * height;
        EXPECT_EQ(unit.Read(path),
                  c.raw565 ? qztest::Pixels565(pixels, kColour) : qztest::Pixels32(pixels, kColour));
      } else {
        EXPECT_FALSE(fs::exists(path)) << name;
      }
    }
    if (std::string(c.stored) == "dsk9.bin") {
      std::string block = unit.Read(unit.root() / "hw" / "dsk9.bin");
      // Searched for, not compared whole: the picture may lie anywhere in the file, but its 384000
      // pixels must be in one unbroken run.
      EXPECT_NE(block.find(qztest::Pixels565(800 * 480, kColour)), std::string::npos);
    }
    // No working file is left in \Data after a stored logo.
    if (!c.failed) {
      for (const char* work : {"QZ01_Logo1.bin", "QZ01_Logo.bin", "temp.raw"})
        EXPECT_FALSE(fs::exists(unit.Host(std::string("DATA/") + work))) << work;
    }
  }
}

}  // namespace
