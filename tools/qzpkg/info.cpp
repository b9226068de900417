// info.cpp - `qzpkg info`: the package as the unit will carry it out, read
// with the unit's own parser and rules (reader.h): TOTAL, every child of the
// root (carried out or passed over, and why), every entry of an "RQ" group
// with its kind, FILE_PATH, unit path, LEN, OFFSET and HJY.
//
// Exit codes: 0 the unit carries the package out, 1 the unit refuses it
// (length word above 1,000,000, manifest not well formed), 2 usage or I/O.
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "open_package.h"
#include "report.h"

namespace qzpkg {

int Info(const InfoOptions& o) {
  const OpenedPackage opened = OpenPackage(o.package, o.scramble, "info", o.json);
  if (opened.exitCode != 0) return opened.exitCode;
  const Reading reading = opened.AsReading();
  const std::string out =
      o.json ? InfoJson(reading).dump(2, ' ', false, Json::error_handler_t::replace) + "\n" : InfoText(reading);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return opened.package->refusal == Refusal::None ? kOk : kProblem;
}

}  // namespace qzpkg
