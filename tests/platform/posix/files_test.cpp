// The file calls on the POSIX backend: the read-only attribute as the
// host's write permission, host faults as Windows codes. What the calls do
// as Windows CE has them is tests/conformance/files_test.cpp.
#include "ce/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ce/errors.h"
#include "posix/errno_map.h"
#include "core/handles.h"
#include "posix/syscalls.h"
#include "temp_unit.h"

using namespace ce;

namespace {

HANDLE Open(const WCHAR* path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_.WriteHost("Data/file.txt", "hello");
    unit_.MakeDir("Empty");
  }
  qztest::TempUnit unit_{{.bare = true}};
};

// The attribute is the host's write permission, so that a person sees it
// with ls; the layer keeps to it even for root, whom the host would let
// write (CI runs as root).
TEST_F(FilesTest, ReadOnlyIsTheWritePermissionAndHoldsForRoot) {
  RecordProperty("euid", static_cast<int>(::geteuid()));
  ASSERT_TRUE(SetFileAttributesW(u"\\data\\FILE.TXT", FILE_ATTRIBUTE_READONLY));
  struct stat st;
  ASSERT_EQ(::stat(unit_.Host("Data/file.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "a person sees it read-only with ls";
  EXPECT_EQ(Open(u"\\Data\\file.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_TRUE(SetFileAttributesW(u"\\Data\\file.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_EQ(::stat(unit_.Host("Data/file.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0200u);
}

// Host failures reach the caller as Windows codes, through the syscall table.
class FaultTest : public FilesTest {
 protected:
  void TearDown() override { host::sys() = host::RealSyscalls(); }
};

TEST_F(FaultTest, DiskFullBecomesErrorDiskFull) {
  static int writesLeft;
  writesLeft = 1;
  host::sys().write = [](int fd, const void* buf, size_t n) -> ssize_t {
    if (writesLeft-- > 0) return host::RealSyscalls().write(fd, buf, n < 3 ? n : 3);
    errno = ENOSPC;
    return -1;
  };
  host::UniqueHandle h(Open(u"\\Data\\full.bin", GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(h);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h.get(), "abcdef", 6, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(n, 3u);  // what did reach the disk

  // A copy that runs out of space leaves no partial file.
  writesLeft = 0;
  EXPECT_FALSE(CopyFileW(u"\\Data\\file.txt", u"\\Empty\\copy.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_FALSE(unit_.HostExists("Empty/copy.txt"));
}

TEST(ErrnoMap, HostErrorsBecomeWindowsCodes) {
  const std::pair<int, DWORD> rows[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOSPC, ERROR_DISK_FULL},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EIO, ERROR_GEN_FAILURE},
      {EXDEV, ERROR_GEN_FAILURE},  // no row: the fallback
  };
  for (auto [err, win] : rows) EXPECT_EQ(host::WinErrorFromErrno(err), win) << "errno " << err;
}

}  // namespace
