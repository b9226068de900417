// cli_test.cpp - the host tools' shared conventions (tools/common/cli.h): the
// nearest commands to a mistyped one, sizes as people read them, counts.
#include <gtest/gtest.h>

#include "cli.h"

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

}  // namespace
