// Named mutexes across processes, and the unit clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "ce/errors.h"
#include "ce/sync.h"
#include "unit_fixture.h"

using namespace ce;

namespace {

const bool kFastClock = [] { return ::setenv("UNIT_TIME_SCALE", "0.01", 1) == 0; }();

TEST(NamedMutex, SecondCreationReportsAlreadyExists) {
  qztest::TempUnit unit;
  HANDLE a = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  HANDLE b = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  ASSERT_NE(b, nullptr) << "an existing name still gives a valid handle";
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  HANDLE other = CreateMutexW(NULL, TRUE, TEXT("F_GPSMAIN_INSTALL_APP"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "names are separate";

  EXPECT_TRUE(CloseHandle(b));
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(other));
  HANDLE again = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the name is freed with its last handle";
  CloseHandle(again);
  EXPECT_FALSE(CloseHandle(again));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(NamedMutex, NameIsFreedWhenTheOwnerIsKilled) {
  qztest::TempUnit unit;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
    char c = GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');

  HANDLE h = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  h = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(UnitClock, SleepAdvancesTheTickCountByUnitTime) {
  ASSERT_TRUE(kFastClock);
  qztest::TempUnit unit;
  DWORD before = GetTickCount();
  Sleep(1000);
  Sleep(500);
  DWORD after = GetTickCount();
  EXPECT_GE(after - before, 1500u);
  // Each wait is in the trace, in order.
  std::string trace = unit.TraceLog();
  EXPECT_LT(trace.find("Sleep 1000"), trace.find("Sleep 500")) << trace;
}

}  // namespace
