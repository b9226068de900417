// Folder searches on the POSIX backend: several host spellings of one name,
// changes made beside the layer, links. The patterns and what an entry
// reports are tests/conformance/find_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "temp_unit.h"

namespace fs = std::filesystem;
using namespace ce;

namespace {

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.dll", "c.txt"}) unit_.WriteHost(std::string("Dir/") + name, name);
    unit_.MakeDir("Dir/Sub/deeper");
  }

  // The names a search lists, in its order.
  std::vector<std::string> List(const WCHAR* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(ToUtf8(data.cFileName));
    while (FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  }

  qztest::TempUnit unit_{{.bare = true}};
};

// A name without wildcards lists every host spelling of it, and sees what
// changed in the folder since the last search.
TEST_F(FindTest, ANameAloneFollowsTheFolder) {
  fs::create_directory(unit_.run());  // the layer may keep listings
  EXPECT_EQ(List(u"\\Dir\\new.txt"), std::vector<std::string>{});
  unit_.WriteHost("Dir/NEW.TXT", "n");
  EXPECT_EQ(List(u"\\Dir\\new.txt"), std::vector<std::string>{"NEW.TXT"});
  unit_.WriteHost("Dir/new.txt", "second spelling");
  EXPECT_EQ(List(u"\\dir\\New.Txt"), (std::vector<std::string>{"NEW.TXT", "new.txt"}));
  fs::remove(unit_.Host("Dir/NEW.TXT"));
  EXPECT_EQ(List(u"\\Dir\\NEW.txt"), std::vector<std::string>{"new.txt"});
}

TEST_F(FindTest, LinksOutOfTheImageAreNotListed) {
  fs::create_directory_symlink("/tmp", unit_.Host("Dir/Sub/tmp"));
  fs::create_symlink("../c.txt", unit_.Host("Dir/Sub/inside.txt"));
  EXPECT_EQ(List(u"\\Dir\\Sub\\*"), (std::vector<std::string>{"deeper", "inside.txt"}));
}

}  // namespace
