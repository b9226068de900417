// The registry calls as Windows CE has them, over the unit image's
// registry.reg: the values a file gives, names without regard to case,
// query sizes, handles of deleted keys, deletion, values written back and
// read again, changes made to the file beside the layer, and processes
// writing at once.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ce/registry.h"
#include "conformance.h"
#include "settings_fixture.h"

using namespace ce;

namespace {

// The text ends in a bare line feed and the files the layer writes back are compared with it byte
// for byte, so it must match the first line of the layer's own output as well as open the files
// made here.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";
// Relative to HKEY_LOCAL_MACHINE, with a leading separator that file headings don't have. Every
// look-up through it therefore also checks that this separator is ignored.
constexpr WCHAR kSdKey[] = u"\\System\\StorageManager\\Profiles\\SDMemory";

// The starting values are ones that no expected result in these tests has, so a field that was
// never filled in can't pass for a match.
struct Queried {
  LONG status = -1;        // of the open, or of the query when the open worked
  DWORD type = 0xDEAD;     // as the query gave it
  std::vector<BYTE> data;  // as the query gave it
};

// An image with no registry.reg to begin with.
class Registry : public ::testing::Test {
 protected:
  // The file lies in the image's root on the host, beside the unit's file system and not in it, so
  // tests reach it with host file access and not with CreateFileW.
  qztest::fs::path File() const { return unit_.root() / "registry.reg"; }
  // Replaces the file behind the layer's back, as an editor on the host would. No registry call
  // takes part.
  void Write(const std::string& bytes) const { qztest::TempUnit::Write(File(), bytes); }
  static std::string Read(const qztest::fs::path& p) { return qztest::TempUnit::Read(p); }

  // Opens `subKey` under HKLM and queries `name` with a large buffer.
  Queried Query(LPCWSTR subKey, LPCWSTR name) const {
    Queried q;
    HKEY key = nullptr;
    q.status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, 0, &key);
    // Nothing was opened, so there is nothing to close. The type stays 0xDEAD and the data empty.
    if (q.status != ERROR_SUCCESS) return q;
    // Far more than the largest value queried this way, the 100 bytes of "Long" in
    // ValuesSurviveTheFile, so ERROR_MORE_DATA doesn't arise here. QueryReportsTheSizeNeeded
    // covers tight buffers with calls of its own.
    q.data.resize(4096);
    DWORD size = static_cast<DWORD>(q.data.size());
    q.status = RegQueryValueExW(key, name, nullptr, &q.type, q.data.data(), &size);
    // On success `size` has become the count of bytes given, and cutting the buffer to it lets
    // callers compare whole vectors. After a failure the data is emptied, so the 4096 zero bytes
    // of the buffer never look like a result.
    q.data.resize(q.status == ERROR_SUCCESS ? size : 0);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    return q;
  }

  qztest::TempUnit unit_{{.bare = true}};
};

// ---- good files ---------------------------------------------------------------

struct GoodCase {
  const char* what;
  std::string text;        // the whole file
  const WCHAR* key;        // under HKLM
  const WCHAR* value;      // name queried
  LONG status;             // expected result
  // Compared only when `status` is ERROR_SUCCESS. The cases that expect a failure carry 0 and an
  // empty vector as fillers.
  DWORD type;              // when found
  std::vector<BYTE> data;  // when found
};

// A file in UTF-16LE with its byte order mark.
std::string Utf16File(const std::string& utf8) { return std::string("\xFF\xFE", 2) + qztest::Utf16(FromUtf8(utf8)); }

// All cases run in one image and each replaces the whole file, so a case also fails if the layer
// still answers from the file of the case before it.
TEST_F(Registry, GoodFilesGiveTheirValues) {
  // Ends just after the key's heading, so that a case need only append value lines. A case with a
  // different header or root builds its whole text itself.
  const std::string sd = std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n";
  // Quoted text gains a terminating zero, while hex forms give exactly the bytes listed:
  // hex(1):41,00 stays two bytes long though its type is REG_SZ. A dword is a number in hex digits
  // stored low byte first, so FfEe becomes ee ff 00 00. In the heading [HKLM\A b\c]d] the last
  // bracket closes the name, which leaves "c]d" as the sub-key.
  const std::vector<GoodCase> cases = {
      {"plain text gets its zero", sd + "\"Folder\"=\"SD Card\"\n", kSdKey, u"Folder", ERROR_SUCCESS, REG_SZ,
       qztest::Utf16Bytes(u"SD Card")},
      {"escapes", sd + R"("P"="C:\\dir\\\"q\"")" + "\n", kSdKey, u"P", ERROR_SUCCESS, REG_SZ,
       qztest::Utf16Bytes(u"C:\\dir\\\"q\"")},
      {"empty text", sd + "\"E\"=\"\"\n", kSdKey, u"E", ERROR_SUCCESS, REG_SZ, qztest::Utf16Bytes(u"")},
      {"default value by empty name", sd + "@=\"dflt\"\n", kSdKey, u"", ERROR_SUCCESS, REG_SZ, qztest::Utf16Bytes(u"dflt")},
      {"default value by null name", sd + "@=\"dflt\"\n", kSdKey, nullptr, ERROR_SUCCESS, REG_SZ, qztest::Utf16Bytes(u"dflt")},
      {"dword", sd + "\"D\"=dword:0000001a\n", kSdKey, u"D", ERROR_SUCCESS, REG_DWORD, {0x1a, 0, 0, 0}},
      {"short dword, upper case",
       sd + "\"D\"=DWORD:FfEe\n",
       kSdKey,
       u"D",
       ERROR_SUCCESS,
       REG_DWORD,
       {0xee, 0xff, 0, 0}},
      {"binary", sd + "\"B\"=hex:01,02,ff\n", kSdKey, u"B", ERROR_SUCCESS, REG_BINARY, {1, 2, 0xff}},
      {"empty binary", sd + "\"B\"=hex:\n", kSdKey, u"B", ERROR_SUCCESS, REG_BINARY, {}},
      {"expand string by number",
       sd + "\"X\"=hex(2):25,00,41,00,00,00\n",
       kSdKey,
       u"X",
       ERROR_SUCCESS,
       REG_EXPAND_SZ,
       {0x25, 0, 0x41, 0, 0, 0}},
      {"multi string",
       sd + "\"M\"=hex(7):61,00,00,00,62,00,00,00,00,00\n",
       kSdKey,
       u"M",
       ERROR_SUCCESS,
       REG_MULTI_SZ,
       {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
      {"any type number",
       sd + "\"Q\"=hex(b):01,00,00,00,00,00,00,80\n",
       kSdKey,
       u"Q",
       ERROR_SUCCESS,
       11,
       {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {"text stored by number keeps its bytes",
       sd + "\"T\"=hex(1):41,00\n",
       kSdKey,
       u"T",
       ERROR_SUCCESS,
       REG_SZ,
       {0x41, 0}},
      {"continued lines",
       sd + "\"C\"=hex:01,02,\\\n    03, 04 ,\\\n  05\n",
       kSdKey,
       u"C",
       ERROR_SUCCESS,
       REG_BINARY,
       {1, 2, 3, 4, 5}},
      {"comments, blanks, CRLF, spaces around =",
       "Windows Registry Editor Version 5.00\r\n; a comment\r\n\r\n  [HKLM\\A]  \r\n;\"V\"=\"no\"\r\n"
       "\"V\" = \"yes\"\r\n",
       u"A", u"V", ERROR_SUCCESS, REG_SZ, qztest::Utf16Bytes(u"yes")},
      {"REGEDIT4 header",
       "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:1\n",
       u"A",
       u"V",
       ERROR_SUCCESS,
       REG_DWORD,
       {1, 0, 0, 0}},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + sd + "\"Folder\"=\"存储卡\"\n", kSdKey, u"Folder", ERROR_SUCCESS, REG_SZ,
       qztest::Utf16Bytes(u"存储卡")},
      {"UTF-16LE with BOM", Utf16File(sd + "\"Folder\"=\"存储卡 SD\"\r\n"), kSdKey, u"Folder", ERROR_SUCCESS, REG_SZ,
       qztest::Utf16Bytes(u"存储卡 SD")},
      {"key names with spaces and brackets", std::string(kHeader) + "[HKLM\\A b\\c]d]\n\"V\"=\"x\"\n", u"A b\\c]d",
       u"V", ERROR_SUCCESS, REG_SZ, qztest::Utf16Bytes(u"x")},
      {"later line wins",
       sd + "\"V\"=\"one\"\n[HKLM\\A]\n" +
           "[HKEY_LOCAL_MACHINE\\System\\StorageManager\\"
           "Profiles\\SDMemory]\n\"V\"=\"two\"\n",
       kSdKey, u"V", ERROR_SUCCESS, REG_SZ, qztest::Utf16Bytes(u"two")},
      {"value deleted", sd + "\"V\"=\"one\"\n\"V\"=-\n", kSdKey, u"V", ERROR_FILE_NOT_FOUND, 0, {}},
      {"key deleted with its sub-keys",
       sd + "\"V\"=\"one\"\n[-HKEY_LOCAL_MACHINE\\System\\StorageManager]\n",
       kSdKey,
       u"V",
       ERROR_FILE_NOT_FOUND,
       0,
       {}},
      {"key made again after its deletion",
       sd + "\"V\"=\"one\"\n[-HKLM\\System]\n[HKLM\\System\\StorageManager\\Profiles\\SDMemory]\n\"W\"="
            "\"w\"\n",
       kSdKey,
       u"V",
       ERROR_FILE_NOT_FOUND,
       0,
       {}},
      {"deleting a missing key is no fault", sd + "\"V\"=\"one\"\n[-HKLM\\Nowhere\\Else]\n", kSdKey, u"V",
       ERROR_SUCCESS, REG_SZ, qztest::Utf16Bytes(u"one")},
      {"missing value", sd + "\"Other\"=\"x\"\n", kSdKey, u"Folder", ERROR_FILE_NOT_FOUND, 0, {}},
      {"value of another root",
       std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n\"V\"=\"x\"\n",
       u"A",
       u"V",
       ERROR_FILE_NOT_FOUND,
       0,
       {}},
      {"empty file", "", kSdKey, u"Folder", ERROR_FILE_NOT_FOUND, 0, {}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.text);
    Queried q = Query(c.key, c.value);
    EXPECT_EQ(q.status, c.status);
    // Type and data mean something only for a value that was found. A missing key leaves the type
    // at 0xDEAD, which would never equal the 0 in the table.
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(q.type, c.type);
      EXPECT_EQ(q.data, c.data);
    }
  }
}

TEST_F(Registry, MissingFileIsAnEmptyRegistry) {
  HKEY key = nullptr;
  // With no file there are no keys below the root, so the answer is the ordinary one for a missing
  // key and not a file error.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSdKey, 0, 0, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_FALSE(qztest::fs::exists(File()));  // reading never makes the file
}

// ---- malformed files --------------------------------------------------------------

TEST_F(Registry, MalformedFileFailsCallsAndIsNeverOverwritten) {
  // The heading is good and only the number is not, as "xyz" has no hex digits. One such line is
  // enough to make the whole file unusable.
  const std::string bad = std::string(kHeader) + "[HKLM\\A]\n\"V\"=dword:xyz\n";
  Write(bad);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, 0, &key), static_cast<LONG>(ERROR_BADDB));
  // Key B has nothing to do with the bad line, yet creating it must fail too: a change writes the
  // whole file back, and what could not be parsed would be lost.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            static_cast<LONG>(ERROR_BADDB));
  const BYTE one[4] = {1, 0, 0, 0};
  // A root key can be set on directly, without an open, so this reaches the write path even though
  // no handle could be had above.
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"W", 0, REG_DWORD, one, 4), static_cast<LONG>(ERROR_BADDB));
  // Compares every byte, so even a rewrite that only tidied the file would fail here.
  EXPECT_EQ(Read(File()), bad);
  // Mended on disk, the next call sees it.
  Write(std::string(kHeader) + "[HKLM\\A]\n\"V\"=dword:7\n");
  EXPECT_EQ(Query(u"A", u"V").data, (std::vector<BYTE>{7, 0, 0, 0}));
}

// ---- names ------------------------------------------------------------------------------

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirs) {
  // There is no byte order mark, so this also shows that such a file is read as UTF-8: the names
  // outside ASCII must be found below.
  Write(std::string(kHeader) +
        "[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n"
        "\"Folder\"=\"SD Card\"\n[HKLM\\Ünïcode]\n\"Ä\"=\"1\"\n");
  EXPECT_EQ(Query(kSdKey, u"Folder").data, qztest::Utf16Bytes(u"SD Card"));
  EXPECT_EQ(Query(kSdKey, u"FOLDER").data, qztest::Utf16Bytes(u"SD Card"));
  EXPECT_EQ(Query(u"\\system\\storagemanager\\profiles\\sdmemory", u"folder").data, qztest::Utf16Bytes(u"SD Card"));
  // A separator at the end of the path is ignored, like the one at the start.
  EXPECT_EQ(Query(u"SYSTEM\\STORAGEMANAGER\\PROFILES\\SDMEMORY\\", u"Folder").status, ERROR_SUCCESS);
  // Case folding goes beyond ASCII: ü finds Ü, Ï finds ï and ä finds Ä.
  EXPECT_EQ(Query(u"üNÏCODE", u"ä").data, qztest::Utf16Bytes(u"1"));

  // Setting "FOLDER" changes the one value, which keeps its name; a key made
  // under another case is the same key.
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\SYSTEM\\storagemanager\\Profiles\\SDMEMORY", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // Proves that the other spelling led to the key from the file. A second key beside it would
  // report REG_CREATED_NEW_KEY.
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  auto text = qztest::Utf16Bytes(u"Card 2");
  ASSERT_EQ(RegSetValueExW(key, u"FOLDER", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Query(kSdKey, u"Folder").data, text);
  // Read straight from disk with no flush call, so the change must have reached the file by the
  // time the calls above returned.
  const std::string file = Read(File());
  // The heading and the value line are searched for as one string, which ties the new data to the
  // old key and to both names in their first spelling.
  EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n\"Folder\"=\"Card 2\"\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(file.find("FOLDER"), std::string::npos) << file;
}

// ---- query sizes --------------------------------------------------------------------------

TEST_F(Registry, QueryReportsTheSizeNeeded) {
  const std::string long260(260, 'x');  // 261 units with the zero: 522 bytes
  Write(std::string(kHeader) + "[HKLM\\A]\n\"Short\"=\"abc\"\n\"Long\"=\"" + long260 + "\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, 0, &key), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // A null buffer with a size pointer asks only for the size. That is a success, not
  // ERROR_MORE_DATA.
  EXPECT_EQ(RegQueryValueExW(key, u"Short", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Three letters and the terminating zero, at two bytes each.
  EXPECT_EQ(size, 8u);

  BYTE buf[520];
  // A fill pattern that the value's own bytes don't contain, so that a write past the end of the
  // data shows up in buf[8] below.
  std::memset(buf, 0xAA, sizeof buf);
  // One byte less than needed: the call must fail and put the full size, 8, in place of the 7. The
  // next call passes exactly 8, the smallest buffer that works.
  size = 7;
  EXPECT_EQ(RegQueryValueExW(key, u"Short", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  size = 8;
  EXPECT_EQ(RegQueryValueExW(key, u"Short", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + 8), qztest::Utf16Bytes(u"abc"));
  EXPECT_EQ(buf[8], 0xAA);  // nothing written past the data

  // The card folder read: a 520-byte buffer and a value of 522 bytes.
  size = sizeof buf;
  // Cleared so that the REG_SZ expected below must come from this call: the type is reported even
  // when the data doesn't fit.
  type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Long", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 522u);
  EXPECT_EQ(type, REG_SZ);

  // With every output null the call merely asks whether the value exists.
  EXPECT_EQ(RegQueryValueExW(key, u"Short", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // A buffer without a size is refused, as the call could not know how much room it has.
  EXPECT_EQ(RegQueryValueExW(key, u"Short", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  // The reserved argument must be a null pointer. Pointing it at a zero is refused as well.
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Short", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// ---- handles --------------------------------------------------------------------------------

TEST_F(Registry, HandlesFollowTheirKey) {
  // Only A\B has a heading. A comes into being as its parent, which is why it can be opened next.
  Write(std::string(kHeader) + "[HKLM\\A\\B]\n\"V\"=\"b\"\n");
  HKEY a = nullptr, b = nullptr, again = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, 0, &a), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(a, u"B", 0, 0, &b), ERROR_SUCCESS);
  // An empty sub-key name gives a second handle to the key itself. It is closed on its own, and b
  // stays open: later calls on b report a deleted key and not an invalid handle.
  ASSERT_EQ(RegOpenKeyExW(b, u"", 0, 0, &again), ERROR_SUCCESS);  // the same key
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(again, u"V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(a, u"C", 0, 0, &again), ERROR_FILE_NOT_FOUND);
  // `again` still held the value of the handle closed above, so the failed open must have set it
  // to null.
  EXPECT_EQ(again, nullptr);

  // CE deletes a key with its sub-keys; handles to them go stale.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"a"), ERROR_SUCCESS);
  // ERROR_BADKEY says that the handle is open but its key is gone. ERROR_INVALID_HANDLE, further
  // down, is kept for handles that have been closed.
  EXPECT_EQ(RegQueryValueExW(b, u"V", nullptr, nullptr, nullptr, &size), static_cast<LONG>(ERROR_BADKEY));
  EXPECT_EQ(RegOpenKeyExW(a, u"B", 0, 0, &again), static_cast<LONG>(ERROR_BADKEY));
  const BYTE x[2] = {0, 0};
  // A set through a stale handle must not bring the key back. The next call confirms this by
  // finding no A to delete.
  EXPECT_EQ(RegSetValueExW(b, u"V", 0, REG_SZ, x, 2), static_cast<LONG>(ERROR_BADKEY));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A"), ERROR_FILE_NOT_FOUND);
  // An empty name would mean the root itself, which can't be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);

  // Stale handles are still owned by the caller and close normally, once each.
  for (HKEY k : {a, b}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);
  // Closing a root succeeds and takes nothing away: the root is used again two calls later.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(a, u"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  // A no longer exists, so getting ERROR_INVALID_PARAMETER and not ERROR_FILE_NOT_FOUND shows that
  // the result pointer is checked before the key is looked up.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, 0, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, DeleteValueAndKey) {
  Write(std::string(kHeader) + "[HKLM\\A]\n\"V\"=\"a\"\n\"W\"=\"w\"\n");
  HKEY a = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, 0, &a), ERROR_SUCCESS);
  // Deletes by a name in another letter case, which the second call proves by no longer finding
  // "V".
  EXPECT_EQ(RegDeleteValueW(a, u"v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(a, u"V"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(a);
  EXPECT_EQ(Query(u"A", u"V").status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(u"A", u"W").status, ERROR_SUCCESS);
  // The full text of a written file: the header, a blank line before each heading, and the root's
  // name in full although the file was read with HKLM.
  EXPECT_EQ(Read(File()), std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\A]\n\"W\"=\"w\"\n");
}

// ---- writing back -------------------------------------------------------------------------

struct SetCase {
  const WCHAR* name;       // value name
  DWORD type;              // as set
  std::vector<BYTE> data;  // as set
  // Null when the value is too long for one line; then only the line length and the reading back
  // are checked.
  const char* line;        // how the file shows it
};

TEST_F(Registry, ValuesSurviveTheFile) {
  // At three characters a byte, 100 bytes need about 300 characters, so this value has to be split
  // into continued lines.
  std::vector<BYTE> big(100);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i);
  // Text is written in quotes only if the quoted form gives the same bytes back. A missing final
  // zero, a zero inside, a line break, an odd byte count or no bytes at all force hex(1). In the
  // same way a REG_DWORD needs exactly four bytes to be written as dword:, where 1a 00 00 80 reads
  // 8000001a; two bytes become hex(4). The Multi case passes four units and gains one zero, which
  // makes the ten bytes shown.
  const std::vector<SetCase> cases = {
      {u"Folder", REG_SZ, qztest::Utf16Bytes(u"SD Card"), "\"Folder\"=\"SD Card\""},
      {u"Quote \"q\" \\", REG_SZ, qztest::Utf16Bytes(u"a\\b\"c"), R"("Quote \"q\" \\"="a\\b\"c")"},
      {u"", REG_SZ, qztest::Utf16Bytes(u"default"), "@=\"default\""},
      {u"Wide 名字", REG_SZ, qztest::Utf16Bytes(u"卡 😀"), "\"Wide 名字\"=\"卡 😀\""},
      {u"Empty", REG_SZ, qztest::Utf16Bytes(u""), "\"Empty\"=\"\""},
      {u"NoZero", REG_SZ, qztest::Utf16Bytes(u"ab", false), "\"NoZero\"=hex(1):61,00,62,00"},
      {u"LineBreak", REG_SZ, qztest::Utf16Bytes(u"a\nb"), "\"LineBreak\"=hex(1):61,00,0a,00,62,00,00,00"},
      {u"ZeroInside", REG_SZ, qztest::Utf16Bytes(std::u16string(u"a\0b", 3)), "\"ZeroInside\"=hex(1):61,00,00,00,62,00,00,00"},
      {u"Odd", REG_SZ, {0x41}, "\"Odd\"=hex(1):41"},
      {u"Nothing", REG_SZ, {}, "\"Nothing\"=hex(1):"},
      {u"Dword", REG_DWORD, {0x1a, 0, 0, 0x80}, "\"Dword\"=dword:8000001a"},
      {u"ShortDword", REG_DWORD, {1, 2}, "\"ShortDword\"=hex(4):01,02"},
      {u"Bin", REG_BINARY, {0, 0xff}, "\"Bin\"=hex:00,ff"},
      {u"Multi", REG_MULTI_SZ, qztest::Utf16Bytes(std::u16string(u"a\0b\0", 4)),
       "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00"},
      {u"Expand", REG_EXPAND_SZ, qztest::Utf16Bytes(u"%X%"), "\"Expand\"=hex(2):25,00,58,00,25,00,00,00"},
      {u"None", REG_NONE, {}, "\"None\"=hex(0):"},
      {u"Odd type", 0x12345678, {9}, "\"Odd type\"=hex(12345678):09"},
      {u"Long", REG_BINARY, big, nullptr},
  };
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Made\\Here", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
      ERROR_SUCCESS);
  // Neither Made nor Here existed, nor the file itself, so one call creates the whole path.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  for (const SetCase& c : cases)
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS);
  RegCloseKey(key);

  const std::string file = Read(File());
  // Searching backwards from position 0 can match only there, so this checks that the file starts
  // with the header.
  EXPECT_EQ(file.rfind(kHeader, 0), 0u) << file;
  for (const SetCase& c : cases) {
    if (!c.line) continue;
    // The line feeds on both sides make this match a whole line, so trailing characters or a
    // continued line would fail.
    EXPECT_NE(file.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line << "\n" << file;
  }
  // The vector that the lambda returns lives until the loop ends, so the references into it stay
  // good. Lengths are counted in bytes, which for names outside ASCII is stricter than counting
  // characters.
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::istringstream s(file);
         for (std::string l; std::getline(s, l);) lines.push_back(l);
         return lines;
       }())
    EXPECT_LE(line.size(), 80u) << line;

  // A fresh process view of the same image reads it all back.
  unit_.Use();
  for (const SetCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    // Looked up in another letter case and without the leading separator used when the key was
    // made.
    Queried q = Query(u"made\\here", c.name);
    EXPECT_EQ(q.status, ERROR_SUCCESS);
    EXPECT_EQ(q.type, c.type);
    EXPECT_EQ(q.data, c.data);
  }
  // Parsed and written again, the file comes out the same.
  const BYTE other[1] = {1}, same[2] = {0, 0xff};
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Made\\Here", 0, 0, &again), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(again, u"Bin", 0, REG_BINARY, other, 1), ERROR_SUCCESS);
  // Without this check the last comparison would also pass if neither set had touched the file.
  EXPECT_NE(Read(File()), file);
  ASSERT_EQ(RegSetValueExW(again, u"Bin", 0, REG_BINARY, same, 2), ERROR_SUCCESS);
  RegCloseKey(again);
  // Holds only if a changed value keeps its place among the others and every other value is
  // written just as before.
  EXPECT_EQ(Read(File()), file);
}

TEST_F(Registry, WriteBackKeepsOrderAndDropsOnlyComments) {
  // The order is deliberately unsorted, with b before a, Y before X and the user root first, so
  // any sorting on the way through would show.
  Write(std::string(kHeader) + "; hand made\n[HKCU\\Z]\n\"b\"=\"2\"\n\"a\"=\"1\"\n[HKLM\\Y]\n[HKLM\\X\\Sub]\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"W", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
  // Y keeps its heading though it has no values, while X, which exists only as the parent of Sub,
  // gets none. The new key W goes last, and the short root names come out in full.
  EXPECT_EQ(Read(File()), std::string(kHeader) +
                              "\n[HKEY_CURRENT_USER\\Z]\n\"b\"=\"2\"\n\"a\"=\"1\"\n"
                              "\n[HKEY_LOCAL_MACHINE\\Y]\n"
                              "\n[HKEY_LOCAL_MACHINE\\X\\Sub]\n"
                              "\n[HKEY_LOCAL_MACHINE\\W]\n");
  // Opening an existing key writes nothing.
  const auto before = qztest::fs::last_write_time(File());
  // Found as "W" in spite of the letter case. Rewriting the file, even with the same text, would
  // move its write time.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"w", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(qztest::fs::last_write_time(File()), before);
}

// ---- sharing with other processes -------------------------------------------------------------

TEST_F(Registry, EditOnDiskIsSeenByTheNextQuery) {
  Write(std::string(kHeader) + "[HKLM\\A]\n\"V\"=\"one\"\n");
  HKEY key = nullptr;
  // This one handle stays open through both changes to the file, so the queries below test the
  // handle and not a new open.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, 0, &key), ERROR_SUCCESS);
  BYTE buf[64];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + size), qztest::Utf16Bytes(u"one"));

  // As the length is the same, a check of the file's size alone would miss this change.
  Write(std::string(kHeader) + "[HKLM\\A]\n\"V\"=\"two\"\n");  // same size, in place
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + size), qztest::Utf16Bytes(u"two"));

  qztest::fs::remove(File());
  // Without its file the registry is empty, so the handle's key counts as deleted. The error is
  // ERROR_BADKEY, as after RegDeleteKeyW, and not that of a missing value.
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, buf, &size), static_cast<LONG>(ERROR_BADKEY));
  RegCloseKey(key);
}

// Used by the writers and by the test that checks them, so both agree on how many values to
// expect.
constexpr int kValuesEach = 25;

// One of the writers of ProcessesWritingAtOnceLoseNothing ("--qz-child
// registry N"): sets kValuesEach values of its own, each in a call of its
// own, and ends with the number of calls that failed.
const int kChild = conformance::RunAsChild([](const std::vector<std::string>& words) {
  // Stands apart from any count of failures: 25 rounds with two counted calls each give at most
  // 50.
  if (words.size() != 2 || words[0] != "registry") return 100;
  const int c = std::stoi(words[1]);
  int failures = 0;
  for (int i = 0; i < kValuesEach; ++i) {
    // The key is opened and closed again in each round, so the writers get many chances to
    // interleave. Each has a key of its own, so a missing value can only mean that one process
    // wrote the file back over another's change.
    HKEY key = nullptr;
    std::u16string sub = u"Shared\\Child" + FromUtf8(std::to_string(c));
    failures += RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr) != 0;
    // Tells writer and round apart, as the round stays below 100: writer 2 in round 7 stores 207.
    const DWORD v = static_cast<DWORD>(c * 100 + i);
    std::u16string name = u"V" + FromUtf8(std::to_string(i));
    failures += RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != 0;
    RegCloseKey(key);
  }
  return failures;
});

TEST_F(Registry, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kChildren = 4;
  conformance::InstallOwnProgram(unit_, "Windows/writer.exe");
  // Given its full size at once, as each start fills in the entry at its own index.
  std::vector<PROCESS_INFORMATION> children(kChildren);
  for (int c = 0; c < kChildren; ++c)
    ASSERT_TRUE(conformance::StartChild(unit_, "Windows/writer.exe", "registry " + std::to_string(c), children[c]))
        << GetLastError();
  // The waiting is a separate loop so that all four writers have been started before the first
  // wait. Waiting right after each start would run them one after another and test nothing. It
  // also makes sure that every write is over before the values are read.
  for (PROCESS_INFORMATION& child : children) EXPECT_EQ(conformance::EndOf(child), 0) << "failed calls";
  for (int c = 0; c < kChildren; ++c) {
    for (int i = 0; i < kValuesEach; ++i) {
      std::u16string sub = u"Shared\\Child" + FromUtf8(std::to_string(c));
      std::u16string name = u"V" + FromUtf8(std::to_string(i));
      Queried q = Query(sub.c_str(), name.c_str());
      // Must follow the same formula as in the child above; a change to one needs the other.
      const DWORD v = static_cast<DWORD>(c * 100 + i);
      // Stops at the first value that is missing, naming the writer and the round.
      ASSERT_EQ(q.status, ERROR_SUCCESS) << c << " " << i;
      EXPECT_EQ(q.data, std::vector<BYTE>(reinterpret_cast<const BYTE*>(&v), reinterpret_cast<const BYTE*>(&v) + 4));
    }
  }
}

}  // namespace
