// cli_test.cpp - the host tools' shared conventions (tools/common): the
// nearest commands to a mistyped one, sizes as people read them, counts,
// and the one reading of --scramble.
#include <gtest/gtest.h>

#include "common/cli.h"
#include "common/scramble_option.h"

namespace {

TEST(CliNearest, MistypedCommands) {
  const std::vector<std::string> qzpkg = {"xml", "build", "manifest", "extract", "info", "verify", "help"};
  const tools::Aliases aliases = {{"inspect", "info"}, {"check", "verify"}};
  struct Case {
    const char* typed;
    std::vector<std::string> nearest;
  };
  const Case cases[] = {
      {"inspect", {"info"}},           // a word from another tool
      {"INSPECT", {"info"}},           // letter case aside
      {"check", {"verify"}},
      {"verfiy", {"verify"}},          // two letters swapped
      {"buld", {"build"}},             // one left out
      {"extrac", {"extract"}},         // the start of one
      {"ver", {"verify"}},
      {"man", {"manifest"}},
      {"xm", {"xml"}},
      {"inf", {"info"}},
      {"e", {}},                       // one letter names nothing
      {"zzzzzz", {}},                  // nothing near
      {"helpx", {"help"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::NearestCommands(c.typed, qzpkg, aliases), c.nearest) << c.typed;
  // Ties are all named.
  EXPECT_EQ(tools::NearestCommands("bxot", {"boot", "blot", "init"}, {}), (std::vector<std::string>{"boot", "blot"}));
}

TEST(CliSizes, AsPeopleReadThem) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1.0 MiB"},  // not "1024.0 KiB"
      {1048576, "1.0 MiB"},
      {3 * 1048576 + 1048576 / 2, "3.5 MiB"},
      {1073741824ull, "1.0 GiB"},
      {5ull << 40, "5.0 TiB"},
      {~0ull, "16.0 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(tools::HumanSize(bytes), text) << bytes;
}

TEST(CliCounts, TheRightNumber) {
  EXPECT_EQ(tools::Count(0, "entry", "entries"), "0 entries");
  EXPECT_EQ(tools::Count(1, "entry", "entries"), "1 entry");
  EXPECT_EQ(tools::Count(2, "step", "steps"), "2 steps");
}

// Every command that takes --scramble reads it here: what is one byte,
// where "auto" is a value, and the message for anything else.
TEST(CliScramble, OneByteOrAuto) {
  struct Case {
    bool given;
    const char* text;
    bool autoAllowed;
    bool ok;
    bool automatic;
    unsigned value;  // with ok
  };
  const Case cases[] = {
      {false, "", false, true, false, 0x5A},  // not given: the built constant
      {true, "0", false, true, false, 0},       {true, "255", false, true, false, 255},
      {true, "0x5b", false, true, false, 0x5B}, {true, "0XFF", false, true, false, 255},
      {true, "256", false, false, false, 0},    {true, "0x100", false, false, false, 0},
      {true, "-1", false, false, false, 0},  // wraps round in strtoul
      {true, "-0", false, false, false, 0},  // no sign, not even on 0
      {true, "", false, false, false, 0},    // given, but empty
      {true, "5x", false, false, false, 0},     {true, "auto", true, true, true, 0x5A},
      {true, "auto", false, false, false, 0},  // build writes a package: no auto
      {true, "AUTO", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given ? "given " : "not given ") + "\"" + c.text + "\"");
    testing::internal::CaptureStderr();
    const auto choice = tools::ParseScramble(c.given, c.text, 0x5A, c.autoAllowed, "qzpkg build");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(choice.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(err, "qzpkg build: --scramble must be one byte: 0..255 or 0x00..0xFF\n");
      continue;
    }
    EXPECT_EQ(err, "");
    EXPECT_EQ(choice->automatic, c.automatic);
    EXPECT_EQ(choice->given, c.given && !c.automatic);
    EXPECT_EQ(choice->value, c.value);
  }
}

}  // namespace
