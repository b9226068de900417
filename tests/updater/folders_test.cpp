// folders_test.cpp - SplitFolders, EnsureFolders, DeleteTree and
// CopyWholeFile on a fresh unit image.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "updater/folders.h"
#include "system_call_slots.h"
#include "package_fixture.h"
#include "unit_fixture.h"

namespace {

namespace fs = std::filesystem;

const bool kNoScreen = [] { return ::setenv("UNIT_SCREEN", "off", 1) == 0; }();

// Copies the global list that SplitFolders fills into plain strings, so that gtest can compare and
// print it.
std::vector<std::string> FolderNames() {
  std::vector<std::string> names;
  for (ce::INT_PTR i = 0; i < gFolderNames.GetSize(); ++i) names.push_back(ce::ToUtf8(gFolderNames[i].str()));
  return names;
}

// Mode 0 leaves out what follows the last backslash, as for a file's path; mode 1 keeps it as a
// folder name. With a final backslash nothing follows, so both modes give the same list.
struct SplitCase {
  std::string path;
  int count;                       // -1: the whole path
  int mode;
  std::vector<std::string> names;  // what the list holds afterwards
};

TEST(SplitFolders, FolderNamesOfAPath) {
  std::vector<std::string> ninetyNine;
  std::string deep;
  // Builds 120 names, but the 100th backslash stands before n100. Only n1 to n99 are complete by
  // then, hence the 99 names expected.
  for (int i = 1; i <= 120; ++i) {
    deep += "\\n" + std::to_string(i);
    if (i <= 99) ninetyNine.push_back("n" + std::to_string(i));
  }
  // 255 characters is the longest name the list takes. One more character ends the list there, so
  // the "C" behind it is missing too.
  const std::string longName(255, 'b');
  const SplitCase cases[] = {
      {"\\FlashDisk\\FBoot\\fstd.dll", -1, 0, {"FlashDisk", "FBoot"}},
      {"\\FlashDisk\\FBoot\\fstd.dll", -1, 1, {"FlashDisk", "FBoot", "fstd.dll"}},
      {"\\DATA\\NEWDIR", -1, 1, {"DATA", "NEWDIR"}},
      {"\\DATA\\NEWDIR\\", -1, 1, {"DATA", "NEWDIR"}},       // a final backslash
      {"\\DATA\\NEWDIR\\", -1, 0, {"DATA", "NEWDIR"}},
      {"\\\\DATA\\\\\\X\\a.txt", -1, 0, {"DATA", "X"}},     // backslashes in a row
      {"\\a\\b\\c.txt", -1, 0, {"a", "b"}},                 // one-character names are kept
      {"\\a\\b\\c", -1, 1, {"a", "b", "c"}},
      {"DATA\\x", -1, 0, {"DATA"}},                         // no leading backslash
      {"name", -1, 0, {}},
      {"name", -1, 1, {"name"}},
      {"\\", -1, 1, {}},
      {"", -1, 1, {}},
      {"\\ab\\cd\\ef", 6, 1, {"ab", "cd"}},                 // the first `count` characters
      {"\\ab\\cd\\ef", 0, 1, {}},
      {deep, -1, 1, ninetyNine},                            // stops at the 100th backslash
      {"\\A\\" + longName + "\\C\\f", -1, 0, {"A", longName, "C"}},
      // A name longer than a folder name can be ends the list.
      {"\\A\\" + longName + "b\\C\\f", -1, 0, {"A"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60) + " mode " + std::to_string(c.mode));
    const std::u16string path = ce::FromUtf8(c.path);
    // The list is global; emptying it keeps one row's names out of the next row's comparison.
    gFolderNames.RemoveAll();
    // A count of 6 on "\ab\cd\ef" covers "\ab\cd", which in mode 1 gives "ab" and "cd". The count
    // is in UTF-16 units, hence the size of the converted path and not of the UTF-8 text.
    SplitFolders(path.c_str(), c.count < 0 ? static_cast<int>(path.size()) : c.count, c.mode);
    EXPECT_EQ(FolderNames(), c.names);
  }
}

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kNoScreen); }
  bool IsDir(const std::string& unitRelative) const { return fs::is_directory(unit_.Host(unitRelative)); }
  std::vector<std::string> Shown() const { return qztest::ShownMessages(unit_.UiLog()); }
  qztest::TempUnit unit_;
};

struct EnsureCase {
  const char16_t* path;
  int mode;
  std::vector<std::string> made;     // folders that exist afterwards
  std::vector<std::string> notMade;  // entries that must not exist
};

TEST_F(FoldersTest, EnsureFoldersMakesTheMissingFolders) {
  // Mode 0 must not turn the file name into a folder, so a.exe and f.txt are listed as not made.
  // The "flashdisk" entry checks that no second folder appears beside FlashDisk, which needs a
  // host file system that tells upper and lower case apart.
  const EnsureCase cases[] = {
      {u"\\FlashDisk\\APP\\new\\a.exe", 0, {"FlashDisk/APP/new"}, {"FlashDisk/APP/new/a.exe"}},
      {u"\\DATA\\NEWDIR", 1, {"DATA/NEWDIR"}, {}},
      {u"\\DATA\\\\X\\\\Y\\", 1, {"DATA/X/Y"}, {}},
      {u"\\DATA\\a\\b\\f.txt", 0, {"DATA/a/b"}, {"DATA/a/b/f.txt"}},
      {u"\\flashdisk\\Fresh\\x", 0, {"FlashDisk/Fresh"}, {"flashdisk"}},  // an existing folder in another case
  };
  for (const EnsureCase& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.path));
    EnsureFolders(c.path, c.mode);
    for (const std::string& dir : c.made) EXPECT_TRUE(IsDir(dir)) << dir;
    for (const std::string& entry : c.notMade) EXPECT_FALSE(fs::exists(unit_.Host(entry))) << entry;
  }
  EXPECT_TRUE(Shown().empty());
}

TEST_F(FoldersTest, EnsureFoldersWarnsAboutALongPathAndMakesWhatItCan) {
  // \DATA and five folders of 50 characters, a final backslash: 261
  // characters. The fifth folder's own path has 260, too many for the unit;
  // the first four are made.
  std::u16string path = u"\\DATA";
  for (char c = 'a'; c <= 'e'; ++c) path += u"\\" + ce::FromUtf8(std::string(50, c));
  path += u"\\";
  // \DATA has 5 characters and each further folder adds 51 with its backslash: 5 + 5 * 51 = 260,
  // plus the final backslash. The fourth folder's path ends at 209, well within the limit.
  ASSERT_EQ(path.size(), 261u);
  EnsureFolders(path.c_str(), 1);
  // Exactly one warning is expected, and it does not stop the work: the folders that fit are still
  // made.
  EXPECT_EQ(Shown(), std::vector<std::string>{"456094375230SXF"});
  fs::path host = unit_.Host("DATA");
  for (char c = 'a'; c <= 'd'; ++c) {
    host /= std::string(50, c);
    EXPECT_TRUE(fs::is_directory(host)) << c;
  }
  // After the loop host is the fourth folder, so this looks for the fifth directly inside it.
  EXPECT_FALSE(fs::exists(host / std::string(50, 'e')));
}

// A file where a folder is needed is neither replaced nor reported; the folders below it simply
// cannot be made.
TEST_F(FoldersTest, EnsureFoldersLeavesAFileInTheWayAlone) {
  unit_.Write(unit_.Host("DATA/f"), "file");
  EnsureFolders(u"\\DATA\\f\\g\\x.txt", 0);
  EXPECT_EQ(unit_.Read(unit_.Host("DATA/f")), "file");
  EXPECT_TRUE(Shown().empty());
}

void MakeReadOnly(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// Files in every folder of a chain of `depth` subfolders under
// \FlashDisk\OLD, half of them read-only as an earlier update leaves them.
void MakeTree(const qztest::TempUnit& unit, int depth) {
  fs::path dir = unit.Host("FlashDisk/OLD");
  // Runs from 0 to depth inclusive: depth 3 fills OLD, sub1, sub2 and sub3, four folders in all.
  for (int level = 0; level <= depth; ++level) {
    unit.Write(dir / "plain.txt", "x");
    unit.Write(dir / "installed.dll", "y");
    MakeReadOnly(dir / "installed.dll");
    dir /= "sub" + std::to_string(level + 1);
  }
  // The loop leaves dir one level past the last filled folder, so its parent is the deepest one.
  fs::create_directories(dir.parent_path());
}

TEST_F(FoldersTest, DeleteTreeRemovesAChainOfThreeFoldersWhole) {
  MakeTree(unit_, 3);
  // Makes sure the whole chain was there, or its absence after DeleteTree would prove nothing.
  ASSERT_TRUE(IsDir("FlashDisk/OLD/sub1/sub2/sub3"));
  DeleteTree(u"\\FlashDisk\\OLD");
  EXPECT_FALSE(fs::exists(unit_.Host("FlashDisk/OLD")));
  EXPECT_TRUE(IsDir("FlashDisk"));
}

// One level more than the chain that goes whole: sub2 and everything below it disappear, as do the
// files in OLD and sub1, but those two folders themselves remain.
TEST_F(FoldersTest, DeleteTreeOfFourLevelsKeepsTheTopTwoFoldersEmpty) {
  MakeTree(unit_, 4);
  DeleteTree(u"\\FlashDisk\\OLD");
  // An ASSERT because the directory iterator below throws if the folder is missing.
  ASSERT_TRUE(IsDir("FlashDisk/OLD/sub1"));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(unit_.Host("FlashDisk/OLD")))
    left.push_back(fs::relative(e.path(), unit_.Host("FlashDisk/OLD")).string());
  // The walk is recursive, so a single entry "sub1" also proves that sub1 is empty.
  EXPECT_EQ(left, std::vector<std::string>{"sub1"});
}

TEST_F(FoldersTest, DeleteTreeOfAMissingFolderDoesNothing) {
  // First only the last folder is missing, then its parent as well; both calls must return without
  // a message.
  DeleteTree(u"\\FlashDisk\\NOPE");
  DeleteTree(u"\\NOPE\\deeper");
  EXPECT_TRUE(IsDir("FlashDisk"));
  EXPECT_TRUE(Shown().empty());
}

struct WholeCase {
  const char* name;
  std::optional<std::string> source;       // none: missing
  std::optional<std::string> destination; // none: missing
  bool readOnlyDestination;
  ce::BOOL result;
  std::optional<std::string> after;        // destination afterwards (none: missing)
};

TEST_F(FoldersTest, CopyWholeFileWritesOverTheStartOfTheDestination) {
  const std::string tenNew = "0123456789";
  const std::string thirtyOld(30, 'o');
  // The copy does not shorten the destination: 10 new bytes over 30 old ones leave the last 20 in
  // place. An empty source counts as a failure and creates no file, and a read-only destination is
  // refused with its content unchanged.
  const WholeCase cases[] = {
      {"new destination", std::string("settings"), std::nullopt, false, ce::TRUE, std::string("settings")},
      {"longer destination keeps its tail", tenNew, thirtyOld, false, ce::TRUE, tenNew + std::string(20, 'o')},
      {"shorter destination", thirtyOld, tenNew, false, ce::TRUE, thirtyOld},
      {"empty source", std::string(), thirtyOld, false, ce::FALSE, thirtyOld},
      {"empty source, no destination", std::string(), std::nullopt, false, ce::FALSE, std::nullopt},
      {"missing source", std::nullopt, thirtyOld, false, ce::FALSE, thirtyOld},
      {"missing source, no destination", std::nullopt, std::nullopt, false, ce::FALSE, std::nullopt},
      {"read-only destination", tenNew, thirtyOld, true, ce::FALSE, thirtyOld},
  };
  // These are the host paths of the two unit paths passed to CopyWholeFile below; the pairs have
  // to be changed together.
  const fs::path src = unit_.Host("Storage Card/src.ini");
  const fs::path dst = unit_.Host("DATA/dst.ini");
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(src);
    // Gives the write bit back before the removal, so a read-only row can stand anywhere in the
    // table.
    if (fs::exists(dst)) fs::permissions(dst, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(dst);
    if (c.source) unit_.Write(src, *c.source);
    if (c.destination) unit_.Write(dst, *c.destination);
    // Comes after the write, which needs the file still writable.
    if (c.readOnlyDestination) MakeReadOnly(dst);
    EXPECT_EQ(CopyWholeFile(u"\\DATA\\dst.ini", u"\\Storage Card\\src.ini"), c.result);
    EXPECT_EQ(fs::exists(dst), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(unit_.Read(dst), *c.after);
    }
  }
}

TEST_F(FoldersTest, CopyWholeFileIntoAMissingFolderFails) {
  unit_.Write(unit_.Host("Storage Card/src.ini"), "abc");
  EXPECT_FALSE(CopyWholeFile(u"\\DATA\\NOPE\\dst.ini", u"\\Storage Card\\src.ini"));
  // CopyWholeFile makes no folders on the way; a caller needs the destination's folder to exist
  // already.
  EXPECT_FALSE(fs::exists(unit_.Host("DATA/NOPE")));
}

// The disk fills half-way through the copy: the destination keeps its old
// content whole (not the new bytes over part of it) and no ".new" stays.
TEST_F(FoldersTest, CopyWholeFileCutShortLeavesTheOldFileWhole) {
  unit_.Write(unit_.Host("Storage Card/src.ini"), "0123456789");
  unit_.Write(unit_.Host("DATA/dst.ini"), std::string(30, 'o'));
  SystemCalls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
    // Static, because the lambda captures nothing and must still remember between calls that the
    // first write has happened.
    static bool full = false;  // the second write finds the disk full
    if (full) {
      errno = ENOSPC;
      return -1;
    }
    full = true;
    // Takes half and reports it as a short write: of 10 bytes offered, 5 are written, and the call
    // for the other 5 gets ENOSPC.
    return RealSystemCalls().write(fd, buf, n / 2);
  };
  const ce::BOOL result = CopyWholeFile(u"\\DATA\\dst.ini", u"\\Storage Card\\src.ini");
  // Puts the real calls back before the checks; this fixture has no TearDown to do it.
  ce::host::ResetSystemCalls();
  EXPECT_FALSE(result);
  // New bytes written straight into the destination would show here as "01234" at its start.
  EXPECT_EQ(unit_.Read(unit_.Host("DATA/dst.ini")), std::string(30, 'o'));
  EXPECT_FALSE(fs::exists(unit_.Host("DATA/dst.ini.new")));
}

}  // namespace
