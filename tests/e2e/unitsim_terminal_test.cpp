// unitsim boot on a real pseudo-terminal, as a person runs it: the
// programs draw the unit's screen there, the updater's progress bar moves,
// and the final message box waits until Enter is typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "package_fixture.h"
#include "terminal.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

TEST(UnitsimTerminal, ProgressMovesAndTheFinalMessageBoxWaitsForEnter) {
  SimUnit unit;
  ManifestWriter m("3");
  m.Group()
      .Install("d:\\ROOT\\FlashDisk\\FBoot\\fstd.dll", "driver")
      .Install("d:\\ROOT\\FlashDisk\\APP\\a.ini", "a")
      .Install("d:\\ROOT\\FlashDisk\\APP\\b.ini", "b");
  unit.Card({"--package", unit.Put("QQ", m.Package()).string()});

  OnTerminal term({Program("unitsim").string(), "boot", unit.image().string(), "--time-scale", "0.1", "--quiet"});
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.WaitFor("Update complete,Please restart", 30s)) << term.output();
  ASSERT_TRUE(term.WaitFor("(Enter: OK", 5s)) << term.output();

  // Nobody has answered: the boot stays at the box (while the dialog's
  // timer goes on drawing the bar).
  term.Drain(700);
  EXPECT_TRUE(term.Running());
  EXPECT_EQ(term.output().find("Boot finished"), std::string::npos);

  // The updater's bar, drawn again at each change: its fill only grows, and
  // it was drawn empty before it was drawn full.
  const std::regex bar(R"(\[(#*)(\.*)\])");
  std::vector<size_t> fills;
  const std::string& out = term.output();
  for (auto it = std::sregex_iterator(out.begin(), out.end(), bar); it != std::sregex_iterator(); ++it) {
    const size_t hashes = (*it)[1].length(), dots = (*it)[2].length();
    if (hashes + dots >= 20) fills.push_back(hashes);  // the progress bar, not a button
  }
  ASSERT_GE(fills.size(), 2u) << out;
  EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end())) << out;
  EXPECT_EQ(fills.front(), 0u);
  EXPECT_GT(fills.back(), fills.front());

  term.Type("\r");
  ASSERT_FALSE(term.typeFailed());
  EXPECT_EQ(term.Wait(30s), 0) << term.output();
  EXPECT_NE(term.output().find("Boot finished"), std::string::npos) << term.output();
  EXPECT_NE(term.output().find("\"Update complete,Please restart\" (icon exclamation), answered OK"), std::string::npos)
      << term.output();
}

// Enter on the launcher's dialog before its one-second pass closes it: the
// pass never runs and nothing is installed. The boot is over all the same,
// and says that the unit did not do what the card asked.
TEST(UnitsimTerminal, LauncherDialogClosedBeforeItsPassIsAFailedBoot) {
  SimUnit unit;
  unit.Card({"--package", unit.Put("QQ", ManifestWriter("1").Group().Install("d:\\ROOT\\FlashDisk\\a.ini", "a").Package())
                              .string()});
  // Five seconds to the pass: time enough to answer the dialog first.
  OnTerminal term({Program("unitsim").string(), "boot", unit.image().string(), "--time-scale", "5", "--quiet"});
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.WaitFor("\xE6\xAD\xA3\xE5\x9C\xA8\xE5\x87\x86\xE5\xA4\x87", 30s)) << term.output();  // 正在准备
  term.Type("\r");
  EXPECT_EQ(term.Wait(60s), 1) << term.output();
  EXPECT_NE(term.output().find("the updater on the card was not started"), std::string::npos) << term.output();
  EXPECT_FALSE(fs::exists(unit.fs() / "FlashDisk/a.ini"));
  EXPECT_NE(term.output().find("entry 1 write new \\flashdisk\\a.ini: the updater was not started"), std::string::npos)
      << term.output();
}

}  // namespace

namespace {

using namespace qztest;
using namespace std::chrono_literals;

// The fill of every progress bar (20 cells or more, not a button) in `text`.
std::vector<std::pair<size_t, size_t>> Bars(const std::string& text) {
  static const std::regex bar(R"(\[(#*)(\.*)\])");
  std::vector<std::pair<size_t, size_t>> bars;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), bar); it != std::sregex_iterator(); ++it) {
    const size_t hashes = (*it)[1].length(), dots = (*it)[2].length();
    if (hashes + dots >= 20) bars.emplace_back(hashes, dots);
  }
  return bars;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A person's view of a boot with --yes at a terminal width: the updater's
// dialog laid out as its template lays it out, drawn over itself as the bar
// moves, the bar full once the worker is through, and every line unitsim
// prints still on the screen.
class UnitsimTerminalWidth : public ::testing::TestWithParam<unsigned short> {};

TEST_P(UnitsimTerminalWidth, TheUpdaterDialogAsItsTemplateDrawnInPlaceUntilTheBarIsFull) {
  const unsigned short cols = GetParam();
  SimUnit unit;
  ManifestWriter m("6");
  auto& group = m.Group();
  for (int i = 0; i < 6; ++i)
    group.Install("d:\\ROOT\\FlashDisk\\APP\\f" + std::to_string(i) + ".dat", std::string(4000, 'a' + i));
  unit.Card({"--package", unit.Put("QQ", m.Package()).string()});

  OnTerminal term({Program("unitsim").string(), "boot", unit.image().string(), "--time-scale", "0.1", "--yes"}, cols);
  ASSERT_TRUE(term.started());
  ASSERT_EQ(term.Wait(60s), 0) << term.output();
  const std::string& out = term.output();
  ASSERT_NE(out.find("Boot finished"), std::string::npos) << out;

  const std::vector<std::string> screen = PlayOnScreen(out, cols);
  std::string shown;
  for (const std::string& row : screen) shown += row + "\n";

  // The texts whole, each on its own row, as on the unit's screen.
  const auto updating = std::find_if(screen.begin(), screen.end(),
                                     [](const std::string& r) { return r.find("Updating...") != std::string::npos; });
  ASSERT_NE(updating, screen.end()) << shown;
  ASSERT_NE(updating + 1, screen.end());
  EXPECT_NE((updating + 1)->find("Please  wait... ..."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("..ease"), std::string::npos) << shown;
  EXPECT_NE(std::find_if(screen.begin(), screen.end(),
                         [](const std::string& r) {
                           return std::regex_search(r, std::regex(R"(│ *0 +25 +50 +75 +100 *│)"));
                         }),
            screen.end())
      << shown;

  // Drawn again over itself: the bar was drawn many times, the dialog
  // stays on the screen no more often than something else came between
  // (unitsim's note of the dialog and the message box: three copies at
  // most). Only the dialog's title row counts: unitsim's note quotes the
  // title too, before or after the first drawing as the processes run.
  const std::string titleRow = "│ Instar V1.7_2013-08-08 OnlyRead";
  const size_t drawn = Count(out, titleRow);
  const size_t onScreen = Count(shown, titleRow);
  EXPECT_GE(onScreen, 1u) << shown;
  EXPECT_LE(onScreen, 3u) << shown;
  EXPECT_GT(drawn, onScreen) << out;

  // The last bar on the screen is full, and no bar on the screen shrank.
  const auto bars = Bars(shown);
  ASSERT_FALSE(bars.empty()) << shown;
  EXPECT_EQ(bars.back().second, 0u) << shown;
  EXPECT_GT(bars.back().first, 0u) << shown;

  // Nothing unitsim printed was drawn over.
  for (size_t at = out.find("unitsim boot: "); at != std::string::npos; at = out.find("unitsim boot: ", at + 1)) {
    const std::string note = out.substr(at, out.find_first_of("\r\n", at) - at);
    EXPECT_NE(shown.find(note), std::string::npos) << note << "\n" << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, UnitsimTerminalWidth, ::testing::Values(120, 200));

}  // namespace
