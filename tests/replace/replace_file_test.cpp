// replace_file_test.cpp - the temporary names of a replacement, the files
// and folders that already hold such names, and the letter case of the
// name after it, on a fresh unit image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "system_call_slots.h"
#include "replace/replace_file.h"
#include "unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using ce::FALSE;
using ce::MAX_PATH;
using ce::TRUE;

// A unit path of exactly `units` units: "\FlashDisk\" + one folder + "\" + leaf.
std::u16string PathOf(size_t units, const std::u16string& leaf) {
  const std::u16string head = u"\\FlashDisk\\";
  return head + std::u16string(units - head.size() - 1 - leaf.size(), u'd') + u"\\" + leaf;
}

std::string Leaf(const std::u16string& path) { return ce::ToUtf8(path.substr(path.rfind(u'\\') + 1)); }

TEST(ReplacementName, FitsTheUnitsPathLimit) {
  struct Case {
    const char* what;
    std::u16string target;
    int n;
    const char* leaf;  // of the temporary path; nullptr: no name fits
  };
  const Case cases[] = {
      {"the extension gives way to the mark", u"\\FlashDisk\\APP\\nav.exe", 1, "nav.~qz1"},
      {"the last extension only", u"\\DATA\\BAK\\systemsettings_bak.ini", 2, "systemsettings_bak.~qz2"},
      {"a name without extension", u"\\FlashDisk\\APP\\cfg", 1, "cfg.~qz1"},
      {"a name of an extension only", u"\\DATA\\.ini", 1, ".~qz1"},
      {"two digits", u"\\FlashDisk\\APP\\b.new", 10, "b.~qz10"},
      {"the target's own name is not beside it", u"\\FlashDisk\\APP\\b.~qz1", 1, nullptr},
      {"the next one is", u"\\FlashDisk\\APP\\b.~qz1", 2, "b.~qz2"},
      {"255 units", PathOf(255, u"settings.dat"), 1, "settings.~qz1"},
      {"259 units: the stem is cut", PathOf(259, u"settings.dat"), 1, "setting.~qz1"},
      {"259 units, two digits", PathOf(259, u"settings.dat"), 12, "settin.~qz12"},
      {"259 units, a short name: the stem is cut away", PathOf(259, u"abcde.x"), 1, "ab.~qz1"},
      {"259 units, no room for the mark", PathOf(259, u"a"), 1, nullptr},
      {"258 units, the mark alone", PathOf(258, u"abcd"), 1, ".~qz1"},
      {"n out of range", u"\\FlashDisk\\x.dll", 0, nullptr},
      {"n out of range above", u"\\FlashDisk\\x.dll", REPLACE_MAX_NAMES + 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ce::WCHAR temp[MAX_PATH];
    const ce::BOOL made = ReplacementName(c.target.c_str(), c.n, temp);
    ASSERT_EQ(made != 0, c.leaf != nullptr);
    if (!c.leaf) continue;
    const std::u16string t(temp);
    EXPECT_EQ(Leaf(t), c.leaf);
    EXPECT_LT(t.size(), size_t{MAX_PATH});
    EXPECT_EQ(t.substr(0, t.rfind(u'\\')), c.target.substr(0, c.target.rfind(u'\\'))) << "the same folder";
  }
}

// Whatever holds a temporary name already is left as it is: the next name
// is taken.
TEST(BeginReplace, NamesAlreadyTakenAreNeverOpened) {
  struct Case {
    const char* what;
    std::vector<std::string> files;    // under FlashDisk/APP, "user's" content
    std::vector<std::string> folders;  // under FlashDisk/APP
    const char* used;                  // the temporary name taken
  };
  const Case cases[] = {
      {"nothing in the way", {}, {}, "cfg.~qz1"},
      {"a user's file", {"cfg.~qz1"}, {}, "cfg.~qz2"},
      {"in other letter case", {"CFG.~QZ1"}, {}, "cfg.~qz2"},
      {"a folder", {}, {"cfg.~qz1"}, "cfg.~qz2"},
      {"a file and a folder", {"cfg.~qz2"}, {"cfg.~qz1"}, "cfg.~qz3"},
      {"the old suffix is no concern", {"cfg.new", "cfg.ini.new"}, {}, "cfg.~qz1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempUnit unit;
    fs::create_directories(unit.Host("FlashDisk/APP"));
    unit.Write(unit.Host("FlashDisk/APP/cfg.ini"), "old");
    for (const std::string& f : c.files) {
      unit.Write(unit.Host("FlashDisk/APP/" + f), "user's");
      fs::permissions(unit.Host("FlashDisk/APP/" + f), fs::perms::owner_write, fs::perm_options::remove);
    }
    for (const std::string& d : c.folders) unit.Write(unit.Host("FlashDisk/APP/" + d + "/inner"), "user's");

    FILE_REPLACEMENT r;
    ASSERT_TRUE(BeginReplace(&r, u"\\FlashDisk\\APP\\cfg.ini"));
    EXPECT_EQ(Leaf(r.temp), c.used);
    ce::DWORD written = 0;
    ASSERT_TRUE(ce::WriteFile(r.file, "new", 3, &written, nullptr));
    ASSERT_TRUE(CommitReplace(&r, REPLACE_NAME_KEPT));

    EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/cfg.ini")), "new");
    for (const std::string& f : c.files) EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/" + f)), "user's") << f;
    for (const std::string& d : c.folders)
      EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/" + d + "/inner")), "user's") << d;
    EXPECT_FALSE(fs::exists(unit.Host(std::string("FlashDisk/APP/") + c.used))) << "no leftover";
  }
}

// No name fits beside a target whose folder fills the path: the caller is
// told, and nothing is made.
TEST(BeginReplace, NoNameFitsNothingIsMade) {
  qztest::TempUnit unit;
  const std::u16string target = PathOf(259, u"a");
  const std::u16string folder = target.substr(0, target.rfind(u'\\'));
  ASSERT_TRUE(ce::CreateDirectoryW(folder.c_str(), nullptr));
  FILE_REPLACEMENT r;
  EXPECT_FALSE(BeginReplace(&r, target.c_str()));
  EXPECT_EQ(r.file, ce::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(fs::is_empty(unit.Host("FlashDisk/" + std::string(259 - 11 - 1 - 1, 'd'))));
}

// A target longer than the unit can name gets no temporary file, not even
// under the name cut to fit: the replacement would land under another name.
TEST(BeginReplace, ATargetTooLongForTheUnitGetsNoTemporaryFile) {
  qztest::TempUnit unit;
  const std::u16string folder = PathOf(200, u"x").substr(0, PathOf(200, u"x").rfind(u'\\'));
  ASSERT_TRUE(ce::CreateDirectoryW(folder.c_str(), nullptr));
  for (size_t units : {MAX_PATH, MAX_PATH + 1, MAX_PATH + 40}) {
    const std::u16string target = folder + u"\\" + std::u16string(units - folder.size() - 1, u'b');
    ASSERT_EQ(target.size(), units);
    FILE_REPLACEMENT r;
    EXPECT_FALSE(BeginReplace(&r, target.c_str())) << units;
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILENAME_EXCED_RANGE) << units;
    EXPECT_FALSE(BeginReplaceByCopy(&r, target.c_str(), target.c_str())) << units;
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILENAME_EXCED_RANGE) << units;
  }
  EXPECT_TRUE(fs::is_empty(unit.Host("FlashDisk/" + std::string(200 - 11 - 1 - 1, 'd'))));
}

// The name after the replacement: the spelling of the file in place, or the
// spelling the caller gives.
TEST(CommitReplace, LetterCaseOfTheName) {
  struct Case {
    const char* what;
    const char* old;     // the file in place (nullptr: none)
    const char16_t* target;
    REPLACE_NAME naming;
    const char* now;     // the one entry in the folder afterwards
  };
  const Case cases[] = {
      {"given: the old spelling goes", "X.DLL", u"\\FlashDisk\\APP\\x.dll", REPLACE_NAME_GIVEN, "x.dll"},
      {"given: mixed case", "MiXeD.TxT", u"\\FlashDisk\\APP\\mixed.txt", REPLACE_NAME_GIVEN, "mixed.txt"},
      {"given: no old file", nullptr, u"\\FlashDisk\\APP\\new.bin", REPLACE_NAME_GIVEN, "new.bin"},
      {"kept: written over, the old spelling stays", "STARTUP.INI", u"\\FlashDisk\\APP\\Startup.ini",
       REPLACE_NAME_KEPT, "STARTUP.INI"},
      {"kept: no old file, as given", nullptr, u"\\FlashDisk\\APP\\Startup.ini", REPLACE_NAME_KEPT,
       "Startup.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempUnit unit;
    fs::create_directories(unit.Host("FlashDisk/APP"));
    if (c.old) unit.Write(unit.Host(std::string("FlashDisk/APP/") + c.old), "old");
    FILE_REPLACEMENT r;
    ASSERT_TRUE(BeginReplace(&r, c.target));
    ce::DWORD written = 0;
    ASSERT_TRUE(ce::WriteFile(r.file, "new", 3, &written, nullptr));
    ASSERT_TRUE(CommitReplace(&r, c.naming));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(unit.Host("FlashDisk/APP"))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{c.now});
    EXPECT_EQ(unit.Read(unit.Host(std::string("FlashDisk/APP/") + c.now)), "new");
  }
}

// A rename that is refused (a folder holds the target's name) leaves the
// folder and removes the temporary file.
TEST(CommitReplace, RefusedRenameLeavesTheTargetAndNoTemporaryFile) {
  qztest::TempUnit unit;
  unit.Write(unit.Host("FlashDisk/APP/x.dll/inner"), "user's");
  FILE_REPLACEMENT r;
  ASSERT_TRUE(BeginReplace(&r, u"\\FlashDisk\\APP\\x.dll"));
  EXPECT_FALSE(CommitReplace(&r, REPLACE_NAME_GIVEN));
  EXPECT_EQ(unit.Read(unit.Host("FlashDisk/APP/x.dll/inner")), "user's");
  EXPECT_FALSE(fs::exists(unit.Host("FlashDisk/APP/x.~qz1")));
}

std::uint64_t gFreeBytes = 0;  // what the disk reports free

// After a temporary file could not take the new content: the unit's write in
// place is tried unless the disk is full and would be full for it too.
TEST(ReplaceInPlaceInstead, OnlyWhereTheUnitsWriteCouldSucceed) {
  struct Case {
    const char* what;
    ce::DWORD error;
    std::uint64_t free;     // bytes free
    std::uint64_t newSize;  // of the result (the old file holds 1000)
    ce::BOOL inPlace;
  };
  const Case cases[] = {
      {"not a full disk: the unit's way", ce::ERROR_ACCESS_DENIED, 0, 5000, TRUE},
      {"a read or write fault: the unit's way", 29, 1 << 20, 5000, TRUE},
      {"full, room once the old file is gone", ce::ERROR_DISK_FULL, 4500, 5000, TRUE},
      {"full, exactly room once it is gone", ce::ERROR_HANDLE_DISK_FULL, 4000, 5000, TRUE},
      {"full, no room even then: keep the old file", ce::ERROR_DISK_FULL, 3999, 5000, FALSE},
      {"full although the room was there", ce::ERROR_DISK_FULL, 6000, 5000, FALSE},
  };
  qztest::TempUnit unit;
  unit.Write(unit.Host("DATA/old.bin"), std::string(1000, 'o'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gFreeBytes = c.free;
    SystemCalls().statvfs = [](const char* path, struct statvfs* st) -> int {
      const int r = RealSystemCalls().statvfs(path, st);
      st->f_frsize = 1;
      st->f_bavail = gFreeBytes;
      return r;
    };
    EXPECT_EQ(ReplaceInPlaceInstead(u"\\DATA\\old.bin", c.error, c.newSize), c.inPlace);
    ce::host::ResetSystemCalls();
  }
  // No old file: nothing the unit's way would free.
  gFreeBytes = 10;
  SystemCalls().statvfs = [](const char* path, struct statvfs* st) -> int {
    const int r = RealSystemCalls().statvfs(path, st);
    st->f_frsize = 1;
    st->f_bavail = gFreeBytes;
    return r;
  };
  EXPECT_FALSE(ReplaceInPlaceInstead(u"\\DATA\\new.bin", ce::ERROR_DISK_FULL, 20));
  ce::host::ResetSystemCalls();
}

}  // namespace
