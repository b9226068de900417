// The file calls as Windows CE has them: dispositions and error codes, what
// a refused call leaves alone, read-only files (also for root, and under
// Wine run as root), attributes, letter case, handle I/O, share modes within
// the process and across processes, copies and free space.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "conformance.h"

using namespace ce;
using conformance::Handle;

namespace {

constexpr DWORD kAnyError = 0xFFFFFFFF;  // the call succeeds; its last error is not looked at

HANDLE Open(const WCHAR* path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs CreateFileW as a BOOL call: closes what it opened, keeps the last error.
BOOL Opens(const WCHAR* path, DWORD access, DWORD disposition) {
  HANDLE h = Open(path, access, 0, disposition);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  return TRUE;
}

std::string ReadAll(HANDLE h) {
  std::string out(4096, '\0');
  DWORD got = 0;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr));
  out.resize(got);
  return out;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { BuildTree(); }

  // The tree every case starts from.
  void BuildTree() {
    unit_.ClearFs();
    unit_.WriteHost("Data/file.txt", "hello");
    unit_.WriteHost("Data/ro.txt", "locked");
    unit_.MakeReadOnly("Data/ro.txt");
    unit_.WriteHost("Data/Sub/inner.txt", "i");
    unit_.MakeDir("Empty");
  }

  qztest::TempUnit unit_{{.bare = true}};
};

TEST_F(Files, CallsFailWithWindowsCodesAndChangeNothingWhenRefused) {
  struct Case {
    const char* what;            // the situation
    std::function<BOOL()> call;  // the call
    BOOL ok;                     // its result
    DWORD error;                 // the last error after it (kAnyError: not checked)
  };
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
  const Case cases[] = {
      {"open a missing file", [&] { return Opens(u"\\Data\\none.txt", R, OPEN_EXISTING); }, FALSE,
       ERROR_FILE_NOT_FOUND},
      {"open in a missing folder", [&] { return Opens(u"\\None\\x.txt", R, OPEN_EXISTING); }, FALSE,
       ERROR_PATH_NOT_FOUND},
      {"truncate a missing file", [&] { return Opens(u"\\Data\\none.txt", W, TRUNCATE_EXISTING); }, FALSE,
       ERROR_FILE_NOT_FOUND},
      {"CREATE_NEW on an existing file", [&] { return Opens(u"\\Data\\file.txt", W, CREATE_NEW); }, FALSE,
       ERROR_FILE_EXISTS},
      {"CREATE_ALWAYS on an existing file", [&] { return Opens(u"\\Data\\file.txt", W, CREATE_ALWAYS); }, TRUE,
       ERROR_ALREADY_EXISTS},
      {"OPEN_ALWAYS on an existing file", [&] { return Opens(u"\\Data\\file.txt", R, OPEN_ALWAYS); }, TRUE,
       ERROR_ALREADY_EXISTS},
      {"OPEN_ALWAYS on a new file", [&] { return Opens(u"\\Data\\new.txt", R, OPEN_ALWAYS); }, TRUE, ERROR_SUCCESS},
      {"CREATE_NEW on a new file", [&] { return Opens(u"\\Data\\new.txt", W, CREATE_NEW); }, TRUE, ERROR_SUCCESS},
      {"create in a missing folder", [&] { return Opens(u"\\None\\x.txt", W, CREATE_ALWAYS); }, FALSE,
       ERROR_PATH_NOT_FOUND},
      {"open a folder", [&] { return Opens(u"\\Data\\Sub", R, OPEN_EXISTING); }, FALSE, ERROR_ACCESS_DENIED},
      {"open the root", [&] { return Opens(u"\\", R, OPEN_EXISTING); }, FALSE, ERROR_ACCESS_DENIED},
      {"truncate without write access", [&] { return Opens(u"\\Data\\file.txt", R, TRUNCATE_EXISTING); }, FALSE,
       ERROR_INVALID_PARAMETER},
      {"bad disposition", [&] { return Opens(u"\\Data\\file.txt", R, 9); }, FALSE, ERROR_INVALID_PARAMETER},
      {"read-only: open for writing", [&] { return Opens(u"\\Data\\ro.txt", W, OPEN_EXISTING); }, FALSE,
       ERROR_ACCESS_DENIED},
      {"read-only: OPEN_ALWAYS for writing", [&] { return Opens(u"\\Data\\ro.txt", W, OPEN_ALWAYS); }, FALSE,
       ERROR_ACCESS_DENIED},
      {"read-only: CREATE_ALWAYS", [&] { return Opens(u"\\Data\\ro.txt", R, CREATE_ALWAYS); }, FALSE,
       ERROR_ACCESS_DENIED},
      {"read-only: TRUNCATE_EXISTING", [&] { return Opens(u"\\Data\\ro.txt", W, TRUNCATE_EXISTING); }, FALSE,
       ERROR_ACCESS_DENIED},
      {"read-only: open for reading", [&] { return Opens(u"\\Data\\ro.txt", R, OPEN_EXISTING); }, TRUE, ERROR_SUCCESS},
      {"delete a read-only file", [&] { return DeleteFileW(u"\\Data\\ro.txt"); }, FALSE, ERROR_ACCESS_DENIED},
      {"delete a folder", [&] { return DeleteFileW(u"\\Data\\Sub"); }, FALSE, ERROR_ACCESS_DENIED},
      {"delete a missing file", [&] { return DeleteFileW(u"\\Data\\none.txt"); }, FALSE, ERROR_FILE_NOT_FOUND},
      {"delete in a missing folder", [&] { return DeleteFileW(u"\\None\\x.txt"); }, FALSE, ERROR_PATH_NOT_FOUND},
      {"delete a file", [&] { return DeleteFileW(u"\\DATA\\FILE.TXT"); }, TRUE, kAnyError},
      {"move onto an existing file", [&] { return MoveFileW(u"\\Data\\file.txt", u"\\Data\\Sub\\inner.txt"); }, FALSE,
       ERROR_ALREADY_EXISTS},
      {"move replacing a read-only file",
       [&] { return MoveFileExW(u"\\Data\\file.txt", u"\\Data\\ro.txt", MOVEFILE_REPLACE_EXISTING); }, FALSE,
       ERROR_ACCESS_DENIED},
      {"move replacing a folder",
       [&] { return MoveFileExW(u"\\Data\\file.txt", u"\\Empty", MOVEFILE_REPLACE_EXISTING); }, FALSE,
       ERROR_ACCESS_DENIED},
      {"move a missing file", [&] { return MoveFileW(u"\\Data\\none.txt", u"\\Data\\x.txt"); }, FALSE,
       ERROR_FILE_NOT_FOUND},
      {"move into a missing folder", [&] { return MoveFileW(u"\\Data\\file.txt", u"\\None\\x.txt"); }, FALSE,
       ERROR_PATH_NOT_FOUND},
      {"move replacing a file",
       [&] { return MoveFileExW(u"\\Data\\file.txt", u"\\Data\\Sub\\inner.txt", MOVEFILE_REPLACE_EXISTING); }, TRUE,
       kAnyError},
      {"move a read-only file", [&] { return MoveFileW(u"\\Data\\ro.txt", u"\\Empty\\ro.txt"); }, TRUE, kAnyError},
      {"move a folder", [&] { return MoveFileW(u"\\Data\\Sub", u"\\Empty\\Sub"); }, TRUE, kAnyError},
      {"copy onto an existing file", [&] { return CopyFileW(u"\\Data\\file.txt", u"\\Data\\Sub\\inner.txt", TRUE); },
       FALSE, ERROR_FILE_EXISTS},
      {"copy onto a read-only file", [&] { return CopyFileW(u"\\Data\\file.txt", u"\\Data\\ro.txt", FALSE); }, FALSE,
       ERROR_ACCESS_DENIED},
      {"copy onto a folder", [&] { return CopyFileW(u"\\Data\\file.txt", u"\\Empty", FALSE); }, FALSE,
       ERROR_ACCESS_DENIED},
      {"copy a folder", [&] { return CopyFileW(u"\\Data\\Sub", u"\\Data\\x", FALSE); }, FALSE, ERROR_ACCESS_DENIED},
      {"copy a missing file", [&] { return CopyFileW(u"\\Data\\none.txt", u"\\Data\\x.txt", FALSE); }, FALSE,
       ERROR_FILE_NOT_FOUND},
      {"copy into a missing folder", [&] { return CopyFileW(u"\\Data\\file.txt", u"\\None\\x.txt", FALSE); }, FALSE,
       ERROR_PATH_NOT_FOUND},
      {"copy a file onto itself", [&] { return CopyFileW(u"\\Data\\file.txt", u"\\data\\FILE.txt", FALSE); }, FALSE,
       ERROR_SHARING_VIOLATION},
      {"create an existing folder", [&] { return CreateDirectoryW(u"\\DATA", nullptr); }, FALSE, ERROR_ALREADY_EXISTS},
      {"create a folder over a file", [&] { return CreateDirectoryW(u"\\Data\\file.txt", nullptr); }, FALSE,
       ERROR_ALREADY_EXISTS},
      {"create a folder in a missing one", [&] { return CreateDirectoryW(u"\\None\\x", nullptr); }, FALSE,
       ERROR_PATH_NOT_FOUND},
      {"remove a folder that is not empty", [&] { return RemoveDirectoryW(u"\\Data"); }, FALSE, ERROR_DIR_NOT_EMPTY},
      {"remove a missing folder", [&] { return RemoveDirectoryW(u"\\None"); }, FALSE, ERROR_FILE_NOT_FOUND},
      {"remove a file as a folder", [&] { return RemoveDirectoryW(u"\\Data\\file.txt"); }, FALSE, ERROR_DIRECTORY},
      {"remove the root", [&] { return RemoveDirectoryW(u"\\"); }, FALSE, ERROR_ACCESS_DENIED},
      {"remove an empty folder", [&] { return RemoveDirectoryW(u"\\empty"); }, TRUE, kAnyError},
      {"attributes of a missing file", [&] { return GetFileAttributesW(u"\\Data\\none") != INVALID_FILE_ATTRIBUTES; },
       FALSE, ERROR_FILE_NOT_FOUND},
      {"attributes in a missing folder", [&] { return GetFileAttributesW(u"\\None\\x") != INVALID_FILE_ATTRIBUTES; },
       FALSE, ERROR_PATH_NOT_FOUND},
      {"set attributes of a missing file", [&] { return SetFileAttributesW(u"\\Data\\none", 0); }, FALSE,
       ERROR_FILE_NOT_FOUND},
      {"free space of a missing folder", [&] { return GetDiskFreeSpaceExW(u"\\None\\x", nullptr, nullptr, nullptr); },
       FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildTree();
    const auto before = unit_.Snapshot();
    SetLastError(12345);
    EXPECT_EQ(c.call(), c.ok);
    if (c.error != kAnyError) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (!c.ok) {
      EXPECT_EQ(unit_.Snapshot(), before);
    }
  }
}

// The read-only attribute set and cleared through the layer holds for
// every caller, root (as CI runs) included.
TEST_F(Files, ReadOnlySetThroughTheLayerHoldsUntilCleared) {
  ASSERT_TRUE(SetFileAttributesW(u"\\data\\FILE.TXT", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"\\Data\\file.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(Open(u"\\Data\\file.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"\\Data\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(unit_.ReadHost("Data/file.txt"), "hello");

  ASSERT_TRUE(SetFileAttributesW(u"\\Data\\file.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"\\Data\\file.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(DeleteFileW(u"\\Data\\file.txt"));
}

TEST_F(Files, AttributesNameFoldersFilesAndReadOnly) {
  struct Case {
    const WCHAR* path;  // unit path
    DWORD attributes;   // what GetFileAttributesW reports
  };
  const Case cases[] = {
      {u"\\", FILE_ATTRIBUTE_DIRECTORY},
      {u"\\data", FILE_ATTRIBUTE_DIRECTORY},
      {u"\\Data\\file.txt", FILE_ATTRIBUTE_ARCHIVE},
      {u"\\Data\\ro.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(conformance::Shown(c.path));
    EXPECT_EQ(GetFileAttributesW(c.path), c.attributes);
  }
}

// A read-only folder (as a person makes it, beside the layer) says so, and
// is not removed.
TEST_F(Files, ReadOnlyFoldersStay) {
  unit_.MakeDir("RoDir");
  if (!unit_.MakeReadOnly("RoDir"))
    GTEST_SKIP() << "this system keeps no read-only attribute on folders (Wine ignores it)";
  EXPECT_EQ(GetFileAttributesW(u"\\RoDir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  const auto before = unit_.Snapshot();
  EXPECT_FALSE(RemoveDirectoryW(u"\\RoDir"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(unit_.Snapshot(), before);
}

TEST_F(Files, NamesAreFoundWithoutCaseAndKeepTheCaseTheyWereCreatedWith) {
  EXPECT_FALSE(CreateDirectoryW(u"\\DATA", nullptr));  // \Data and \DATA are one folder
  ASSERT_TRUE(CreateDirectoryW(u"\\data\\NewDir", nullptr));
  Handle h(Open(u"\\DATA\\newdir\\ABC.txt", GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(h);
  EXPECT_TRUE(unit_.HostExists("Data/NewDir/ABC.txt"));
  EXPECT_EQ(GetFileAttributesW(u"\\data\\NEWDIR\\abc.TXT"), FILE_ATTRIBUTE_ARCHIVE);
  h.Close();

  // Renaming to another case of the same name changes the case on disk.
  ASSERT_TRUE(MoveFileW(u"\\Data\\NewDir\\ABC.txt", u"\\data\\newdir\\abc.TXT"));
  EXPECT_TRUE(unit_.HostExists("Data/NewDir/abc.TXT"));
  EXPECT_FALSE(unit_.HostExists("Data/NewDir/ABC.txt"));
  // A copy onto another spelling of an existing name replaces that file.
  ASSERT_TRUE(CopyFileW(u"\\Data\\file.txt", u"\\DATA\\NEWDIR\\ABC.TXT", FALSE));
  EXPECT_EQ(unit_.ReadHost("Data/NewDir/abc.TXT"), "hello");
  EXPECT_TRUE(unit_.HostExists("Data/NewDir/abc.TXT"));
}

TEST_F(Files, HandlesReadWriteSeekAndResize) {
  Handle h(Open(u"\\Data\\io.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(h);
  DWORD n = 99;
  ASSERT_TRUE(WriteFile(h.get(), "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(ReadAll(h.get()), "0123456789");
  char buf[4];
  n = 99;
  EXPECT_TRUE(ReadFile(h.get(), buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);

  struct Seek {
    LONG distance;   // low part
    DWORD method;    // FILE_BEGIN / FILE_CURRENT / FILE_END
    DWORD expected;  // the new position, or INVALID_SET_FILE_POINTER
    DWORD error;     // the last error
  };
  const Seek seeks[] = {
      {4, FILE_BEGIN, 4, ERROR_SUCCESS},
      {2, FILE_CURRENT, 6, ERROR_SUCCESS},
      {-1, FILE_END, 9, ERROR_SUCCESS},
      {-10, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},  // position stays 9
      {-9, FILE_CURRENT, 0, ERROR_SUCCESS},
      {20, FILE_END, 30, ERROR_SUCCESS},  // beyond the end is allowed
      {0, 7, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
  };
  for (const Seek& s : seeks) {
    SCOPED_TRACE(::testing::Message() << "seek " << s.distance << " from " << s.method);
    EXPECT_EQ(SetFilePointer(h.get(), s.distance, nullptr, s.method), s.expected);
    EXPECT_EQ(GetLastError(), s.error);
  }
  // Writing past the end fills the gap with zeros; SetEndOfFile cuts there.
  ASSERT_TRUE(WriteFile(h.get(), "X", 1, &n, nullptr));
  EXPECT_EQ(GetFileSize(h.get(), nullptr), 31u);
  EXPECT_EQ(ReadAll(h.get()), std::string("0123456789") + std::string(20, '\0') + "X");
  EXPECT_EQ(SetFilePointer(h.get(), 5, nullptr, FILE_BEGIN), 5u);
  ASSERT_TRUE(SetEndOfFile(h.get()));
  EXPECT_EQ(ReadAll(h.get()), "01234");
  ASSERT_TRUE(FlushFileBuffers(h.get()));

  // The high part: 4 GiB + 3, in a sparse file.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h.get(), 3, &high, FILE_BEGIN), 3u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(high, 1);
  ASSERT_TRUE(SetEndOfFile(h.get()));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h.get(), &sizeHigh), 3u);
  EXPECT_EQ(sizeHigh, 1u);
  high = -1;  // -1 from the end of 4 GiB + 3
  EXPECT_EQ(SetFilePointer(h.get(), -1, &high, FILE_END), 2u);
  EXPECT_EQ(high, 1);
  // Without the high part a position past 4 GiB cannot be told: the call
  // fails and the position stays.
  EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  high = 0;
  EXPECT_EQ(SetFilePointer(h.get(), 0, &high, FILE_CURRENT), 2u);
  EXPECT_EQ(high, 1);
}

// Large reads on a handle that only reads: what is read, the position, and
// what another handle wrote meanwhile all stay as they were.
TEST_F(Files, LargeReadsKeepTheirBytesAndPosition) {
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
  Handle writer(Open(u"\\Data\\stream.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW));
  ASSERT_TRUE(writer);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(writer.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
  Handle reader(Open(u"\\Data\\stream.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  ASSERT_TRUE(reader);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(SetFilePointer(reader.get(), 0, nullptr, FILE_BEGIN), 0u);
    std::string got(bytes.size(), '\0');
    for (DWORD at = 0, chunk = 256 * 1024; at < got.size(); at += chunk) {
      ASSERT_TRUE(ReadFile(reader.get(), got.data() + at, chunk, &n, nullptr));
      ASSERT_EQ(n, chunk);
      EXPECT_EQ(SetFilePointer(reader.get(), 0, nullptr, FILE_CURRENT), at + chunk);
    }
    EXPECT_TRUE(got == bytes);
  }
  // The writer goes on where it was; the reader finds the new bytes after
  // the old ones.
  ASSERT_TRUE(WriteFile(writer.get(), "tail", 4, &n, nullptr));
  char tail[8] = {};
  ASSERT_TRUE(ReadFile(reader.get(), tail, sizeof tail, &n, nullptr));
  EXPECT_EQ(std::string(tail, n), "tail");
}

TEST_F(Files, HandlesOnlyDoWhatTheyWereOpenedFor) {
  Handle reader(Open(u"\\Data\\file.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  Handle writer(Open(u"\\Data\\file.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(writer);
  char buf[8];
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(reader.get(), "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(SetEndOfFile(reader.get()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(writer.get(), buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(unit_.ReadHost("Data/file.txt"), "hello");

  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(4000)}) {
    EXPECT_FALSE(ReadFile(bad, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(Files, ShareModesWithinTheProcess) {
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
  const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1;  // the handle already open
    DWORD access2, share2;  // the second open
    bool ok;                // it succeeds (else ERROR_SHARING_VIOLATION)
  };
  const Case cases[] = {
      {R, 0, R, SR | SW, false},   // exclusive: nobody else
      {R, SR, R, SR, true},        // two readers that share reading
      {R, SR, W, SR | SW, false},  // a writer while the first does not share writing
      {W, SR, R, SR | SW, true},   // a reader that lets the writer go on
      {W, SR, R, SR, false},       // a reader that would not share the first's writing
      {R | W, SR | SW, R | W, SR | SW, true},
      {0, 0, R, 0, true},  // an open without data access takes no part
      {R, SR, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    Handle first(Open(u"\\Data\\file.txt", c.access1, c.share1, OPEN_EXISTING));
    ASSERT_TRUE(first);
    HANDLE second = Open(u"\\DATA\\File.txt", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.ok);
    if (second != INVALID_HANDLE_VALUE)
      CloseHandle(second);
    else
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }

  // An exclusive handle also keeps its file from being replaced, truncated,
  // deleted or moved, until it is closed.
  Handle held(Open(u"\\Data\\file.txt", GENERIC_READ, 0, OPEN_EXISTING));
  ASSERT_TRUE(held);
  EXPECT_EQ(Open(u"\\Data\\file.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(u"\\Data\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(u"\\Data\\file.txt", u"\\Data\\moved.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  held.Close();
  EXPECT_EQ(unit_.ReadHost("Data/file.txt"), "hello");  // not truncated (read once nothing holds it)
  EXPECT_TRUE(DeleteFileW(u"\\Data\\file.txt"));
}

// The other process of ExclusiveOpensHoldAcrossProcesses ("--qz-child
// share"): opens and deletes the file the parent holds and ends with what
// it found (1: open refused, 2: delete refused).
const int kChild = conformance::RunAsChild([](const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "share") return 100;
  HANDLE h = Open(u"\\Data\\file.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  int code = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!DeleteFileW(u"\\Data\\file.txt") && GetLastError() == ERROR_SHARING_VIOLATION) code |= 2;
  return code;
});

TEST_F(Files, ExclusiveOpensHoldAcrossProcesses) {
  Handle held(Open(u"\\Data\\file.txt", GENERIC_READ, 0, OPEN_EXISTING));
  ASSERT_TRUE(held);
  PROCESS_INFORMATION child;
  ASSERT_TRUE(conformance::StartChild(unit_, "Programs/child.exe", "share", child)) << GetLastError();
  EXPECT_EQ(conformance::EndOf(child), 3) << "1: open refused, 2: delete refused";
  EXPECT_TRUE(unit_.HostExists("Data/file.txt"));
  // Once the handle is closed the other process may have the file.
  held.Close();
  ASSERT_TRUE(conformance::StartChild(unit_, "Programs/child.exe", "share", child)) << GetLastError();
  EXPECT_EQ(conformance::EndOf(child), 0);
  EXPECT_FALSE(unit_.HostExists("Data/file.txt"));
}

TEST_F(Files, CopyKeepsContentsTimeAndReadOnly) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  unit_.WriteHost("Data/big.bin", big);
  const auto time = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::hours(5);
  unit_.SetHostWriteTime("Data/big.bin", time);
  unit_.MakeReadOnly("Data/big.bin");

  ASSERT_TRUE(CopyFileW(u"\\Data\\big.bin", u"\\Empty\\copy.bin", TRUE));
  EXPECT_EQ(unit_.ReadHost("Empty/copy.bin"), big);
  EXPECT_EQ(qztest::fs::last_write_time(unit_.Host("Empty/copy.bin")), std::chrono::file_clock::from_sys(time));
  EXPECT_EQ(GetFileAttributesW(u"\\Empty\\copy.bin"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  // A copy replaces a longer file whole.
  unit_.WriteHost("Empty/long.txt", "a much longer text than hello");
  ASSERT_TRUE(CopyFileW(u"\\Data\\file.txt", u"\\Empty\\long.txt", FALSE));
  EXPECT_EQ(unit_.ReadHost("Empty/long.txt"), "hello");
}

TEST_F(Files, CreateFileMakesReadOnlyFilesWhenAsked) {
  Handle h(CreateFileW(u"\\Data\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr));
  ASSERT_TRUE(h);
  DWORD n;
  EXPECT_TRUE(WriteFile(h.get(), "ok", 2, &n, nullptr));  // the handle that made it may write
  h.Close();
  EXPECT_EQ(GetFileAttributesW(u"\\Data\\new.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(unit_.ReadHost("Data/new.txt"), "ok");
}

TEST_F(Files, FreeSpaceIsTheImageVolumes) {
  std::uint64_t avail = 0, total = 0, free = 0;
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Data", &avail, &total, &free));
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, free);
  EXPECT_LE(free, total);
  EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, &avail, nullptr, nullptr));
}

}  // namespace
