// filetrim, the console tool behind ResizeFile, run as a real process on
// files of this computer: usage, results, messages and exit codes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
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

// Runs the built filetrim as a separate process and compares its exit code, both output streams
// and the files it leaves. Each test starts in a fresh temporary folder with a 16-byte src.bin,
// and most checks are tables of cases sent through Run. Separate tests cover the arguments, an
// existing target that must survive a refusal, files that cannot be opened or written, and the
// usage, help and version texts.
const std::string& kUsage = qztest::kFileTrimUsage;
const std::string& kNoFill = qztest::kFileTrimNoFill;

class FiletrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qzfiletrim-XXXXXX").string();
    // A fatal failure here keeps the test body from running; with dir_ still empty, its files
    // would land in the current folder.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Each byte is the hexadecimal digit of its own offset, so a result shows where it was cut
    // from: start 4, size 4 gives "4567".
    Write("src.bin", "0123456789abcdef");
  }
  void TearDown() override {
    // A failed cleanup is ignored here and does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    // Opening for output empties an existing file, so Write replaces the content and never adds to
    // it.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // A missing file reads as "", the same as an empty one; tests that care about the difference ask
  // fs::exists as well.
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
    std::string err;     // the one line of a refusal
    std::string target;  // out.bin afterwards ("" also when absent)
  };
  const std::string notNumber = " is not a number (decimal, or hexadecimal after 0x)\n";
  // With 16 source bytes, start 12 and size 8 take "cdef" and need four fill bytes, here 0x2e, a
  // dot. Of the fill 0x1FF only the low byte, 0xFF, is used. 4294967295 is 0xFFFFFFFF, one above
  // the limit, and 0xFFFFFFF0 + 0x20 is 0x100000010, past 4 GiB although each number is allowed
  // alone.
  const std::vector<Case> cases = {
      // The note that FillValue is ignored only when one was given.
      {"cut", {"4", "0x4"}, 0, "", "", "4567"},
      {"cut, fill given", {"4", "0x4", "0"}, 0, kNoFill, "", "4567"},
      {"extend with fill byte", {"12", "8", "0x2e"}, 0, "", "", "cdef...."},
      {"start beyond the end", {"100", "3", "0x1FF"}, 0, "", "", "\xFF\xFF\xFF"},
      {"size 0", {"0", "0", "bad"}, 0, "\nNew file length is 0 bytes , others parameters ignored !\n", "", ""},
      {"a fill not needed is not looked at", {"0", "4", "bad"}, 0, kNoFill, "", "0123"},
      {"fill needed but missing", {"12", "8"}, 4, "",
       "filetrim: FillValue is needed: the new file runs past the end of SourceFile\n", ""},
      {"bad fill", {"12", "8", "0x2g"}, 4, "", "filetrim: FillValue \"0x2g\"" + notNumber, ""},
      {"bad start", {"12a", "8", "0"}, 4, "", "filetrim: StartAddr \"12a\"" + notNumber, ""},
      {"bad size", {"0", "12abc", "0"}, 4, "", "filetrim: NewSize \"12abc\"" + notNumber, ""},
      {"start too large", {"4294967295", "8", "0"}, 5, "",
       "filetrim: StartAddr \"4294967295\" is too large (at most 0xFFFFFFFE)\n", ""},
      {"size too large", {"0", "0xFFFFFFFF", "0"}, 6, "",
       "filetrim: NewSize \"0xFFFFFFFF\" is too large (at most 0xFFFFFFFE)\n", ""},
      {"end past 4 GiB", {"0xFFFFFFF0", "0x20", "0"}, 7, "",
       "filetrim: StartAddr \"0xFFFFFFF0\" + NewSize \"0x20\" runs past 4 GiB\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {Path("src.bin"), Path("out.bin")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const qztest::RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Read("out.bin"), c.target);
    // Tells "size 0", which makes an empty target, from a refusal, which makes none; Read gives ""
    // for both.
    EXPECT_EQ(fs::exists(dir_ / "out.bin"), c.code == 0) << "a refusal makes no target";
    EXPECT_EQ(Read("src.bin"), "0123456789abcdef");
    // The next case must start without a target, or a refusal would seem to have made one.
    // Removing a file that is not there is no error.
    fs::remove(dir_ / "out.bin");
  }
}

// Every argument is checked before the target is touched: a typo never
// empties a file that is there.
TEST_F(FiletrimTest, ARefusedArgumentLeavesTheTargetAsItWas) {
  // One list for each kind of refused argument. Each needs at least two entries, because the trace
  // label reads tail[0] and tail[1].
  const std::vector<std::vector<std::string>> refused = {
      {"0", "12abc"}, {"12a", "4", "0"}, {"12", "8"}, {"12", "8", "x"}, {"4294967295", "1", "0"},
      {"0", "0xFFFFFFFF", "0"}, {"0xFFFFFFF0", "0x20", "0"},
  };
  for (const std::vector<std::string>& tail : refused) {
    SCOPED_TRACE(tail[0] + " " + tail[1]);
    // Written anew for each case, so damage done by one does not show up as a failure of the next.
    Write("keep.bin", "the user's bytes");
    std::vector<std::string> args = {Path("src.bin"), Path("keep.bin")};
    args.insert(args.end(), tail.begin(), tail.end());
    const qztest::RunResult r = Run(args);
    // Any refusal will do here; the exact codes are checked in the table of the test above.
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(Read("keep.bin"), "the user's bytes");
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
    std::string err;  // its beginning
  };
  // A read or write failure is expected on standard output, after the usage text, while the
  // refusals in this table go to standard error.
  const std::string ioFail = kUsage + "\nFile read or write fail!\n";
  // "./src.bin" spells the source's path differently, so comparing the two names as text would not
  // find that they are one file.
  std::vector<Case> cases = {
      {"missing source", Path("none.bin"), Path("out.bin"), "4", 2, "",
       "filetrim: SourceFile \"" + Path("none.bin") + "\" cannot be opened: No such file or directory\n"},
      {"source is a folder", Path("folder"), Path("out.bin"), "4", 2, "",
       "filetrim: SourceFile \"" + Path("folder") + "\" cannot be opened: is a folder\n"},
      // The source is opened first: one folder as both is a source that
      // cannot be opened.
      {"one folder as both", Path("folder"), Path("folder"), "4", 2, "",
       "filetrim: SourceFile \"" + Path("folder") + "\" cannot be opened: is a folder\n"},
      {"target in a missing folder", Path("src.bin"), Path("no/out.bin"), "4", 3, "",
       "filetrim: TargetFile \"" + Path("no/out.bin") + "\" cannot be created: No such file or directory\n"},
      {"target is a folder", Path("src.bin"), Path("folder"), "4", 3, "",
       "filetrim: TargetFile \"" + Path("folder") + "\" cannot be created: is a folder\n"},
      {"target is the source", Path("src.bin"), Path("./src.bin"), "4", 3, "",
       "filetrim: TargetFile \"" + Path("./src.bin") +
           "\" is SourceFile itself; it would be emptied before it is read\n"},
  };
  // A full disk is a failure, not a success: at the last flush, and halfway.
  if (fs::exists("/dev/full")) {
    // Four bytes lie within the source, so the given fill is not needed and its note comes before
    // the failure. The next case asks for 65536 bytes, 65520 of them fill, so no note is expected
    // there.
    cases.push_back({"disk full at the end", Path("src.bin"), "/dev/full", "4", 8, kNoFill + ioFail, ""});
    cases.push_back({"disk full halfway", Path("src.bin"), "/dev/full", "0x10000", 8, ioFail, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qztest::RunResult r = Run({c.source, c.target, "0", c.size, "0"});
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.out);
    // The whole of standard error is compared, not just how it starts.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Read("src.bin"), "0123456789abcdef");
  }
  // The missing source and the folder as source both name out.bin as target, so this shows that
  // the source is opened before a target is made.
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

TEST_F(FiletrimTest, UsageHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const std::string usage =
      " arguments; usage: filetrim SourceFile TargetFile StartAddr NewSize [FillValue] (filetrim --help tells more)\n";
  // Four or five arguments are accepted: three are too few, six too many. "a" and "b" do not
  // exist, yet the count is what is reported, so it is checked before any file is opened.
  const std::vector<Case> cases = {
      {{}, "too few"},
      {{Path("src.bin")}, "too few"},
      {{"a", "b", "0"}, "too few"},
      {{Path("src.bin"), Path("out.bin"), "0", "4", "0", "extra"}, "too many"},
  };
  for (const Case& c : cases) {
    const qztest::RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "filetrim: " + std::string(c.err) + usage);
  }
  // The case with six arguments names a usable source and target, so a tool that ignored the extra
  // one would have made this file.
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));

  const qztest::RunResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind from position 0 matches only at the start: the help has to begin with the usage text and
  // may go on after it.
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u);
  EXPECT_NE(help.out.find("files of this computer"), std::string::npos);
  // Ties the help's list of exit codes to the code 7 expected for "end past 4 GiB" above.
  EXPECT_NE(help.out.find("\t7  StartAddr + NewSize runs past 4 GiB"), std::string::npos);

  const qztest::RunResult version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Only the name in front is fixed, so a new version number does not break the test; the newline
  // count holds the output to one line.
  EXPECT_EQ(version.out.rfind("filetrim ", 0), 0u) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
  EXPECT_EQ(version.err, "");
}

}  // namespace
