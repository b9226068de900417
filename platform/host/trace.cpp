// host/trace.cpp - run/trace.log.
#include "host/trace.h"

#include <unistd.h>

#include <cstdio>

#include "host/clock.h"
#include "host/image.h"

namespace ce::host {

// Appends one line per event to trace.log, the UnitNowMs value padded to eight columns first: 1234
// gets four leading spaces, longer values widen it.
void Trace(const std::string& event) {
  char head[64];
  std::snprintf(head, sizeof head, "%8llu ", static_cast<unsigned long long>(UnitNowMs()));
  std::string line = head + ProgramName() + "[" + std::to_string(::getpid()) + "] " + event + "\n";
  AppendRunFile("trace.log", line);
}

}  // namespace ce::host
