// update_state_test.cpp - the package and marker paths from the program's path.
#include <gtest/gtest.h>

#include <string>

#include "updater/update_state.h"

namespace {

struct PathCase {
  std::u16string program;
  std::u16string folder;  // what "\QQ" and "\AutoUpdateAp.ini" follow
};

TEST(SetPathsFromProgram, TheFolderIsCutAtTheLastBackslashFromPositionTwo) {
  const PathCase cases[] = {
      {u"\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe", u"\\Storage Card\\QZGPSINSTALL"},
      {u"\\a\\b", u"\\a"},                 // the backslash at position 2 counts
      {u"a\\b", u"a\\b"},                  // at position 1 it does not: used whole
      {u"\\Instar.exe", u"\\Instar.exe"},  // at position 0 neither
      {u"Instar.exe", u"Instar.exe"},
      {u"", u""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.program));
    SetPathsFromProgram(c.program.c_str());
    EXPECT_EQ(std::u16string(gUpdate.packagePath), c.folder + u"\\QQ");
    EXPECT_EQ(std::u16string(gUpdate.markerPath), c.folder + u"\\AutoUpdateAp.ini");
  }
}

// A path that fills the buffer: the paths are cut to fit, never overrun.
TEST(SetPathsFromProgram, ALongPathStaysInsideTheBuffers) {
  const std::u16string program = u"\\" + std::u16string(250, u'x') + u"\\Instar.exe";
  SetPathsFromProgram(program.c_str());
  EXPECT_EQ(ce::wcslen(gUpdate.packagePath), 254u);
  EXPECT_EQ(ce::wcslen(gUpdate.markerPath), ce::MAX_PATH - 1);
  EXPECT_EQ(std::u16string(gUpdate.markerPath).substr(0, 252), u"\\" + std::u16string(250, u'x') + u"\\");
}

}  // namespace
