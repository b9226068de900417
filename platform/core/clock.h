// core/clock.h - the unit's one clock.
//
// Unit time runs at real time divided by the time scale (UNIT_TIME_SCALE,
// real seconds per unit second, default 1). Everything that waits converts
// unit milliseconds to real time here.
#pragma once

#include <chrono>
#include <cstdint>

namespace ce::host {

double TimeScale();
// Unit milliseconds since this process started.
std::uint64_t UnitNowMs();
// The real duration of `unitMs` unit milliseconds.
std::chrono::nanoseconds RealDuration(std::uint64_t unitMs);
// The real-clock point at which the unit clock reads `unitMs`.
std::chrono::steady_clock::time_point RealPointOf(std::uint64_t unitMs);
// Parses a scale text; false when it is not a positive number.
bool ParseTimeScale(const char* text, double& scale);

}  // namespace ce::host
