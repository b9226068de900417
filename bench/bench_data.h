// bench_data.h - the documents the benchmarks parse, made once per size and
// kept for the whole run, and a throw-away unit image holding the package.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace qzbench {

struct Document {
  size_t targetBytes;          // the size asked for
  std::string utf8;            // the manifest in UTF-8 (what the peers parse)
  std::u16string utf16;        // the same text in UTF-16 (what SetText takes)
  std::string gbk;             // the manifest in code page 936
  std::filesystem::path unitRoot;  // unit image whose fs/QQ is the package
  std::string packageUnitPath;     // "\\QQ"
};

// The document of about `bytes` bytes (made on first use; the unit image is
// removed at exit).
const Document& DocumentOf(size_t bytes);

// Writes `bytes` to a new file at `path`.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// Reads a whole file.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace qzbench
