// unitsim card: each option puts the right bytes in the right place of the
// card the registry names; the updater is a runnable copy; the Bluetooth
// name is written as the launcher reads it; refusals change nothing.
// unitsim init: --set and --no-card.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "bmp_fixture.h"
#include "sim/profile.h"
#include "unit_fixture.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

// The tests judge unitsim from outside, by its exit code, its two output texts and the files it
// leaves. In this file a refusal is exit code 2 with the reason in err.
RunResult Unitsim(const std::vector<std::string>& args) {
  return RunProgram(Program("unitsim"), {}, 20s, args);
}

// Makes the missing parent folders first, because ofstream does not create them. The stream is a
// temporary that closes at the end of the statement, so the bytes are in the file before a test
// starts unitsim. Embedded zero bytes are written too.
void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing file reads as an empty string, the same as an empty file. Tests that expect an empty
// file therefore need a listing or an exists check beside this one.
std::string Get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

UnitOptions Image(const std::string& registry = "") {
  UnitOptions o;
  o.registryReg = registry;
  o.setRoot = false;
  return o;
}

// Every file under a folder, relative, in order.
std::vector<std::string> FilesUnder(const fs::path& dir) {
  // A folder that does not exist gives an empty list instead of an exception, since the iterator
  // reports through ec. Folders themselves are not listed, so two equal lists mean the same set of
  // files, whatever empty folders there are.
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path().lexically_relative(dir).generic_string());
  // Directory iteration has no fixed order. Sorting lets callers compare two listings with ==.
  std::sort(out.begin(), out.end());
  return out;
}

// Needs all three execute bits: 0755 passes, 0744 does not. A missing file counts as not
// executable.
bool Executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0111) == 0111;
}

// Looks at the owner's write bit in the mode instead of asking whether this process may write,
// which root could do even to a 0444 file.
bool Writable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0200) != 0;
}

// Source files with distinct bytes, and a stand-in updater program.
struct Sources {
  explicit Sources(const fs::path& dir) : dir(dir) {
    Put(dir / "updater", "#!/bin/sh\nexit 0\n");
    // A file made through ofstream has no execute bits, so they are added here.
    fs::permissions(dir / "updater", fs::perms(0755));
    // Each file holds its own name, so a copy from the wrong source shows up. The zero bytes and
    // the 0xFF at the end would be lost or changed by a copy that treats the data as a C string or
    // as text.
    for (const char* name : {"pkg.QQ", "name.txt", "settings.ini", "install-os.ini", "checksum.txt"})
      Put(dir / name, std::string("bytes of ") + name + std::string(3, '\0') + "\xFF");
    Put(dir / "logo.bmp", qztest::Bmp24(4, 2, {1, 2, 3}));  // card looks at a logo as the launcher will
  }
  fs::path operator/(const char* name) const { return dir / name; }
  fs::path dir;
};

// ---- each option ---------------------------------------------------------------------------

struct PlaceCase {
  const char* name;
  // A word with a dot in it is a file from Sources and gets its full path in the loop below; a
  // word without one is passed as it stands. New source names need a dot, and new option names
  // must not have one.
  std::vector<std::string> options;            // after --updater
  std::vector<std::pair<std::string, std::string>> placed;  // card-relative path -> source name ("" = empty)
};

// Runs unitsim once per option on a new image, then compares the whole card with the table, so a
// file in the wrong place fails as surely as a missing one.
TEST(UnitsimCard, EachOptionPlacesItsFileWithTheSameBytes) {
  const std::vector<PlaceCase> cases = {
      {"only the updater", {}, {}},
      {"--package", {"--package", "pkg.QQ"}, {{"QZGPSINSTALL/QQ", "pkg.QQ"}}},
      {"--logo", {"--logo", "logo.bmp"}, {{"QZGPSINSTALL/LOGO.bmp", "logo.bmp"}}},
      {"--btname-file", {"--btname-file", "name.txt"}, {{"QZGPSINSTALL/BTName.txt", "name.txt"}}},
      {"--settings: the launcher's copy and the updater's",
       {"--settings", "settings.ini"},
       {{"QZGPSINSTALL/systemsettings_bak.ini", "settings.ini"}, {"SystemSettings_Bak.ini", "settings.ini"}}},
      {"--checksum", {"--checksum", "checksum.txt"}, {{"QZGPSINSTALL/checksum.txt", "checksum.txt"}}},
      {"--install-os on the top level", {"--install-os", "install-os.ini"}, {{"Install-OS.ini", "install-os.ini"}}},
      {"--auto", {"--auto"}, {{"QZGPSINSTALL/AutoUpdateAp.ini", ""}}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new image for each case: files left by an earlier case would break the exact listing
    // below.
    TempUnit unit(Image());
    // The sources lie beside the card, not on it, so they do not appear in its listing.
    Sources src(unit.root() / "src");
    std::vector<std::string> args = {"card", unit.root().string(), "--updater", (src / "updater").string()};
    for (const std::string& o : c.options)
      args.push_back(o.find('.') != std::string::npos ? (src.dir / o).string() : o);
    RunResult r = Unitsim(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const fs::path card = unit.fs() / "Storage Card";
    // The updater is expected in each case, because each run passes --updater. The table lists
    // only what comes on top of it.
    std::vector<std::string> want = {"QZGPSINSTALL/Instar_noauto.exe"};
    for (const auto& [path, source] : c.placed) {
      want.push_back(path);
      // The path goes through src.dir because source is a std::string and the operator of Sources
      // takes a const char*. For the empty marker file this check would also pass if the file were
      // missing; the listing below proves it is there.
      EXPECT_EQ(Get(card / path), source.empty() ? "" : Get(src.dir / source)) << path;
      EXPECT_FALSE(Executable(card / path)) << path;
      EXPECT_TRUE(Writable(card / path)) << path << ": the unit would see it read-only";
      // The output names files as the unit sees them: QZGPSINSTALL/QQ on the PC becomes \Storage
      // Card\QZGPSINSTALL\QQ.
      std::string unitPath = "\\Storage Card\\" + path;
      std::replace(unitPath.begin(), unitPath.end(), '/', '\\');
      EXPECT_NE(r.out.find("placed  " + unitPath + "  "), std::string::npos) << r.out;
    }
    // FilesUnder returns a sorted list, so the expected one must be sorted the same way.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(FilesUnder(card), want);
    EXPECT_EQ(Get(card / "QZGPSINSTALL/Instar_noauto.exe"), Get(src / "updater"));
    EXPECT_TRUE(Executable(card / "QZGPSINSTALL/Instar_noauto.exe"));
  }
}

// ---- the Bluetooth name ------------------------------------------------------------------

TEST(UnitsimCard, BtNameIsUtf16LittleEndianAfterAByteOrderMark) {
  // An empty bytes field means that only the file's length is checked, and an empty inOut means
  // that the output is not searched.
  struct Case {
    const char* name;
    std::string text;       // the argument, UTF-8
    std::string bytes;      // BTName.txt
    const char* inOut;      // a piece of the output
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes; without it the first entry would end after three bytes, at
  // the zero behind M. The surrogate pair comes from U+1F697: less 0x10000 it is 0xF697, whose
  // upper ten bits are 0x3D and lower ten 0x297, giving D83D DE97, stored low byte first.
  const std::vector<Case> cases = {
      {"ASCII", "MyCar", "\xFF\xFEM\0y\0C\0a\0r\0"s, "\"MyCar\" in UTF-16 LE"},
      {"Chinese", "车载", "\xFF\xFE\x66\x8F\x7D\x8F"s, "\"车载\""},
      {"outside the basic plane: a surrogate pair", "\xF0\x9F\x9A\x97", "\xFF\xFE\x3D\xD8\x97\xDE"s, ""},
      {"empty: the mark alone", "", "\xFF\xFE"s, ""},
      {"longer than the field", "ABCDEFGHIJKLMNOPQ", "", "the unit keeps its first 16 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit(Image());
    RunResult r = Unitsim({"card", unit.root().string(), "--no-updater", "--btname", c.text});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string file = Get(unit.fs() / "Storage Card/QZGPSINSTALL/BTName.txt");
    if (!c.bytes.empty()) {
      EXPECT_EQ(file, c.bytes);
    } else {
      // The text is ASCII, so each character takes two bytes after the two-byte mark: 17
      // characters make 36 bytes. The file keeps the whole name even though the unit reads only 16
      // characters.
      EXPECT_EQ(file.size(), 2 + 2 * c.text.size());
    }
    if (*c.inOut) {
      EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    }
  }
  TempUnit unit(Image());
  // 0xC3 opens a two-byte UTF-8 sequence, and the text ends before the second byte.
  RunResult r = Unitsim({"card", unit.root().string(), "--no-updater", "--btname", "bad \xC3"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--btname: the text is not UTF-8"), std::string::npos) << r.err;
  r = Unitsim({"card", unit.root().string(), "--no-updater", "--btname", "a", "--btname-file", "/etc/hostname"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
}

// ---- the updater program -------------------------------------------------------------------

TEST(UnitsimCard, UpdaterMustExistAndNothingIsWrittenOtherwise) {
  TempUnit unit(Image());
  Sources src(unit.root() / "src");
  const fs::path card = unit.fs() / "Storage Card";
  // The listing is taken before the first run and compared after the refusals, so the test does
  // not depend on what the fixture puts on the card.
  const std::vector<std::string> before = FilesUnder(card);

  // The package is good and only the updater is missing. If unitsim copied files while still
  // checking its arguments, QQ could be left on the card.
  RunResult r = Unitsim({"card", unit.root().string(), "--updater", (src.dir / "none").string(), "--package",
                         (src / "pkg.QQ").string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("the updater program " + (src.dir / "none").string() + " does not exist"), std::string::npos)
      << r.err;
  EXPECT_EQ(FilesUnder(card), before);

  // A missing source after a good updater: still nothing written.
  r = Unitsim({"card", unit.root().string(), "--updater", (src / "updater").string(), "--logo",
               (src.dir / "missing.bmp").string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--logo " + (src.dir / "missing.bmp").string() + ": no such file"), std::string::npos)
      << r.err;
  EXPECT_EQ(FilesUnder(card), before);

  // A folder exists, so this gets past the check for a missing updater and must be caught by the
  // one for its type.
  r = Unitsim({"card", unit.root().string(), "--updater", src.dir.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("not a file"), std::string::npos) << r.err;
}

// Without --updater or --no-updater, unitsim takes Instar by itself. The test accepts builds with
// and without that program and checks a different result for each.
TEST(UnitsimCard, DefaultUpdaterIsTheInstarBesideUnitsim) {
  TempUnit unit(Image());
  const fs::path instar = Program("Instar");
  RunResult r = Unitsim({"card", unit.root().string()});
  const fs::path placed = unit.fs() / "Storage Card/QZGPSINSTALL/Instar_noauto.exe";
  if (fs::exists(instar)) {
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Get(placed), Get(instar));
    EXPECT_TRUE(Executable(placed));
  } else {
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(instar.string() + " does not exist"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(placed));
  }
}

// ---- the card's folder ---------------------------------------------------------------------

TEST(UnitsimCard, TheCardIsTheFolderTheRegistryNames) {
  // On exit 0 the test uses cardFolder and looks for inOutput in standard output; on a refusal
  // cardFolder is unused and inOutput is looked for in standard error.
  struct Case {
    const char* name;
    std::string registry;     // registry.reg ("" = the fixture's "Storage Card")
    const char* existing;     // a card folder there before ("" none)
    int exitCode;
    const char* cardFolder;   // where the files go
    const char* inOutput;     // in standard output (exit 0) or error
  };
  // A valid file with the key but no Folder value. It serves as it is for the missing value, and
  // with a line added for a value of the wrong type.
  const std::string head =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n";
  // In the letter case entry, the output uses the registry's spelling, \SD Card, while the files
  // go into the folder already there, sd card.
  const std::vector<Case> cases = {
      {"SD Card", RegistryWithCardFolder("SD Card"), "", 0, "SD Card", "card of "},
      {"an existing folder in another letter case is the card",
       RegistryWithCardFolder("SD Card"), "sd card", 0, "sd card", "\\SD Card\\QZGPSINSTALL\\QQ"},
      {"no value: the programs' default", head, "", 0, "Storage Card",
       "names no card folder"},
      {"no key at all", "Windows Registry Editor Version 5.00\n", "", 0, "Storage Card", "names no card folder"},
      {"a path, not a name", RegistryWithCardFolder("SD\\\\Card"), "", 2, "", "is not a folder name"},
      {"not a string", head + "\"Folder\"=dword:00000001\n", "", 2, "", "is not a string"},
      {"empty", RegistryWithCardFolder(""), "", 2, "", "is not a folder name"},
      {"too long for the unit's paths", RegistryWithCardFolder(std::string(230, 'x')), "", 2, "", "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit(Image(c.registry.empty() ? RegistryWithCardFolder("Storage Card") : c.registry));
    // The fixture's own card folder goes first, so that a card folder found after the run is
    // either the one made on the next line or one unitsim made.
    fs::remove_all(unit.fs() / "Storage Card");
    if (*c.existing) fs::create_directories(unit.fs() / c.existing);
    Sources src(unit.root() / "src");
    RunResult r = Unitsim({"card", unit.root().string(), "--no-updater", "--package", (src / "pkg.QQ").string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(Get(unit.fs() / c.cardFolder / "QZGPSINSTALL/QQ"), Get(src / "pkg.QQ"));
      EXPECT_NE(r.out.find(c.inOutput), std::string::npos) << r.out;
      // One card folder only.
      size_t folders = 0;
      for (const auto& e : fs::directory_iterator(unit.fs())) folders += e.path().filename() != "FlashDisk" &&
                                                                         e.path().filename() != "DATA";
      // Counts what is in fs besides FlashDisk and DATA. If unitsim made SD Card next to an
      // existing sd card, which a case-sensitive file system allows, the count would be 2.
      EXPECT_EQ(folders, 1u);
    } else {
      EXPECT_NE(r.err.find("registry.reg"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.inOutput), std::string::npos) << r.err;
      EXPECT_TRUE(FilesUnder(unit.fs()).empty()) << "nothing placed";
    }
  }
}

// The three runs build on each other: the first fills the card, the second replaces the package
// and logo and drops the auto marker, and the third names nothing. Their order matters.
TEST(UnitsimCard, ASecondCardReplacesWhatItNamesAndKeepsTheRest) {
  TempUnit unit(Image());
  Sources src(unit.root() / "src");
  const fs::path pkg = unit.fs() / "Storage Card/QZGPSINSTALL";
  // A logo left under another letter case, and read-only.
  Put(pkg / "logo.BMP", "old logo");
  fs::permissions(pkg / "logo.BMP", fs::perms(0444));
  ASSERT_EQ(Unitsim({"card", unit.root().string(), "--updater", (src / "updater").string(), "--auto", "--package",
                     (src / "pkg.QQ").string()})
                .exitCode,
            0);
  // Changes the source between the runs, so that finding the new text on the card proves the
  // second run overwrote QQ.
  Put(src / "pkg.QQ", "a new package");
  RunResult r = Unitsim({"card", unit.root().string(), "--updater", (src / "updater").string(), "--package",
                         (src / "pkg.QQ").string(), "--logo", (src / "logo.bmp").string(), "--no-auto"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Get(pkg / "QQ"), "a new package");
  EXPECT_EQ(Get(pkg / "LOGO.bmp"), Get(src / "logo.bmp"));
  // On a case-sensitive file system the old logo would otherwise stay beside LOGO.bmp as a second
  // file, so replacing has to match names without regard to case and remove a read-only file.
  EXPECT_FALSE(fs::exists(pkg / "logo.BMP")) << "one logo, under the name the launcher uses";
  EXPECT_FALSE(fs::exists(pkg / "AutoUpdateAp.ini"));
  EXPECT_NE(r.out.find("removed \\Storage Card\\QZGPSINSTALL\\AutoUpdateAp.ini"), std::string::npos) << r.out;

  // A third run that names nothing new lists what stays.
  r = Unitsim({"card", unit.root().string(), "--no-updater"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The 13 bytes are the length of "a new package", the text that the second run put there.
  EXPECT_NE(r.out.find("kept    \\Storage Card\\QZGPSINSTALL\\QQ  13 bytes"), std::string::npos) << r.out;
  EXPECT_EQ(Get(pkg / "QQ"), "a new package");
}

TEST(UnitsimCard, RefusesWhatIsNotAnImage) {
  TempUnit unit(Image());
  RunResult r = Unitsim({"card", (unit.root() / "hw").string(), "--no-updater"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("not a unit image (no fs/ folder)"), std::string::npos) << r.err;
  // Asking for the marker and for its removal in one command is a contradiction, refused although
  // the image itself is good.
  r = Unitsim({"card", unit.root().string(), "--auto", "--no-auto", "--no-updater"});
  EXPECT_EQ(r.exitCode, 2);
}

// ---- init: --no-card and --set -------------------------------------------------------------

TEST(UnitsimInit, NoCardLeavesTheSlotEmptyUntilACardIsPut) {
  // The fixture only lends its temporary folder here; the image under test is the one that init
  // makes inside it.
  TempUnit scratch(Image());
  const fs::path image = scratch.root() / "unit";
  RunResult r = Unitsim({"init", image.string(), "--no-card", "--card-folder", "SD Card"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(image / "fs/SD Card"));
  // The registry names the card folder although it does not exist. The card command below relies
  // on that name to know which folder to create.
  EXPECT_NE(Get(image / "registry.reg").find("\"Folder\"=\"SD Card\""), std::string::npos);

  r = Unitsim({"card", image.string(), "--no-updater", "--btname", "x"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(image / "fs/SD Card/QZGPSINSTALL/BTName.txt"));
  EXPECT_NE(r.out.find("the card put in"), std::string::npos) << r.out;

  // --force --no-card on an image with its card in: refused, the card kept.
  r = Unitsim({"init", image.string(), "--force", "--no-card", "--card-folder", "SD Card"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("remove that folder to take the card out"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(image / "fs/SD Card/QZGPSINSTALL/BTName.txt"));
}

TEST(UnitsimInit, SetWritesAnyKeyAndRefusesUnknownOnes) {
  TempUnit scratch(Image());
  const fs::path image = scratch.root() / "unit";
  // Covers a key in another letter case, a value with a blank and non-ASCII text, and a value with
  // a colon, together with an ordinary option, --platform.
  RunResult r = Unitsim({"init", image.string(), "--platform", "MT", "--set", "disks.dsk9_write=fail", "--set",
                         "Screen.Width=1024", "--set", "sysconfig.device_name=车 Navi", "--set",
                         "disks.dsk9_chain=17:768000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Starts from the default profile and changes only the five values given above. Comparing whole
  // profiles also catches a --set that disturbs some other key.
  ce::sim::Profile want;
  want.platformText = "MT";
  want.dsk9WriteOk = false;
  want.screenWidth = 1024;
  want.deviceName = "车 Navi";
  want.dsk9Chain = "17:768000";
  EXPECT_EQ(ce::sim::ParseProfile(Get(image / "unit.ini"), "unit.ini"), want);

  struct Case {
    std::vector<std::string> args;
    const char* inErr;
  };
  // Setting a key twice is refused even when both values agree, as with --screen 800x600 and
  // height 600. Keys are matched without regard to case, so DSK1 repeats dsk1, and text and
  // text_hex count as the same setting.
  const std::vector<Case> cases = {
      {{"--set", "screen.widht=3"}, "--set screen.widht=3: unknown key \"widht\" in [screen] (keys: width, height)"},
      {{"--set", "colour.red=1"}, "--set colour.red=1: unknown section [colour]"},
      {{"--set", "screen.width=0"}, "--set screen.width=0: bad value \"0\" for width"},
      {{"--set", "disks.dsk1"}, "--set disks.dsk1: expected SECTION.KEY=VALUE"},
      {{"--set", "=1"}, "expected SECTION.KEY=VALUE"},
      {{"--screen", "800x600", "--set", "screen.height=600"}, "screen.height is already set by --screen"},
      {{"--set", "disks.dsk1=absent", "--set", "disks.DSK1=present"}, "disks.dsk1 is already set by --set disks.dsk1"},
      {{"--set", "platform.text=A4", "--set", "platform.text_hex=41"}, "already set by --set platform.text=A4"},
      {{"--set", "platform.text=A4 ;x"}, "would start a comment"},
      {{"--set", "platform.text= A4"}, "leading or trailing blanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inErr);
    // The path can be the same for all the cases, because each must leave it unmade.
    const fs::path other = scratch.root() / "other";
    std::vector<std::string> args = {"init", other.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Unitsim(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(other)) << "nothing made on a refusal";
  }
}

// ---- what the card's files will do on the unit ----------------------------------------------

TEST(UnitsimCard, LogoIsLookedAtAsTheLauncherWill) {
  struct Case {
    const char* name;
    std::string bytes;  // the logo file
    int exitCode;       // without --force
    std::string said;   // in standard error
  };
  // A row of 8 pixels takes 24 bytes, already a multiple of four, so no padding is added. The file
  // is 54 + 96 = 150 bytes, and the cut one below has 140.
  const std::string whole = qztest::Bmp24(8, 4, {9, 9, 9});  // 8 x 4 x 3 bytes = 96 pixel bytes from byte 54
  const std::vector<Case> cases = {
      {"a whole BMP", whole, 0, ""},
      {"a PNG", "\x89PNG\r\n\x1a\n" + std::string(40, '\0'), 2, "not a BMP"},
      {"an empty file", "", 2, "not a BMP"},
      {"a BMP cut short", whole.substr(0, whole.size() - 10), 0, "(10 bytes missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit(Image());
    // The source has no extension, so only its bytes can tell unitsim what it is.
    Put(unit.root() / "logo", c.bytes);
    const fs::path placed = unit.fs() / "Storage Card/QZGPSINSTALL/LOGO.bmp";
    RunResult r = Unitsim({"card", unit.root().string(), "--no-updater", "--logo", (unit.root() / "logo").string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // An empty said matches any output, so the whole BMP is not checked for silence here.
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // A BMP that is cut short is still placed, with a remark in standard error. Only a file that
    // is not a BMP keeps the logo off the card.
    EXPECT_EQ(fs::exists(placed), c.exitCode == 0);
    if (c.exitCode == 0) continue;
    // --force places it all the same: a card made to fail.
    r = Unitsim({"card", unit.root().string(), "--no-updater", "--force", "--logo", (unit.root() / "logo").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Get(placed), c.bytes);
  }
}

TEST(UnitsimCard, NameWithoutASettingsFileIsWarnedAbout) {
  TempUnit unit(Image());
  RunResult r = Unitsim({"card", unit.root().string(), "--no-updater", "--btname", "My Car"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: no \\Storage Card\\QZGPSINSTALL\\systemsettings_bak.ini on the card"),
            std::string::npos)
      << r.err;
  Put(unit.root() / "settings.ini", std::string(300, ' '));
  // The same command with a settings file added, so the missing file is the one thing that can
  // explain the warning above.
  r = Unitsim({"card", unit.root().string(), "--no-updater", "--btname", "My Car", "--settings",
               (unit.root() / "settings.ini").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Standard error must be quite empty: neither the name nor this settings file may cause another
  // warning.
  EXPECT_EQ(r.err, "");
}

TEST(UnitsimCard, BrokenRegistryIsNamedByFileAndLineBeforeAnythingIsWritten) {
  TempUnit unit(Image());
  // The bad value is on the fourth line, after the header, a blank line and the key, which is
  // where the 4 in the expected message comes from.
  Put(unit.root() / "registry.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=broken\n");
  const std::vector<std::string> before = FilesUnder(unit.fs());
  for (const char* command : {"card", "plan", "boot"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, unit.root().string()};
    // Keeps the default updater out of it: if that program were not built, its absence could be
    // the reason for exit code 2.
    if (std::string(command) == "card") args.push_back("--no-updater");
    RunResult r = Unitsim(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("registry.reg:4:"), std::string::npos) << r.err;
  }
  // One comparison after the loop covers all three commands, since a file written by any of them
  // would still be there.
  EXPECT_EQ(FilesUnder(unit.fs()), before);
}

}  // namespace
