// core/clock.cpp - the unit clock, Sleep and the tick count.
#include "core/clock.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include "ce/sync.h"
#include "core/trace.h"

namespace ce::host {

namespace {

using steady = std::chrono::steady_clock;

const steady::time_point kStart = steady::now();

double LoadScale() {
  double scale = 1.0;
  const char* text = std::getenv("UNIT_TIME_SCALE");
  if (text && *text && !ParseTimeScale(text, scale)) scale = 1.0;  // StartUnit reports it
  return scale;
}

}  // namespace

bool ParseTimeScale(const char* text, double& scale) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v) || v <= 0.0 || v > 1000.0) return false;
  scale = v;
  return true;
}

double TimeScale() {
  static const double scale = LoadScale();
  return scale;
}

std::uint64_t UnitNowMs() {
  auto real = std::chrono::duration<double, std::milli>(steady::now() - kStart).count();
  return static_cast<std::uint64_t>(real / TimeScale());
}

std::chrono::nanoseconds RealDuration(std::uint64_t unitMs) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(unitMs) * 1e6 * TimeScale()));
}

steady::time_point RealPointOf(std::uint64_t unitMs) { return kStart + RealDuration(unitMs); }

}  // namespace ce::host

namespace ce {

void Sleep(DWORD milliseconds) {
  host::Trace("Sleep " + std::to_string(milliseconds));
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // Sleep to a point on the unit clock, so that many short sleeps add up
  // exactly instead of collecting rounding error.
  std::this_thread::sleep_until(host::RealPointOf(host::UnitNowMs() + milliseconds));
}

DWORD GetTickCount() { return static_cast<DWORD>(host::UnitNowMs()); }

}  // namespace ce
