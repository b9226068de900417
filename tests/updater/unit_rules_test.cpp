// unit_rules_test.cpp - what the unit can carry out of an entry, by its path:
// the limits of the unit's file calls (MAX_PATH), of a name, of the folder
// splitter, and the characters the file system refuses.
#include <gtest/gtest.h>

#include <string>

#include "updater/unit_rules.h"

namespace {

// "\FlashDisk\" followed by folders of 50 'a's and a file name, `length`
// units in all.
std::u16string PathOfLength(int length) {
  std::u16string p = u"\\FlashDisk";
  while (static_cast<int>(p.size()) + 52 < length) p += u"\\" + std::u16string(50, u'a');
  p += u"\\";
  p += std::u16string(static_cast<size_t>(length) - p.size(), u'f');
  return p;
}

UnitPathVerdict Check(const std::u16string& path, UnitEntryKind kind) {
  return CheckUnitPath(path.c_str(), static_cast<int>(path.size()), kind);
}

struct LengthCase {
  int length;
  bool box;      // "456094375230SXF" (installs and folders made)
  bool carried;  // the unit does it
};

class UnitRulesLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(UnitRulesLength, InstallsAndFoldersFollowTheUnitsLimits) {
  const LengthCase c = GetParam();
  const std::u16string path = PathOfLength(c.length);
  ASSERT_EQ(static_cast<int>(path.size()), c.length);
  for (UnitEntryKind kind : {kUnitInstallFile, kUnitCreateFolder}) {
    const UnitPathVerdict v = Check(path, kind);
    EXPECT_EQ(v.length, c.length);
    EXPECT_EQ(v.longPathBox != 0, c.box) << kind;
    EXPECT_EQ(v.carriedOut != 0, c.carried) << kind;
    EXPECT_EQ(v.failureBox != 0, kind == kUnitInstallFile && !c.carried) << kind;
    EXPECT_EQ(v.fault, c.carried ? kUnitPathOk : kUnitPathTooLong);
  }
  // Deletions show nothing, whatever the length; from 260 on they do nothing.
  for (UnitEntryKind kind : {kUnitDeleteFile, kUnitDeleteFolder}) {
    const UnitPathVerdict v = Check(path, kind);
    EXPECT_FALSE(v.longPathBox);
    EXPECT_FALSE(v.failureBox);
    EXPECT_EQ(v.carriedOut != 0, c.carried);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, UnitRulesLength,
                         ::testing::Values(LengthCase{255, false, true}, LengthCase{256, false, true},
                                           LengthCase{257, true, true}, LengthCase{258, true, true},
                                           LengthCase{259, true, true}, LengthCase{260, true, false},
                                           LengthCase{300, true, false}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) {
                           return "Length" + std::to_string(info.param.length);
                         });

struct PathCase {
  const char* name;
  const char16_t* path;
  UnitEntryKind kind;
  UnitPathFault fault;
};

class UnitRulesPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(UnitRulesPath, FaultOfThePath) {
  const PathCase c = GetParam();
  const UnitPathVerdict v = Check(c.path, c.kind);
  EXPECT_EQ(v.fault, c.fault);
  EXPECT_EQ(v.carriedOut != 0, c.fault == kUnitPathOk);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnitRulesPath,
    ::testing::Values(PathCase{"Plain", u"\\FlashDisk\\APP\\x.dll", kUnitInstallFile, kUnitPathOk},
                      PathCase{"OneLetterNames", u"\\FlashDisk\\a\\b", kUnitCreateFolder, kUnitPathOk},
                      PathCase{"SlashIsASeparator", u"\\FlashDisk/APP/x.dll", kUnitInstallFile, kUnitPathOk},
                      PathCase{"Empty", u"", kUnitDeleteFile, kUnitPathEmpty},
                      PathCase{"Pipe", u"\\FlashDisk\\a|b.dll", kUnitInstallFile, kUnitPathCharacter},
                      PathCase{"QuestionMark", u"\\FlashDisk\\a?b.dll", kUnitDeleteFile, kUnitPathCharacter},
                      PathCase{"Colon", u"\\FlashDisk\\a:b", kUnitCreateFolder, kUnitPathCharacter},
                      PathCase{"Tab", u"\\FlashDisk\\tab\t.txt", kUnitInstallFile, kUnitPathCharacter},
                      PathCase{"DotDot", u"\\FlashDisk\\..\\x.dll", kUnitInstallFile, kUnitPathDotDot},
                      PathCase{"CapitalDrivePrefix", u"D:\\ROOT\\FlashDisk\\x.dll", kUnitInstallFile,
                               kUnitPathDrive}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(UnitRules, ANameAbove255UnitsCannotBeHeld) {
  // Only right below the root does such a name fit the path's own limit.
  const std::u16string ok = u"\\" + std::u16string(255, u'n');
  const std::u16string tooLong = u"\\" + std::u16string(256, u'n');
  EXPECT_EQ(Check(ok, kUnitInstallFile).fault, kUnitPathOk);
  const UnitPathVerdict v = Check(tooLong, kUnitInstallFile);
  EXPECT_EQ(v.fault, kUnitPathNameTooLong);
  EXPECT_EQ(v.at, 1);
}

TEST(UnitRules, FoldersAfterTheHundredthBackslashAreNotMade) {
  std::u16string hundred;  // 100 backslashes with one-letter folders between
  for (int i = 0; i < 100; ++i) hundred += i ? u"\\d" : u"\\";
  // A file right after the hundredth backslash: every folder is made.
  EXPECT_EQ(Check(hundred.substr(0, hundred.size() - 1) + u"f", kUnitInstallFile).fault, kUnitPathOk);
  // One more folder level: that folder is never made, nor the file.
  EXPECT_EQ(Check(hundred + u"\\f", kUnitInstallFile).fault, kUnitPathTooDeep);
  // A folder to make after the hundredth backslash is not made either.
  EXPECT_EQ(Check(hundred.substr(0, hundred.size() - 1) + u"e", kUnitCreateFolder).fault, kUnitPathTooDeep);
  // Deleting does not split the path.
  EXPECT_EQ(Check(hundred + u"\\f", kUnitDeleteFile).fault, kUnitPathOk);
}

}  // namespace
