// Card location: the registry value, the retries and the default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ce/text.h"
#include "launcher/storage_card.h"
#include "unit_fixture.h"

using namespace ce;

namespace {

// Waits run on a fast clock here: 500 ms of unit time take 5 ms.
const bool kFastClock = [] { return ::setenv("UNIT_TIME_SCALE", "0.01", 1) == 0; }();

std::string RootOf(const qztest::TempUnit&) {
  WCHAR root[MAX_PATH];
  EXPECT_EQ(GetStorageCardRoot(root), 1);
  return ToUtf8(root);
}

std::string Registry(const std::string& valueLine) {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n" +
         valueLine + "\n";
}

struct Case {
  const char* what;
  std::string registry;    // registry.reg text ("-" for a registry without the key)
  std::string root;        // expected card root
  int attempts;            // registry queries made
  int waits;               // 500 ms waits
};

TEST(StorageCard, RootFromRegistryOrDefault) {
  ASSERT_TRUE(kFastClock);
  const std::string longName(MAX_CARD_FOLDER_NAME + 1, 'x');
  const std::string longestName(MAX_CARD_FOLDER_NAME, 'y');
  const Case cases[] = {
      {"value present", Registry("\"Folder\"=\"SD Card\""), "\\SD Card", 1, 0},
      {"value name in another case", Registry("\"FOLDER\"=\"Card2\""), "\\Card2", 1, 0},
      {"any type is read as text", Registry("\"Folder\"=hex:41,00,42,00,00,00"), "\\AB", 1, 0},
      {"no value", Registry("\"Other\"=\"x\""), "\\Storage Card", 3, 3},
      {"no key", "-", "\\Storage Card", 0, 3},
      {"value longer than the buffer", Registry("\"Folder\"=\"" + std::string(300, 'z') + "\""),
       "\\Storage Card", 3, 3},
      {"name too long for the card paths", Registry("\"Folder\"=\"" + longName + "\""),
       "\\Storage Card", 3, 3},
      {"longest name that fits", Registry("\"Folder\"=\"" + longestName + "\""),
       "\\" + longestName, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::UnitOptions o;
    o.registryReg = c.registry == "-" ? "Windows Registry Editor Version 5.00\n" : c.registry;
    qztest::TempUnit unit(o);
    EXPECT_EQ(RootOf(unit), c.root);
    std::string trace = unit.TraceLog();
    EXPECT_EQ(qztest::CountOf(trace, "RegQueryValueExW"), c.attempts) << trace;
    EXPECT_EQ(qztest::CountOf(trace, "Sleep 500"), c.waits) << trace;
  }
}

TEST(StorageCard, EachAttemptReadsTheRegistryAnew) {
  // The storage manager may publish the value between two attempts: each
  // attempt reads the registry as it is then.
  qztest::UnitOptions o;
  o.registryReg = Registry("\"Other\"=\"x\"");
  qztest::TempUnit unit(o);
  WCHAR folder[MAX_PATH];
  EXPECT_EQ(ReadStorageCardFolder(folder), 0);
  EXPECT_EQ(ToUtf8(folder), "Storage Card");
  unit.Write(unit.root() / "registry.reg", Registry("\"Folder\"=\"Late Card\""));
  EXPECT_EQ(ReadStorageCardFolder(folder), 1);
  EXPECT_EQ(ToUtf8(folder), "Late Card");
}

TEST(StorageCard, CardPathsAreRootPlusSuffix) {
  WCHAR path[MAX_PATH];
  BuildCardPath(path, TEXT("\\SD Card"), PATH_LOGO_BMP);
  EXPECT_EQ(ToUtf8(path), "\\SD Card\\QZGPSINSTALL\\LOGO.bmp");
  EXPECT_EQ(wcslen(PATH_SETTINGS), static_cast<size_t>(LONGEST_CARD_SUFFIX));
  // The longest accepted name still fits the longest card path.
  std::u16string root = u"\\" + std::u16string(MAX_CARD_FOLDER_NAME, u'n');
  BuildCardPath(path, root.c_str(), PATH_SETTINGS);
  EXPECT_EQ(wcslen(path), static_cast<size_t>(MAX_PATH - 1));
}

}  // namespace
