// End to end: replacing files without losing what the unit kept, and names
// as the unit gives them. Real programs (the shell, QZ_LAUNCHER, the updater
// from the card) on fresh unit images: files and folders that hold the
// names of temporary files, install paths up to the unit's path limit,
// card folder names up to the launcher's limit, the letter case of replaced
// files, payloads past the end of the package, a logo path too long for its
// ANSI buffer, and a folder where a file is to be installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "package_fixture.h"
#include "settings_fixture.h"
#include "unit_fixture.h"
#include "updater_card.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qztest::CountOf;
using qztest::Settings;
using qztest::TempUnit;
using qztest::UnitOptions;
using qztest::Utf16;

const std::string kUpdater = "Instar_noauto";
const std::string kLauncher = "QZ_LAUNCHER";
const std::string kComplete = "Update complete,Please restart";
const std::string kNotOpen = "123: file not open !error: sdrwerwef7870 ";
const std::string kStartup = std::string("App update sucessfully!") + '\0';
const std::string kCard = "Storage Card/QZGPSINSTALL/";

std::string WithName(const std::string& settings, const std::u16string& name) {
  std::string field = Utf16(name);
  field.resize(32, '\0');
  return settings.substr(0, 236) + field + settings.substr(268);
}

// A whole boot: the shell, the launcher, the updater it starts from the
// card; over when the launcher has hidden its dialog.
void BootWhole(const TempUnit& unit) {
  qztest::ShellInBackground shell(unit);
  qztest::Process launcher(qztest::Program(kLauncher), qztest::UnitEnv(unit));
  ASSERT_TRUE(qztest::WaitForEvent(unit.run() / "ui.log", kLauncher, "dialog 102 hidden", 60s)) << unit.UiLog();
}

// The updater by itself, as the launcher starts it from the card.
void RunUpdater(const TempUnit& unit, const fs::path& updater) {
  const qztest::RunResult r = qztest::RunProgram(updater, qztest::UpdaterEnv(unit), 60s);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Every entry of fs/ whose name holds ".~qz" (a temporary file's mark),
// host-relative.
std::set<std::string> MarkedEntries(const TempUnit& unit) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(unit.fs()); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().find(".~qz") != std::string::npos)
      out.insert(fs::relative(it->path(), unit.fs()).string());
  return out;
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- names of temporary files held by the user's files and folders ------------------

struct InTheWay {
  std::string path;  // host-relative
  bool folder;       // a folder (with a file in it) or a file
};

TEST(SoundMends, FilesAndFoldersNamedLikeTemporaryFilesStay) {
  struct Case {
    const char* what;
    std::vector<InTheWay> obstacles;
  };
  const Case cases[] = {
      {"a user's file <target>.new", {{"FlashDisk/APP/cfg.new", false}}},
      {"a user's file with the first temporary name", {{"FlashDisk/APP/cfg.~qz1", false}}},
      {"a folder with the first temporary name", {{"FlashDisk/APP/cfg.~qz1", true}}},
      {"Startup.ini's names", {{"FlashDisk/FBoot/Startup.ini.new", true}, {"FlashDisk/FBoot/Startup.~qz1", true}}},
      {"Install.ini's names", {{"Storage Card/Install.ini.new", true}, {"Storage Card/Install.~qz1", true}}},
      {"the settings copy's names",
       {{"DATA/F_INI/SystemSettings_Bak.ini.new", true}, {"DATA/F_INI/SystemSettings_Bak.~qz1", true}}},
      {"Checksum.txt's names", {{"FlashDisk/FBoot/Checksum.txt.new", true}, {"FlashDisk/FBoot/Checksum.~qz1", false}}},
      {"the backup's names",
       {{"DATA/BAK/systemsettings_bak.ini.new", false}, {"DATA/BAK/systemsettings_bak.~qz1", true}}},
      {"the card's settings file's names",
       {{kCard + "systemsettings_bak.ini.new", true}, {kCard + "systemsettings_bak.~qz1", true},
        {kCard + "systemsettings_bak.~qz2", false}}},
  };
  // b.new before b: the second install must not take the first one away.
  qztest::ManifestWriter manifest;
  manifest.Group()
      .Install("d:\\ROOT\\FlashDisk\\APP\\cfg", "new cfg")
      .Install("d:\\ROOT\\FlashDisk\\APP\\b.new", "new b.new")
      .Install("d:\\ROOT\\FlashDisk\\APP\\b", "new b");
  const std::string settings = Settings(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempUnit unit;
    qztest::MakeUnitFolders(unit);
    unit.Write(unit.Host("FlashDisk/APP/cfg"), "old cfg");
    qztest::CardContent card;
    card.package = manifest.Package();
    card.installOs = "install, new";
    card.settings = "settings from the card";
    card.checksum = "sums";
    qztest::LayOutCard(unit, card);
    unit.Write(unit.Host("Storage Card/Install.ini"), "install, old");
    unit.Write(unit.Host(kCard + "BTName.txt"), "MyCar");
    unit.Write(unit.Host(kCard + "systemsettings_bak.ini"), settings);
    for (const InTheWay& o : c.obstacles)
      unit.Write(unit.Host(o.folder ? o.path + "/inner.txt" : o.path), "the user's");

    BootWhole(unit);

    for (const InTheWay& o : c.obstacles)
      EXPECT_EQ(unit.Read(unit.Host(o.folder ? o.path + "/inner.txt" : o.path)), "the user's") << o.path;
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/cfg")), "new cfg");
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/b.new")), "new b.new");
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/b")), "new b");
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/Startup.ini")), kStartup);
    EXPECT_EQ(unit.Read(unit.Host("Storage Card/Install.ini")), "install, new");
    EXPECT_EQ(unit.Read(unit.Host("DATA/F_INI/SystemSettings_Bak.ini")), "settings from the card");
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/Checksum.txt")), "sums");
    EXPECT_EQ(unit.Read(unit.Host(kCard + "systemsettings_bak.ini")), WithName(settings, u"MyCar"));
    EXPECT_EQ(unit.Read(unit.Host("DATA/BAK/systemsettings_bak.ini")), WithName(settings, u"MyCar"));
    const std::string ui = unit.UiLog();
    EXPECT_EQ(qztest::MessageBoxTexts(ui, kUpdater), std::vector<std::string>{kComplete}) << ui;
    EXPECT_EQ(qztest::MessageBoxTexts(ui, kLauncher), std::vector<std::string>{}) << ui;
    // Nothing of the replacements is left behind.
    std::set<std::string> mine = MarkedEntries(unit);
    for (const InTheWay& o : c.obstacles) {
      mine.erase(o.path);
      mine.erase(o.path + "/inner.txt");
    }
    EXPECT_EQ(mine, std::set<std::string>{});
  }
}

// A folder where the package installs a file: the unit's message, and no
// " file name is" line, which the unit writes only for a file it opened.
TEST(SoundMends, AFolderWhereAFileGoesIsToldAndNotLoggedAsWritten) {
  TempUnit unit;
  qztest::MakeUnitFolders(unit);
  unit.Write(unit.Host("FlashDisk/APP/x.dll/inner.txt"), "the user's");
  qztest::ManifestWriter manifest;
  manifest.Group().Install("d:\\ROOT\\FlashDisk\\APP\\x.dll", "new x").Install("d:\\ROOT\\FlashDisk\\APP\\y.dll", "new y");
  qztest::CardContent card;
  card.package = manifest.Package();
  RunUpdater(unit, qztest::LayOutCard(unit, card));

  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/x.dll/inner.txt")), "the user's");
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/y.dll")), "new y");
  EXPECT_EQ(qztest::MessageBoxTexts(unit.UiLog(), kUpdater),
            (std::vector<std::string>{"\\flashdisk\\app\\x.dll" + kNotOpen, kComplete}));
  const std::string debug = unit.DebugLog();
  EXPECT_EQ(CountOf(debug, " file name is \\flashdisk\\app\\x.dll "), 0) << debug;
  EXPECT_EQ(CountOf(debug, " file name is \\flashdisk\\app\\y.dll "), 1) << debug;
  EXPECT_EQ(MarkedEntries(unit), std::set<std::string>{});
}

// The card is full when the name goes into its settings file: the file
// error that the unit's write raises, naming the settings file (not a
// temporary file), and the file as it was.
TEST(SoundMends, AFullCardIsToldWithTheSettingsFilesName) {
  TempUnit unit;
  const std::string settings = Settings(300);
  unit.Write(unit.Host(kCard + "BTName.txt"), "MyCar");
  unit.Write(unit.Host(kCard + "systemsettings_bak.ini"), settings);
  auto env = qztest::UnitEnv(unit);
  env["UNIT_FAULT"] = "QZ_LAUNCHER:write:1:112";
  qztest::Process launcher(qztest::Program(kLauncher), env);
  ASSERT_TRUE(qztest::WaitForEvent(unit.run() / "ui.log", kLauncher,
                                   [](const std::string& e) { return e.find(" answered ") != std::string::npos; },
                                   30s))
      << unit.UiLog();
  EXPECT_EQ(qztest::MessageBoxTexts(unit.UiLog(), kLauncher),
            std::vector<std::string>{"Disk full while accessing \\Storage Card\\QZGPSINSTALL\\systemsettings_bak.ini."});
  EXPECT_EQ(unit.Read(unit.Host(kCard + "systemsettings_bak.ini")), settings);
  EXPECT_EQ(MarkedEntries(unit), std::set<std::string>{});
}

// ---- install paths up to the unit's limit ------------------------------------------------

TEST(SoundMends, InstallPathsUpToTheUnitsLimit) {
  struct Case {
    size_t units;  // of the unit path, without the terminating zero
    std::string leaf;
    std::string folder;  // host-relative, made below
  };
  std::vector<Case> cases;
  const std::string head = "\\FlashDisk\\";
  int tag = 0;
  for (size_t units = 255; units <= 259; ++units)
    for (const std::string leaf : {"a", "x.dll", "settings.dat"}) {
      std::string name = std::to_string(tag++) + "_";
      name += std::string(units - head.size() - 1 - leaf.size() - name.size(), 'd');
      cases.push_back({units, leaf, "FlashDisk/" + name});
    }
  TempUnit unit;
  qztest::MakeUnitFolders(unit);
  qztest::ManifestWriter manifest;
  manifest.Group();
  int warned = 0;  // EnsureFolders warns about paths of more than 256 characters
  for (const Case& c : cases) {
    const std::string unitPath = "\\" + c.folder.substr(0, 9) + "\\" + c.folder.substr(10) + "\\" + c.leaf;
    ASSERT_EQ(unitPath.size(), c.units);
    unit.Write(unit.Host(c.folder + "/" + c.leaf), "old " + c.leaf);
    manifest.Install("d:\\ROOT" + unitPath, "new " + std::to_string(c.units) + " " + c.leaf);
    if (c.units > 256) ++warned;
  }
  qztest::CardContent card;
  card.package = manifest.Package();
  RunUpdater(unit, qztest::LayOutCard(unit, card));

  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.units) + " units, " + c.leaf);
    EXPECT_EQ(NamesIn(unit.Host(c.folder)), std::vector<std::string>{c.leaf}) << "nothing beside it";
    EXPECT_EQ(unit.Read(unit.Host(c.folder + "/" + c.leaf)), "new " + std::to_string(c.units) + " " + c.leaf);
    EXPECT_TRUE(qztest::IsReadOnly(unit.Host(c.folder + "/" + c.leaf)));
  }
  std::vector<std::string> boxes(warned, "456094375230SXF");
  boxes.push_back(kComplete);
  EXPECT_EQ(qztest::MessageBoxTexts(unit.UiLog(), kUpdater), boxes);
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/Startup.ini")), kStartup);
}

// ---- card folder names up to the launcher's limit ------------------------------------------

TEST(SoundMends, CardFolderNamesUpToTheLaunchersLimit) {
  const std::string settings = Settings(300);
  for (size_t length : {219u, 220u, 221u, 222u}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    const std::string folder(length, 'c');
    UnitOptions o;
    o.registryReg = qztest::RegistryWithCardFolder(folder);
    TempUnit unit(o);
    qztest::MakeUnitFolders(unit);
    unit.Write(unit.Host(folder + "/QZGPSINSTALL/BTName.txt"), "MyCar");
    unit.Write(unit.Host(folder + "/QZGPSINSTALL/systemsettings_bak.ini"), settings);
    qztest::Process launcher(qztest::Program(kLauncher), qztest::UnitEnv(unit));
    ASSERT_TRUE(qztest::WaitForEvent(unit.run() / "ui.log", kLauncher, "dialog 102 hidden", 30s)) << unit.UiLog();

    EXPECT_EQ(unit.Read(unit.Host(folder + "/QZGPSINSTALL/systemsettings_bak.ini")), WithName(settings, u"MyCar"));
    EXPECT_EQ(unit.Read(unit.Host("DATA/BAK/systemsettings_bak.ini")), WithName(settings, u"MyCar"));
    EXPECT_EQ(NamesIn(unit.Host(folder + "/QZGPSINSTALL")),
              (std::vector<std::string>{"BTName.txt", "systemsettings_bak.ini"}));
    EXPECT_EQ(CountOf(unit.DebugLog(), "write bt name to ini file, btname:MyCar\r\n"), 1) << unit.DebugLog();
    EXPECT_EQ(qztest::MessageBoxTexts(unit.UiLog(), kLauncher), std::vector<std::string>{});
  }
}

// ---- letter case -----------------------------------------------------------------------------

// Installed files take the lower-case name the unit creates them under;
// files the unit writes over keep their name.
TEST(SoundMends, ReplacedFilesTakeTheUnitsNames) {
  TempUnit unit;
  qztest::MakeUnitFolders(unit);
  unit.Write(unit.Host("FlashDisk/APP/X.DLL"), "old X");
  fs::permissions(unit.Host("FlashDisk/APP/X.DLL"), fs::perms::owner_write | fs::perms::group_write |
                  fs::perms::others_write, fs::perm_options::remove);
  unit.Write(unit.Host("FlashDisk/APP/MIXED.TXT"), "old mixed");
  unit.Write(unit.Host("FlashDisk/APP/Keep.Me"), "not in the package");
  unit.Write(unit.Host("FlashDisk/FBoot/FSTD.DLL"), "old fstd");
  unit.Write(unit.Host("FlashDisk/FBoot/FSTD.123"), "older fstd");
  unit.Write(unit.Host("FlashDisk/FBoot/STARTUP.INI"), "old startup");
  unit.Write(unit.Host("FlashDisk/FBoot/CHECKSUM.TXT"), "old sums");
  qztest::ManifestWriter manifest;
  manifest.Group()
      .Install("d:\\ROOT\\FlashDisk\\APP\\X.DLL", "new X")
      .Install("d:\\ROOT\\FlashDisk\\APP\\Mixed.Txt", "new mixed")
      .Install("d:\\ROOT\\FlashDisk\\FBoot\\Fstd.Dll", "new fstd");
  qztest::CardContent card;
  card.package = manifest.Package();
  card.checksum = "new sums";
  RunUpdater(unit, qztest::LayOutCard(unit, card));

  struct Expected {
    const char* folder;
    std::vector<std::string> names;
  } expected[] = {
      {"FlashDisk/APP", {"Keep.Me", "mixed.txt", "x.dll"}},
      {"FlashDisk/FBoot", {"CHECKSUM.TXT", "STARTUP.INI", "fstd.123", "fstd.dll"}},
  };
  for (const Expected& e : expected) EXPECT_EQ(NamesIn(unit.Host(e.folder)), e.names) << e.folder;
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/x.dll")), "new X");
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/mixed.txt")), "new mixed");
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/fstd.dll")), "new fstd");
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/fstd.123")), "old fstd");
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/STARTUP.INI")), kStartup);
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/FBoot/CHECKSUM.TXT")), "new sums");
  EXPECT_EQ(qztest::MessageBoxTexts(unit.UiLog(), kUpdater), std::vector<std::string>{kComplete});
}

// ---- payloads past the end of the package -----------------------------------------------

TEST(SoundMends, APayloadPastTheEndOfThePackageIsAFailedRead) {
  struct Case {
    const char* what;
    std::string lastEntry;  // attributes of the entry for \FlashDisk\APP\big.bin after a.bin
    size_t cut;             // bytes cut off the package's end
    bool installed;         // big.bin gets the payload's bytes
  };
  const std::string tail = "0123456789";  // big.bin's payload, the last bytes of the package
  const std::string entry = "CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\FlashDisk\\APP\\big.bin\" FILE_FLAG=\"1\" DELETE=\"0\" ";
  const std::string hjy = qztest::HjyOf(tail);
  const Case cases[] = {
      {"the payload ends at the package's end", entry + "LEN=\"10\" OFFSET=\"5\" HJY=\"" + hjy + "\"", 0, true},
      {"LEN 200,000,000 in a small package", entry + "LEN=\"200000000\" OFFSET=\"5\" HJY=\"" + hjy + "\"", 0, false},
      {"the package cut short by one byte", entry + "LEN=\"10\" OFFSET=\"5\" HJY=\"" + hjy + "\"", 1, false},
      {"an offset behind the package", entry + "LEN=\"4\" OFFSET=\"1000\" HJY=\"0\"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempUnit unit;
    qztest::MakeUnitFolders(unit);
    unit.Write(unit.Host("FlashDisk/APP/big.bin"), "old big");
    qztest::ManifestWriter manifest;
    manifest.Group().Install("d:\\ROOT\\FlashDisk\\APP\\a.bin", "new a").Raw(c.lastEntry).Install(
        "d:\\ROOT\\FlashDisk\\APP\\c.bin", "");
    manifest.Pad(tail);
    std::string package = manifest.Package();
    package.resize(package.size() - c.cut);
    qztest::CardContent card;
    card.package = package;
    RunUpdater(unit, qztest::LayOutCard(unit, card));

    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/a.bin")), "new a");
    EXPECT_TRUE(fs::exists(unit.Host("FlashDisk/APP/c.bin"))) << "the run goes on";
    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/big.bin")), c.installed ? tail : "old big");
    const std::vector<std::string> boxes =
        c.installed ? std::vector<std::string>{kComplete} : std::vector<std::string>{kNotOpen, kComplete};
    EXPECT_EQ(qztest::MessageBoxTexts(unit.UiLog(), kUpdater), boxes);
    EXPECT_EQ(CountOf(unit.DebugLog(), " file name is \\flashdisk\\app\\big.bin "), c.installed ? 1 : 0);
    EXPECT_EQ(MarkedEntries(unit), std::set<std::string>{});
  }
}

// ---- the logo path in the ANSI code page -----------------------------------------------------

// A card folder name of Greek letters (two bytes each in the ANSI code
// page) makes the logo path's ANSI form 255, 256 or 257 bytes long. Only the
// first fits the 256-byte buffer with its zero; the others are refused with
// the unit's message, whatever files a cut path would name.
TEST(SoundMends, ALogoPathTooLongForItsAnsiBufferIsRefused) {
  struct Case {
    int wide;        // Greek letters in the folder name
    int narrow;      // then ASCII characters
    size_t bytes;    // of the ANSI logo path
    bool stored;
  };
  const Case cases[] = {{116, 0, 255, true}, {116, 1, 256, false}, {117, 0, 257, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
    std::string folder;
    // U+03B1: two bytes in the ANSI code page (A6 C1) and in the host's
    // UTF-8 (whose names hold 255 bytes).
    for (int i = 0; i < c.wide; ++i) folder += "\xCE\xB1";
    folder += std::string(c.narrow, 'x');
    ASSERT_EQ(1 + 2 * c.wide + c.narrow + std::string("\\QZGPSINSTALL\\LOGO.bmp").size(), c.bytes);
    UnitOptions o;
    o.registryReg = qztest::RegistryWithCardFolder(folder);
    TempUnit unit(o);
    const std::string install = folder + "/QZGPSINSTALL/";
    // The logo, and the files that a path cut at 255 bytes would name.
    unit.Write(unit.Host(install + "LOGO.bmp"), qztest::Bmp24(8, 8, {0x10, 0x20, 0x30}));
    unit.Write(unit.Host(install + "LOGO.b"), qztest::Bmp24(4, 4, {0xFF, 0, 0}));
    unit.Write(unit.Host(install + "LOGO.bm"), qztest::Bmp24(4, 4, {0, 0xFF, 0}));
    qztest::Process launcher(qztest::Program(kLauncher), qztest::UnitEnv(unit));
    ASSERT_TRUE(qztest::WaitForEvent(unit.run() / "ui.log", kLauncher, "dialog 102 hidden", 30s)) << unit.UiLog();

    const fs::path stored = unit.root() / "hw/raw_logo.bin";
    EXPECT_EQ(fs::exists(stored), c.stored);
    if (c.stored) {
      EXPECT_EQ(unit.Read(stored), qztest::Pixels565(64, {0x10, 0x20, 0x30}));
    }
    EXPECT_EQ(qztest::MessageBoxTexts(unit.UiLog(), kLauncher),
              c.stored ? std::vector<std::string>{} : std::vector<std::string>{"UPDATE LOGO FAILED."});
    EXPECT_EQ(CountOf(unit.DebugLog(), "logo path:\\"), 1);
  }
}

}  // namespace
