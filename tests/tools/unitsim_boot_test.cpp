// How unitsim boot follows a boot through the logs: which lines tell that
// the updater started and ended, that the launcher's pass is over, and
// what is still on the screen when a boot hangs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unitsim/boot_watch.h"

namespace {

using unitsim::BootWatch;

// The tests that set launcherPid use this value, and it is the number in brackets after
// QZ_LAUNCHER in their log lines. A line counts as the launcher's by this pid, so an event logged
// under another one must not change the launcher's state.
constexpr int kLauncher = 100;

// In the cases below, process starts, exits and ends come from the trace log, dialogs and message
// boxes from the ui log.
struct Line {
  bool trace;        // from trace.log (else ui.log)
  const char* text;  // the whole line
};

// The lines are fed in the order given. The fields after them describe the watch once the last
// line is in, not after each line.
struct Case {
  const char* name;
  std::vector<Line> lines;
  bool hidden;                          // the launcher's pass is over
  std::optional<int> updater;           // pid of the updater started
  // In the whole boot this is 0 from the launcher's "process 7 ended 0". In the last case the same
  // kind of line is logged by Instar_noauto[9] itself, so it stays empty.
  std::optional<int> ended;             // its exit code, as the launcher saw it
  // Tells a failed start from one not seen yet, since the updater's pid is empty in both.
  bool startFailed;
  // Compared in order: pid 8 comes before pid 100, and a box before the dialog of the same
  // process. An answered box is gone, but a dialog never logged as hidden stays listed even after
  // its process has exited.
  std::vector<std::string> onScreen;    // what is left on the screen
};

TEST(BootWatch, FollowsTheBootThroughTheLogs) {
  const std::vector<Case> cases = {
      {"whole boot",
       {{true, "       2 unitshell[90] shell: window \"Launcher application\" shown, close_request close"},
        {false, "       0 QZ_LAUNCHER[100] dialog 102 \"QZ_LAUNCHER\" created"},
        {false, "       0 QZ_LAUNCHER[100] dialog 102 shown"},
        {true, "    2001 QZ_LAUNCHER[100] CreateProcessW \"\\SC\\QZGPSINSTALL\\Instar_noauto.exe\" started pid 7 as \"x\""},
        {false, "       1 Instar_noauto[7] dialog 102 \"Instar V1.7\" created"},
        {false, "       1 Instar_noauto[7] dialog 102 shown"},
        {false, "    3004 Instar_noauto[7] messagebox \"Instar_noauto\" \"Update complete,Please restart\" icon exclamation shown"},
        {false, "    3004 Instar_noauto[7] messagebox \"Instar_noauto\" \"Update complete,Please restart\" answered 1"},
        {true, "    3004 Instar_noauto[7] exit 0"},
        {true, "    5009 QZ_LAUNCHER[100] process 7 ended 0"},
        {false, "    5010 QZ_LAUNCHER[100] dialog 102 hidden"}},
       true, 7, 0, false, {"Instar_noauto[7] dialog 102 \"Instar V1.7\" shown"}},
      {"no card: the start fails, the dialog is hidden",
       {{false, "       0 QZ_LAUNCHER[100] dialog 102 shown"},
        {true, "    2001 QZ_LAUNCHER[100] CreateProcessW \"\\SC\\QZGPSINSTALL\\Instar_noauto.exe\" failed 3"},
        {false, "    2002 QZ_LAUNCHER[100] dialog 102 hidden"}},
       true, std::nullopt, std::nullopt, true, {}},
      {"hang: the updater's dialog stays, a box waits",
       {{false, "       0 QZ_LAUNCHER[100] dialog 102 \"QZ_LAUNCHER\" created"},
        {false, "       0 QZ_LAUNCHER[100] dialog 102 shown"},
        {true, "    2001 QZ_LAUNCHER[100] CreateProcessW \"u\" started pid 8 as \"u\""},
        {false, "       1 Instar_noauto[8] dialog 102 \"Instar\" created"},
        {false, "       1 Instar_noauto[8] dialog 102 shown"},
        {false, "       5 Instar_noauto[8] dialog 102 control 1000 progress range 0 4"},
        {false, "       6 Instar_noauto[8] dialog 102 control 1000 progress pos 3"},
        {false, "       7 Instar_noauto[8] messagebox \"Instar\" \"a \\\"b\\\"\" icon exclamation shown"}},
       false, 8, std::nullopt, false,
       {"Instar_noauto[8] message box \"Instar\": \"a \"b\"\", not answered",  // by pid
        "Instar_noauto[8] dialog 102 \"Instar\" shown, progress 3 of 4", "QZ_LAUNCHER[100] dialog 102 \"QZ_LAUNCHER\" shown"}},
      {"another program's hidden dialog and end are not the launcher's",
       {{false, "       0 QZ_LAUNCHER[100] dialog 102 shown"},
        {true, "    2001 QZ_LAUNCHER[100] CreateProcessW \"u\" started pid 9 as \"u\""},
        {false, "       1 Instar_noauto[9] dialog 102 hidden"},
        {true, "       1 Instar_noauto[9] process 9 ended 0"},
        {true, "garbage without the form"}},
       false, 9, std::nullopt, false, {"QZ_LAUNCHER[100] dialog 102 \"\" shown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder need not exist, because the lines are handed straight to Feed and Poll is not
    // called.
    BootWatch w("/nonexistent");
    w.launcherPid = kLauncher;
    std::vector<std::string> notes;
    for (const Line& l : c.lines) w.Feed(l.text, l.trace, notes);
    EXPECT_EQ(w.launcherHidden, c.hidden);
    // An empty optional equals only another empty one, so a pid found where none is expected fails
    // here too.
    EXPECT_EQ(w.updaterPid, c.updater);
    EXPECT_EQ(w.updaterEnded, c.ended);
    EXPECT_EQ(w.updaterStartFailed, c.startFailed);
    EXPECT_EQ(w.OnScreen(), c.onScreen);
  }
}

// Under Wine the launcher's process id is the Windows one, unknown to the
// caller: the first QZ_LAUNCHER that logs is taken.
TEST(BootWatch, TakesTheFirstLauncherThatLogsWhenNotTold) {
  BootWatch w("/nonexistent");
  std::vector<std::string> notes;
  for (const char* line : {"       0 unitsim[5] dialog 102 hidden", "       0 QZ_LAUNCHER[284] dialog 102 shown",
                           "    2001 QZ_LAUNCHER[284] CreateProcessW \"u\" started pid 300 as \"u\"",
                           "       9 QZ_LAUNCHER[291] dialog 102 hidden"})
    w.Feed(line, std::string_view(line).find("CreateProcessW") != std::string_view::npos, notes);
  // Neither 5, whose line comes first but is not from a QZ_LAUNCHER, nor 291, which logs later.
  EXPECT_EQ(w.launcherPid, 284);
  EXPECT_EQ(w.updaterPid, 300);
  EXPECT_FALSE(w.launcherHidden);  // another launcher's dialog
  // The same event under the pid that was taken, so now it counts.
  w.Feed("    7608 QZ_LAUNCHER[284] dialog 102 hidden", false, notes);
  EXPECT_TRUE(w.launcherHidden);
}

TEST(BootWatch, ReadsOnlyWholeLinesAsTheLogsGrow) {
  char tmpl[] = "/tmp/qz-watch-XXXXXX";
  // mkdtemp writes the final name over the X's, so tmpl has to be a writable array.
  const std::filesystem::path run = mkdtemp(tmpl);
  BootWatch w(run);
  w.launcherPid = kLauncher;
  // Each call closes the file, which flushes the text out of the stdio buffer before the next Poll
  // looks for it. Mode "ab" creates the log on the first call.
  auto append = [&](const char* name, const std::string& text) {
    FILE* f = std::fopen((run / name).c_str(), "ab");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  EXPECT_TRUE(w.Poll().empty());  // no logs yet
  // The text stops inside the number 102. Read now, the tail would be a line about dialog 1 with
  // no event.
  append("ui.log", "       0 QZ_LAUNCHER[100] dialog 102 shown\n       9 QZ_LAUNCHER[100] dialog 1");
  w.Poll();
  EXPECT_FALSE(w.launcherHidden);  // the second line is not whole yet
  // Completes the line to "dialog 102 hidden". It ends in CR LF where the line before ended in LF
  // alone, so both endings have to work.
  append("ui.log", "02 hidden\r\n");
  w.Poll();
  EXPECT_TRUE(w.launcherHidden);
  std::filesystem::remove_all(run);
}

}  // namespace
