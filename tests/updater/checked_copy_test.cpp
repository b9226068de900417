// checked_copy_test.cpp - FileExists and CopyAndCheckFile on a fresh unit
// image, with packages made in code.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "updater/checked_copy.h"
#include "system_call_slots.h"
#include "package_fixture.h"
#include "unit_fixture.h"
#include "updater/update_state.h"

namespace {

namespace fs = std::filesystem;
using ce::FALSE;
using ce::TRUE;

const bool kNoScreen = [] { return ::setenv("UNIT_SCREEN", "off", 1) == 0; }();

// ---- FileExists ------------------------------------------------------------------------

int gProbeErrno = 0;  // what lstat of a path ending in "probe" fails with

struct ExistsCase {
  const char16_t* path;
  int injectedErrno;   // 0: the real file system answers
  ce::BOOL exists;
};

TEST(FileExists, ErrorsThatMeanMissing) {
  ASSERT_TRUE(kNoScreen);
  qztest::TempUnit unit;
  unit.Write(unit.Host("DATA/file.txt"), "x");
  const ExistsCase cases[] = {
      {u"\\DATA\\file.txt", 0, TRUE},
      {u"\\data\\FILE.TXT", 0, TRUE},
      {u"\\DATA", 0, TRUE},
      {u"\\DATA\\none.txt", 0, FALSE},       // 2
      {u"\\NONE\\none.txt", 0, FALSE},       // 3
      {u"\\DATA\\a|b", 0, FALSE},            // 123
      {u"\\DATA\\probe", EINVAL, FALSE},     // 87
      {u"\\..\\outside", 0, TRUE},           // 161: any other error counts as there
      {u"\\DATA\\probe", EACCES, TRUE},      // 5
      {u"\\DATA\\probe", EIO, TRUE},         // 31
  };
  for (const ExistsCase& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.path) + " errno " + std::to_string(c.injectedErrno));
    gProbeErrno = c.injectedErrno;
    if (c.injectedErrno) {
      SystemCalls().lstat = [](const char* path, struct stat* st) -> int {
        if (std::string_view(path).ends_with("probe")) {
          errno = gProbeErrno;
          return -1;
        }
        return RealSystemCalls().lstat(path, st);
      };
    }
    EXPECT_EQ(FileExists(c.path), c.exists);
    ce::host::ResetSystemCalls();
  }
}

// ---- CopyAndCheckFile ----------------------------------------------------------------------

const char kPackage[] = "Storage Card/QZGPSINSTALL/QQ";
const char kNotOpen[] = "123: file not open !error: sdrwerwef7870 ";
const std::string kFive("\x01\x02\x03\x04\x05", 5);

// No entry with a temporary file's mark (".~qz") beside `host`.
void ExpectNoTemporaryFileBeside(const fs::path& host) {
  if (!fs::is_directory(host.parent_path())) return;
  for (const auto& e : fs::directory_iterator(host.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".~qz"), std::string::npos) << e.path();
}

bool IsReadOnly(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
}

class CheckedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kNoScreen);
    SetPathsFromProgram(u"\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe");
    fs::create_directories(unit_.Host("FlashDisk/app"));
    fs::create_directories(unit_.Host("FlashDisk/data"));
    fs::create_directories(unit_.Host("DATA/F_INI"));
  }
  void TearDown() override { ce::host::ResetSystemCalls(); }

  // A package whose payload area is `payload`; sets baseoffset as the
  // manifest run would.
  void PlacePayload(const std::string& payload) {
    const std::string manifest = "<INSTALL/>";
    unit_.Write(unit_.Host(kPackage), qztest::PackageBytes({manifest, payload, std::nullopt}));
    gUpdate.baseoffset = static_cast<ce::LONG>(manifest.size()) + 2017;
  }
  // CopyAndCheckFile with an entry of these attributes.
  void Install(const std::u16string& destination, const std::string& attributes) {
    XmlDocument entry;
    ASSERT_TRUE(entry.SetText(ce::CString(ce::FromUtf8("<ITEM " + attributes + "/>"))));
    ASSERT_TRUE(entry.SeekSibling(nullptr));
    CopyAndCheckFile(ce::CString(destination), new XmlDocument(entry));
  }
  std::vector<std::string> Shown() const { return qztest::ShownMessages(unit_.UiLog()); }
  void ClearLogs() const {
    unit_.Write(unit_.run() / "ui.log", "");
    unit_.Write(unit_.run() / "debug.log", "");
  }
  // Removes a file the unit may have made read-only.
  void Remove(const fs::path& p) const {
    if (fs::exists(p)) fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
    fs::remove_all(p);
  }

  qztest::TempUnit unit_;
};

struct CopyCase {
  const char* name;
  std::optional<std::string> payload;  // the payload area; none: no package
  std::string attributes;              // LEN, OFFSET, HJY of the entry
  const char16_t* destination;
  std::optional<std::string> old;      // the file there before (read-only)
  std::vector<std::string> messages;   // shown, in order
  std::optional<std::string> after;    // the file afterwards; none: missing
  bool readOnly;                       // ... and whether it is read-only
};

TEST_F(CheckedCopyTest, InstallsChecksAndReports) {
  const std::string app = "\\flashdisk\\app\\x.dll";
  const CopyCase cases[] = {
      {"LEN 0", std::string(), "LEN=\"0\" OFFSET=\"0\" HJY=\"\"", u"\\flashdisk\\app\\x.dll", std::nullopt,
       {}, std::string(), true},
      {"LEN 0, HJY 0", std::string("abc"), "LEN=\"0\" OFFSET=\"0\" HJY=\"0\"", u"\\flashdisk\\app\\x.dll",
       std::string("OLD"), {}, std::string(), true},
      {"LEN 5", kFive, "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"", u"\\flashdisk\\app\\x.dll", std::nullopt,
       {}, kFive, true},
      {"at an offset", "skip" + kFive + "more", "LEN=\"5\" OFFSET=\"4\" HJY=\"4030206\"",
       u"\\flashdisk\\app\\x.dll", std::nullopt, {}, kFive, true},
      {"read-only old file replaced", kFive, "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"",
       u"\\flashdisk\\app\\x.dll", std::string("OLD CONTENT"), {}, kFive, true},
      {"wrong HJY", kFive, "LEN=\"5\" OFFSET=\"0\" HJY=\"1234\"", u"\\flashdisk\\app\\x.dll", std::string("OLD"),
       {app + " ---CHECKSUM ERROR:54096::::HJY_First=4030206,HJY=4030206,HJY_2=1234  ,len=5,offset=0,baseoffset=2027"},
       kFive, true},
      {"\\data\\ keeps attributes", kFive, "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"", u"\\data\\f_ini\\x.ini",
       std::nullopt, {}, kFive, false},
      {"\\data\\ deeper", kFive, "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"", u"\\flashdisk\\data\\y.bin",
       std::nullopt, {}, kFive, false},
      {"no package: the old file stays", std::nullopt, "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"",
       u"\\flashdisk\\app\\x.dll", std::string("OLD"), {kNotOpen}, std::string("OLD"), true},
      // A payload the package does not hold whole is a failed read: zeros
      // in place of its bytes would add nothing to the sum and pass HJY.
      {"package shorter than LEN: a failed read", std::string("abc"), "LEN=\"8\" OFFSET=\"0\" HJY=\"636261\"",
       u"\\flashdisk\\app\\x.dll", std::nullopt, {kNotOpen}, std::nullopt, false},
      {"package shorter than LEN: the old file stays", std::string("abc"), "LEN=\"8\" OFFSET=\"0\" HJY=\"1\"",
       u"\\flashdisk\\app\\x.dll", std::string("OLD"), {kNotOpen}, std::string("OLD"), true},
      {"offset behind the package", std::string("abc"), "LEN=\"4\" OFFSET=\"1000\" HJY=\"0\"",
       u"\\flashdisk\\app\\x.dll", std::nullopt, {kNotOpen}, std::nullopt, false},
      {"LEN 0 behind the package: nothing to read", std::string("abc"), "LEN=\"0\" OFFSET=\"1000\" HJY=\"0\"",
       u"\\flashdisk\\app\\x.dll", std::nullopt, {}, std::string(), true},
      {"the payload ends at the package's end", std::string("abc") + kFive, "LEN=\"5\" OFFSET=\"3\" HJY=\"4030206\"",
       u"\\flashdisk\\app\\x.dll", std::nullopt, {}, kFive, true},
      {"negative LEN: before the package is opened", std::nullopt, "LEN=\"-1\" OFFSET=\"0\" HJY=\"0\"",
       u"\\flashdisk\\app\\x.dll", std::string("OLD"), {"Copy file alloc memory failed!"}, std::string("OLD"), true},
      {"missing folder", kFive, "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"", u"\\flashdisk\\nope\\x.dll",
       std::nullopt, {"\\flashdisk\\nope\\x.dll" + std::string(kNotOpen)}, std::nullopt, false},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path host = qztest::HostPathOf(unit_.fs(), ce::ToUtf8(c.destination));
    Remove(host);
    Remove(unit_.Host(kPackage));
    ClearLogs();
    if (c.payload) PlacePayload(*c.payload);
    if (c.old) {
      unit_.Write(host, *c.old);
      fs::permissions(host, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    Install(c.destination, c.attributes);
    EXPECT_EQ(Shown(), c.messages);
    ASSERT_EQ(fs::exists(host), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(unit_.Read(host), *c.after);
      EXPECT_EQ(IsReadOnly(host), c.readOnly);
    }
    ExpectNoTemporaryFileBeside(host);
  }
}

TEST_F(CheckedCopyTest, WritesItsDebugLines) {
  PlacePayload(kFive);
  ClearLogs();
  Install(u"\\flashdisk\\app\\x.dll", "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"");
  Install(u"\\data\\f_ini\\x.ini", "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"");
  EXPECT_EQ(unit_.DebugLog(),
            " file name is \\flashdisk\\app\\x.dll \r\n"
            "CopyAndCheckFile() \\flashdisk\\app\\x.dll.\r\n"
            " file name is \\data\\f_ini\\x.ini \r\n");
}

// More than one buffer's worth, not a whole number of words.
TEST_F(CheckedCopyTest, LargeFilesGoThroughInPieces) {
  std::string bytes(2 * 1024 * 1024 + 512 * 1024 + 3, '\0');
  std::mt19937 random(11);
  for (char& b : bytes) b = static_cast<char>(random());
  PlacePayload("pad" + bytes);
  ClearLogs();
  Install(u"\\flashdisk\\app\\big.bin",
          "LEN=\"" + std::to_string(bytes.size()) + "\" OFFSET=\"3\" HJY=\"" + qztest::HjyOf(bytes) + "\"");
  EXPECT_EQ(Shown(), std::vector<std::string>{});
  EXPECT_TRUE(unit_.Read(unit_.Host("FlashDisk/app/big.bin")) == bytes);
}

// Files that hold names a replacement could use are the user's: they stay,
// even where an earlier way of installing would have left such a file.
TEST_F(CheckedCopyTest, FilesNamedLikeTemporaryFilesStay) {
  for (const char* name : {"x.dll.new", "x.~qz1"}) {
    const fs::path stale = unit_.Host(std::string("FlashDisk/app/") + name);
    unit_.Write(stale, "the user's");
    fs::permissions(stale, fs::perms::owner_write, fs::perm_options::remove);
  }
  PlacePayload(kFive);
  Install(u"\\flashdisk\\app\\x.dll", "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"");
  EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/app/x.dll")), kFive);
  EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/app/x.dll.new")), "the user's");
  EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/app/x.~qz1")), "the user's");
  EXPECT_FALSE(fs::exists(unit_.Host("FlashDisk/app/x.~qz2")));
  EXPECT_EQ(Shown(), std::vector<std::string>{});
}

TEST_F(CheckedCopyTest, APathLeavingTheUnitFailsLikeAnUnwritableOne) {
  PlacePayload(kFive);
  Install(u"\\..\\outside.txt", "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"");
  EXPECT_EQ(Shown(), std::vector<std::string>{"\\..\\outside.txt" + std::string(kNotOpen)});
  EXPECT_FALSE(fs::exists(unit_.root() / "outside.txt"));
  EXPECT_FALSE(fs::exists(unit_.root() / "outside.txt.new"));
}

TEST_F(CheckedCopyTest, AFolderInTheWayStays) {
  unit_.Write(unit_.Host("FlashDisk/app/x.dll/inner.txt"), "kept");
  PlacePayload(kFive);
  Install(u"\\flashdisk\\app\\x.dll", "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"");
  EXPECT_EQ(Shown(), std::vector<std::string>{"\\flashdisk\\app\\x.dll" + std::string(kNotOpen)});
  EXPECT_EQ(unit_.Read(unit_.Host("FlashDisk/app/x.dll/inner.txt")), "kept");
  EXPECT_FALSE(fs::exists(unit_.Host("FlashDisk/app/x.dll.new")));
  ExpectNoTemporaryFileBeside(unit_.Host("FlashDisk/app/x.dll"));
  // The unit logs the name only of a file it could open.
  EXPECT_EQ(unit_.DebugLog().find(" file name is"), std::string::npos) << unit_.DebugLog();
}

// The disk fills up while the new file is written: the old file stays.
TEST_F(CheckedCopyTest, AFullDiskKeepsTheOldFile) {
  const fs::path host = unit_.Host("FlashDisk/app/x.dll");
  unit_.Write(host, "OLD");
  PlacePayload(std::string(100000, 'n'));
  ClearLogs();
  SystemCalls().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  Install(u"\\flashdisk\\app\\x.dll", "LEN=\"100000\" OFFSET=\"0\" HJY=\"0\"");
  ce::host::ResetSystemCalls();
  EXPECT_EQ(Shown(), std::vector<std::string>{"\\flashdisk\\app\\x.dll" + std::string(kNotOpen)});
  EXPECT_EQ(unit_.Read(host), "OLD");
  EXPECT_FALSE(fs::exists(host.string() + ".new"));
  ExpectNoTemporaryFileBeside(host);
}

int gWritesToFail = 0;  // the next writes that find the disk full

// The disk has room for the new file only once the old one is gone: the
// unit, which deletes first, installs it, and so does this run.
TEST_F(CheckedCopyTest, RoomOnlyOnceTheOldFileIsGoneTakesTheUnitsOrder) {
  const fs::path host = unit_.Host("FlashDisk/app/x.dll");
  unit_.Write(host, std::string(100000, 'o'));
  const std::string payload(100000, 'n');
  PlacePayload(payload);
  ClearLogs();
  gWritesToFail = 1;
  SystemCalls().write = [](int fd, const void* data, size_t size) -> ssize_t {
    if (gWritesToFail > 0) {
      --gWritesToFail;
      errno = ENOSPC;
      return -1;
    }
    return RealSystemCalls().write(fd, data, size);
  };
  SystemCalls().statvfs = [](const char* path, struct statvfs* st) -> int {
    const int r = RealSystemCalls().statvfs(path, st);
    st->f_frsize = 1;
    st->f_bavail = 4096;  // less than the new file, more than nothing
    return r;
  };
  Install(u"\\flashdisk\\app\\x.dll", "LEN=\"100000\" OFFSET=\"0\" HJY=\"" + qztest::HjyOf(payload) + "\"");
  ce::host::ResetSystemCalls();
  EXPECT_EQ(Shown(), std::vector<std::string>{});
  EXPECT_TRUE(unit_.Read(host) == payload);
  EXPECT_EQ(unit_.DebugLog(),
            " file name is \\flashdisk\\app\\x.dll \r\n"
            "CopyAndCheckFile() \\flashdisk\\app\\x.dll.\r\n");
  ExpectNoTemporaryFileBeside(host);
}

// The package cannot be read (its bytes are there, the card fails): the
// old file stays; zeros in place of the payload would damage it.
TEST_F(CheckedCopyTest, AReadErrorKeepsTheOldFile) {
  const fs::path host = unit_.Host("FlashDisk/app/x.dll");
  unit_.Write(host, "OLD");
  PlacePayload(kFive);
  ClearLogs();
  SystemCalls().read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  Install(u"\\flashdisk\\app\\x.dll", "LEN=\"5\" OFFSET=\"0\" HJY=\"4030206\"");
  ce::host::ResetSystemCalls();
  EXPECT_EQ(Shown(), std::vector<std::string>{"\\flashdisk\\app\\x.dll" + std::string(kNotOpen)});
  EXPECT_EQ(unit_.Read(host), "OLD");
  EXPECT_FALSE(fs::exists(host.string() + ".new"));
  ExpectNoTemporaryFileBeside(host);
}

}  // namespace
