// own_program.cpp - the running test program's file and arguments
// (own_program.h): from /proc on the host, from Windows in the Windows
// build.
#include "own_program.h"

#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace qztest {

#ifdef _WIN32

std::filesystem::path OwnProgramFile() {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

// As the C runtime split the command line for main(), which is how the
// unit's programs get theirs.
std::vector<std::string> OwnArguments() { return std::vector<std::string>(__argv, __argv + __argc); }

#else

std::filesystem::path OwnProgramFile() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::vector<std::string> OwnArguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(f, arg, '\0')) args.push_back(arg);
  return args;
}

#endif

std::optional<std::string> ArgumentAfter(const std::string& flag) {
  const std::vector<std::string> args = OwnArguments();
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return std::nullopt;
}

}  // namespace qztest
