// qzpkg_build_test.cpp - `qzpkg build`, `manifest` and `extract` run as real
// programs: the package layout read back byte by byte, the round trip, the
// entry order, determinism, and the names and packages that are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "qzpkg_fixture.h"

namespace {

using namespace qzpkgtest;

std::string Unscrambled(std::string bytes, unsigned constant) {
  for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) + constant);
  return bytes;
}

// The scratch folder, the tool as a program and hand-made packages come
// from the shared qzpkg fixture.
class QzpkgBuild : public QzpkgTest {};

// Files of the round trip, by path below the tree (UTF-8), and their bytes.
std::map<std::string, std::string> RoundTripFiles() {
  std::string big(3 * (1 << 20) + 3, '\0');  // past the tool's buffer, odd length
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4093);
  return {
      {"FlashDisk/APP/empty.bin", ""},
      {"FlashDisk/APP/one", "a"},
      {"FlashDisk/APP/two", "ab"},
      {"FlashDisk/APP/three", "abc"},
      {"DATA/F_INI/\xE4\xB8\xAD\xE6\x96\x87.ini", std::string("\x01\x02\x03\x04\x05", 5)},  // 中文.ini
      {"FlashDisk/d1/d2/d3/d4/d5/d6/d7/d8/deep & 'q'.txt", "deep"},
      {"FlashDisk/big.bin", big},
  };
}

TEST_F(QzpkgBuild, RoundTripWithEntriesInOrderAndTheLayoutTheUnitReads) {
  const auto files = RoundTripFiles();
  for (const auto& [path, bytes] : files) Write(fs::path("tree") / path, bytes);
  const fs::path qq = dir_ / "QQ";
  auto r = Run({"build", (dir_ / "tree").string(), "-o", qq.string(), "--mkdir", "\\FlashDisk\\NEW",
                "--delete", "\\FlashDisk\\old.dll", "--delete-dir", "FlashDisk/OLD"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // Files sorted by unit path, packed from OFFSET 0.
  std::string expected =
      "<PACKAGE>\r\n<TOTAL TOTAL=\"10\"/>\r\n<GROUP NAME=\"RQ\">\r\n"
      "<ITEM CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\FlashDisk\\old.dll\" FILE_FLAG=\"1\" DELETE=\"1\"/>\r\n"
      "<ITEM CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\FlashDisk\\OLD\" FILE_FLAG=\"0\" DELETE=\"1\"/>\r\n"
      "<ITEM CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\FlashDisk\\NEW\" FILE_FLAG=\"0\" DELETE=\"0\"/>\r\n";
  const std::vector<std::pair<std::string, std::string>> order = {
      {"DATA/F_INI/\xE4\xB8\xAD\xE6\x96\x87.ini", "DATA\\F_INI\\\xE4\xB8\xAD\xE6\x96\x87.ini"},
      {"FlashDisk/APP/empty.bin", "FlashDisk\\APP\\empty.bin"},
      {"FlashDisk/APP/one", "FlashDisk\\APP\\one"},
      {"FlashDisk/APP/three", "FlashDisk\\APP\\three"},
      {"FlashDisk/APP/two", "FlashDisk\\APP\\two"},
      {"FlashDisk/big.bin", "FlashDisk\\big.bin"},
      {"FlashDisk/d1/d2/d3/d4/d5/d6/d7/d8/deep & 'q'.txt",
       "FlashDisk\\d1\\d2\\d3\\d4\\d5\\d6\\d7\\d8\\deep &amp; 'q'.txt"},
  };
  size_t offset = 0;
  std::map<std::string, size_t> offsets;
  for (const auto& [path, shown] : order) {
    const std::string& bytes = files.at(path);
    expected += "<ITEM CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\" + shown + "\" FILE_FLAG=\"1\" DELETE=\"0\" LEN=\"" +
                std::to_string(bytes.size()) + "\" OFFSET=\"" + std::to_string(offset) + "\" HJY=\"" +
                Hex8(WordSum(bytes)) + "\"/>\r\n";
    offsets[path] = offset;
    offset += bytes.size();
  }
  expected += "</GROUP>\r\n</PACKAGE>\r\n";
  EXPECT_EQ(Hex8(WordSum("abc")), "00636261");
  EXPECT_EQ(Hex8(WordSum(std::string("\x01\x02\x03\x04\x05", 5))), "04030206");

  r = Run({"manifest", qq.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);

  // The raw package, read as the unit reads it: length word, code page 936
  // manifest, payloads at baseoffset + OFFSET.
  const std::string raw = Unscrambled(Read(qq), kPackageScramble);
  ASSERT_GT(raw.size(), kManifestAt);
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(raw[kLengthWordAt + i])) << (8 * i);
  const std::string manifest = raw.substr(kManifestAt, length);
  EXPECT_NE(manifest.find("F_INI\\\xD6\xD0\xCE\xC4.ini"), std::string::npos) << "中文 in code page 936";
  const size_t base = length + 2017;
  EXPECT_EQ(raw.size(), base + offset);
  for (const auto& [path, bytes] : files)
    EXPECT_TRUE(raw.substr(base + offsets[path], bytes.size()) == bytes) << path;
  // The bytes the unit does not read are stored zeros.
  EXPECT_EQ(raw.substr(0, kLengthWordAt), std::string(kLengthWordAt, '\0'));

  // The unit's own loader takes the manifest slice as a well-formed document.
  r = Run({"xml", qq.string(), "--offset", "2013", "--size", std::to_string(length)});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  r = Run({"extract", qq.string(), "-C", (dir_ / "out").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out"))
    if (entry.is_regular_file()) ++count;
  EXPECT_EQ(count, files.size());
  for (const auto& [path, bytes] : files) EXPECT_TRUE(Read(dir_ / "out" / path) == bytes) << path;
}

TEST_F(QzpkgBuild, SameInputSameBytesAndAnotherScrambleConstant) {
  Write("tree/FlashDisk/a.dll", "0123456789");
  Write("tree/FlashDisk/b/c.txt", "xyz");
  const std::string tree = (dir_ / "tree").string();
  // --total other than the entries is refused unless forced (see below).
  ASSERT_EQ(Run({"build", tree, "-o", (dir_ / "one").string(), "--total", "7", "--force"}).exitCode, 0);
  ASSERT_EQ(Run({"build", tree, "-o", (dir_ / "two").string(), "--total", "7", "--force"}).exitCode, 0);
  EXPECT_TRUE(Read(dir_ / "one") == Read(dir_ / "two"));

  const unsigned other = (kPackageScramble + 0x21) & 0xFF;
  ASSERT_EQ(Run({"build", tree, "-o", (dir_ / "other").string(), "--total", "7", "--force", "--scramble",
                 std::to_string(other)})
                .exitCode,
            0);
  // The same plain bytes, stored with the other constant.
  EXPECT_TRUE(Unscrambled(Read(dir_ / "other"), other) == Unscrambled(Read(dir_ / "one"), kPackageScramble));
  const auto r = Run({"manifest", (dir_ / "other").string(), "--scramble", std::to_string(other)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("<TOTAL TOTAL=\"7\"/>"), std::string::npos) << r.out;
  // Read with the built constant it is no package.
  EXPECT_EQ(Run({"manifest", (dir_ / "other").string()}).exitCode, 1);
}

TEST_F(QzpkgBuild, NamesTheUnitCannotHoldAreRefused) {
  struct Case {
    std::string file;                // a file in the tree (UTF-8), or empty
    std::vector<std::string> extra;  // more arguments
    std::string named;               // the message names this
  };
  const std::vector<Case> cases = {
      {"FlashDisk/a?b.dll", {}, "a?b.dll"},
      {"FlashDisk/pipe|name", {}, "pipe|name"},
      {"FlashDisk/back\\slash", {}, "back\\slash"},
      {"FlashDisk/\xF0\x9F\x98\x80.txt", {}, "\xF0\x9F\x98\x80.txt"},  // an emoji: not in code page 936
      {"", {"--delete", "\\FlashDisk\\..\\x.dll"}, "\\FlashDisk\\..\\x.dll"},
      {"", {"--mkdir", "FlashDisk/./x"}, "FlashDisk/./x"},
      {"", {"--delete-dir", "c:\\Windows"}, "c:\\Windows"},
      {"", {"--delete", "\\"}, "\\"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path tree = dir_ / ("tree" + std::to_string(i));
    fs::create_directories(tree);
    Write(tree / "FlashDisk/fine.dll", "ok");
    if (!c.file.empty()) Write(tree / c.file, "x");
    const fs::path qq = dir_ / ("QQ" + std::to_string(i));
    std::vector<std::string> args = {"build", tree.string(), "-o", qq.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << c.named;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(qq)) << c.named;
    EXPECT_FALSE(fs::exists(qq.string() + ".part")) << c.named;
  }
}

TEST_F(QzpkgBuild, LimitsOfTheUnitsReaderAreRefused) {
  // Past the signed 32-bit payload positions: sparse files take no room.
  Write("big/FlashDisk/a.bin", "");
  Write("big/FlashDisk/b.bin", "");
  fs::resize_file(dir_ / "big/FlashDisk/a.bin", (std::uintmax_t{1} << 31) - 1000);  // b.bin then lies past 2^31 - 1
  fs::resize_file(dir_ / "big/FlashDisk/b.bin", 10);
  auto r = Run({"build", (dir_ / "big").string(), "-o", (dir_ / "QQ").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("b.bin"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("signed 32 bits"), std::string::npos) << r.err;

  // A manifest above 1,000,000 bytes: 4000 folder creations of ~250 bytes.
  fs::create_directories(dir_ / "empty");
  std::vector<std::string> args = {"build", (dir_ / "empty").string(), "-o", (dir_ / "QQ").string()};
  for (int i = 0; i < 4000; ++i) {
    args.push_back("--mkdir");
    args.push_back("\\FlashDisk\\" + std::string(200, 'x') + std::to_string(i));
  }
  r = Run(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("1000000"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "QQ"));
}

TEST_F(QzpkgBuild, NamesDifferingOnlyInLetterCaseAreOneFileOnTheUnit) {
  Write("tree/FlashDisk/A.dll", "1");
  Write("tree/FlashDisk/a.dll", "2");
  const auto r = Run({"build", (dir_ / "tree").string(), "-o", (dir_ / "QQ").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("a.dll"), std::string::npos) << r.err;
}

TEST_F(QzpkgBuild, ExtractChecksSumsAndNeverWritesOutsideTheFolder) {
  // Hand-made: one good file, one with a wrong HJY, paths that would leave
  // the folder, a capital D: prefix that the unit does not replace, and
  // entries the unit passes over.
  const std::string manifest =
      "<P><TOTAL TOTAL=\"3\"/><G NAME=\"RQ\">"
      "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\A\\good.bin\" FILE_FLAG=\"1\" LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"/>"
      "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\A\\bad.bin\" FILE_FLAG=\"1\" LEN=\"3\" OFFSET=\"5\" HJY=\"1\"/>"
      "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\..\\..\\escape.bin\" FILE_FLAG=\"1\" LEN=\"3\" OFFSET=\"5\" HJY=\"636261\"/>"
      "<I CLASS=\"FILE\" FILE_PATH=\"D:\\ROOT\\drive.bin\" FILE_FLAG=\"1\" LEN=\"3\" OFFSET=\"5\" HJY=\"636261\"/>"
      "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\A\\past.bin\" FILE_FLAG=\"1\" LEN=\"9\" OFFSET=\"5\" HJY=\"0\"/>"
      "<I CLASS=\"DIR\" FILE_PATH=\"d:\\ROOT\\A\\skipped.bin\" FILE_FLAG=\"1\" LEN=\"3\" OFFSET=\"5\"/>"
      "</G><G NAME=\"XX\"><I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\A\\other.bin\" FILE_FLAG=\"1\" LEN=\"3\" "
      "OFFSET=\"5\"/></G></P>";
  const fs::path qq = HandMade("sub/QQ", manifest, std::string("\x01\x02\x03\x04\x05", 5) + "abc");
  const fs::path out = dir_ / "sub" / "out";
  const auto r = Run({"extract", qq.string(), "-C", out.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Read(out / "A" / "good.bin"), std::string("\x01\x02\x03\x04\x05", 5));
  EXPECT_EQ(Read(out / "A" / "bad.bin"), "abc");  // written, but reported
  for (const char* named : {"\\A\\bad.bin: checksum mismatch", "escape.bin: refused", "drive.bin: refused",
                            "\\A\\past.bin: payload"})
    EXPECT_NE(r.err.find(named), std::string::npos) << named << "\n" << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "escape.bin"));
  EXPECT_FALSE(fs::exists(out / "A" / "skipped.bin"));
  EXPECT_FALSE(fs::exists(out / "A" / "other.bin"));
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_))
    if (entry.is_regular_file()) ++count;
  EXPECT_EQ(count, 3u) << "the package and the two files";
}

TEST_F(QzpkgBuild, BadUsageAndUnreadableInputExit2) {
  Write("tree/a", "1");
  const std::string tree = (dir_ / "tree").string();
  const std::string qq = (dir_ / "QQ").string();
  const std::vector<std::vector<std::string>> cases = {
      {"build", tree},                                          // no -o
      {"build", (dir_ / "missing").string(), "-o", qq},         // no tree
      {"build", tree, "-o", qq, "--scramble", "256"},           // not one byte
      {"build", tree, "-o", (dir_ / "tree" / "QQ").string()},   // inside the tree
      {"manifest", (dir_ / "missing").string()},                // no package
      {"extract", qq},                                          // no -C
  };
  for (const auto& args : cases) {
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 2) << args[0] << ' ' << args.back() << '\n' << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_FALSE(fs::exists(qq));
}

TEST_F(QzpkgBuild, WhatTheUnitCannotCarryOutIsRefusedUnlessForced) {
  struct Case {
    const char* name;
    std::string file;                // a file of the tree (below FlashDisk/), or empty
    std::vector<std::string> extra;  // more arguments
    std::string said;                // the message says this
  };
  // A file whose unit path ("\FlashDisk\" + name) has `length` characters.
  const auto ofLength = [](int length) { return std::string(static_cast<size_t>(length) - 11, 'n'); };
  const auto longFolder = [](int length) {  // a folder path of `length` characters
    return "\\FlashDisk\\" + std::string(100, 'd') + "\\" + std::string(static_cast<size_t>(length) - 112, 'e');
  };
  const std::vector<Case> cases = {
      {"a path of 257", "a/" + ofLength(257 - 2), {}, "456094375230SXF"},
      {"a path of 259", "a/" + ofLength(259 - 2), {}, "456094375230SXF"},
      {"a path of 260", "a/" + ofLength(260 - 2), {}, "260 characters or more"},
      {"a folder made at 257", "", {"--mkdir", longFolder(257)}, "456094375230SXF"},
      {"a folder deleted at 260", "", {"--delete-dir", longFolder(260)}, "260 characters or more"},
      {"a path of 256", "a/" + ofLength(256 - 2), {}, ""},  // the control: the unit takes it
      {"--mkdir where the tree has a file", "APP/x.dll", {"--mkdir", "\\FlashDisk\\app\\X.DLL"}, "the tree installs a file"},
      {"--total 0", "APP/x.dll", {"--total", "0"}, "--total 0"},
      {"--total above the entries", "APP/x.dll", {"--total", "5"}, "--total 5"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path tree = dir_ / ("tree" + std::to_string(i));
    fs::create_directories(tree / "FlashDisk");
    if (!c.file.empty()) Write(tree.lexically_relative(dir_) / "FlashDisk" / c.file, "x");
    const fs::path qq = dir_ / ("QQ" + std::to_string(i));
    std::vector<std::string> args = {"build", tree.string(), "-o", qq.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Run(args);
    if (c.said.empty()) {  // the control: the unit takes it
      EXPECT_EQ(r.exitCode, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(qq));
    // Forced: built, with a warning, and verify then names the same fault.
    args.push_back("--force");
    r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: "), std::string::npos) << r.err;
    r = Run({"verify", qq.string()});
    EXPECT_EQ(r.exitCode, 1) << r.out;
  }
}

TEST_F(QzpkgBuild, LinksThatLeaveTheTreeAreRefusedEvenWhenForced) {
  Write("tree/FlashDisk/a.dll", "inside");
  Write("outside.txt", "a file of the PC");
  fs::create_symlink(dir_ / "outside.txt", dir_ / "tree/FlashDisk/passwd");
  fs::create_symlink("a.dll", dir_ / "tree/FlashDisk/b.dll");  // a link within the tree is a file of it
  for (const char* force : {"", "--force"}) {
    std::vector<std::string> args = {"build", (dir_ / "tree").string(), "-o", (dir_ / "QQ").string()};
    if (*force) args.push_back(force);
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("passwd: a link that leads out of the tree"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("b.dll"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "QQ"));
  }
  fs::remove(dir_ / "tree/FlashDisk/passwd");
  const auto r = Run({"build", (dir_ / "tree").string(), "-o", (dir_ / "QQ").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto m = Run({"manifest", (dir_ / "QQ").string()});
  EXPECT_NE(m.out.find("FlashDisk\\b.dll\" FILE_FLAG=\"1\" DELETE=\"0\" LEN=\"6\""), std::string::npos) << m.out;
}

TEST_F(QzpkgBuild, ErrorsSayWhyAndNameTheUsersFiles) {
  Write("tree/FlashDisk/a.dll", "x");
  // A tree one level too deep: its files would go to the unit's root.
  auto r = Run({"build", (dir_ / "tree/FlashDisk").string(), "-o", (dir_ / "QQ").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");  // a.dll lies in the root itself: no folder to warn about
  Write("tree/FlashDisk/APP/b.dll", "x");
  r = Run({"build", (dir_ / "tree/FlashDisk").string(), "-o", (dir_ / "QQ").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + (dir_ / "tree/FlashDisk/APP").string() + ": not a top folder of the unit"),
            std::string::npos)
      << r.err;

  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"build", (dir_ / "missing").string(), "-o", (dir_ / "QQ2").string()},
       (dir_ / "missing").string() + ": no such file or folder"},
      {{"build", (dir_ / "tree/FlashDisk/a.dll").string(), "-o", (dir_ / "QQ2").string()}, "a.dll: not a folder"},
      {{"build", (dir_ / "tree").string(), "-o", (dir_ / "no/such/QQ2").string()},
       (dir_ / "no/such/QQ2").string() + ": cannot write: No such file or directory"},
  };
  for (const Case& c : cases) {
    r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".part"), std::string::npos) << r.err;
  }
}

}  // namespace
