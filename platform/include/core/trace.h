// core/trace.h - the platform layer's own trace (run/trace.log).
//
// What the device's debugger would see of the system calls: registry reads,
// waits, timers, mutexes, process starts. One line per event:
//   "<unit ms> <program>[<pid>] <event>"
// Tests read it to check order and timing on the unit clock.
#pragma once

#include <string>

namespace ce::host {

void Trace(const std::string& event);

}  // namespace ce::host
