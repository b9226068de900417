// verify.cpp - `qzpkg verify`: every payload's bounds and checksum, the
// manifest's load and length limit, TOTAL against the entries the unit
// counts, and the lint of check.h; one line per problem, naming the entry.
// --json gives the same as data, with the word sum and a SHA-256 of every
// payload (computed in the same pass over the file).
//
// Exit codes: 0 no problem, 1 problems found, 2 usage or I/O.
#include <cstdio>
#include <iostream>
#include <vector>

#include "check.h"
#include "commands.h"
#include "open_package.h"
#include "package_format.h"
#include "report.h"

namespace qzpkg {

int Verify(const VerifyOptions& o) {
  const OpenedPackage opened = OpenPackage(o.package, o.scramble, "verify", o.json);
  if (opened.exitCode != 0) return opened.exitCode;
  std::vector<unsigned char> buffer(kCopyBuffer);
  const CheckResult result =
      CheckPackage(*opened.bytes, *opened.package, opened.plan ? &*opened.plan : nullptr, o.json, buffer);
  if (result.ioError) {
    std::cerr << "qzpkg verify: " << result.ioMessage << '\n';
    return kUsage;
  }
  const Reading reading = opened.AsReading();
  const std::string out = o.json ? VerifyJson(reading, result).dump(2, ' ', false, Json::error_handler_t::replace) + "\n"
                                 : VerifyText(reading, result);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return result.problems.empty() ? kOk : kProblem;
}

}  // namespace qzpkg
