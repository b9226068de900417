// package_test.cpp - InstallFromPackage and InstallGroup in this process, on
// a fresh unit image with packages made in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "updater/package.h"
#include "package_fixture.h"
#include "unit_fixture.h"
#include "updater/update_run.h"
#include "updater/update_state.h"

namespace {

namespace fs = std::filesystem;
using ce::FALSE;
using ce::TRUE;

// Runs during static initialization, before main starts a test. setenv returns 0 on success, so
// the constant is true only if the variable was set; SetUp checks it.
const bool kNoScreen = [] { return ::setenv("UNIT_SCREEN", "off", 1) == 0; }();

// Relative to the unit's file system on the host, with forward slashes. It has to name the same
// file as the package path SetPathsFromProgram derives in SetUp, or InstallFromPackage would not
// find what Place writes.
const char kPackage[] = "Storage Card/QZGPSINSTALL/QQ";
// Follows the target's path when that target cannot be opened, and stands alone when the package
// itself cannot be opened for an entry.
const char kNotOpen[] = "123: file not open !error: sdrwerwef7870 ";
const char kNotLoaded[] = "读配置文件失败！fdgds4565";

// Looks at the owner's write bit alone, while MakeReadOnly clears the bit for owner, group and
// others.
bool IsReadOnly(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
}
void MakeReadOnly(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// GoogleTest builds a new fixture for each test, so unit_ starts fresh every time. gUpdate is
// global and outlives the fixture, which is why SetUp has to reset it.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(kNoScreen);
    // The program's name is cut at the last backslash and \QQ appended, which gives \Storage
    // Card\QZGPSINSTALL\QQ.
    SetPathsFromProgram(u"\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe");
    // progressPos is counted up from whatever it holds, so a count left by an earlier test would
    // spoil the exact values expected below.
    gUpdate.progressTotal = 0;
    gUpdate.progressPos = 0;
    gUpdate.baseoffset = 0;
  }
  void Place(const std::string& packageBytes) { unit_.Write(unit_.Host(kPackage), packageBytes); }
  ce::BOOL Run(const qztest::ManifestWriter& manifest) {
    Place(manifest.Package());
    return InstallFromPackage();
  }
  // The messages are read back from the log file, so a test that runs several cases empties ui.log
  // to start a new list.
  std::vector<std::string> Shown() const { return qztest::ShownMessages(unit_.UiLog()); }
  fs::path HostOf(const std::string& unitPath) const { return qztest::HostPathOf(unit_.fs(), unitPath); }
  // Names in a host folder, as the host keeps them.
  std::vector<std::string> NamesIn(const std::string& unitFolder) const {
    // directory_iterator gives names in no fixed order; sorting makes them comparable with a
    // literal list. A missing folder throws, which fails the test.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(HostOf(unitFolder))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  qztest::TempUnit unit_;
};

// ---- the manifest run --------------------------------------------------------------------

struct LoadCase {
  const char* name;
  // nullopt leaves the card without a package file, which is different from a package whose
  // manifest is empty.
  std::optional<std::string> package;  // none: no package
  ce::BOOL result;
  std::vector<std::string> messages;
};

TEST_F(PackageTest, APackageThatCannotBeRunSaysWhy) {
  // This manifest would make \DATA\MADE if it were carried out, so the folder's absence shows that
  // a refused length stops the run before its first entry.
  const std::string install = qztest::ManifestWriter("1").Group().MakeFolder("\\DATA\\MADE").Text();
  // The message prints the refused length in hexadecimal: 1,000,001 is f4241, one above the limit.
  // 0xFFFFFFFF must be refused too; taken as a signed number it would be -1 and pass an upper
  // limit.
  const LoadCase cases[] = {
      {"no package", std::nullopt, FALSE, {"123: file not open !error path=\\Storage Card\\QZGPSINSTALL\\QQ "}},
      {"length word 1,000,001", qztest::PackageBytes({install, "", 1000001u}), FALSE,
       {"读配置文件失败！fdgdssadfds56759:f4241"}},
      {"length word 0xFFFFFFFF", qztest::PackageBytes({install, "", 0xFFFFFFFFu}), FALSE,
       {"读配置文件失败！fdgdssadfds56759:ffffffff"}},
      {"not well-formed", qztest::PackageBytes({"<INSTALL><GROUP NAME=\"RQ\"></INSTALL>", "", std::nullopt}),
       FALSE, {kNotLoaded}},
      {"two roots", qztest::PackageBytes({"<A/><B/>", "", std::nullopt}), FALSE, {kNotLoaded}},
      {"empty manifest", qztest::PackageBytes({"", "", std::nullopt}), FALSE, {kNotLoaded}},
      {"cut before the length word", std::string(100, 'x'), FALSE, {kNotLoaded}},
      {"root without children", qztest::PackageBytes({"<INSTALL/>", "", std::nullopt}), TRUE, {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's package, so that a case without one really finds none. Removing
    // a file that is not there is no error.
    fs::remove(unit_.Host(kPackage));
    unit_.Write(unit_.run() / "ui.log", "");
    if (c.package) Place(*c.package);
    EXPECT_EQ(InstallFromPackage(), c.result);
    EXPECT_EQ(Shown(), c.messages);
    EXPECT_FALSE(fs::exists(unit_.Host("DATA/MADE")));
  }
}

// The largest manifest a package may carry: 1,000,000 bytes.
TEST_F(PackageTest, ALengthOfExactlyOneMillionIsAccepted) {
  qztest::ManifestWriter manifest("1");
  manifest.Group().Install("\\FlashDisk\\big.txt", "payload");
  std::string text = manifest.Text();
  // Pads with spaces after the root element, where XML allows white space, so the manifest stays
  // well-formed while its length reaches the limit exactly.
  text += std::string(1000000 - text.size(), ' ');
  Place(qztest::PackageBytes({text, manifest.Payload(), std::nullopt}));
  EXPECT_TRUE(InstallFromPackage());
  // The base offset is the manifest's length plus 2017: 1,000,000 + 2017 = 1,002,017. The payload
  // read back below shows that the file data is found from there.
  EXPECT_EQ(gUpdate.baseoffset, 1002017);
  EXPECT_EQ(Shown(), std::vector<std::string>{});
  EXPECT_EQ(unit_.Read(HostOf("\\FlashDisk\\big.txt")), "payload");
}

struct TotalCase {
  const char* name;
  std::string manifest;
  ce::LONG total;
};

TEST_F(PackageTest, TheProgressTotalIsTheFirstTotal) {
  // The first TOTAL directly below the root counts, even behind a group; one nested in a group
  // does not. The text is read as a decimal prefix, so "12abc" gives 12, and a missing attribute
  // gives 0.
  const TotalCase cases[] = {
      {"none", "<INSTALL><GROUP NAME=\"RQ\"/></INSTALL>", 0},
      {"12abc", "<INSTALL><TOTAL TOTAL=\"12abc\"/></INSTALL>", 12},
      {"-3", "<INSTALL><TOTAL TOTAL=\"-3\"/></INSTALL>", -3},
      {"two", "<INSTALL><TOTAL TOTAL=\"7\"/><TOTAL TOTAL=\"9\"/></INSTALL>", 7},
      {"after a group", "<INSTALL><GROUP NAME=\"RQ\"/><TOTAL TOTAL=\"4\"/></INSTALL>", 4},
      {"without the attribute", "<INSTALL><TOTAL/></INSTALL>", 0},
      {"deeper only", "<INSTALL><GROUP NAME=\"RQ\"><TOTAL TOTAL=\"5\"/></GROUP></INSTALL>", 0},
  };
  for (const TotalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset a case could pass on the total of the case before it.
    gUpdate.progressTotal = 0;
    Place(qztest::PackageBytes({c.manifest, "", std::nullopt}));
    EXPECT_TRUE(InstallFromPackage());
    EXPECT_EQ(gUpdate.progressTotal, c.total);
  }
}

TEST_F(PackageTest, OnlyGroupsNamedRQAreCarriedOut) {
  // The name has to match RQ exactly, including case. The first RQ group is empty and must not end
  // the search, since the second one holds the folders expected below.
  qztest::ManifestWriter manifest("9");
  manifest.Group("rq").MakeFolder("\\DATA\\lower")
      .Group("RQX").MakeFolder("\\DATA\\longer")
      .Group("").MakeFolder("\\DATA\\empty")
      .Group("RQ")
      .Group("RQ").MakeFolder("\\DATA\\first").MakeFolder("\\DATA\\first\\second")
      .Group("OS").MakeFolder("\\DATA\\other");
  EXPECT_TRUE(Run(manifest));
  EXPECT_EQ(NamesIn("\\DATA"), std::vector<std::string>{"first"});
  EXPECT_TRUE(fs::is_directory(unit_.Host("DATA/first/second")));
  // Only the two entries of the RQ group count. The total stays at the manifest's 9; it is not
  // recomputed from the entries found.
  EXPECT_EQ(gUpdate.progressPos, 2);
  EXPECT_EQ(gUpdate.progressTotal, 9);
}

// ---- the entries ---------------------------------------------------------------------------

TEST_F(PackageTest, EntriesThatAreNotFilesAreNotCounted) {
  qztest::ManifestWriter manifest;
  manifest.Group()
      .Raw("CLASS=\"file\" FILE_PATH=\"\\DATA\\a\" FILE_FLAG=\"0\" DELETE=\"0\"")
      .Raw("CLASS=\"DIR\" FILE_PATH=\"\\DATA\\b\" FILE_FLAG=\"0\" DELETE=\"0\"")
      .Raw("FILE_PATH=\"\\DATA\\c\" FILE_FLAG=\"0\" DELETE=\"0\"");
  EXPECT_TRUE(Run(manifest));
  EXPECT_EQ(NamesIn("\\DATA"), std::vector<std::string>{});
  EXPECT_EQ(gUpdate.progressPos, 0);
  // Skipped entries leave no FILE= line either, unlike the entries that are carried out.
  EXPECT_EQ(unit_.DebugLog(), "");
}

TEST_F(PackageTest, AFolderEntryDeletesOrMakesTheFolder) {
  unit_.Write(unit_.Host("FlashDisk/OLD/a/b.txt"), "b");
  unit_.Write(unit_.Host("FlashDisk/OLD/c.dll"), "c");
  // A read-only file inside the tree must not stop the folder from being deleted.
  MakeReadOnly(unit_.Host("FlashDisk/OLD/c.dll"));
  qztest::ManifestWriter manifest;
  manifest.Group().DeleteFolder("\\FlashDisk\\OLD").MakeFolder("d:\\ROOT\\DATA\\NEWDIR");
  EXPECT_TRUE(Run(manifest));
  EXPECT_FALSE(fs::exists(unit_.Host("FlashDisk/OLD")));
  EXPECT_TRUE(fs::is_directory(unit_.Host("DATA/NEWDIR")));
  // An entry counts once, however many files its folder held.
  EXPECT_EQ(gUpdate.progressPos, 2);
  // The log keeps the path as the manifest spells it; the d:\ROOT prefix is dropped only for the
  // place where the folder is made.
  EXPECT_EQ(unit_.DebugLog(), "FILE=\\FlashDisk\\OLD\r\nFILE=d:\\ROOT\\DATA\\NEWDIR\r\n");
}

TEST_F(PackageTest, AFileEntryWithDeleteRemovesTheFileIfItIsThere) {
  unit_.Write(unit_.Host("FlashDisk/gone.dll"), "x");
  MakeReadOnly(unit_.Host("FlashDisk/gone.dll"));
  qztest::ManifestWriter manifest;
  // GONE.dll must find gone.dll, because the unit's names ignore case. The second file does not
  // exist, which shows no message and still counts.
  manifest.Group().DeleteFile("\\FlashDisk\\GONE.dll").DeleteFile("\\FlashDisk\\never.dll");
  EXPECT_TRUE(Run(manifest));
  EXPECT_FALSE(fs::exists(unit_.Host("FlashDisk/gone.dll")));
  EXPECT_EQ(gUpdate.progressPos, 2);
  EXPECT_EQ(Shown(), std::vector<std::string>{});
}

TEST_F(PackageTest, InstalledFilesTakeLowerCaseNamesInFoldersOfTheManifestsCase) {
  qztest::ManifestWriter manifest;
  manifest.Group()
      .Install("d:\\ROOT\\FlashDisk\\NewApp\\Main.EXE", "main")
      .Install("\\DATA\\F_INI\\Setting.INI", "setting")
      .Install("\\FlashDisk\\NewApp\\data\\Map.BIN", "map");
  EXPECT_TRUE(Run(manifest));
  EXPECT_EQ(Shown(), std::vector<std::string>{});
  // Only the file's own name is lowered, Main.EXE to main.exe; the folder NewApp keeps its
  // capitals.
  EXPECT_EQ(NamesIn("\\FlashDisk\\NewApp"), (std::vector<std::string>{"data", "main.exe"}));
  EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/NewApp/main.exe")), "main");
  EXPECT_TRUE(IsReadOnly(unit_.Host("FlashDisk/NewApp/main.exe")));
  // Files in a \data\ folder keep their attributes.
  EXPECT_EQ(NamesIn("\\DATA\\F_INI"), std::vector<std::string>{"setting.ini"});
  EXPECT_FALSE(IsReadOnly(unit_.Host("DATA/F_INI/setting.ini")));
  EXPECT_FALSE(IsReadOnly(unit_.Host("FlashDisk/NewApp/data/map.bin")));
  EXPECT_EQ(gUpdate.progressPos, 3);
}

TEST_F(PackageTest, AReadOnlyFileOfAnEarlierUpdateIsReplaced) {
  unit_.Write(unit_.Host("FlashDisk/app.dll"), "version 1");
  // The state an earlier install leaves behind: the attribute has to be overcome for the new
  // content, and is set again afterwards.
  MakeReadOnly(unit_.Host("FlashDisk/app.dll"));
  qztest::ManifestWriter manifest;
  manifest.Group().Install("\\FlashDisk\\app.dll", "version 2");
  EXPECT_TRUE(Run(manifest));
  EXPECT_EQ(Shown(), std::vector<std::string>{});
  EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/app.dll")), "version 2");
  EXPECT_TRUE(IsReadOnly(unit_.Host("FlashDisk/app.dll")));
}

TEST_F(PackageTest, FstdDllIsMovedAsideBeforeTheNewOneIsInstalled) {
  // The second spelling differs in case and carries the d:\ROOT prefix; both must be recognized as
  // the same file.
  const char* const paths[] = {"\\FlashDisk\\FBoot\\FSTD.DLL", "d:\\ROOT\\flashdisk\\fboot\\Fstd.Dll"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    fs::remove_all(unit_.Host("FlashDisk/FBoot"));
    unit_.Write(unit_.Host("FlashDisk/FBoot/fstd.dll"), "installed");
    // An fstd.123 from an earlier update is already in the way, and read-only, so moving the
    // installed file aside has to replace it.
    unit_.Write(unit_.Host("FlashDisk/FBoot/fstd.123"), "older");
    MakeReadOnly(unit_.Host("FlashDisk/FBoot/fstd.dll"));
    MakeReadOnly(unit_.Host("FlashDisk/FBoot/fstd.123"));
    // SetUp runs once per test, not per round, so the log and the count are reset here.
    unit_.Write(unit_.run() / "ui.log", "");
    gUpdate.progressPos = 0;
    qztest::ManifestWriter manifest;
    manifest.Group().Install(path, "new font server");
    EXPECT_TRUE(Run(manifest));
    EXPECT_EQ(Shown(), std::vector<std::string>{});
    EXPECT_EQ(NamesIn("\\FlashDisk\\FBoot"), (std::vector<std::string>{"fstd.123", "fstd.dll"}));
    EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/FBoot/fstd.123")), "installed");
    EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/FBoot/fstd.dll")), "new font server");
    // Moving the old file aside is part of the one entry and is not counted separately.
    EXPECT_EQ(gUpdate.progressPos, 1);
    fs::permissions(unit_.Host("FlashDisk/FBoot/fstd.dll"), fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST_F(PackageTest, SimsunBakGetsItsFoldersButIsNeverInstalled) {
  qztest::ManifestWriter manifest;
  // The checksum 1 is wrong on purpose: "font" sums to 0x746E6F66. An install would report it, so
  // the empty message list also shows that the file was never checked.
  manifest.Group().Install("\\FlashDisk\\Windows\\SIMSUN_BAK.TTC", "font", std::string("1"));
  EXPECT_TRUE(Run(manifest));
  EXPECT_TRUE(fs::is_directory(unit_.Host("FlashDisk/Windows")));
  EXPECT_EQ(NamesIn("\\FlashDisk\\Windows"), std::vector<std::string>{});
  EXPECT_EQ(Shown(), std::vector<std::string>{});
  EXPECT_EQ(gUpdate.progressPos, 1);
}

TEST_F(PackageTest, AWrongChecksumIsReportedAndTheRunGoesOn) {
  qztest::ManifestWriter manifest;
  manifest.Group()
      .Install("\\FlashDisk\\a.bin", std::string("\x01\x02\x03\x04\x05", 5), std::string("ABCDEF01"))
      .Install("\\FlashDisk\\b.bin", "bee");
  // Taken from the manifest's own size, so the expected message still fits when the entries above
  // change.
  const ce::LONG base = static_cast<ce::LONG>(manifest.Text().size()) + 2017;
  EXPECT_TRUE(Run(manifest));
  // The sum adds little-endian words, the last one filled with zeros: 0x04030201 + 0x05 =
  // 0x04030206, printed without its leading zero. HJY_2 is the manifest's value in lower case, and
  // the path is shown lowered as well.
  EXPECT_EQ(Shown(), std::vector<std::string>{"\\flashdisk\\a.bin ---CHECKSUM ERROR:54096::::HJY_First=4030206,"
                                              "HJY=4030206,HJY_2=abcdef01  ,len=5,offset=0,baseoffset=" +
                                              std::to_string(base)});
  // The file stays installed, and read-only, although its checksum is wrong.
  EXPECT_TRUE(IsReadOnly(unit_.Host("FlashDisk/a.bin")));
  EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/b.bin")), "bee");
  EXPECT_EQ(gUpdate.progressPos, 2);
}

TEST_F(PackageTest, APathLeavingTheUnitInstallsNothing) {
  qztest::ManifestWriter manifest;
  manifest.Group().Install("\\..\\escape.txt", "x").MakeFolder("\\..\\escaped");
  EXPECT_TRUE(Run(manifest));
  // Only the file entry reports; the folder that cannot be made shows nothing. Both still count.
  EXPECT_EQ(Shown(), std::vector<std::string>{"\\..\\escape.txt" + std::string(kNotOpen)});
  // The unit's file system lies below root(), so a path that climbed one level out would end up
  // here.
  EXPECT_FALSE(fs::exists(unit_.root() / "escape.txt"));
  EXPECT_FALSE(fs::exists(unit_.root() / "escaped"));
  EXPECT_EQ(gUpdate.progressPos, 2);
}

// The card is taken out after the manifest was read: every file entry
// reports, and every old file stays.
TEST_F(PackageTest, APackageGoneMidRunKeepsTheOldFiles) {
  qztest::ManifestWriter manifest;
  manifest.Group().Install("\\FlashDisk\\one.dll", "new one").Install("\\FlashDisk\\two.dll", "new two");
  for (const char* name : {"FlashDisk/one.dll", "FlashDisk/two.dll"}) {
    unit_.Write(unit_.Host(name), "old");
    MakeReadOnly(unit_.Host(name));
  }
  // Parses the manifest directly, because InstallFromPackage would stop at the missing package
  // before reaching any entry.
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(ce::CString(ce::FromUtf8(manifest.Text()))));
  ASSERT_TRUE(doc.SeekChild(u"GROUP"));
  // Steps inside the group, the position InstallGroup is to start from; the copy passed to it has
  // to keep that position.
  ASSERT_TRUE(doc.EnterElement());
  // The test keeps no pointer to this heap copy and so cannot delete it; doc stays its own.
  InstallGroup(new XmlDocument(doc));  // no package on the card
  EXPECT_EQ(Shown(), (std::vector<std::string>{kNotOpen, kNotOpen}));
  // The old content survives because the package fails to open before the installed file is
  // touched.
  EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/one.dll")), "old");
  EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/two.dll")), "old");
  EXPECT_EQ(gUpdate.progressPos, 2);
}

}  // namespace
