// registry_test.cpp - the registry file on the POSIX backend: the messages
// for malformed files, writes that fail on the host, the file left alone,
// the tools' writer and the trace. The calls as Windows CE has them are
// tests/conformance/registry_test.cpp.
#include "ce/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ce/text.h"
#include "core/image.h"
#include "core/registry_store.h"
#include "posix/syscalls.h"
#include "settings_fixture.h"
#include "temp_unit.h"

namespace fs = std::filesystem;
using namespace ce;

namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";
// Relative to HKLM and with a leading backslash, which the open call accepts; the trace repeats
// the path with it.
constexpr WCHAR kSdKey[] = u"\\System\\StorageManager\\Profiles\\SDMemory";

struct Queried {
  LONG status = -1;        // of the open, or of the query when the open worked
  // Keeps 0xDEAD when the key could not be opened, so a type that was never filled in stands out.
  DWORD type = 0xDEAD;     // as the query gave it
  std::vector<BYTE> data;  // as the query gave it
};

// An image with no registry.reg to begin with.
class RegistryTest : public ::testing::Test {
 protected:
  // The syscall table is shared by the whole process. Restoring it here also covers a test that an
  // ASSERT ends before its own restore, which would otherwise leave failing writes to the tests
  // after it.
  void TearDown() override { host::sys() = host::RealSyscalls(); }

  fs::path File() const { return root_ / "registry.reg"; }
  void Write(const std::string& bytes) const { qztest::TempUnit::Write(File(), bytes); }
  static std::string Read(const fs::path& p) { return qztest::TempUnit::Read(p); }

  // Opens `subKey` under HKLM and queries `name` with a large buffer.
  Queried Query(LPCWSTR subKey, LPCWSTR name) const {
    Queried q;
    HKEY key = nullptr;
    q.status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, 0, &key);
    // There is no key to close yet; the caller sees the status of the open and empty data.
    if (q.status != ERROR_SUCCESS) return q;
    q.data.resize(4096);
    DWORD size = static_cast<DWORD>(q.data.size());
    q.status = RegQueryValueExW(key, name, nullptr, &q.type, q.data.data(), &size);
    // The query has put the value's length in bytes into size. Cutting the buffer to it lets tests
    // compare whole vectors; after a failure nothing is kept, so the 4096 zero bytes are not taken
    // for data.
    q.data.resize(q.status == ERROR_SUCCESS ? size : 0);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    return q;
  }

  // Must stay declared before root_, which is initialized from it; members are built in the order
  // of their declaration.
  qztest::TempUnit unit_{{.bare = true}};
  const fs::path root_ = unit_.root();
};

// A file in UTF-16LE with its byte order mark.
std::string Utf16File(const std::string& utf8) { return std::string("\xFF\xFE", 2) + qztest::Utf16(FromUtf8(utf8)); }

// ---- malformed files --------------------------------------------------------------

struct BadCase {
  std::string text;  // the whole file
  // Starts with the number of the line at fault, counted from 1.
  std::string what;  // expected message after "<path>:"
};

TEST_F(RegistryTest, MalformedFilesNameFileAndLine) {
  const std::string k = std::string(kHeader) + "[HKLM\\A]\n";  // values go on line 3
  const std::vector<BadCase> cases = {
      {"[HKLM\\A]\n",
       "1: expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\" as the first line"},
      {"\n" + std::string(kHeader),
       "1: expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\" as the first line"},
      {std::string(kHeader) + "\n\"V\"=\"x\"\n", "3: value line outside a key"},
      {std::string(kHeader) + "[-HKLM\\A]\n\"V\"=\"x\"\n", "3: value line outside a key"},
      {k + "\"V\" \"x\"\n", "3: expected \"=\" after the value name"},
      {k + "@\n", "3: expected \"=\" after the value name"},
      {k + "\"V\"=dword:xyz\n", "3: bad dword \"xyz\" (expected up to 8 hex digits)"},
      {k + "\"V\"=dword:123456789\n", "3: bad dword \"123456789\" (expected up to 8 hex digits)"},
      {k + "\"V\"=dword:\n", "3: bad dword \"\" (expected up to 8 hex digits)"},
      {k + "\"V\"=\"abc\n", "3: unterminated string"},
      {k + "\"V\"=\"abc\\\n", "3: unterminated string"},
      {k + "\"V\n", "3: unterminated string"},
      {k + "\"V\"=\"\\Storage Card\"\n", "3: unknown escape \"\\S\" in a string (write a backslash as \\\\)"},
      {k + "\"V\"=\"x\" y\n", "3: unexpected text after the value: \" y\""},
      {k + "\"V\"=hex:01,zz\n", "3: bad hex byte \"zz\""},
      {k + "\"V\"=hex:01,,02\n", "3: bad hex byte \"\""},
      {k + "\"V\"=hex:123\n", "3: bad hex byte \"123\""},
      {k + "\"V\"=hex:01,\\\n  02,\\\n  0g\n", "5: bad hex byte \"0g\""},
      {k + "\"V\"=hex:01,\\\n", "3: line continued with \"\\\" at the end of the file"},
      {k + "\"V\"=hex(zz):01\n", "3: bad value type \"hex(zz)\" (expected hex(N) with N in hex)"},
      {k + "\"V\"=hex(2:01\n", "3: bad value type \"hex(2:01\" (expected hex(N) with N in hex)"},
      {k + "\"V\"=hex 01\n", "3: expected \":\" after \"hex\""},
      {k + "\"V\"=sz:x\n", "3: unknown value data \"sz:x\" (expected \"text\", dword:, hex: or hex(N):)"},
      {k + "\"V\"=\n", "3: unknown value data \"\" (expected \"text\", dword:, hex: or hex(N):)"},
      {k + "V=\"x\"\n", "3: unexpected text \"V=\"x\"\" (expected a [key] line or a \"name\"=value line)"},
      {std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A\n", "2: key line without a closing \"]\""},
      {std::string(kHeader) + "[HKEY_NOWHERE\\A]\n", "2: unknown root key \"HKEY_NOWHERE\""},
      {std::string(kHeader) + "[]\n", "2: empty key path"},
      {std::string(kHeader) + "[HKLM\\A\\\\B]\n", "2: empty key name in \"HKLM\\A\\\\B\""},
      {std::string(kHeader) + "[HKLM\\A\\]\n", "2: empty key name in \"HKLM\\A\\\""},
      {std::string(kHeader) + "[-HKEY_LOCAL_MACHINE]\n", "2: a root key cannot be deleted"},
      {k + "\"V\"=\"\xC3\x28\"\n", "3: the text is not valid UTF-8"},
      {k + std::string("\"V\"=\"a\0b\"\n", 10),
       "3: zero byte in the text (UTF-16 without a byte order mark?)"},
      {"\xFE\xFF", "1: UTF-16 big-endian text is not supported (save as UTF-8 or UTF-16LE)"},
      {Utf16File(k) + "x", "3: UTF-16 text with an odd number of bytes"},
      {Utf16File(k) + std::string("\x00\xD8\n\x00", 4),
       "3: the text is not valid UTF-16 (unpaired surrogate)"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    Write(c.text);
    try {
      host::CheckRegistryFile();
      // Reached when the file was accepted. The try block is used instead of EXPECT_THROW because
      // the message is compared as well.
      ADD_FAILURE() << "no error";
    } catch (const host::ImageError& e) {
      EXPECT_EQ(std::string(e.what()), File().string() + ":" + c.what);
    }
  }
}

// ---- writing back -------------------------------------------------------------------------

// Opening an existing key writes nothing: the file is neither rewritten
// nor replaced by another.
TEST_F(RegistryTest, OpeningAnExistingKeyLeavesTheFileAlone) {
  Write(std::string(kHeader) + "[HKLM\\W]\n");
  // The inode shows a replacement by another file, which a time stamp alone could miss if both
  // files were written within one tick of the clock.
  const auto inode = [&] {
    struct stat st {};
    ::stat(File().c_str(), &st);
    return st.st_ino;
  };
  const auto before = fs::last_write_time(File());
  const auto inodeBefore = inode();
  HKEY key = nullptr;
  // The create call opens a key that is already there; "w" finds the file's "W", as key names
  // match without regard to case.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"w", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(fs::last_write_time(File()), before);
  EXPECT_EQ(inode(), inodeBefore);
}

TEST_F(RegistryTest, FailedWriteLeavesFileAndRegistryAsTheyWere) {
  const std::string text = std::string(kHeader) + "[HKLM\\A]\n\"V\"=\"old\"\n";
  Write(text);
  // Shows that the old value can be read before writes start to fail, so the same query at the end
  // is a real comparison.
  EXPECT_EQ(Query(u"A", u"V").data, qztest::Utf16Bytes(u"old"));
  // From here every write made through the table fails as on a full disk.
  host::sys().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, 0, &key), ERROR_SUCCESS);
  auto data = qztest::Utf16Bytes(u"new");
  // The registry call returns its error directly, and a full disk is reported as ERROR_CANTWRITE,
  // not as the ERROR_DISK_FULL that WriteFile sets.
  EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())),
            static_cast<LONG>(ERROR_CANTWRITE));
  host::sys() = host::RealSyscalls();
  RegCloseKey(key);
  EXPECT_EQ(Read(File()), text);
  // The file is unchanged, but a new value kept only in memory would still show up here.
  EXPECT_EQ(Query(u"A", u"V").data, qztest::Utf16Bytes(u"old"));
  for (const auto& entry : fs::directory_iterator(root_))  // no temp file left behind
    EXPECT_TRUE(entry.path().filename() == "registry.reg" || entry.path().filename() == "fs" ||
                entry.path().filename() == "run")
        << entry.path();
}

// ---- tools and trace --------------------------------------------------------------------------

TEST_F(RegistryTest, WriteRegistryStringForTools) {
  host::WriteRegistryString(u"HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory", u"Folder",
                            u"SD Card");
  // The short root name and the other letter case reach the same key and value. The data is
  // replaced, while the file keeps the spelling of the first call and the long root name.
  host::WriteRegistryString(u"hklm\\system\\StorageManager\\Profiles\\SDMemory", u"FOLDER", u"Karte");
  EXPECT_EQ(Query(kSdKey, u"Folder").data, qztest::Utf16Bytes(u"Karte"));
  EXPECT_EQ(Read(File()), std::string(kHeader) +
                              "\n[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n"
                              "\"Folder\"=\"Karte\"\n");
  // The path has to begin with a root key.
  EXPECT_THROW(host::WriteRegistryString(u"System\\StorageManager", u"Folder", u"x"), host::ImageError);
  // A name with a line break is refused; written as it is, it would split the value line, which
  // the reader rejects as an unterminated string.
  EXPECT_THROW(host::WriteRegistryString(u"HKLM\\A", u"Two\nLines", u"x"), host::ImageError);
}

TEST_F(RegistryTest, OpensAndQueriesAreTraced) {
  // The key exists but holds only "Other", so the open succeeds and the query for "Folder" fails.
  Write(std::string(kHeader) +
        "[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n\"Other\"=\"x\"\n");
  EXPECT_EQ(Query(kSdKey, u"Folder").status, ERROR_FILE_NOT_FOUND);
  // Here the status comes from the open itself, so no query follows.
  EXPECT_EQ(Query(u"\\Nowhere", u"Folder").status, ERROR_FILE_NOT_FOUND);
  const std::string trace = Read(root_ / "run" / "trace.log");
  // The line end is part of each text searched for, so that "-> 2" cannot match a longer number
  // such as 20. 2 is ERROR_FILE_NOT_FOUND.
  EXPECT_NE(trace.find("RegOpenKeyExW \"\\System\\StorageManager\\Profiles\\SDMemory\" -> 0\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("RegQueryValueExW \"Folder\" -> 2\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("RegOpenKeyExW \"\\Nowhere\" -> 2\n"), std::string::npos) << trace;
}

}  // namespace
