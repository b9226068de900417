// The file calls on the POSIX backend: the read-only attribute as the
// host's write permission, host faults as Windows codes. What the calls do
// as Windows CE has them is tests/conformance/files_test.cpp.
#include "ce/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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

// Pages of `host` the page cache holds; -1 when it cannot be told.
long CachedPages(const std::string& host, size_t size) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return -1;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  long cached = -1;
  if (::mincore(map, size, in.data()) == 0) {
    cached = 0;
    for (unsigned char c : in) cached += c & 1;
  }
  ::munmap(map, size);
  return cached;
}

// A file read through a read-only handle in large pieces, as the updater
// reads its package, gives its bytes exactly, and leaves the page cache
// with no more of it than the last piece's 2 MiB folio (the hint that
// hands the pages back must cover the folios a piece straddles). Skipped
// where the file system keeps its pages whatever it is told (tmpfs).
TEST_F(FilesTest, AStreamReadGivesEveryByteAndLeavesThePageCache) {
  constexpr size_t kSize = 12 * 1024 * 1024 + 1000;
  constexpr DWORD kPiece = 256 * 1024;
  std::string bytes(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4099);
  // The file as written, its pages as the write made them (in large
  // folios); and whether this file system hands back pages at all, tried
  // on another file.
  auto writeClean = [&](const char* name, const std::string& content) {
    unit_.WriteHost(name, content);
    const std::string path = unit_.Host(name).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::fsync(fd), 0);  // only clean pages can be handed back
    return std::make_pair(path, fd);
  };
  auto [probe, probeFd] = writeClean("Data/probe.bin", std::string(1024 * 1024, 'p'));
  ::posix_fadvise(probeFd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(probeFd);
  if (CachedPages(probe, 1024 * 1024) != 0) GTEST_SKIP() << "the file system keeps its pages";
  auto [file, fd] = writeClean("Data/stream.bin", bytes);
  const long pagesWhole = static_cast<long>((kSize + ::sysconf(_SC_PAGESIZE) - 1) / ::sysconf(_SC_PAGESIZE));

  // From the start, and from a position set first (the pieces then lie
  // across the folios differently, and the hint must follow the position).
  const LONG starts[] = {0, static_cast<LONG>(20 * kPiece + 4099)};
  for (const LONG start : starts) {
    SCOPED_TRACE(start);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // only what the reads bring in stays
    host::UniqueHandle h(Open(u"\\Data\\stream.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(h);
    if (start != 0) {
      ASSERT_EQ(SetFilePointer(h.get(), start, nullptr, FILE_BEGIN), static_cast<DWORD>(start));
    }
    std::string got;
    std::vector<char> piece(kPiece);
    for (;;) {
      DWORD n = 0;
      ASSERT_TRUE(ReadFile(h.get(), piece.data(), kPiece, &n, nullptr));
      if (n == 0) break;
      got.append(piece.data(), n);
    }
    EXPECT_TRUE(got == bytes.substr(static_cast<size_t>(start))) << "the bytes read differ from the file's";
    const long left = CachedPages(file, kSize);
    EXPECT_LE(left, 2 * 1024 * 1024 / ::sysconf(_SC_PAGESIZE) + 1) << "of " << pagesWhole << " pages";
  }
  ::close(fd);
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
