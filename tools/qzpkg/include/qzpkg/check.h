// check.h - what `qzpkg verify` checks in a package read by the unit's rules
// (reader.h): every payload's bounds and word sum (and SHA-256 on request),
// streamed through one fixed buffer in file order; the manifest's load and
// length limit; TOTAL against the entries counted; and the lint a package
// maker needs before a unit is touched.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qzpkg/reader.h"
#include "updater/unit_rules.h"

namespace qzpkg {

struct Payload {
  const Entry* entry = nullptr;         // an install entry of the plan
  std::int64_t position = 0;            // baseoffset + OFFSET, in 64 bits
  std::int64_t length = 0;              // bytes of it the file holds (LEN, less when it runs past the end)
  bool read = false;                    // its bytes were summed (only a payload whole in the file:
                                        // the unit cannot read one that runs past the end)
  std::uint32_t sum = 0;                // word sum of the unscrambled bytes
  bool hashed = false;                  // sha256 holds the payload's hash
  std::array<unsigned char, 32> sha256{};  // SHA-256 of the unscrambled bytes
};

struct Problem {
  int child = 0;       // child of the root it concerns, 0 for the package as a whole
  int entry = 0;       // entry number, 0 when it concerns no single entry
  std::string code;    // a short fixed name ("checksum", "overlap", ...)
  std::string text;    // one line that names the entry
};

struct CheckResult {
  std::vector<Payload> payloads;   // one per install entry, in entry order
  std::vector<Problem> problems;   // package first, then by child and entry
  bool ioError = false;            // the package could not be read to the end
  std::string ioMessage;           // why
};

// `buffer` is the only room payload bytes pass through (1 MiB in the tool);
// `hashes` adds a SHA-256 per payload in the same pass.
CheckResult CheckPackage(const ByteSource& bytes, const LoadedPackage& package, const Plan* plan, bool hashes,
                         std::span<unsigned char> buffer);

// What the unit makes of an entry's path (unit_rules.h), and one line
// saying so with the messages the unit shows ("" when it carries it out
// without a word).
UnitPathVerdict UnitVerdict(const Entry& e);
std::string UnitPathText(const Entry& e, const UnitPathVerdict& v);

// "entry 3 "d:\ROOT\a.dll"", "child 2 <GROUP NAME="XX">", "package".
std::string EntryLabel(const Entry& e);
std::string ChildLabel(const Child& c);

}  // namespace qzpkg
