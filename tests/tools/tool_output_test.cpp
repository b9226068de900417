// tool_output_test.cpp - what the host tools write, when it cannot be
// written: standard output on a full device, files under a file-size limit.
// Every command says so with the system's reason and exit code 2, and no
// cut file is left under a name a person or the unit would read.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "unit_fixture.h"

namespace {

using namespace qztest;
namespace fs = std::filesystem;

// `command` run by the shell (so that it can redirect and set limits).
RunResult Shell(const std::string& command) {
  return RunProgram("/bin/sh", {}, std::chrono::seconds(60), {"-c", command});
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class ToolOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qz-output-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // A package whose manifest and payload are well above the limits below.
    ManifestWriter m("40");
    m.Group();
    for (int i = 0; i < 40; ++i)
      m.Install("d:\\ROOT\\FlashDisk\\APP\\file" + std::to_string(i) + ".bin", std::string(2000, char('a' + i % 26)));
    qq_ = dir_ / "QQ";
    SimUnitFile(qq_, m.Package());
    RunResult r = RunProgram(Program("unitsim"), {}, std::chrono::seconds(30), {"init", (dir_ / "unit").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram(Program("unitsim"), {}, std::chrono::seconds(30), {"snapshot", (dir_ / "unit").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void SimUnitFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Files under `folder` whose name is not in `allowed`.
  static std::vector<std::string> FilesUnder(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) out.push_back(it->path().lexically_relative(folder).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
  fs::path qq_;
};

TEST_F(ToolOutput, StandardOutputOnAFullDeviceIsAnError) {
  const std::string qzpkg = Quoted(Program("qzpkg")), unitsim = Quoted(Program("unitsim"));
  const std::string image = Quoted(dir_ / "unit"), qq = Quoted(qq_);
  const std::vector<std::string> commands = {
      qzpkg + " manifest " + qq,       qzpkg + " info " + qq,           qzpkg + " info " + qq + " --json",
      qzpkg + " verify " + qq,         qzpkg + " verify " + qq + " --json",
      unitsim + " plan " + image,      unitsim + " plan " + image + " --json",
      unitsim + " report " + image,    unitsim + " report " + image + " --json",
  };
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    const RunResult r = Shell("exec " + c + " >/dev/full");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("standard output: No space left on device"), std::string::npos) << r.err;
  }
}

TEST_F(ToolOutput, StandardOutputUnderAFileSizeLimitIsAnError) {
  const std::string qzpkg = Quoted(Program("qzpkg")), unitsim = Quoted(Program("unitsim"));
  const std::vector<std::string> commands = {
      qzpkg + " manifest " + Quoted(qq_),
      qzpkg + " verify " + Quoted(qq_) + " --json",
      unitsim + " plan " + Quoted(dir_ / "unit") + " --json",
  };
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    // 2 blocks: well below what each command prints.
    const RunResult r = Shell("ulimit -f 2; exec " + c + " >" + Quoted(dir_ / "out.txt"));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("standard output: File too large"), std::string::npos) << r.err;
  }
}

TEST_F(ToolOutput, FilesUnderAFileSizeLimitLeaveNoCutFile) {
  const std::string limit = "ulimit -f 8; exec ";  // 4 KiB at least: less than the package, more than its files
  // unitsim card: the package does not fit; the card keeps what it had.
  RunResult r = Shell(limit + Quoted(Program("unitsim")) + " card " + Quoted(dir_ / "unit") + " --no-updater --package " +
                      Quoted(qq_));
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("QQ: cannot write: File too large"), std::string::npos) << r.err;
  EXPECT_EQ(FilesUnder(dir_ / "unit/fs/Storage Card"), std::vector<std::string>{});

  // qzpkg build: no package, no part of one.
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "tree/FlashDisk");
  SimUnitFile(dir_ / "tree/FlashDisk/big.bin", std::string(100000, 'b'));
  r = Shell(limit + Quoted(Program("qzpkg")) + " build " + Quoted(dir_ / "tree") + " -o " + Quoted(dir_ / "out/QQ"));
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find(dir_.string() + "/out/QQ: cannot write: File too large"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(".part"), std::string::npos) << "the message names the package: " << r.err;
  EXPECT_EQ(FilesUnder(dir_ / "out"), std::vector<std::string>{});

  // qzpkg extract: a payload above the limit is not left cut.
  const fs::path big = dir_ / "big.QQ";
  SimUnitFile(big, ManifestWriter("2")
                       .Group()
                       .Install("d:\\ROOT\\FlashDisk\\small.bin", "small")
                       .Install("d:\\ROOT\\FlashDisk\\big.bin", std::string(100000, 'b'))
                       .Package());
  r = Shell(limit + Quoted(Program("qzpkg")) + " extract " + Quoted(big) + " -C " + Quoted(dir_ / "x"));
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("big.bin: cannot write: File too large"), std::string::npos) << r.err;
  EXPECT_EQ(FilesUnder(dir_ / "x"), std::vector<std::string>{"FlashDisk/small.bin"});
}

}  // namespace
