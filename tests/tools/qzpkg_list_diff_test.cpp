// qzpkg list and qzpkg diff, run as real programs on packages built by
// qzpkg build (and by hand where build cannot make the case: an order of
// entries, a package the unit refuses).
#include <string>
#include <vector>

#include "qzpkg_fixture.h"

namespace qzpkgtest {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // tree path -> content

// Offers two ways to a package: Built runs the real build command on a tree of files, and Deletes
// writes the manifest directly where the order of entries has to be chosen by the test.
class QzpkgListDiff : public QzpkgTest {
 protected:
  // A package built from `files` with the build options `extra`.
  fs::path Built(const std::string& name, const Files& files, std::vector<std::string> extra = {}) {
    // The tree is named after the package and lies beside it, so one test can build several
    // packages without their files mixing.
    const fs::path tree = dir_ / (name + ".tree");
    // Made up front so that the build has a folder to read even when `files` is empty.
    fs::create_directories(tree);
    // Write takes paths below dir_, so the full path is turned back into a relative one.
    for (const auto& [path, content] : files) Write(fs::relative(tree / path, dir_), content);
    const fs::path qq = dir_ / name;
    std::vector<std::string> args{"build", tree.string(), "-o", qq.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = Run(args);
    // This is an EXPECT because the ASSERT macros return without a value and do not compile in a
    // function returning a path. After a failed build the caller still gets the path, and its own
    // checks then fail too.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return qq;
  }
  // A manifest of plain delete entries, in the order given.
  fs::path Deletes(const std::string& name, const std::vector<std::string>& paths) {
    // TOTAL is kept equal to the number of entries, so two lists of the same length differ in
    // order alone and diff has no total to report.
    std::string manifest = "<ROOT><TOTAL TOTAL=\"" + std::to_string(paths.size()) + "\"/><G NAME=\"RQ\">";
    // The paths go into the XML unescaped, so they must not hold "&", "<" or a double quote. "d\e"
    // becomes "d:\ROOT\d\e".
    for (const auto& p : paths) manifest += "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\" + p + "\" FILE_FLAG=\"1\" DELETE=\"1\"/>";
    return HandMade(name, manifest + "</G></ROOT>", "");
  }
};

TEST_F(QzpkgListDiff, ListGivesTheUnitPathsInTheUnitsOrder) {
  // The expected order is deletes, then created folders, then files, with DATA before FlashDisk
  // although the list here names them the other way round. The empty a.ini gives the long form a
  // length of 0 to show.
  const fs::path qq = Built("QQ", {{"FlashDisk/APP/Nav.EXE", "12345"}, {"DATA/a.ini", ""}},
                            {"--delete", "\\FlashDisk\\Old.TXT", "--mkdir", "\\FlashDisk\\Maps"});
  auto r = Run({"list", qq.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Deletes and folders as written, installs lower-cased as the unit writes them.
  EXPECT_EQ(r.out, "\\FlashDisk\\Old.TXT\n\\FlashDisk\\Maps\n\\data\\a.ini\n\\flashdisk\\app\\nav.exe\n");

  r = Run({"list", "--long", qq.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The middle column is the payload length. A dash marks an action that has no payload, which
  // keeps it apart from an empty file's 0.
  EXPECT_EQ(r.out,
            "delete file               -  \\FlashDisk\\Old.TXT\n"
            "create folder             -  \\FlashDisk\\Maps\n"
            "install file              0  \\data\\a.ini\n"
            "install file              5  \\flashdisk\\app\\nav.exe\n");
}

TEST_F(QzpkgListDiff, ListShowsPassedOverEntriesOnlyInTheLongForm) {
  // Written by hand to get an entry whose CLASS is "file" in lower case. It is passed over, so
  // TOTAL counts only the install.
  const fs::path qq = HandMade("QQ",
                               "<ROOT><TOTAL TOTAL=\"1\"/><G NAME=\"RQ\">"
                               "<I CLASS=\"file\" FILE_PATH=\"d:\\ROOT\\skipped\"/>"
                               "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\FlashDisk\\FBoot\\FSTD.dll\" FILE_FLAG=\"1\" "
                               "LEN=\"3\" OFFSET=\"0\" HJY=\"636261\"/></G></ROOT>",
                               "abc");
  EXPECT_EQ(Run({"list", qq.string()}).out, "\\flashdisk\\fboot\\fstd.dll\n");
  const auto r = Run({"list", "-l", qq.string()});
  EXPECT_EQ(r.out,
            "passed over               -  d:\\ROOT\\skipped\n"
            "install file              3  \\flashdisk\\fboot\\fstd.dll  (moved aside to fstd.123 first)\n");
}

TEST_F(QzpkgListDiff, ListFailures) {
  // The length word 1000001 is one above the highest value accepted, so the package is refused
  // before the well-formed "<ROOT/>" matters.
  const fs::path refused = HandMade("refused", "<ROOT/>", "", kPackageScramble, 1000001);
  const fs::path good = Built("QQ", {{"FlashDisk/a", "x"}});
  // Exit code 1 is for a package that was read and refused, 2 for a file that cannot be opened or
  // a wrong command line. In all three cases standard output must stay empty, so that a script
  // never takes part of a listing for a whole one.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"list", refused.string()}, 1, "the unit refuses the package"},
      {{"list", (dir_ / "missing").string()}, 2, "missing"},
      {{"list"}, 2, "QQ is required"},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.args.back();
  }
  // A listing that cannot be written is not a success.
  const auto full = qztest::RunProgram("/bin/sh", {}, 60s,
                                       {"-c", "\"$0\" list \"$1\" > /dev/full", qztest::Program("qzpkg").string(),
                                        good.string()});
  // /dev/full opens normally and fails on writing, and a listing this short can wait in a buffer
  // until the last flush, so that flush has to be checked too. The shell passes on the program's
  // exit code. The words after the script arrive as $0 and $1, which spares quoting the paths.
  EXPECT_EQ(full.exitCode, 2) << full.err;
  EXPECT_NE(full.err.find("standard output"), std::string::npos) << full.err;
}

TEST_F(QzpkgListDiff, DiffTableOfPackagePairs) {
  // The first package of every pair is built from these three files, so its total is 3 unless an
  // option adds entries or sets another value.
  const Files base{{"FlashDisk/APP/x.dll", "one"}, {"FlashDisk/APP/mv.bin", "same"}, {"DATA/k.ini", "keep"}};
  // The code is 0 for no differences and 1 for some. A changed total counts as a difference of its
  // own: with one delete against two the totals are 3 + 1 = 4 and 3 + 2 = 5, so one new entry
  // gives "2 differences". Adding one file and removing another leaves the total at 3 and prints
  // no such line.
  struct Case {
    const char* name;
    Files second;
    std::vector<std::string> firstExtra, secondExtra;
    int code;
    std::string out;
  } cases[] = {
      {"identical", base, {}, {}, 0, "no differences\n"},
      {"other scramble constant", base, {}, {"--scramble", "0x11"}, 0, "no differences\n"},
      {"letter case of the tree", {{"FLASHDISK/app/X.DLL", "one"}, {"flashdisk/APP/MV.bin", "same"}, {"data/K.INI", "keep"}},
       {}, {}, 0, "no differences\n"},
      {"same size, other content", {{"FlashDisk/APP/x.dll", "two"}, {"FlashDisk/APP/mv.bin", "same"}, {"DATA/k.ini", "keep"}},
       {}, {}, 1, "changed  install file  \\flashdisk\\app\\x.dll (3 bytes, other content)\n1 difference\n"},
      {"other size", {{"FlashDisk/APP/x.dll", "three"}, {"FlashDisk/APP/mv.bin", "same"}, {"DATA/k.ini", "keep"}},
       {}, {}, 1, "changed  install file  \\flashdisk\\app\\x.dll (3 bytes -> 5 bytes)\n1 difference\n"},
      {"added and removed", {{"FlashDisk/APP/x.dll", "one"}, {"FlashDisk/APP/mv.bin", "same"}, {"DATA/new.ini", "new!!"}},
       {}, {}, 1,
       "added    install file  \\data\\new.ini (5 bytes)\n"
       "removed  install file  \\data\\k.ini\n2 differences\n"},
      {"moved", {{"FlashDisk/APP/x.dll", "one"}, {"FlashDisk/NEW/mv.bin", "same"}, {"DATA/k.ini", "keep"}},
       {}, {}, 1, "moved    install file  \\flashdisk\\app\\mv.bin -> \\flashdisk\\new\\mv.bin\n1 difference\n"},
      {"a delete added, letter case aside", base, {"--delete", "\\FlashDisk\\OLD"}, {"--delete", "\\flashdisk\\old", "--delete", "\\DATA\\x"},
       1, "added    delete file   \\DATA\\x\ntotal    4 -> 5\n2 differences\n"},
      {"total", base, {}, {"--total", "7", "--force"}, 1, "total    3 -> 7\n1 difference\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The distance from the start of the array is the row number. This works only because the loop
    // takes each row by reference; a copy would have an unrelated address.
    const std::string tag = std::to_string(&c - cases);
    const fs::path a = Built("A" + tag, base, c.firstExtra);
    const fs::path b = Built("B" + tag, c.second, c.secondExtra);
    // One option serves both packages, and one row stores the second with another constant, so
    // each constant has to be found from its own package.
    const auto r = Run({"diff", a.string(), b.string(), "--scramble", "auto"});
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(QzpkgListDiff, DiffSeesAnotherOrderAndRefusedPackages) {
  // Only the order of entries on one path, or on a folder and what lies in
  // it, changes what the unit ends with.
  auto r = Run({"diff", Deletes("A", {"a", "b"}).string(), Deletes("B", {"b", "a"}).string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "no differences\n");
  // All three names change places, but only "\d" and "\d\e" depend on each other, as a folder and
  // what lies in it. "de" merely starts with the same letter, so a plain prefix comparison would
  // wrongly report it as well.
  r = Run({"diff", Deletes("C", {"d", "d\\e", "de"}).string(), Deletes("D", {"de", "d\\e", "d"}).string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "order    \\d\\e now comes before \\d\n1 difference\n");

  const fs::path refused = HandMade("refused", "<ROOT/>", "", kPackageScramble, 1000001);
  r = Run({"diff", Deletes("E", {"a"}).string(), refused.string()});
  // Exit code 1 also stands for "differences found", so the message on standard error is what
  // tells a refusal apart; it must name the refused file of the two.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find(refused.string() + ": the unit refuses the package"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qzpkgtest
