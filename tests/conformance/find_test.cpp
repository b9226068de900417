// Folder searches as Windows CE has them: patterns, what an entry reports,
// the end of a search, "." and ".." never listed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "conformance.h"

using namespace ce;

namespace {

class Find : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.dll", "B.DLL", "readme", "c.txt", "x.tar.gz", "ab.txt"})
      unit_.WriteHost(std::string("Dir/") + name, name);
    unit_.MakeDir("Dir/Sub");
    unit_.MakeDir("Dir/Sub/deeper");
    unit_.WriteHost("Dir/\xE6\x96\x87\xE4\xBB\xB6.txt", "wen jian");  // 文件.txt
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

  qztest::TempUnit unit_{{.bare = true}};
};

TEST_F(Find, PatternsMatchAsOnWindows) {
  using Names = std::vector<std::string>;
  const Names all = {"a.dll", "ab.txt", "B.DLL", "c.txt", "readme", "Sub", "x.tar.gz", "\xE6\x96\x87\xE4\xBB\xB6.txt"};
  struct Case {
    const WCHAR* pattern;  // what FindFirstFileW gets
    Names names;           // what it lists (empty: fails with `error`)
    DWORD error;
  };
  const Case cases[] = {
      {u"\\Dir\\*.*", all, 0},  // "*.*" lists names without a dot too, and never "." or ".."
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
    SCOPED_TRACE(conformance::Shown(c.pattern));
    DWORD error;
    EXPECT_EQ(List(c.pattern, &error), c.names);
    EXPECT_EQ(error, c.names.empty() ? c.error : ERROR_SUCCESS);
  }
}

TEST_F(Find, EntriesReportAttributesSizeAndTime) {
  unit_.WriteHost("Dir/big.bin", std::string(70000, 'b'));
  // 2020-01-01 00:00 UTC.
  unit_.SetHostWriteTime("Dir/big.bin", std::chrono::sys_days(std::chrono::year(2020) / 1 / 1));
  unit_.MakeReadOnly("Dir/big.bin");
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"\\dir\\BIG.BIN", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ToUtf8(data.cFileName), "big.bin");
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(data.nFileSizeLow, 70000u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // 2020-01-01 00:00 UTC in 100 ns ticks since 1601.
  const std::uint64_t ticks =
      (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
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

TEST_F(Find, ASearchSurvivesDeletingWhatItListed) {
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

}  // namespace
