// core/program_name.cpp - program names and GetModuleFileNameW, the same
// on every backend (core/program_name.h).
#include "core/program_name.h"

#include <algorithm>

#include "ce/errors.h"
#include "ce/process.h"
#include "ce/text.h"
#include "core/image.h"

namespace ce::host {

// Splits a command line into program and arguments, lists further names to try for a program, and
// builds the path a program reports as its own. The blank or text after the program word stays at
// the front of rest, and a line of blanks gives two empty strings. A quote that is never closed
// takes the whole remaining line as the program.
void SplitProgram(const std::u16string& line, std::u16string& program, std::u16string& rest) {
  size_t i = 0;
  while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
  if (i < line.size() && line[i] == u'"') {
    size_t end = line.find(u'"', i + 1);
    program = line.substr(i + 1, end == std::u16string::npos ? std::u16string::npos : end - i - 1);
    rest = end == std::u16string::npos ? u"" : line.substr(end + 1);
  } else {
    size_t end = line.find_first_of(u" \t", i);
    program = line.substr(i, end == std::u16string::npos ? std::u16string::npos : end - i);
    rest = end == std::u16string::npos ? u"" : line.substr(end);
  }
}

std::vector<std::u16string> OtherProgramNames(const std::u16string& name) {
  const bool folder = name.find_first_of(u"\\/") != std::u16string::npos;
  const size_t leaf = name.find_last_of(u"\\/");
  // The search starts after the last separator, so the dot in "\a.b\calc" is no extension.
  const bool extension = name.find(u'.', leaf == std::u16string::npos ? 0 : leaf + 1) != std::u16string::npos;
  std::vector<std::u16string> others;
  if (!folder) others.push_back(u"\\Windows\\" + name);
  // For "calc" the list is "\Windows\calc", "calc.exe", "\Windows\calc.exe".
  if (!extension) {
    others.push_back(name + u".exe");
    if (!folder) others.push_back(u"\\Windows\\" + name + u".exe");
  }
  return others;
}

}  // namespace ce::host

namespace ce {

DWORD GetModuleFileNameW(HMODULE, LPWSTR fileName, DWORD size) {
  std::u16string path = host::ModuleFromEnvironment();
  if (path.empty()) {
    std::u16string name = FromUtf8(host::ProgramName());
    bool exe = name.size() >= 4 && _wcsicmp(name.c_str() + name.size() - 4, u".exe") == 0;
    path = u"\\Windows\\" + name + (exe ? u"" : u".exe");
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The size includes the closing null: a path of 14 characters needs 15. With 14, 13 characters
  // and the null are written and 14 is returned, the same number as on success, so only the last
  // error tells the two apart.
  if (path.size() >= size) {
    std::copy_n(path.begin(), size - 1, fileName);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), fileName);
  fileName[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

}  // namespace ce
