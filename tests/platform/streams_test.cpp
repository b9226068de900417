// C-runtime streams on unit paths: modes, code page 936 paths, the
// read-only rule, remove and rename.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ce/crt.h"
#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "core/handles.h"
#include "temp_unit.h"

using namespace ce;

namespace {

// Gives each test a fresh unit with one writable and one read-only file in Data. gtest builds a
// new fixture object per test, so a test may truncate, rename or remove these files without
// affecting the next.
class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_.WriteHost("Data/file.txt", "hello");
    unit_.WriteHost("Data/ro.txt", "locked");
    // Comes after the write, since a file without write bits could not be filled by an ordinary
    // user.
    unit_.MakeReadOnly("Data/ro.txt");
  }
  qztest::TempUnit unit_{{.bare = true}};
};

// Reads the whole stream from its start. The rewind also makes it legal to call straight after a
// write: C requires a repositioning or a flush between writing and reading on an update stream.
// The loop ends when fread returns 0, which is end of file or an error alike.
std::string ReadStream(FILE* f) {
  std::string out;
  char buf[256];
  std::rewind(f);
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

TEST_F(StreamsTest, ModesReadWriteAppendAndCreate) {
  struct Case {
    const WCHAR* mode;     // the stream mode
    const char* write;     // written after opening (nullptr: nothing)
    std::string contents;  // the file afterwards
  };
  // "r+b" writes over the start without cutting, so "J" turns "hello" into "Jello"; the "w" modes
  // empty the file first, and the "a" modes write behind the last byte.
  const Case cases[] = {
      {u"rb", nullptr, "hello"}, {u"r+b", "J", "Jello"}, {u"wb", "new", "new"},
      {u"w+", "new", "new"},     {u"ab", "!", "hello!"}, {u"a+b", "!", "hello!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.mode));
    // The case before may have changed the file, so each mode starts again from "hello".
    unit_.WriteHost("Data/file.txt", "hello");
    // The case of the path differs from the host's Data/file.txt. Reading the host file afterwards
    // shows that this very file was opened and no second one was made.
    FILE* f = _wfopen(u"\\DATA\\File.TXT", c.mode);
    ASSERT_NE(f, nullptr);
    if (c.write) std::fputs(c.write, f);
    // Closing flushes the stream's buffer; before that the host file may still lack the written
    // text.
    std::fclose(f);
    EXPECT_EQ(unit_.ReadHost("Data/file.txt"), c.contents);
  }
  FILE* f = _wfopen(u"\\Data\\Made.bin", u"w+b");  // a new file keeps its case
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  EXPECT_EQ(ReadStream(f), "abc");
  std::fclose(f);
  EXPECT_TRUE(unit_.HostExists("Data/Made.bin"));
}

TEST_F(StreamsTest, FailuresSetErrnoAndTheLastError) {
  struct Case {
    const WCHAR* path;  // unit path
    const WCHAR* mode;  // stream mode
    int err;            // errno
    DWORD error;        // last error
  };
  // errno is coarser than the last error: ENOENT covers a missing file, a missing parent folder
  // and a path that climbs above the root, and only the last error tells them apart.
  const Case cases[] = {
      {u"\\Data\\none.txt", u"rb", ENOENT, ERROR_FILE_NOT_FOUND},
      {u"\\None\\x.txt", u"wb", ENOENT, ERROR_PATH_NOT_FOUND},
      {u"\\Data\\ro.txt", u"r+b", EACCES, ERROR_ACCESS_DENIED},
      {u"\\Data\\ro.txt", u"wb", EACCES, ERROR_ACCESS_DENIED},
      {u"\\Data\\ro.txt", u"ab", EACCES, ERROR_ACCESS_DENIED},
      {u"\\Data", u"rb", EACCES, ERROR_ACCESS_DENIED},
      {u"\\..\\unit.ini", u"rb", ENOENT, ERROR_BAD_PATHNAME},
      {u"\\Data\\file.txt", u"rw", EINVAL, ERROR_INVALID_PARAMETER},
      {u"\\Data\\file.txt", u"", EINVAL, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path) + " " + ToUtf8(c.mode));
    // Both error values are cleared so that one left by the case before cannot satisfy the checks.
    errno = 0;
    SetLastError(0);
    EXPECT_EQ(_wfopen(c.path, c.mode), nullptr);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The refused "wb" must fail before it truncates anything.
  EXPECT_EQ(unit_.ReadHost("Data/ro.txt"), "locked");
}

TEST_F(StreamsTest, AStreamRespectsAnExclusiveHandle) {
  // Share mode 0 lets nobody else open the file while this handle is held.
  host::UniqueHandle held(
      CreateFileW(u"\\Data\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  EXPECT_EQ(_wfopen(u"\\Data\\file.txt", u"wb"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(unit_.ReadHost("Data/file.txt"), "hello");  // not truncated
  // Assigning an empty handle gives up the held one; otherwise the open below would meet the same
  // sharing violation.
  held = host::UniqueHandle();
  // And an open stream keeps an exclusive handle out until fclose.
  FILE* f = _wfopen(u"\\Data\\file.txt", u"rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(CreateFileW(u"\\Data\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  std::fclose(f);
  // The same call now succeeds, so the refusal above came from the open stream alone.
  host::UniqueHandle again(
      CreateFileW(u"\\Data\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(again);
}

TEST_F(StreamsTest, AnsiPathsAreCodePage936) {
  ASSERT_TRUE(CreateDirectoryW(u"\\\x6570\x636E", nullptr));          // \数据
  const char gbkPath[] = "\\\xCA\xFD\xBE\xDD\\\xCE\xC4\xBC\xFE.txt";  // \数据\文件.txt in GBK
  // The ce:: prefix keeps this apart from the host C library's fopen, which would take the bytes
  // as they are.
  FILE* f = ce::fopen(gbkPath, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("gbk", f);
  std::fclose(f);
  EXPECT_EQ(unit_.ReadHost("\xE6\x95\xB0\xE6\x8D\xAE/\xE6\x96\x87\xE4\xBB\xB6.txt"),
            "gbk");  // UTF-8 on the host
  // The wide name with an upper-case extension must reach the file made through the GBK bytes.
  f = _wfopen(u"\\\x6570\x636E\\\x6587\x4EF6.TXT", u"rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadStream(f), "gbk");
  std::fclose(f);
  EXPECT_EQ(ce::remove(gbkPath), 0);
  EXPECT_FALSE(unit_.HostExists("\xE6\x95\xB0\xE6\x8D\xAE/\xE6\x96\x87\xE4\xBB\xB6.txt"));
  // Removing it a second time finds nothing, which must be reported as a failure.
  EXPECT_EQ(ce::remove(gbkPath), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(StreamsTest, RemoveAndRenameFollowTheFileRules) {
  EXPECT_EQ(_wremove(u"\\Data\\ro.txt"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(_wrename(u"\\Data\\file.txt", u"\\Data\\ro.txt"), -1);  // never replaces
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(_wrename(u"\\Data\\none.txt", u"\\Data\\x.txt"), -1);
  EXPECT_EQ(errno, ENOENT);
  // The old name is matched without regard to case, while the new name is stored as written, as
  // the host lookup below shows.
  EXPECT_EQ(_wrename(u"\\data\\FILE.txt", u"\\Data\\renamed.txt"), 0);
  EXPECT_EQ(unit_.ReadHost("Data/renamed.txt"), "hello");
  EXPECT_EQ(_wremove(u"\\Data\\RENAMED.TXT"), 0);
  EXPECT_FALSE(unit_.HostExists("Data/renamed.txt"));
}

}  // namespace
