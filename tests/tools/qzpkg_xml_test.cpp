// qzpkg_xml_test.cpp - `qzpkg xml` run as a real program on small files:
// code page 936 conversion, the index listing, exit codes, scrambled slices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "markup/scramble.h"
#include "package_fixture.h"
#include "unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GBK bytes of <根><文件 名="中文"/></根>: 26 bytes, 19 UTF-16 units.
const std::string kGbkManifest =
    "<\xB8\xF9><\xCE\xC4\xBC\xFE \xC3\xFB=\"\xD6\xD0\xCE\xC4\"/></\xB8\xF9>";
// GBK bytes of <根><子></根>: 13 bytes, 10 units; 子 is left open.
const std::string kGbkMismatch = "<\xB8\xF9><\xD7\xD3></\xB8\xF9>";

class QzpkgXml : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qzpkg_xml_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static qztest::RunResult Run(const std::vector<std::string>& args) {
    return qztest::RunProgram(qztest::Program("qzpkg"), {}, 20s, args);
  }
  // A package-like file: `before` filler bytes, then `plain` stored with
  // `scramble` (stored = plain - scramble), then filler.
  static std::string Scrambled(const std::string& plain, unsigned scramble, size_t before) {
    std::string out(before, '\x77');
    for (char c : plain) out += static_cast<char>(static_cast<unsigned char>(c) - scramble);
    return out + std::string(9, '\x11');
  }

  fs::path dir_;
};

TEST_F(QzpkgXml, GbkManifestIsConvertedAndIndexedInUtf8) {
  const auto r = Run({"xml", Write("m.xml", kGbkManifest).string(), "--index"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "message: 26 bytes to 19 wide chars\n"
            "well-formed: yes\n"
            "0 - start=0 length=19 level=0 flags=0x0 parent=0 first=1 next=0 prev=0\n"
            "1 根 start=0 length=19 level=0 flags=0x80000 parent=0 first=2 next=0 prev=1\n"
            "2 文件 start=3 length=12 level=1 flags=0x80001 parent=1 first=0 next=0 prev=2\n");
}

TEST_F(QzpkgXml, IndexShowsRepairedStructureOfABrokenDocument) {
  // <a><b><c/></a>: b is closed as unclosed, its child c moves up behind it.
  const auto r = Run({"xml", Write("m.xml", "<a><b><c/></a>").string(), "--index"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "message: 14 bytes to 14 wide chars, End tag 'a' at offset 11 does not match start tag 'b' at offset 3\n"
            "well-formed: no\n"
            "0 - start=0 length=14 level=0 flags=0x800000 parent=0 first=1 next=0 prev=0\n"
            "1 a start=0 length=14 level=0 flags=0x80000 parent=0 first=2 next=0 prev=1\n"
            "2 b start=3 length=3 level=1 flags=0x180001 parent=1 first=0 next=3 prev=3\n"
            "3 c start=6 length=4 level=2 flags=0x80002 parent=1 first=0 next=0 prev=2\n");
}

struct OutcomeCase {
  const char* what;
  std::string bytes;      // file content
  int exitCode;
  std::string out;        // whole standard output
};

TEST_F(QzpkgXml, MessagesAndExitCodes) {
  const std::vector<OutcomeCase> cases = {
      {"clean ASCII", "<a x=\"1\"/>", 0, "message: 10 bytes to 10 wide chars\nwell-formed: yes\n"},
      {"GBK names in a message", kGbkMismatch, 1,
       "message: 13 bytes to 10 wide chars, End tag '根' at offset 7 does not match start tag '子' at "
       "offset 3\nwell-formed: no\n"},
      {"unclosed root", "<a>", 1, "message: 3 bytes to 3 wide chars, Element 'a' at offset 0 not ended\nwell-formed: no\n"},
      {"two roots", "<a/><b/>", 1, "message: 8 bytes to 8 wide chars, Root element has sibling\nwell-formed: no\n"},
      {"empty file", "", 1, "message: 0 bytes to 0 wide chars, Empty document\nwell-formed: no\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Run({"xml", Write("case.xml", c.bytes).string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(QzpkgXml, ScrambledSliceOfAPackage) {
  const std::string manifest = "<ROOT><TOTAL TOTAL=\"3\"/></ROOT>";  // 31 bytes
  const std::string size = std::to_string(manifest.size());
  const std::string expected = "message: 31 bytes to 31 wide chars\nwell-formed: yes\n";

  // Stored with this build's constant, at the offset packages use.
  const fs::path pkg = Write("QQ", Scrambled(manifest, kPackageScramble, 2013));
  auto r = Run({"xml", pkg.string(), "--offset", "2013", "--size", size});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);

  // A package made with another constant, named on the command line.
  const unsigned other = (kPackageScramble + 0x31) & 0xFF;
  const fs::path foreign = Write("QQ2", Scrambled(manifest, other, 40));
  r = Run({"xml", foreign.string(), "--offset", "40", "--size", size, "--scramble", std::to_string(other)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  // ...which this build's constant reads as garbage.
  r = Run({"xml", foreign.string(), "--offset", "40", "--size", size});
  EXPECT_EQ(r.exitCode, 1);

  // A slice that runs past the end: only the bytes there are read, with a warning.
  r = Run({"xml", pkg.string(), "--offset", "2013", "--size", "1000"});
  EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind("message: 40 bytes to 40 wide chars", 0), 0u) << r.out;
}

TEST_F(QzpkgXml, UnreadableFileAndBadUsageExit2) {
  const std::string good = Write("ok.xml", "<a/>").string();
  const std::string missing = (dir_ / "missing.xml").string();
  struct UsageCase {
    std::vector<std::string> args;
    std::string errPiece;  // part of the message on standard error
  };
  const std::vector<UsageCase> cases = {
      {{"xml", missing}, "missing.xml"},
      {{"xml", dir_.string()}, "folder"},
      {{"xml"}, "FILE"},
      {{}, "subcommand"},
      {{"xml", good, "--offset", "10"}, "size"},
      {{"xml", good, "--offset", "0", "--size", "4"}, "--offset"},
      {{"xml", good, "--offset", "1", "--size", "-1"}, "--size"},
      {{"xml", good, "--offset", "1", "--size", "4", "--scramble", "256"}, "--scramble"},
      {{"xml", good, "--scramble", "3"}, "offset"},
      {{"xml", good, "--bogus"}, "bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.errPiece), std::string::npos) << r.err;
  }
}

TEST_F(QzpkgXml, HelpAndVersion) {
  auto r = Run({"xml", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("--offset"), std::string::npos);
  r = Run({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("qzpkg ", 0), 0u) << r.out;
}

// A whole package where a manifest was expected: the unit's load of the
// whole file is not well formed (exit code 1, as before), and the tool says
// where the manifest lies; the slice it names loads well formed. A file that
// is no package gets no such hint.
TEST_F(QzpkgXml, AWholePackageIsPointedToItsManifest) {
  qztest::ManifestWriter m("1");
  m.Group().Install("d:\\ROOT\\FlashDisk\\a.txt", "abc");
  const std::string manifest = m.Text();
  const fs::path qq = Write("QQ", m.Package());

  const auto whole = Run({"xml", qq.string()});
  EXPECT_EQ(whole.exitCode, 1) << whole.err;
  EXPECT_NE(whole.out.find("well-formed: no"), std::string::npos) << whole.out;
  const std::string where = "--offset 2013 --size " + std::to_string(manifest.size());
  EXPECT_NE(whole.err.find(where), std::string::npos) << whole.err;
  EXPECT_NE(whole.err.find("qzpkg manifest " + qq.string()), std::string::npos) << whole.err;
  EXPECT_EQ(whole.err.rfind("qzpkg xml: ", 0), 0u) << whole.err;

  const auto slice = Run({"xml", qq.string(), "--offset", "2013", "--size", std::to_string(manifest.size())});
  EXPECT_EQ(slice.exitCode, 0) << slice.err;
  EXPECT_NE(slice.out.find("well-formed: yes"), std::string::npos) << slice.out;

  const auto broken = Run({"xml", Write("broken.xml", "<a><b></a>").string()});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.err, "");
}

}  // namespace
