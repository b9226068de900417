// bench_memory.cpp - peak memory of one parse, ours against pugixml, each in
// a fresh process so that nothing of an earlier run stays in the heap.
//
//   bench_markup_memory            runs every case below in child processes
//   bench_markup_memory --child MODE UNIT_ROOT   one parse, prints its peak RSS
//   BENCH_MEMORY_WRAP="perf stat -e page-faults" bench_markup_memory
//                                  each child under that command
//
// The child prints ru_maxrss (peak resident set) before and after the parse,
// whose difference is what the parse and its input took at their peak, and
// the wall time of that one cold parse (input read included).
#include <pugixml.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_data.h"
#include "ce/text.h"
#include "core/image.h"
#include "manifest_gen.h"
#include "markup/xml_document.h"

namespace {

namespace fs = std::filesystem;

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

const char* const kModes[] = {
    "ours_LoadFile",         // package slice: read, unscramble, convert, parse
    "pugixml_load_file",     // UTF-8 file
    "ours_SetText",          // UTF-8 file read, converted to UTF-16, SetText
    "pugixml_load_buffer",   // UTF-8 file read into memory, load_buffer
};

int Child(const std::string& mode, const fs::path& root) {
  const long before = PeakKb();
  const auto t0 = std::chrono::steady_clock::now();
  const fs::path utf8File = root / "manifest-utf8.xml";
  bool ok = false;
  if (mode == "ours_LoadFile") {
    ce::host::SetUnitRoot(root);
    const auto length = static_cast<ce::LONG>(fs::file_size(root / "fs" / "QQ") - qzbench::kManifestOffset - 4);
    XmlDocument doc;
    ok = doc.LoadFile(u"\\QQ", qzbench::kManifestOffset, length);
  } else if (mode == "ours_SetText") {
    ce::CString text;
    {
      const std::string utf8 = qzbench::ReadFile(utf8File);
      const int n = ce::MultiByteToWideChar(ce::CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
      ce::MultiByteToWideChar(ce::CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.GetBufferSetLength(n), n);
      text.ReleaseBuffer(n);
    }
    XmlDocument doc;
    ok = doc.SetText(std::move(text));
  } else if (mode == "pugixml_load_file") {
    pugi::xml_document doc;
    ok = static_cast<bool>(doc.load_file(utf8File.c_str(), pugi::parse_default, pugi::encoding_utf8));
  } else if (mode == "pugixml_load_buffer") {
    const std::string utf8 = qzbench::ReadFile(utf8File);
    pugi::xml_document doc;
    ok = static_cast<bool>(doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8));
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%ld %ld %d %.2f\n", before, PeakKb(), ok ? 1 : 0, ms);
  return ok ? 0 : 1;
}

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("bench_markup_memory");
}

int Parent() {
  const std::string self = SelfPath();
  std::printf("%-6s %-20s %12s %10s %8s %10s\n", "size", "parser", "peak RSS MB", "parse MB", "x input",
              "cold ms");
  int failures = 0;
  // BENCH_QUICK=1 (make bench's quick pass): the small document only.
  const char* quick = std::getenv("BENCH_QUICK");
  std::vector<size_t> sizes{1'000'000, 64u << 20};
  if (quick && std::strcmp(quick, "1") == 0) sizes.pop_back();
  for (size_t size : sizes) {
    const auto& d = qzbench::DocumentOf(size);
    qzbench::WriteFile(d.unitRoot / "manifest-utf8.xml", d.utf8);
    for (const char* mode : kModes) {
      // BENCH_MEMORY_WRAP: a command each child runs under, for counters of
      // one cold load, e.g. "perf stat -e page-faults,cycles" (to stderr).
      const char* wrap = std::getenv("BENCH_MEMORY_WRAP");
      const std::string cmd = (wrap && *wrap ? std::string(wrap) + " " : std::string()) + "'" + self +
                              "' --child " + mode + " '" + d.unitRoot.string() + "'";
      FILE* p = popen(cmd.c_str(), "r");
      long before = 0, after = 0;
      int ok = 0;
      double ms = 0;
      const bool read = p != nullptr && std::fscanf(p, "%ld %ld %d %lf", &before, &after, &ok, &ms) == 4;
      if (p != nullptr) pclose(p);
      if (!read || !ok) {
        std::printf("%-6s %-20s failed\n", size == 1'000'000 ? "1MB" : "64MB", mode);
        ++failures;
        continue;
      }
      std::printf("%-6s %-20s %12.1f %10.1f %8.2f %10.1f\n", size == 1'000'000 ? "1MB" : "64MB", mode,
                  after / 1024.0, (after - before) / 1024.0,
                  (after - before) * 1024.0 / static_cast<double>(d.utf8.size()), ms);
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], argv[3]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: bench_markup_memory   (runs every case in fresh processes)\n");
    return 2;
  }
  return Parent();
}
