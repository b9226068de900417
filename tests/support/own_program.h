// own_program.h - this test program as a program of the unit, in both
// builds: its file (to copy into a unit image and start with
// CreateProcessW) and the arguments it was started with (to tell, before
// any test runs, that it was started as such a child).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qztest {

// The file of the running program.
std::filesystem::path OwnProgramFile();

// The arguments this process was started with, its program first (UTF-8).
std::vector<std::string> OwnArguments();

// The word after `flag` among them (a test program started again as a
// child with "--flag WORD"), or nothing.
std::optional<std::string> ArgumentAfter(const std::string& flag);

}  // namespace qztest
