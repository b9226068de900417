// Instar.exe under Wine on a unit image: its dialog (built from its
// resource script) and its message boxes, recorded in run/ui.log as the
// host build records them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "win_unit.h"

namespace {

using namespace std::chrono_literals;
using qztest::TempUnit;

// The events of ui.log without the time and program columns.
std::vector<std::string> Events(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    size_t program = line.find(']');
    if (program != std::string::npos) out.push_back(line.substr(program + 2));
  }
  return out;
}

TEST(Win32Updater, WithoutAPackageItSaysSoAndFinishes) {
  TempUnit image;
  qzwin::Run instar(qzwin::Program("Instar"),
                    {{L"UNIT_ROOT", image.root().wstring()}, {L"UNIT_TIME_SCALE", L"0.01"}});
  ASSERT_EQ(instar.Wait(60s), 0) << image.UiLog();
  std::vector<std::string> events = Events(image.UiLog());
  const std::vector<std::string> tail = {
      "dialog 102 shown",
      "messagebox \"Instar\" \"123: file not open !error path=\\\\Windows\\\\QQ \" icon exclamation shown",
      "messagebox \"Instar\" \"123: file not open !error path=\\\\Windows\\\\QQ \" answered 1",
      "messagebox \"Instar\" \"Update complete,Please restart\" icon exclamation shown",
      "messagebox \"Instar\" \"Update complete,Please restart\" answered 1",
  };
  ASSERT_GE(events.size(), tail.size()) << image.UiLog();
  EXPECT_EQ(std::vector<std::string>(events.end() - static_cast<long>(tail.size()), events.end()), tail)
      << image.UiLog();
  EXPECT_EQ(events.front(), "dialog 102 \"Instar V1.7_2013-08-08 OnlyRead\" created");
  EXPECT_NE(image.UiLog().find("control 1000 progress"), std::string::npos);
  EXPECT_NE(image.UiLog().find("groupbox \"Process\""), std::string::npos);
}

}  // namespace
