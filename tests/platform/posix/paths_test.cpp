// Unit path resolution on the POSIX backend: where a unit path lands on the
// host, host spellings, links, names the unit cannot spell, and the folder
// listings the layer keeps. The calls' answers for unit paths are
// tests/conformance/paths_test.cpp.
#include "posix/unit_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "core/handles.h"
#include "core/image.h"
#include "posix/syscalls.h"
#include "temp_unit.h"

namespace fs = std::filesystem;
using namespace ce;

namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_.WriteHost("Data/File.TXT", "x");
    unit_.MakeDir("FlashDisk/FBoot");
  }

  qztest::TempUnit unit_{{.bare = true}};
  const fs::path root_ = unit_.root();  // the image folder (without links)
};

TEST_F(PathsTest, FindsEntriesWithoutRegardToCase) {
  struct Case {
    const WCHAR* path;  // unit path
    std::string host;   // expected host path below fs/ ("" for fs/ itself)
    bool exists;        // the entry is there
    bool parentExists;  // its folder is there
  };
  const Case cases[] = {
      {u"\\Data\\File.TXT", "Data/File.TXT", true, true},
      {u"\\DATA\\file.txt", "Data/File.TXT", true, true},
      {u"/data/FILE.txt", "Data/File.TXT", true, true},
      {u"data\\file.txt", "Data/File.TXT", true, true},  // no leading separator: from the root
      {u"\\\\Data\\.\\\\file.txt\\", "Data/File.TXT", true, true},
      {u"\\flashdisk\\fboot", "FlashDisk/FBoot", true, true},
      {u"\\data\\New.Txt", "Data/New.Txt", false, true},  // a new name keeps its case
      {u"\\Nope\\x.txt", "Nope/x.txt", false, false},
      {u"\\Data\\File.TXT\\x", "Data/File.TXT/x", false, false},  // a file is no folder
      {u"\\", "", true, true},
      {u"/.", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(std::u16string(c.path)).string());
    host::UnitPath p;
    ASSERT_EQ(host::ResolveUnitPath(c.path, p), ERROR_SUCCESS);
    EXPECT_EQ(p.host, c.host.empty() ? root_ / "fs" : unit_.Host(c.host));
    EXPECT_EQ(p.exists, c.exists);
    EXPECT_EQ(p.parentExists, c.parentExists);
  }
}

TEST_F(PathsTest, PrefersTheExactSpellingWhenTheHostHasSeveral) {
  unit_.WriteHost("Data/file.txt", "exact");
  host::UnitPath p;
  ASSERT_EQ(host::ResolveUnitPath(u"\\data\\file.txt", p), ERROR_SUCCESS);
  EXPECT_EQ(p.host, unit_.Host("Data/file.txt"));
  ASSERT_EQ(host::ResolveUnitPath(u"\\data\\FILE.txt", p), ERROR_SUCCESS);
  EXPECT_EQ(p.host, unit_.Host("Data/File.TXT"));  // the first in byte order, every time
}

// A short path whose one name is too long for the host (300 bytes of
// UTF-8, 100 units).
TEST_F(PathsTest, ANameTooLongForTheHostIsTooLong) {
  const std::u16string wide = u"\\" + std::u16string(100, u'\x6587');
  EXPECT_FALSE(CreateDirectoryW(wide.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(PathsTest, LinksMayOnlyLeadInsideTheImage) {
  fs::create_directory(root_ / "outside");
  fs::create_directory_symlink("/tmp", unit_.Host("tmp"));
  fs::create_directory_symlink(root_ / "outside", unit_.Host("out"));
  fs::create_symlink(root_ / "outside" / "new.txt", unit_.Host("dangling"));  // target not there yet
  fs::create_directory_symlink("..", unit_.Host("up"));
  fs::create_symlink("loop2", unit_.Host("loop1"));
  fs::create_symlink("loop1", unit_.Host("loop2"));
  fs::create_directory_symlink("Data", unit_.Host("in"));                      // relative, inside
  fs::create_directory_symlink(unit_.Host("FlashDisk"), unit_.Host("absin"));  // absolute, inside
  fs::create_directory_symlink("../fs/Data", unit_.Host("outandback"));        // leaves and comes back
  fs::create_symlink("File.TXT", unit_.Host("Data/alias.txt"));

  struct Case {
    const WCHAR* path;  // unit path
    DWORD error;        // ERROR_SUCCESS: resolves
    std::string host;   // then: where it lands, below fs/
  };
  const Case cases[] = {
      {u"\\tmp", ERROR_BAD_PATHNAME, ""},
      {u"\\TMP\\x", ERROR_BAD_PATHNAME, ""},
      {u"\\out\\new.txt", ERROR_BAD_PATHNAME, ""},
      {u"\\dangling", ERROR_BAD_PATHNAME, ""},
      {u"\\up\\unit.ini", ERROR_BAD_PATHNAME, ""},
      {u"\\loop1", ERROR_BAD_PATHNAME, ""},
      {u"\\in\\file.txt", ERROR_SUCCESS, "Data/File.TXT"},
      {u"\\IN", ERROR_SUCCESS, "in"},  // the folder just walked through names the link itself
      {u"\\ABSIN\\fboot", ERROR_SUCCESS, "FlashDisk/FBoot"},
      {u"\\outandback\\File.TXT", ERROR_SUCCESS, "Data/File.TXT"},
      {u"\\data\\ALIAS.txt", ERROR_SUCCESS, "Data/alias.txt"},  // the leaf stays the link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(std::u16string(c.path)).string());
    host::UnitPath p;
    ASSERT_EQ(host::ResolveUnitPath(c.path, p), c.error);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(p.host, unit_.Host(c.host));
      EXPECT_TRUE(p.exists);
    } else {
      HANDLE h = CreateFileW(c.path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "outside" / "new.txt"));
  // Writing through a link that stays inside reaches its target.
  host::UniqueHandle h(
      CreateFileW(u"\\in\\via-link.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_TRUE(h);
  EXPECT_TRUE(unit_.HostExists("Data/via-link.txt"));
}

TEST_F(PathsTest, HostNamesTheUnitCannotSpellAreInvisible) {
  struct Case {
    std::string hostName;  // as the host has it
    bool visible;          // the unit sees it
  };
  const Case cases[] = {
      {"plain.txt", true},    {"\xE6\x95\xB0\xE6\x8D\xAE", true},  // 数据 in UTF-8
      {"bad\xFF.txt", false},                                      // not UTF-8
      {"a:b", false},         {"a?b", false},
      {"a\\b", false},        {"..", false},
      {"", false},            {".", false},  {std::string(MAX_PATH, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostName);
    EXPECT_EQ(host::UnitNameOf(c.hostName).has_value(), c.visible);
  }
}

// The layer remembers folders it found and what they held; whatever changes
// on the host afterwards, beside the layer, must be seen at the next lookup.
TEST_F(PathsTest, LookupsSeeEveryChangeMadeSinceTheLastOne) {
  fs::create_directory(root_ / "run");  // where the layer tries its time stamps
  fs::create_directory(root_ / "outside");
  unit_.WriteHost("Maps/Old/a.bin", "a");
  struct Step {
    const char* what;                 // the change made on the host before the lookup
    void (*change)(const fs::path& fsRoot, const fs::path& outside);
    const WCHAR* path;                // then looked up
    DWORD error;                      // the lookup's result
    std::string host;                 // where it lands, below fs/ ("" when refused)
    bool exists;
  };
  const Step steps[] = {
      {"nothing yet", [](const fs::path&, const fs::path&) {}, u"\\maps\\old\\b.bin",
       ERROR_SUCCESS, "Maps/Old/b.bin", false},
      {"B.BIN made beside the layer",
       [](const fs::path& r, const fs::path&) { std::ofstream(r / "Maps/Old/B.BIN") << "b"; },
       u"\\maps\\old\\b.bin", ERROR_SUCCESS, "Maps/Old/B.BIN", true},
      {"B.BIN removed", [](const fs::path& r, const fs::path&) { fs::remove(r / "Maps/Old/B.BIN"); },
       u"\\MAPS\\OLD\\B.bin", ERROR_SUCCESS, "Maps/Old/B.bin", false},
      {"the folder renamed and another put in its place",
       [](const fs::path& r, const fs::path&) {
         fs::rename(r / "Maps/Old", r / "Maps/Gone");
         fs::create_directories(r / "Maps/OLD");
         std::ofstream(r / "Maps/OLD/c.bin") << "c";
       },
       u"\\maps\\old\\C.BIN", ERROR_SUCCESS, "Maps/OLD/c.bin", true},
      {"the folder replaced by a link out of the image",
       [](const fs::path& r, const fs::path& out) {
         fs::remove_all(r / "Maps/OLD");
         std::ofstream(out / "c.bin") << "outside";
         fs::create_directory_symlink(out, r / "Maps/OLD");
       },
       u"\\maps\\old\\c.bin", ERROR_BAD_PATHNAME, "", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(root_ / "fs", root_ / "outside");
    host::UnitPath p;
    ASSERT_EQ(host::ResolveUnitPath(s.path, p), s.error);
    if (s.error != ERROR_SUCCESS) continue;
    EXPECT_EQ(p.host, unit_.Host(s.host));
    EXPECT_EQ(p.exists, s.exists);
    // Once more, now that the layer has seen it.
    ASSERT_EQ(host::ResolveUnitPath(s.path, p), ERROR_SUCCESS);
    EXPECT_EQ(p.host, unit_.Host(s.host));
    EXPECT_EQ(p.exists, s.exists);
  }
}

// A path that names a folder the layer has walked through before lands
// where a fresh walk would, whatever happened to the folder since.
TEST_F(PathsTest, AFolderLookedUpItselfIsTheOneThereNow) {
  fs::create_directory(root_ / "run");
  fs::create_directory(root_ / "outside");
  unit_.WriteHost("Maps/Old/a.bin", "a");
  unit_.MakeDir("Other");
  struct Step {
    const char* what;  // the change made on the host before the lookups
    void (*change)(const fs::path& fsRoot, const fs::path& outside);
    DWORD error;       // the lookup's result
    std::string host;  // where it lands, below fs/ ("": nowhere yet)
    bool exists;
  };
  const Step steps[] = {
      {"nothing yet", [](const fs::path&, const fs::path&) {}, ERROR_SUCCESS, "Maps/Old", true},
      {"renamed and another put in its place",
       [](const fs::path& r, const fs::path&) {
         fs::rename(r / "Maps/Old", r / "Maps/Gone");
         fs::create_directory(r / "Maps/OLD");
       },
       ERROR_SUCCESS, "Maps/OLD", true},
      {"replaced by a link inside the image",
       [](const fs::path& r, const fs::path&) {
         fs::remove(r / "Maps/OLD");
         fs::create_directory_symlink(r / "Other", r / "Maps/old");
       },
       ERROR_SUCCESS, "Maps/old", true},
      {"the link leads out of the image",
       [](const fs::path& r, const fs::path& out) {
         fs::remove(r / "Maps/old");
         fs::create_directory_symlink(out, r / "Maps/old");
       },
       ERROR_BAD_PATHNAME, "", false},
      {"removed", [](const fs::path& r, const fs::path&) { fs::remove(r / "Maps/old"); },
       ERROR_SUCCESS, "", false},
      {"a file in its place", [](const fs::path& r, const fs::path&) { std::ofstream(r / "Maps/Old") << "f"; },
       ERROR_SUCCESS, "Maps/Old", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(root_ / "fs", root_ / "outside");
    host::UnitPath through;
    host::ResolveUnitPath(u"\\maps\\old\\a.bin", through);  // walks through the folder first
    for (const WCHAR* path : {u"\\MAPS\\old", u"\\maps\\OLD"}) {
      SCOPED_TRACE(ToUtf8(path));
      host::UnitPath p;
      ASSERT_EQ(host::ResolveUnitPath(path, p), s.error);
      if (s.error != ERROR_SUCCESS) continue;
      if (!s.host.empty()) {
        EXPECT_EQ(p.host, unit_.Host(s.host));
      }
      EXPECT_EQ(p.exists, s.exists);
      EXPECT_EQ(p.parent, unit_.Host("Maps"));
    }
  }
}

// What the layer knows of a folder follows the changes this process makes
// through it (files made, renamed over others, deleted, folders made and
// removed), and still sees a change made beside it in between: every
// lookup, in another letter case than the host's, finds what the host has.
TEST_F(PathsTest, LookupsFollowThisProcesssOwnChanges) {
  fs::create_directory(root_ / "run");
  unit_.WriteHost("Dir/Old.bin", "old");
  unit_.MakeDir("Dir2");
  struct Look {
    const WCHAR* path;  // looked up after the step
    std::string host;   // the entry found below fs/ ("": none)
  };
  struct Step {
    const char* what;
    bool (*change)(const fs::path& fsRoot);  // true when the change was made
    std::vector<Look> looks;
  };
  const Step steps[] = {
      {"a missing name looked up", [](const fs::path&) { return true; },
       {{u"\\DIR\\NEW.TMP", ""}, {u"\\dir\\old.BIN", "Dir/Old.bin"}}},
      {"a file made", [](const fs::path&) {
         HANDLE h = CreateFileW(u"\\dir\\New.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         return h != INVALID_HANDLE_VALUE && CloseHandle(h);
       },
       {{u"\\DIR\\NEW.TMP", "Dir/New.tmp"}, {u"\\dir\\final.BIN", ""}}},
      {"renamed in its folder", [](const fs::path&) {
         return MoveFileExW(u"\\dir\\NEW.tmp", u"\\dir\\Final.bin", MOVEFILE_REPLACE_EXISTING) != FALSE;
       },
       {{u"\\dir\\new.TMP", ""}, {u"\\DIR\\FINAL.BIN", "Dir/Final.bin"}}},
      {"renamed over another file", [](const fs::path&) {
         return MoveFileExW(u"\\dir\\final.bin", u"\\dir\\OLD.BIN", MOVEFILE_REPLACE_EXISTING) != FALSE;
       },
       {{u"\\dir\\FINAL.bin", ""}, {u"\\DIR\\old.bin", "Dir/Old.bin"}}},
      {"a file made beside the layer", [](const fs::path& r) {
         return static_cast<bool>(std::ofstream(r / "Dir/Other.TXT") << "x");
       },
       {{u"\\dir\\other.txt", "Dir/Other.TXT"}}},
      {"deleted", [](const fs::path&) { return DeleteFileW(u"\\dir\\OLD.bin") != FALSE; },
       {{u"\\DIR\\old.bin", ""}, {u"\\dir\\OTHER.txt", "Dir/Other.TXT"}}},
      {"a folder made", [](const fs::path&) { return CreateDirectoryW(u"\\dir\\Sub", nullptr) != FALSE; },
       {{u"\\DIR\\SUB", "Dir/Sub"}}},
      {"removed beside the layer, and made again in another case", [](const fs::path& r) {
         fs::remove(r / "Dir/Sub");
         return fs::create_directory(r / "Dir/SUB");
       },
       {{u"\\dir\\sub", "Dir/SUB"}}},
      {"the folder removed", [](const fs::path&) { return RemoveDirectoryW(u"\\dir\\sub") != FALSE; },
       {{u"\\DIR\\Sub", ""}}},
      {"moved to another folder", [](const fs::path&) {
         HANDLE h = CreateFileW(u"\\dir\\X.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         return h != INVALID_HANDLE_VALUE && CloseHandle(h) &&
                MoveFileExW(u"\\DIR\\x.BIN", u"\\dir2\\Y.bin", MOVEFILE_REPLACE_EXISTING) != FALSE;
       },
       {{u"\\dir\\x.bin", ""}, {u"\\DIR2\\y.BIN", "Dir2/Y.bin"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(s.change(root_ / "fs"));
    for (const Look& l : s.looks) {
      SCOPED_TRACE(ToUtf8(l.path));
      host::UnitPath p;
      ASSERT_EQ(host::ResolveUnitPath(l.path, p), ERROR_SUCCESS);
      EXPECT_EQ(p.exists, !l.host.empty());
      if (!l.host.empty()) {
        EXPECT_EQ(p.host, unit_.Host(l.host));
      }
      WIN32_FIND_DATAW found;
      HANDLE search = FindFirstFileW(l.path, &found);
      EXPECT_EQ(search != INVALID_HANDLE_VALUE, !l.host.empty());
      if (search != INVALID_HANDLE_VALUE) {
        EXPECT_EQ(ToUtf8(found.cFileName), unit_.Host(l.host).filename().string());
        FindClose(search);
      }
    }
  }
}

// Installing files one after the other (a new file made beside its
// destination, looked up, renamed into place) reads their folder once, not
// at every lookup of a name that is not there yet.
int gFolderReads = 0;

TEST_F(PathsTest, OwnChangesDoNotMakeTheFolderBeReadAgain) {
  fs::create_directory(root_ / "run");
  unit_.MakeDir("Maps");
  host::sys().opendir = [](const char* path) {
    ++gFolderReads;
    return host::RealSyscalls().opendir(path);
  };
  EXPECT_EQ(GetFileAttributesW(u"\\maps\\f0.bin"), INVALID_FILE_ATTRIBUTES);  // reads fs/ and Maps
  gFolderReads = 0;
  EXPECT_EQ(GetFileAttributesW(u"\\maps\\f0.bin"), INVALID_FILE_ATTRIBUTES);
  if (gFolderReads != 0) {
    host::sys() = host::RealSyscalls();
    GTEST_SKIP() << "this file system's time stamps are too coarse for the layer to keep listings";
  }
  for (int i = 0; i < 5; ++i) {
    const std::u16string name = u"\\maps\\f" + FromUtf8(std::to_string(i)) + u".bin";
    const std::u16string fresh = name + u".new";
    EXPECT_EQ(GetFileAttributesW(fresh.c_str()), INVALID_FILE_ATTRIBUTES);
    HANDLE h = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(MoveFileExW(fresh.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_NE(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_EQ(gFolderReads, 0);
  host::sys() = host::RealSyscalls();
  EXPECT_EQ(fs::directory_entry(unit_.Host("Maps/f4.bin")).exists(), true);
}

// Another image with the same folders: nothing found in the first is used.
TEST_F(PathsTest, LookupsBelongToTheImageTheyWereMadeIn) {
  fs::create_directory(root_ / "run");
  unit_.WriteHost("Maps/a.bin", "a");
  host::UnitPath p;
  ASSERT_EQ(host::ResolveUnitPath(u"\\maps\\A.BIN", p), ERROR_SUCCESS);
  ASSERT_TRUE(p.exists);

  const fs::path second = root_ / "second";
  fs::create_directories(second / "fs" / "MAPS");
  fs::create_directories(second / "run");
  std::ofstream(second / "fs" / "MAPS" / "A.bin") << "second";
  host::SetUnitRoot(second);
  ASSERT_EQ(host::ResolveUnitPath(u"\\maps\\a.bin", p), ERROR_SUCCESS);
  EXPECT_TRUE(p.exists);
  EXPECT_EQ(p.host, fs::canonical(second) / "fs" / "MAPS" / "A.bin");
  host::SetUnitRoot(root_);
}

}  // namespace
