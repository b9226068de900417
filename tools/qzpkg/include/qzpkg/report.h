// report.h - what `qzpkg info` and `qzpkg verify` print: one text for a
// person, the same as JSON data for a program.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "qzpkg/check.h"
#include "qzpkg/reader.h"

namespace qzpkg {

using Json = nlohmann::ordered_json;

// The scramble constant a package was read with, and where it came from.
struct ScrambleUse {
  unsigned value = 0;   // the constant
  std::string source;   // "built" (this build's), "given" (--scramble N) or "found" (--scramble auto)
  std::string note;     // what --scramble auto found
};

// A package as read: the loaded manifest and, when the unit walks it, the plan.
struct Reading {
  const LoadedPackage* package = nullptr;  // never null
  const Plan* plan = nullptr;              // null when the unit refuses the package
  ScrambleUse scramble;                    // how it was read
};

std::string InfoText(const Reading& reading);
Json InfoJson(const Reading& reading);

std::string VerifyText(const Reading& reading, const CheckResult& result);
Json VerifyJson(const Reading& reading, const CheckResult& result);

// Text of a Special, "" for Special::None.
const char* SpecialText(Special special);

}  // namespace qzpkg
