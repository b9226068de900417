// The unit clock: Sleep and the tick count on the time scale, and the trace
// of each wait. Named mutexes are tests/conformance/sync_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ce/errors.h"
#include "ce/sync.h"
#include "unit_fixture.h"

using namespace ce;

namespace {

const bool kFastClock = [] { return ::setenv("UNIT_TIME_SCALE", "0.01", 1) == 0; }();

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
