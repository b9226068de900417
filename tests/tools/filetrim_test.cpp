// filetrim, the console tool behind ResizeFile, run as a real process on
// files of this computer: usage, results, messages and exit codes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filetrim_texts.h"
#include "unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string& kUsage = qztest::kFileTrimUsage;
const std::string& kNoFill = qztest::kFileTrimNoFill;

class FiletrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qzfiletrim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    Write("src.bin", "0123456789abcdef");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  qztest::RunResult Run(const std::vector<std::string>& args) const {
    return qztest::RunProgram(qztest::Program("filetrim"), {}, 10s, args);
  }
  fs::path dir_;
};

TEST_F(FiletrimTest, CarriesOutAndRefusesLikeResizeFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the two file names src.bin, out.bin
    int code;
    std::string out;
    std::string target;  // out.bin afterwards ("" also when absent)
  };
  const std::vector<Case> cases = {
      {"cut", {"4", "0x4"}, 0, kNoFill, "4567"},
      {"extend with fill byte", {"12", "8", "0x2e"}, 0, "", "cdef...."},
      {"start beyond the end", {"100", "3", "0x1FF"}, 0, "", "\xFF\xFF\xFF"},
      {"size 0", {"0", "0", "bad"}, 0, "\nNew file length is 0 bytes , others parameters ignored !\n", ""},
      {"fill needed but missing", {"12", "8"}, 4,
       kUsage + "\nNumber format Invalid!\nSupport 10 radix or 16 radix only !\n", ""},
      {"bad start", {"12a", "8", "0"}, 4,
       kUsage + "\nNumber format Invalid!\nSupport 10 radix or 16 radix only !\n", ""},
      {"start too large", {"4294967295", "8", "0"}, 5, kUsage + "\nStart address too large !\n", ""},
      {"size too large", {"0", "0xFFFFFFFF", "0"}, 6, kUsage + "\nNew File length too large !\n", ""},
      {"end past 4 GiB", {"0xFFFFFFF0", "0x20", "0"}, 7,
       kUsage + "\nNew file length or Start Address too large !\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {Path("src.bin"), Path("out.bin")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const qztest::RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("out.bin"), c.target);
    EXPECT_EQ(Read("src.bin"), "0123456789abcdef");
    fs::remove(dir_ / "out.bin");
  }
}

TEST_F(FiletrimTest, FilesThatCannotBeUsed) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::string source, target;
    const char* size;  // NewSize (start 0, fill 0)
    int code;
    std::string out;
  };
  const std::string sourceFail = kUsage + "\nSource file open fail!\n";
  const std::string targetFail = kUsage + "\nOutput file create fail!\n";
  const std::string ioFail = kUsage + "\nFile read or write fail!\n";
  std::vector<Case> cases = {
      {"missing source", Path("none.bin"), Path("out.bin"), "4", 2, sourceFail},
      {"source is a folder", Path("folder"), Path("out.bin"), "4", 2, sourceFail},
      {"target in a missing folder", Path("src.bin"), Path("no/out.bin"), "4", 3, targetFail},
      {"target is a folder", Path("src.bin"), Path("folder"), "4", 3, targetFail},
      {"target is the source", Path("src.bin"), Path("./src.bin"), "4", 3,
       targetFail + "TargetFile is SourceFile itself; it would be emptied before it is read.\n"},
  };
  // A full disk is a failure, not a success: at the last flush, and halfway.
  if (fs::exists("/dev/full")) {
    cases.push_back({"disk full at the end", Path("src.bin"), "/dev/full", "4", 8, kNoFill + ioFail});
    cases.push_back({"disk full halfway", Path("src.bin"), "/dev/full", "0x10000", 8, ioFail});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qztest::RunResult r = Run({c.source, c.target, "0", c.size, "0"});
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Read("src.bin"), "0123456789abcdef");
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
}

TEST_F(FiletrimTest, UsageAndHelp) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {Path("src.bin")}, {"a", "b", "0"},
        {Path("src.bin"), Path("out.bin"), "0", "4", "0", "extra"}}) {
    const qztest::RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kUsage);
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));

  const qztest::RunResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u);
  EXPECT_NE(help.out.find("files of this computer"), std::string::npos);
  EXPECT_NE(help.out.find("\t7  StartAddr + NewSize runs past 4 GiB"), std::string::npos);
}

}  // namespace
