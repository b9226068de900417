// qzpkg build --list run as a real program: the same content described as
// a list (file by file, by folders, in any order, sources named otherwise)
// gives the package of the tree form byte for byte; and the table of what a
// list may not say, each named by file and line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzpkg_fixture.h"

namespace {

using namespace qzpkgtest;

// Every test starts with an empty scratch folder that the fixture removes afterwards. Lists are
// written into it beside or below the files they name, because the sources in them are relative
// paths looked up from the list's own folder: "../tree" in lists/list1.txt means the scratch
// folder's tree.
class QzpkgBuildList : public QzpkgTest {
 protected:
  // The list's text written to `name`; returns its path.
  fs::path List(const std::string& name, const std::string& text) const { return Write(name, text); }
};

// The tree form is built once as the reference, then each list is built and compared with it. That
// makes the tool its own yardstick here: the test shows that both forms agree, not that the layout
// is right.
TEST_F(QzpkgBuildList, TheSameContentGivesTheTreeFormsPackageByteForByte) {
  std::string big(1536 * 1024 + 5, '\0');  // past the tool's copy buffer
  // i * 13 alone repeats every 256 bytes, so a block copied to the wrong place could go unnoticed.
  // The i / 1021 term shifts the pattern: byte 0 is 0, byte 256 is 0 again, but byte 1024 is 1.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 1021);
  // The unit's content: unit path below the tree -> bytes.
  const std::vector<std::pair<std::string, std::string>> content = {
      {"FlashDisk/APP/nav.exe", "MZ navigation"},
      {"FlashDisk/APP/a b.dll", "a dll with a blank in its name"},
      {"FlashDisk/APP/empty.bin", ""},
      {"FlashDisk/big.bin", big},
      {"DATA/F_INI/\xE4\xB8\xAD\xE6\x96\x87.ini", "[x]\r\n"},  // 中文.ini
  };
  for (const auto& [path, bytes] : content) Write("tree/" + path, bytes);
  // Each list has to ask for these same four operations, or its package cannot match. All three
  // lists also keep old.dll before x.tmp, so a swap of the two deletes is not covered here.
  const std::vector<std::string> deletes = {"--delete", "\\FlashDisk\\old.dll", "--delete", "\\DATA\\x.tmp",
                                            "--delete-dir", "\\FlashDisk\\OLD", "--mkdir", "\\DATA\\LOG"};
  std::vector<std::string> args = {"build", (dir_ / "tree").string(), "-o", (dir_ / "tree.QQ").string()};
  args.insert(args.end(), deletes.begin(), deletes.end());
  auto r = Run(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string expected = Read(dir_ / "tree.QQ");

  // The same files under other names, as a build's output folder holds them.
  Write("lists/out/navigation.exe", "MZ navigation");
  Write("lists/out/a b.dll", "a dll with a blank in its name");
  Write("lists/out/empty.bin", "");
  Write("lists/out/big.bin", big);
  // This file keeps its unit name, since the first list installs it into a folder path ending in a
  // backslash, where the source's own name is used. navigation.exe can be called something else
  // because its entry spells out the full unit path.
  Write("lists/conf/\xE4\xB8\xAD\xE6\x96\x87.ini", "[x]\r\n");
  struct Case {
    const char* name;
    std::string list;
  };
  // The first list mixes the accepted spellings: a byte order mark, CRLF, tabs, trailing comments,
  // an empty line, forward slashes and a unit path without its leading backslash. The other two
  // install folders, so the unit paths come from what lies below them.
  const std::vector<Case> cases = {
      {"file by file, in another order, with comments, quotes and CRLF",
       "\xEF\xBB\xBF# release 2.3\r\n"
       "mkdir \\DATA\\LOG            # made after the deletes, as in the tree form\r\n"
       "install out/big.bin FlashDisk/big.bin\r\n"
       "delete \\FlashDisk\\old.dll\r\n"
       "\r\n"
       "   install \"out/a b.dll\"   \"\\FlashDisk\\APP\\a b.dll\"\r\n"
       "delete-dir \\FlashDisk\\OLD\r\n"
       "install conf/\xE4\xB8\xAD\xE6\x96\x87.ini \\DATA\\F_INI\\\r\n"  // into the folder, under its own name
       "install\tout/empty.bin\t\\FlashDisk\\APP\\empty.bin\r\n"
       "delete \\DATA\\x.tmp\r\n"
       "install out/navigation.exe \\FlashDisk\\APP\\nav.exe\r\n"},
      {"the whole tree as one folder", "install ../tree \\\n"
                                       "delete \\FlashDisk\\old.dll\n"
                                       "delete \\DATA\\x.tmp\n"
                                       "delete-dir \\FlashDisk\\OLD\n"
                                       "mkdir \\DATA\\LOG\n"
                                       "total 9\n"},
      {"a folder a top folder", "delete \\FlashDisk\\old.dll\n"
                                "install ../tree/DATA DATA\n"
                                "delete \\DATA\\x.tmp\n"
                                "install ../tree/FlashDisk \\FlashDisk\\\n"
                                "delete-dir \\FlashDisk\\OLD\n"
                                "mkdir \\DATA\\LOG\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path list = List("lists/list" + std::to_string(i) + ".txt", cases[i].list);
    const fs::path qq = dir_ / ("list" + std::to_string(i) + ".QQ");
    r = Run({"build", "--list", list.string(), "-o", qq.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Standard error must be empty, so a warning fails the test even when the package is built.
    EXPECT_EQ(r.err, "");
    // 9 is 5 files, 2 file deletes, 1 folder delete and 1 folder made, the same number as the
    // second list's own "total 9".
    EXPECT_NE(r.out.find("9 entries (5 files"), std::string::npos) << r.out;
    // EXPECT_TRUE on the comparison keeps a failure from printing two packages of over 1.5 MB
    // each.
    EXPECT_TRUE(Read(qq) == expected) << "not the tree form's bytes";
  }
}

TEST_F(QzpkgBuildList, WhatAListMayNotSayIsNamedByFileAndLine) {
  struct Case {
    const char* name;
    std::string list;             // "{L}" in `said` stands for the list's path
    int exitCode;                 // 2: the list or a source cannot be used; 1: the unit cannot carry it out
    std::string said;
    // Rows that leave this out must be refused with --force as well, with the same exit code.
    bool forceBuilds = false;     // --force builds it all the same
  };
  // "\FlashDisk\" has 11 characters, so 248 more make 259: above 256 but below 260. The row that
  // appends an "x" reaches 260 and expects a different message.
  const std::string long259 = "\\FlashDisk\\" + std::string(248, 'n');
  // The field counts in the messages leave out the entry's keyword: "install a.dll" has 1 field,
  // the unquoted "my file.dll" row has 3, and a bare "mkdir" has 0. Where two lines clash, the
  // later one is reported and the earlier one is named in the text. Some texts are only the start
  // of the message, as the check looks for a substring.
  const std::vector<Case> cases = {
      {"an unknown entry", "install a.dll \\FlashDisk\\a.dll\ninstal a.dll \\FlashDisk\\b.dll\n", 2,
       "{L}:2: unknown entry \"instal\"; an entry is one of install, delete, delete-dir, mkdir, total"},
      {"a missing field", "install a.dll\n", 2, "{L}:1: expected \"install SOURCE UNIT-PATH\", found 1 field"},
      {"a name with blanks not quoted", "install a.dll \\FlashDisk\\my file.dll\n", 2,
       "{L}:1: expected \"install SOURCE UNIT-PATH\", found 3 fields (a path with blanks goes in double quotes)"},
      {"a quote not closed", "delete \"\\FlashDisk\\a.dll\n", 2, "{L}:1: a quote that is not closed"},
      {"a quote inside a field", "delete \\FlashDisk\\a\"b\n", 2, "{L}:1: a quote inside a field"},
      {"a total that is no number", "total ten\n", 2, "{L}:1: total \"ten\": not a number"},
      {"a second total", "total 1\ninstall a.dll \\FlashDisk\\a.dll\ntotal 1\n", 2,
       "{L}:3: a second total (the first is on line 1)"},
      {"text that is not UTF-8", "install a.dll \\FlashDisk\\\xD6\xD0.dll\n", 2, "{L}:1: not UTF-8 text"},
      {"every bad line, then the count", "delete\nmkdir\n", 2, "{L}:2: expected \"mkdir UNIT-PATH\", found 0 fields"},
      {"a missing source", "install a.dll \\FlashDisk\\a.dll\ninstall gone.dll \\FlashDisk\\b.dll\n", 2,
       "{L}:2: gone.dll: no such file or folder (looked for "},
      {"a unit path installed twice",
       "install a.dll \\FlashDisk\\x.dll\ninstall b.dll \\FlashDisk\\x.dll\n", 1,
       "{L}:2: b.dll: the unit would hold this as the same file as {L}:1: a.dll (installed twice at "
       "\\FlashDisk\\x.dll)"},
      {"two unit paths that differ in letter case only",
       "install a.dll \\FlashDisk\\x.dll\ninstall b.dll \\FLASHDISK\\X.DLL\n", 1,
       "{L}:2: b.dll: the unit would hold this as the same file as {L}:1: a.dll (letter case)"},
      {"a character the unit refuses", "install a.dll \"\\FlashDisk\\a?b.dll\"\n", 1, "{L}:1: a.dll: "},
      {"a path leaving the unit's root", "delete \\FlashDisk\\..\\x.dll\n", 1, "{L}:1: delete \\FlashDisk\\..\\x.dll: "},
      {"a path of 260 characters", "install a.dll " + long259 + "x\n", 1, "{L}:1: a.dll: the unit cannot carry this out",
       true},
      {"a path above 256 characters", "install a.dll " + long259 + "\n", 1,
       "{L}:1: a.dll: the unit path has more than 256 characters (259 characters): the unit shows "
       "\"456094375230SXF\"",
       true},
      {"a folder made where the list installs a file",
       "install a.dll \\FlashDisk\\APP\\x.dll\nmkdir \\FlashDisk\\app\\X.DLL\n", 1,
       "{L}:2: mkdir \\FlashDisk\\app\\X.DLL: the list installs a file under this path ({L}:1: a.dll)", true},
      {"a total other than the entries", "install a.dll \\FlashDisk\\a.dll\ntotal 5\n", 1,
       "{L}: total 5: the unit carries out 1 entries", true},
      {"a link that leads out of a folder", "install dir \\FlashDisk\\APP\n", 1,
       "{L}:1: " + (dir_ / "case/dir/passwd").string() + ": a link that leads out of the folder"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The folder must go before each row, because create_symlink throws if the link already
    // exists. Removing it deletes the link and not the file it points to.
    fs::remove_all(dir_ / "case");
    Write("case/a.dll", "a");
    Write("case/b.dll", "b");
    Write("case/dir/ok.dll", "ok");
    Write("outside", "a file of the PC");
    // The link is there in every row but matters only in the last, the one that installs "dir".
    // Its target lies in the scratch folder, above the installed folder.
    fs::create_symlink(dir_ / "outside", dir_ / "case/dir/passwd");
    const fs::path list = List("case/l.txt", c.list);
    std::string said = c.said;
    // Replaces each "{L}", as the rows about clashing entries name the list twice. The search
    // restarts from the front and ends because the list's path does not contain "{L}".
    for (size_t at; (at = said.find("{L}")) != std::string::npos;) said.replace(at, 3, list.string());
    const fs::path qq = dir_ / "QQ";
    auto r = Run({"build", "--list", list.string(), "-o", qq.string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find("qzpkg build: " + said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(qq));
    // The same list again, now forced: a row either builds with exit code 0 or fails just as
    // before.
    r = Run({"build", "--list", list.string(), "-o", qq.string(), "--force"});
    EXPECT_EQ(r.exitCode, c.forceBuilds ? 0 : c.exitCode) << r.err;
    EXPECT_EQ(fs::exists(qq), c.forceBuilds);
    // The package lies outside "case", so the next row's clean-up would not reach it, and a
    // leftover would fail that row's check that nothing was written. Removing a file that is not
    // there is no error.
    fs::remove(qq);
  }
  // Every bad line is named, then how many.
  List("case/l.txt", "delete\nmkdir\n");
  const auto both = Run({"build", "--list", (dir_ / "case/l.txt").string(), "-o", (dir_ / "QQ").string()});
  EXPECT_NE(both.err.find(":1: expected \"delete UNIT-PATH\""), std::string::npos) << both.err;
  EXPECT_NE(both.err.find("2 errors in " + (dir_ / "case/l.txt").string() + ", no package written"),
            std::string::npos)
      << both.err;
}

TEST_F(QzpkgBuildList, TheCommandLineTakesATreeOrAList) {
  Write("tree/FlashDisk/a.dll", "a");
  // The source is the tree beside the list, and the lone backslash is the unit's root, so a.dll
  // lands at \FlashDisk\a.dll.
  const fs::path list = List("l.txt", "install tree \\\n");
  const std::string qq = (dir_ / "QQ").string();
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // --mkdir and --total are refused beside a list, which has entries of its own for both. The last
  // row puts the package into a folder that the list installs.
  const std::vector<Case> cases = {
      {{"build", "-o", qq}, "TREE or --list FILE is required"},
      {{"build", (dir_ / "tree").string(), "--list", list.string(), "-o", qq}, "--list"},
      {{"build", "--list", list.string(), "-o", qq, "--mkdir", "\\DATA\\LOG"}, "--list"},
      {{"build", "--list", list.string(), "-o", qq, "--total", "1"}, "--list"},
      {{"build", "--list", (dir_ / "missing.txt").string(), "-o", qq}, "missing.txt: cannot read"},
      {{"build", "--list", (dir_ / "tree").string(), "-o", qq}, "a folder, not a list"},
      {{"build", "--list", list.string(), "-o", (dir_ / "tree/FlashDisk/QQ").string()},
       "the package may not lie inside"},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.said << '\n' << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(qq));
  }
  // The same list builds once the command line is right, so the refusals above that use it come
  // from their arguments and not from the list.
  const auto r = Run({"build", "--list", list.string(), "-o", qq});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto help = Run({"build", "--help"});
  EXPECT_NE(help.out.find("install SOURCE UNIT-PATH"), std::string::npos) << help.out;
}

}  // namespace
