// commands.h - the subcommands of qzpkg, one source file each. Each returns
// the exit code: 0 done, 1 the input has a problem (for xml: the manifest is
// not well formed), 2 bad usage or a file that cannot be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qzpkg {

inline constexpr int kOk = 0;
inline constexpr int kProblem = 1;
inline constexpr int kUsage = 2;

struct XmlOptions {
  std::filesystem::path file;          // host path of a manifest or a package
  std::optional<std::int64_t> offset;  // byte offset of a scrambled slice (> 0)
  std::optional<std::int64_t> size;    // bytes in that slice
  std::optional<unsigned> scramble;    // scramble constant of the package (default: the built one)
  bool index = false;                  // also print every element record
};

int Xml(const XmlOptions& options);

}  // namespace qzpkg
