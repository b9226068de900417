// Directory searches: patterns, what an entry reports, the end of a search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

class FindTest : public TempUnit {
 protected:
  void SetUp() override {
    TempUnit::SetUp();
    for (const char* name : {"a.dll", "B.DLL", "readme", "c.txt", "x.tar.gz", "ab.txt"})
      WriteHost(std::string("Dir/") + name, name);
    MakeDir("Dir/Sub");
    MakeDir("Dir/Sub/deeper");
    WriteHost("Dir/\xE6\x96\x87\xE4\xBB\xB6.txt", "wen jian");  // 文件.txt
  }

  // The names a search lists, in its order; or the error that ends it at once.
  std::vector<std::string> List(const WCHAR* pattern, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(ToUtf8(data.cFileName));
    while (FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  }
};

TEST_F(FindTest, PatternsMatchAsOnWindows) {
  using Names = std::vector<std::string>;
  const Names all = {"a.dll",  "ab.txt", "B.DLL",    "c.txt",
                     "readme", "Sub",    "x.tar.gz", "\xE6\x96\x87\xE4\xBB\xB6.txt"};
  struct Case {
    const WCHAR* pattern;  // what FindFirstFileW gets
    Names names;           // what it lists (empty: fails with `error`)
    DWORD error;
  };
  const Case cases[] = {
      {u"\\Dir\\*.*", all, 0},  // "*.*" lists names without a dot too
      {u"\\dir\\*", all, 0},
      {u"/DIR/*.DLL", {"a.dll", "B.DLL"}, 0},
      {u"\\Dir\\readme.*", {"readme"}, 0},
      {u"\\Dir\\?.txt", {"c.txt"}, 0},
      {u"\\Dir\\a*", {"a.dll", "ab.txt"}, 0},
      {u"\\Dir\\*.gz", {"x.tar.gz"}, 0},
      {u"\\Dir\\*b*", {"ab.txt", "B.DLL", "Sub"}, 0},
      {u"\\Dir\\?\?.txt", {"ab.txt", "\xE6\x96\x87\xE4\xBB\xB6.txt"}, 0},  // ? is one character
      {u"\\Dir\\b.dll", {"B.DLL"}, 0},
      {u"\\Dir\\sub", {"Sub"}, 0},  // a name alone finds that entry
      {u"Dir\\Sub\\*", {"deeper"}, 0},
      {u"\\*", {"Dir"}, 0},
      {u"\\Dir\\*.none", {}, ERROR_FILE_NOT_FOUND},
      {u"\\Dir\\Sub\\deeper\\*", {}, ERROR_FILE_NOT_FOUND},  // "." and ".." are never listed
      {u"\\Dir\\", {}, ERROR_FILE_NOT_FOUND},
      {u"\\Dir\\.", {}, ERROR_FILE_NOT_FOUND},
      {u"\\Missing\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"\\Dir\\c.txt\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"\\Dir\\..\\*", {}, ERROR_BAD_PATHNAME},
      {u"\\Dir\\..", {}, ERROR_BAD_PATHNAME},
      {u"C:\\*", {}, ERROR_BAD_PATHNAME},
      {u"\\D*\\*", {}, ERROR_INVALID_NAME},  // wildcards only in the last name
      {u"\\Dir\\a<*", {}, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.pattern));
    DWORD error;
    EXPECT_EQ(List(c.pattern, &error), c.names);
    EXPECT_EQ(error, c.names.empty() ? c.error : ERROR_SUCCESS);
  }
}

// A name without wildcards lists every host spelling of it, and sees what
// changed in the folder since the last search.
TEST_F(FindTest, ANameAloneFollowsTheFolder) {
  std::filesystem::create_directory(root_ / "run");  // the layer may keep listings
  EXPECT_EQ(List(u"\\Dir\\new.txt"), std::vector<std::string>{});
  WriteHost("Dir/NEW.TXT", "n");
  EXPECT_EQ(List(u"\\Dir\\new.txt"), std::vector<std::string>{"NEW.TXT"});
  WriteHost("Dir/new.txt", "second spelling");
  EXPECT_EQ(List(u"\\dir\\New.Txt"), (std::vector<std::string>{"NEW.TXT", "new.txt"}));
  std::filesystem::remove(Host("Dir/NEW.TXT"));
  EXPECT_EQ(List(u"\\Dir\\NEW.txt"), std::vector<std::string>{"new.txt"});
}

TEST_F(FindTest, EntriesReportAttributesSizeAndTime) {
  WriteHost("Dir/big.bin", std::string(70000, 'b'));
  MakeReadOnly("Dir/big.bin");
  const struct timespec times[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01 00:00 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, Host("Dir/big.bin").c_str(), times, 0), 0);
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"\\dir\\BIG.BIN", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ToUtf8(data.cFileName), "big.bin");
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(data.nFileSizeLow, 70000u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // 2020-01-01 00:00 UTC in 100 ns ticks since 1601.
  const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                              data.ftLastWriteTime.dwLowDateTime;
  EXPECT_EQ(ticks, 132223104000000000ull);
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));

  h = FindFirstFileW(u"\\Dir\\Sub", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(data.nFileSizeLow, 0u);
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, ASearchSurvivesDeletingWhatItListed) {
  // The updater deletes each file as its search returns it.
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"\\Dir\\*.*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int deleted = 0;
  do {
    std::u16string path = u"\\Dir\\" + std::u16string(data.cFileName);
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) deleted += DeleteFileW(path.c_str());
  } while (FindNextFileW(h, &data));
  FindClose(h);
  EXPECT_EQ(deleted, 7);
  EXPECT_EQ(List(u"\\Dir\\*"), std::vector<std::string>{"Sub"});
}

TEST_F(FindTest, LinksOutOfTheImageAreNotListed) {
  fs::create_directory_symlink("/tmp", Host("Dir/Sub/tmp"));
  fs::create_symlink("../c.txt", Host("Dir/Sub/inside.txt"));
  EXPECT_EQ(List(u"\\Dir\\Sub\\*"), (std::vector<std::string>{"deeper", "inside.txt"}));
}

}  // namespace
