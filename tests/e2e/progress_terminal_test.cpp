// progress_terminal_test.cpp - the progress bar of long work (qzpkg build,
// verify, extract; unitsim card) on a real pseudo-terminal: drawn with the
// bytes, the rate and the time left, gone from the screen when the work is
// done; and not a byte of it when standard error is not a terminal.
#include <gtest/gtest.h>

#include <regex>

#include "terminal.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

struct Work {
  const char* label;  // the bar's label
  std::vector<std::string> (*args)(const fs::path& dir, const fs::path& image);
};

std::string Str(const fs::path& p) { return p.string(); }

const Work kWorks[] = {
    {"qzpkg build", [](const fs::path& d, const fs::path&) {
       return std::vector<std::string>{Str(Program("qzpkg")), "build", Str(d / "tree"), "-o", Str(d / "QQ2")};
     }},
    {"qzpkg verify", [](const fs::path& d, const fs::path&) {
       return std::vector<std::string>{Str(Program("qzpkg")), "verify", Str(d / "QQ")};
     }},
    {"qzpkg extract", [](const fs::path& d, const fs::path&) {
       return std::vector<std::string>{Str(Program("qzpkg")), "extract", Str(d / "QQ"), "-C", Str(d / "out")};
     }},
    {"unitsim card", [](const fs::path& d, const fs::path& image) {
       return std::vector<std::string>{Str(Program("unitsim")), "card", Str(image), "--package", Str(d / "QQ")};
     }},
};

class ProgressBar : public ::testing::TestWithParam<Work> {
 protected:
  void SetUp() override {
    // Large enough that each work takes a few milliseconds even from the
    // page cache of a fast machine: the bar shows a rate only then.
    const fs::path file = unit_.Put("tree/FlashDisk/APP/big.dat", std::string(32 << 20, 'q'));
    dir_ = file.parent_path().parent_path().parent_path().parent_path();
    const RunResult r = RunProgram(Program("qzpkg"), {}, 60s, {"build", Str(dir_ / "tree"), "-o", Str(dir_ / "QQ")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  SimUnit unit_;
  fs::path dir_;
};

TEST_P(ProgressBar, OnATerminalOnlyAndGoneWhenDone) {
  const Work& w = GetParam();
  const std::vector<std::string> args = w.args(dir_, unit_.image());

  OnTerminal term(args);
  ASSERT_TRUE(term.started());
  ASSERT_EQ(term.Wait(60s), 0) << term.output();
  const std::string& out = term.output();
  const std::string bar = std::string(w.label) + " [";
  EXPECT_NE(out.find(bar), std::string::npos) << out;
  // Bytes done of the total (unitsim card also copies the updater).
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\] [0-9.]+ (bytes|KiB|MiB) / [0-9]+\.[0-9] MiB, )"))) << out;
  EXPECT_NE(out.find("/s, "), std::string::npos) << out;
  EXPECT_NE(out.find(" left"), std::string::npos) << out;
  for (const std::string& row : PlayOnScreen(out, 120)) EXPECT_EQ(row.find(bar), std::string::npos) << row;

  // Not on a terminal: the same run prints nothing of it.
  fs::remove_all(dir_ / "out");
  fs::remove(dir_ / "QQ2");
  const RunResult piped = RunProgram(args[0], {}, 60s, {args.begin() + 1, args.end()});
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
}

INSTANTIATE_TEST_SUITE_P(LongWork, ProgressBar, ::testing::ValuesIn(kWorks),
                         [](const ::testing::TestParamInfo<Work>& i) {
                           std::string n = i.param.label;
                           n[n.find(' ')] = '_';
                           return n;
                         });

}  // namespace
