// exit_codes.h - the exit codes of every command of the host tools (qzpkg,
// unitsim), one set of constants for both. One meaning each, so that a
// script can tell "the unit will fail" from "the tool could not do what it
// was asked":
//
//   0  done as asked, and the unit did (or will do) all of it
//   1  the unit failed or will fail: a message box other than the final
//      "Update complete,Please restart", a package entry not carried out, a
//      logo refused, the install pass not run, a package the unit refuses
//   2  usage or input error: bad options, a file that cannot be read, a
//      broken unit image, a write error on the output
#pragma once

namespace tools {

inline constexpr int kOk = 0;                // done as asked
inline constexpr int kProblem = 1;           // the unit failed or will fail
inline constexpr int kUsage = 2;             // usage or input error
inline constexpr int kBrokenImage = kUsage;  // not a unit image, unit.ini or registry.reg broken

// The table as --help shows it.
inline constexpr const char* kExitCodesHelp =
    "Exit codes: 0 done as asked; 1 the unit failed or will fail (a message box other than\n"
    "the final success, an entry not carried out, a logo refused, the pass not run); 2 usage\n"
    "or input error (a file that cannot be read, a broken image, a write error on the output).";

}  // namespace tools
