// qz_rccheck - checks a resource script at build time.
//
//   qz_rccheck FILE.rc
// Parses the script with the run-time parser (headers from #include "..."
// are read from the script's folder). Prints "<file>:<line>: <what>" and
// exits with 1 on a fault, 2 when the file cannot be read; prints nothing
// and exits with 0 when the script is good.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/resource_script.h"

namespace {

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qz_rccheck FILE.rc\n");
    return 2;
  }
  std::filesystem::path rc = argv[1];
  std::optional<std::string> text = ReadFile(rc);
  if (!text) {
    std::fprintf(stderr, "%s: cannot read the file\n", rc.string().c_str());
    return 2;
  }
  auto load = [&](const std::string& name) { return ReadFile(rc.parent_path() / name); };
  try {
    ce::host::ParseResourceScript(rc.string(), *text, load);
  } catch (const ce::host::ResourceError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
