// fuzz_support.h - what the fuzz targets share: the check that stops a run
// (a finding), the form of a refusal that names the file and line, and a
// scratch unit image removed at exit.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qzfuzz {

// A finding: libFuzzer reports the abort with the input that caused it.
inline void Require(bool condition) {
  if (!condition) std::abort();
}

// "<file>:<line>: <what>" with a line the file has (or the one after its
// end). UTF-16 lines end with 0A 00, UTF-8 ones with 0A; either way a file
// has no more lines than 0A bytes + 1.
inline void CheckRefusal(const std::string& message, std::string_view file, std::string_view bytes) {
  Require(message.size() > file.size() + 1 && message.compare(0, file.size(), file) == 0);
  size_t at = file.size();
  Require(message[at] == ':');
  size_t digits = 0;
  long line = 0;
  while (++at < message.size() && message[at] >= '0' && message[at] <= '9' && digits < 10) {
    line = line * 10 + (message[at] - '0');
    ++digits;
  }
  Require(digits > 0 && line >= 1 && message.compare(at, 2, ": ") == 0 && message.size() > at + 2);
  Require(line <= static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
}

// A new unit image folder with fs/ and run/, in memory where /dev/shm is
// there (inputs are written to it many thousand times a second), removed
// when the process exits. The caller points the layer at it (SetUnitRoot)
// once it has put its own files there.
inline std::filesystem::path ScratchImage(const char* target) {
  namespace fs = std::filesystem;
  static fs::path* made = nullptr;
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string tmpl = (base / (std::string("qzfuzz-") + target + "-XXXXXX")).string();
  Require(::mkdtemp(tmpl.data()) != nullptr);
  Require(made == nullptr);  // one per process
  made = new fs::path(tmpl);
  fs::create_directories(*made / "fs");
  fs::create_directories(*made / "run");
  std::atexit([] {
    std::error_code e;
    fs::remove_all(*made, e);
  });
  return *made;
}

}  // namespace qzfuzz
