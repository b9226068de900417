// package_fixture.cpp - the host tests' install packages made in code
// (tests/support/package_fixture.h), built into the Windows tests' support
// as well: the maker is portable, and one copy of the package layout is
// enough.
#include "../../support/package_fixture.cpp"

namespace qztest {

// Of the host tests' unit fixture (POSIX) the maker needs only this: the
// event part of each ui.log line.
std::vector<std::string> Events(const std::string& log) {
  std::vector<std::string> events;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t at = line.find("] ");
    events.push_back(at == std::string::npos ? line : line.substr(at + 2));
    start = end + 1;
  }
  return events;
}

}  // namespace qztest
