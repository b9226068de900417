// core/program_name.h - how the unit names and finds programs, the same on
// every backend: the program word of a command line, the other names the
// device tries for a program that is not found as given, and the file name
// a program is told it was started from (GetModuleFileNameW).
#pragma once

#include <string>
#include <vector>

namespace ce::host {

// The first word of a command line (quoted or up to a blank) and the rest.
void SplitProgram(const std::u16string& line, std::u16string& program, std::u16string& rest);

// The names tried after `name` itself, in the device's order: in
// "\Windows" when it names no folder, with ".exe" when it has no extension.
std::vector<std::u16string> OtherProgramNames(const std::u16string& name);

// The unit path this process was started from, as its starter put it in
// the environment (UNIT_MODULE); empty when it was started otherwise. One
// per backend (posix/process.cpp, win32/process.cpp).
std::u16string ModuleFromEnvironment();

}  // namespace ce::host
