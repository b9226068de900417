// exit_test.cpp - ce::exit and ce::atexit, in child processes.
//
// The child is this test program, started with "--qz-exit-child CASE". It
// opens run/exit.log as a C stream and writes everything there without
// flushing: the handlers, in the order they run, and (never, if ce::exit
// is right) a static object's destructor. A thread of its own is still at
// work when it exits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ce/crt.h"
#include "unit_fixture.h"

namespace {

// ---- the child ---------------------------------------------------------------------

std::FILE* gLog = nullptr;  // run/exit.log, fully buffered

void Write(const char* text) {
  if (gLog) std::fputs(text, gLog);
}

struct DestroyedAtExit {
  ~DestroyedAtExit() { Write("[static destroyed]"); }
} gStatic;

void First() { Write("1"); }
void Second() { Write("2"); }
void Third() { Write("3"); }
void ExitsAgain() {
  Write("x");
  ce::exit(9);
}

void ExitChild(const std::string& which) {
  gLog = std::fopen((std::string(std::getenv("UNIT_ROOT")) + "/run/exit.log").c_str(), "w");
  std::setvbuf(gLog, nullptr, _IOFBF, 1 << 16);
  std::thread([] {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }).detach();
  if (which == "order") {
    ce::atexit(&First);
    ce::atexit(&Second);
    ce::atexit(&Third);
    Write("[buffered]");
    ce::exit(3);
  }
  if (which == "again") {
    ce::atexit(&First);
    ce::atexit(&ExitsAgain);
    ce::atexit(&Third);
    ce::exit(4);
  }
  if (which == "none") ce::exit(-1);
  std::_Exit(100);
}

struct ExitChildRun : ::testing::Environment {
  explicit ExitChildRun(std::string c) : which(std::move(c)) {}
  void SetUp() override { ExitChild(which); }
  std::string which;
};

const bool kChild = [] {
  std::optional<std::string> which = qztest::ArgumentAfter("--qz-exit-child");
  return which && ::testing::AddGlobalTestEnvironment(new ExitChildRun(*which)) != nullptr;
}();

// ---- the tests -----------------------------------------------------------------------

TEST(Exit, HandlersRunLastFirstStreamsAreFlushedStaticsAreLeftAlone) {
  struct Case {
    const char* which;
    int code;             // the exit status the host sees
    const char* log;      // run/exit.log afterwards
    const char* traced;   // the trace line
  };
  const Case cases[] = {
      {"order", 3, "[buffered]321", "exit 3"},
      // A handler that exits again: the rest still run, each once; its code wins.
      {"again", 9, "3x1", "exit 9"},
      {"none", 255, "", "exit -1"},
  };
  for (const Case& c : cases) {
    qztest::TempUnit unit;
    qztest::RunResult r = qztest::RunProgram("/proc/self/exe", {{"UNIT_ROOT", unit.root().string()}},
                                             std::chrono::seconds(20), {"--qz-exit-child", c.which});
    EXPECT_FALSE(r.timedOut) << c.which;
    EXPECT_EQ(r.exitCode, c.code) << c.which;
    EXPECT_EQ(unit.Read(unit.run() / "exit.log"), c.log) << c.which;
    std::vector<std::string> trace = qztest::Events(unit.TraceLog());
    EXPECT_NE(std::find(trace.begin(), trace.end(), c.traced), trace.end()) << c.which << "\n" << unit.TraceLog();
  }
}

TEST(Exit, AtexitRefusesNoHandler) { EXPECT_EQ(ce::atexit(nullptr), -1); }

}  // namespace
