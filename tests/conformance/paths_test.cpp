// Unit paths as Windows CE has them: letter case and separators, the
// length limit, and every way out of the unit's file system refused.
#include <gtest/gtest.h>

#include <string>

#include "conformance.h"

using namespace ce;

namespace {

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_.WriteHost("Data/File.TXT", "x");
    unit_.MakeDir("FlashDisk/FBoot");
  }
  qztest::TempUnit unit_{{.bare = true}};
};

TEST_F(Paths, EntriesAreFoundWithoutRegardToCaseOrSeparators) {
  struct Case {
    const WCHAR* path;  // unit path
    DWORD attributes;   // what GetFileAttributesW reports
    DWORD error;        // or the error when it is not there
  };
  const DWORD kFile = FILE_ATTRIBUTE_ARCHIVE, kFolder = FILE_ATTRIBUTE_DIRECTORY, kNone = INVALID_FILE_ATTRIBUTES;
  const Case cases[] = {
      {u"\\Data\\File.TXT", kFile, 0},
      {u"\\DATA\\file.txt", kFile, 0},
      {u"/data/FILE.txt", kFile, 0},
      {u"data\\file.txt", kFile, 0},  // no leading separator: from the root
      {u"\\\\Data\\.\\\\file.txt\\", kFile, 0},
      {u"\\flashdisk\\fboot", kFolder, 0},
      {u"\\", kFolder, 0},
      {u"/.", kFolder, 0},
      {u"\\data\\New.Txt", kNone, ERROR_FILE_NOT_FOUND},
      {u"\\Nope\\x.txt", kNone, ERROR_PATH_NOT_FOUND},
      {u"\\Data\\File.TXT\\x", kNone, ERROR_PATH_NOT_FOUND},  // a file is no folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(conformance::Shown(c.path));
    SetLastError(12345);
    EXPECT_EQ(GetFileAttributesW(c.path), c.attributes);
    if (c.attributes == kNone) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

// Every one of these must fail, with this code, from every call, and leave
// nothing behind outside fs/.
TEST_F(Paths, RefusesPathsThatWouldLeaveTheUnit) {
  unit_.MakeDir("a");
  const std::u16string longName(MAX_PATH - 1, u'n');  // with "\": MAX_PATH units
  struct Case {
    std::u16string path;  // unit path
    DWORD error;          // what every call reports
  };
  const Case cases[] = {
      {u"\\..\\qz-escape", ERROR_BAD_PATHNAME},
      {u"\\a\\..\\..\\qz-escape", ERROR_BAD_PATHNAME},
      {u"..\\qz-escape", ERROR_BAD_PATHNAME},
      {u"\\a\\..", ERROR_BAD_PATHNAME},
      {u"C:\\qz-escape", ERROR_BAD_PATHNAME},
      {u"c:qz-escape", ERROR_BAD_PATHNAME},
      {u"\\a\\C:x", ERROR_INVALID_NAME},
      {u"\\\\?\\C:\\qz-escape", ERROR_INVALID_NAME},
      {u"\\a\\x<y", ERROR_INVALID_NAME},
      {u"\\a\\x>y", ERROR_INVALID_NAME},
      {u"\\a\\x\"y", ERROR_INVALID_NAME},
      {u"\\a\\x|y", ERROR_INVALID_NAME},
      {u"\\a\\x?y", ERROR_INVALID_NAME},
      {u"\\a\\x*y", ERROR_INVALID_NAME},
      {u"\\a\\x\x1Fy", ERROR_INVALID_NAME},
      {u"\\a\\x\xD800y", ERROR_INVALID_NAME},  // high surrogate alone
      {u"\\a\\x\xDC00", ERROR_INVALID_NAME},   // low surrogate alone
      {u"\\a\\x\xD800", ERROR_INVALID_NAME},   // high surrogate at the end
      {u"\\" + longName, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(c.path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error);
    SetLastError(0);
    HANDLE h = CreateFileW(c.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryW(c.path.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(qztest::fs::exists(unit_.root() / "qz-escape"));
  EXPECT_FALSE(qztest::fs::exists(unit_.root().parent_path() / "qz-escape"));
}

TEST_F(Paths, PathLengthLimitIsMaxPathUnits) {
  // 1 + 200 + 1 + 57 = 259 units: the longest path the unit takes.
  const std::u16string folder = u"\\" + std::u16string(200, u'd');
  const std::u16string file = folder + u"\\" + std::u16string(57, u'f');
  ASSERT_EQ(file.size(), MAX_PATH - 1);
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  conformance::Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_TRUE(h);
  const std::u16string tooLong = file + u"g";
  EXPECT_EQ(GetFileAttributesW(tooLong.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
