// core/trace.cpp - run/trace.log.
#include "core/trace.h"

#include <cstdio>

#include "core/backend.h"
#include "core/clock.h"
#include "core/image.h"

namespace ce::host {

// Builds the whole line before the single AppendRunFile call; the stamp is unit time in
// milliseconds, right-aligned to eight columns, wider when needed.
void Trace(const std::string& event) {
  char head[64];
  std::snprintf(head, sizeof head, "%8llu ", static_cast<unsigned long long>(UnitNowMs()));
  std::string line = head + ProgramName() + "[" + std::to_string(SystemProcessId()) + "] " + event + "\n";
  AppendRunFile("trace.log", line);
}

}  // namespace ce::host
