// fault_setting_test.cpp - a device program started with a bad UNIT_FAULT
// setting (the rules themselves: tests/conformance/faults_test.cpp).
#include <gtest/gtest.h>

#include <chrono>

#include "unit_fixture.h"

namespace {

using namespace std::chrono_literals;

// A program started with a bad setting ends as with any unusable unit image.
TEST(Faults, AProgramWithABadSettingEndsWithCode70) {
  qztest::TempUnit unit;
  qztest::RunResult r = qztest::RunProgram(qztest::Program("QZ_LAUNCHER"),
                                           {{"UNIT_ROOT", unit.root().string()}, {"UNIT_SCREEN", "off"},
                                            {"UNIT_FAULT", "QZ_LAUNCHER:write:-1:112"}},
                                           20s);
  EXPECT_EQ(r.exitCode, 70);
  EXPECT_EQ(r.err,
            "QZ_LAUNCHER: UNIT_FAULT=QZ_LAUNCHER:write:-1:112: rule \"QZ_LAUNCHER:write:-1:112\": N must be a whole "
            "number from 1 (the first call) on, not \"-1\"\n");
}

}  // namespace
