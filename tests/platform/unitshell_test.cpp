// unitshell_test.cpp - the simulated shell program as a real process: its
// window "Launcher application", what message 0x8077 does to it by unit.ini,
// and how the program ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "ce/errors.h"
#include "ce/window.h"
#include "unit_fixture.h"

using namespace ce;

namespace {

// The expected trace texts below spell this value out, so the two must change together.
constexpr UINT kCloseRequest = 0x8077;

qztest::UnitOptions WithIni(const std::string& unitIni) {
  qztest::UnitOptions o;
  o.unitIni = unitIni;
  return o;
}

// The shell runs on as a separate process with the test's unit folder as its root, so the test can
// read the logs it writes there.
std::unique_ptr<qztest::Process> StartShell(const qztest::TempUnit& unit) {
  return std::make_unique<qztest::Process>(qztest::Program("unitshell"),
                                           std::map<std::string, std::string>{{"UNIT_ROOT", unit.root().string()}});
}

TEST(UnitShell, TheCloseRequestAsTheProfileSays) {
  struct Case {
    const char* what;
    const char* unitIni;
    bool closes;            // the window is gone after the request
    const char* traced;     // what the shell recorded
  };
  // The first two rows expect the same outcome: with no setting in unit.ini the shell behaves as
  // if close_request were close.
  const Case cases[] = {
      {"default", "", true, "shell: close request 0x8077 -> closed"},
      {"close", "[shell]\nclose_request = close\n", true, "shell: close request 0x8077 -> closed"},
      {"ignore", "[shell]\npresent = yes\nclose_request = ignore\n", false, "shell: close request 0x8077 -> ignored"},
  };
  for (const Case& c : cases) {
    qztest::TempUnit unit(WithIni(c.unitIni));
    auto shell = StartShell(unit);
    // The shell starts up on its own time. Looking for the window before this log line appears
    // could find nothing, so the test waits for it first.
    ASSERT_TRUE(qztest::WaitForText(unit.run() / "ui.log", "window \"Launcher application\" shown",
                                    std::chrono::seconds(20)))
        << c.what;
    HWND h = FindWindowW(nullptr, u"Launcher application");
    ASSERT_NE(h, nullptr) << c.what;
    EXPECT_EQ(FindWindowW(u"QZShell", nullptr), h) << c.what;

    // A send returns only after the receiver has handled the message, which is why the window can
    // be checked right after it without waiting.
    EXPECT_EQ(SendMessageW(h, kCloseRequest, 0, 0), 0) << c.what;
    // The shell handled it before the send returned.
    EXPECT_EQ(IsWindow(h) != FALSE, !c.closes) << c.what;
    EXPECT_EQ(FindWindowW(nullptr, u"Launcher application") != nullptr, !c.closes) << c.what;
    EXPECT_TRUE(shell->Running()) << c.what << ": a shell runs on without its window";

    // Losing its window does not end the shell, so each row has to stop it. The shell handles
    // SIGTERM itself and exits with 0 instead of dying from the signal.
    shell->Kill(SIGTERM);
    qztest::RunResult r = shell->Wait(std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut) << c.what;
    EXPECT_EQ(r.exitCode, 0) << c.what << r.err;
    std::string trace = unit.TraceLog();
    EXPECT_NE(trace.find(c.traced), std::string::npos) << c.what << "\n" << trace;
    EXPECT_NE(trace.find("shell: SIGTERM -> ended"), std::string::npos) << c.what << "\n" << trace;
    // Exactly one line in each row: after a close the request destroyed the window and the ending
    // must not log it again, and after an ignored request the ending destroys it.
    EXPECT_EQ(qztest::CountOf(unit.UiLog(), "window \"Launcher application\" destroyed"), 1) << c.what;
    EXPECT_EQ(FindWindowW(nullptr, u"Launcher application"), nullptr) << c.what;
  }
}

TEST(UnitShell, AUnitWithoutTheShellHasNoWindow) {
  qztest::TempUnit unit(WithIni("[shell]\npresent = no\nclose_request = ignore\n"));
  // No signal is sent here: with present = no the program must come to its end by itself, or the
  // run would hit the time limit. The close_request setting has no effect then.
  qztest::RunResult r = qztest::RunProgram(qztest::Program("unitshell"), {{"UNIT_ROOT", unit.root().string()}},
                                           std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(unit.UiLog(), "");
  EXPECT_NE(unit.TraceLog().find("shell: not present"), std::string::npos);
  EXPECT_EQ(FindWindowW(nullptr, u"Launcher application"), nullptr);
}

TEST(UnitShell, AQuitMessageEndsItWithItsCode) {
  qztest::TempUnit unit;
  auto shell = StartShell(unit);
  ASSERT_TRUE(qztest::WaitForText(unit.run() / "ui.log", "window \"Launcher application\" shown",
                                  std::chrono::seconds(20)));
  HWND h = FindWindowW(nullptr, u"Launcher application");
  ASSERT_NE(h, nullptr);
  // The wParam of WM_QUIT is the exit code, so 5 must come back as the status of the process and
  // in its trace.
  EXPECT_TRUE(PostMessageW(h, WM_QUIT, 5, 0)) << GetLastError() << "\n" << unit.TraceLog();
  qztest::RunResult r = shell->Wait(std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(unit.TraceLog().find("shell: WM_QUIT -> ended 5"), std::string::npos) << unit.TraceLog();
}

TEST(UnitShell, UsageAndABrokenImage) {
  // No UNIT_ROOT is passed, so the help text must not depend on a unit.
  qztest::RunResult help = qztest::RunProgram(qztest::Program("unitshell"), {}, std::chrono::seconds(20), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("close_request = close | ignore"), std::string::npos) << help.out;

  qztest::TempUnit unit(WithIni("[shell]\nclose_request = later\n"));
  qztest::RunResult r = qztest::RunProgram(qztest::Program("unitshell"), {{"UNIT_ROOT", unit.root().string()}},
                                           std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 70);
  EXPECT_NE(r.err.find("unit.ini:2: bad value \"later\" for close_request (allowed: close, ignore)"), std::string::npos)
      << r.err;
  // The profile is checked before any window is made, so a bad value leaves no trace in ui.log.
  EXPECT_EQ(unit.UiLog(), "");
}

}  // namespace
