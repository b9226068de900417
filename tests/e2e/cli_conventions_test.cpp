// cli_conventions_test.cpp - qzpkg and unitsim as a person meets them at the
// terminal: mistyped commands named, help and --version at every level,
// messages that start with the program's name, exit codes, counts and sizes
// as people read them, and the JSON of both tools against the one list of
// keys in the README.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "package_fixture.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

struct Case {
  const char* program;             // qzpkg or unitsim
  std::vector<std::string> args;   // its arguments
  int exitCode;                    // expected exit code
  const char* out;                 // a piece of stdout ("" : stdout empty)
  const char* err;                 // a piece of stderr ("" : stderr empty)
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.program;
  for (const std::string& a : c.args) *os << " " << a;
}

class CliConventions : public ::testing::TestWithParam<Case> {};

TEST_P(CliConventions, AsPeopleKnowThem) {
  const Case& c = GetParam();
  const RunResult r = RunProgram(Program(c.program), {}, 30s, c.args);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  if (*c.out) {
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.out, "");
  }
  if (*c.err) {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Every line of a message starts with the program's name.
    for (const std::string& line : Lines(r.err)) EXPECT_EQ(line.rfind(std::string(c.program) + ":", 0) == 0 ||
                                                               line.rfind(std::string(c.program) + " ", 0) == 0,
                                                           true)
        << line;
  } else {
    EXPECT_EQ(r.err, "");
  }
}


INSTANTIATE_TEST_SUITE_P(
    Table, CliConventions,
    ::testing::Values(
        // A mistyped command: the nearest ones, exit code 2 (bad usage).
        Case{"qzpkg", {"inspect", "QQ"}, 2, "", "qzpkg: unknown command 'inspect'; did you mean 'info'?\n"},
        Case{"qzpkg", {"verfiy"}, 2, "", "did you mean 'verify'?"},
        Case{"qzpkg", {"bild", "tree"}, 2, "", "did you mean 'build'?"},
        Case{"qzpkg", {"man"}, 2, "", "did you mean 'manifest'?"},
        Case{"qzpkg", {"frobnicate"}, 2, "", "qzpkg: unknown command 'frobnicate'; see 'qzpkg help' for the commands"},
        Case{"unitsim", {"bot", "unit"}, 2, "", "unitsim: unknown command 'bot'; did you mean 'boot'?\n"},
        Case{"unitsim", {"start"}, 2, "", "did you mean 'boot'?"},
        Case{"unitsim", {"repot"}, 2, "", "did you mean 'report'?"},
        Case{"unitsim", {"chek"}, 2, "", "did you mean 'check'?"},
        // help [COMMAND]: the same text as --help, on stdout, exit code 0.
        Case{"qzpkg", {"help"}, 0, "verify", ""},
        Case{"qzpkg", {"help", "verify"}, 0, "--json", ""},
        Case{"qzpkg", {"help", "xml"}, 0, "--offset", ""},
        Case{"qzpkg", {"help", "inspect"}, 2, "", "did you mean 'info'?"},
        Case{"qzpkg", {"help", "info", "verify"}, 2, "", "qzpkg help: one command at most"},
        Case{"unitsim", {"help"}, 0, "boot", ""},
        Case{"unitsim", {"help", "boot"}, 0, "--time-scale", ""},
        Case{"unitsim", {"help", "help"}, 0, "report", ""},
        Case{"unitsim", {"help", "matrix"}, 0, "[variant NAME]", ""},
        Case{"unitsim", {"variants"}, 2, "", "did you mean 'matrix'?"},
        Case{"unitsim", {"help", "--help"}, 0, "report", ""},
        Case{"unitsim", {"help", "bot"}, 2, "", "unitsim: unknown command 'bot'; did you mean 'boot'?\n"},
        // --version at every level.
        Case{"qzpkg", {"--version"}, 0, "qzpkg", ""},
        Case{"qzpkg", {"verify", "--version"}, 0, "qzpkg", ""},
        Case{"qzpkg", {"build", "--version"}, 0, "qzpkg", ""},
        Case{"unitsim", {"--version"}, 0, "unitsim", ""},
        Case{"unitsim", {"card", "--version"}, 0, "unitsim", ""},
        // Usage errors: one line, the program and command first, exit code 2.
        Case{"qzpkg", {}, 2, "", "qzpkg: "},
        Case{"qzpkg", {"verify"}, 2, "", "qzpkg verify: QQ is required; see 'qzpkg help verify'\n"},
        Case{"qzpkg", {"build", "--frob"}, 2, "", "qzpkg build: "},
        Case{"unitsim", {"boot", "--nope", "unit"}, 2, "", "unitsim boot: "},
        Case{"unitsim", {"report"}, 2, "", "unitsim report: DIR is required"}));

// The version line is the program's name and the version.
TEST(CliConventionsVersion, NameAndVersionOnOneLine) {
  for (const char* program : {"qzpkg", "unitsim"})
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 std::vector<std::string>{"info", "--version"}}) {
      if (std::string(program) == "unitsim" && args.size() == 2) continue;
      const RunResult r = RunProgram(Program(program), {}, 30s, args);
      EXPECT_TRUE(std::regex_match(r.out, std::regex(std::string(program) + R"( [0-9]+\.[0-9]+\.[0-9]+\n)"))) << r.out;
    }
}

// ---- counts, sizes and JSON ------------------------------------------------------------------

// The keys the README lists between its json-keys marks.
std::set<std::string> DocumentedKeys() {
  std::ifstream in(fs::path(QZ_SOURCE_DIR) / "README.md");
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  const size_t from = text.find("<!-- json-keys -->");
  const size_t to = text.find("<!-- /json-keys -->");
  EXPECT_NE(from, std::string::npos);
  EXPECT_NE(to, std::string::npos);
  std::set<std::string> keys;
  if (from == std::string::npos || to == std::string::npos) return keys;
  const std::string block = text.substr(from, to - from);
  static const std::regex key("`([^`]+)`");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), key); it != std::sregex_iterator(); ++it)
    keys.insert((*it)[1]);
  return keys;
}

// Every key of a JSON value, at any depth, with where it was met.
void KeysOf(const Json& j, const std::string& where, std::map<std::string, std::string>& keys,
            std::vector<std::string>& emptyTexts) {
  if (j.is_object()) {
    for (auto& [k, v] : j.items()) {
      keys.emplace(k, where + "." + k);
      if (v.is_string() && v.get<std::string>().empty()) emptyTexts.push_back(where + "." + k);
      KeysOf(v, where + "." + k, keys, emptyTexts);
    }
  } else if (j.is_array()) {
    for (const Json& v : j) KeysOf(v, where + "[]", keys, emptyTexts);
  }
}

TEST(CliConventionsOutput, CountsSizesAndOneJsonStyleForBothTools) {
  SimUnit unit;
  // A tree of one file of 2 MiB: one entry, its size as people read it.
  const fs::path tree = unit.Put("tree/FlashDisk/APP/big.dat", std::string(2 << 20, 'z')).parent_path().parent_path().parent_path();
  const fs::path qq = tree.parent_path() / "QQ";
  RunResult r = RunProgram(Program("qzpkg"), {}, 60s, {"build", tree.string(), "-o", qq.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(": 1 entry (1 file, 2.0 MiB of payload)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  r = RunProgram(Program("qzpkg"), {}, 60s, {"verify", qq.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("no problems; 1 entry, 1 of 1 payload checked (2.0 MiB)"), std::string::npos) << r.out;

  std::map<std::string, std::string> keys;
  std::vector<std::string> emptyTexts;
  for (const char* command : {"info", "verify"}) {
    r = RunProgram(Program("qzpkg"), {}, 60s, {command, qq.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = Json::parse(r.out);
    KeysOf(j, std::string("qzpkg ") + command, keys, emptyTexts);
    // The exact bytes are in the JSON.
    if (std::string(command) == "verify") {
      EXPECT_EQ(j["payloads"][0]["len"], 2 << 20);
    }
  }

  unit.Card({"--package", qq.string(), "--btname", "Car", "--settings",
             unit.Put("settings.ini", std::string(300, ' ')).string()});
  r = SimUnit::Unitsim({"plan", unit.image().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("1 entry, progress total 1, 1 step\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("new file, 2.0 MiB"), std::string::npos) << r.out;
  KeysOf(unit.Plan(), "unitsim plan", keys, emptyTexts);
  int code = -1;
  const Json boot = unit.Boot(code);
  EXPECT_EQ(code, 0);
  KeysOf(boot, "unitsim boot", keys, emptyTexts);
  r = SimUnit::Unitsim({"report", unit.image().string(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  KeysOf(Json::parse(r.out), "unitsim report", keys, emptyTexts);
  // The same card on a variant of its own, through unitsim matrix.
  r = SimUnit::Unitsim({"matrix", "--package", qq.string(), "--btname", "Car", "--settings",
                        (unit.image().parent_path() / "settings.ini").string(), "--platform", "A4", "--json",
                        "--time-scale", "0.05"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  KeysOf(Json::parse(r.out), "unitsim matrix", keys, emptyTexts);

  const std::set<std::string> documented = DocumentedKeys();
  const std::regex snake("[a-z][a-z0-9]*(_[a-z0-9]+)*");
  for (const auto& [key, where] : keys) {
    // The fs changes are keyed by the unit's paths; only names are keys here.
    EXPECT_TRUE(std::regex_match(key, snake)) << where;
    EXPECT_TRUE(documented.count(key)) << where << " is not in the README's list of JSON keys";
  }
  // A value that is not there is null, never "".
  EXPECT_EQ(emptyTexts, std::vector<std::string>{});
}

}  // namespace
