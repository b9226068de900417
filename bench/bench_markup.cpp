// bench_markup.cpp - parse speed of XmlDocument against pugixml, rapidxml
// and tinyxml2 on generated install manifests, all in one run:
//   Parse/*     text already in memory: our SetText (UTF-16) against the
//               peers on the same text as UTF-8
//   Load/*      our LoadFile of a package (read, unscramble, code page 936
//               conversion, parse) against pugixml load_buffer of the UTF-8
//               bytes (and pugixml load_file, which reads the file as well)
// Sizes: 1, 4 and 16 MB (1 MB = 1,000,000 bytes, about the largest manifest
// a package may carry), so that the growth of each cost shows; the
// environment's BENCH_MARKUP_SIZES sets others ("1,64"), BENCH_QUICK=1 the
// smallest only. The heap is kept warm (see main). bytes_per_second counts
// the bytes of each parser's own input; the UTF-8 and GBK texts differ by
// well under 1 %, so the times compare directly.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>
#include <tinyxml2.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bench_data.h"
#include "core/image.h"
#include "markup/xml_document.h"

namespace {

using qzbench::DocumentOf;

constexpr size_t kMB = 1'000'000;

// The sizes to run, in MB: BENCH_MARKUP_SIZES ("1,4,16"), else 1, 4 and 16
// (1 alone with BENCH_QUICK=1). Empty when the list is malformed.
std::vector<size_t> SizesMB() {
  const char* quick = std::getenv("BENCH_QUICK");
  const char* list = std::getenv("BENCH_MARKUP_SIZES");
  if (!list || !*list) {
    if (quick && std::strcmp(quick, "1") == 0) return {1};
    return {1, 4, 16};
  }
  std::vector<size_t> sizes;
  for (const char* p = list; *p;) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(p, &end, 10);
    if (end == p || n == 0 || n > 4096 || (*end != ',' && *end != '\0')) return {};
    sizes.push_back(n);
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

void Bytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void OursSetText(benchmark::State& state, size_t size) {
  const auto& d = DocumentOf(size);
  // The text as a caller holds it, with its length: SetText copies it as
  // load_buffer copies its bytes. (SetText of a bare pointer measures the
  // length first, one character at a time.)
  const ce::CString text(d.utf16.c_str(), static_cast<int>(d.utf16.size()));
  XmlDocument doc;
  for (auto _ : state) {
    bool ok = doc.SetText(text);
    if (!ok) state.SkipWithError("our parse failed");
    benchmark::DoNotOptimize(ok);
  }
  Bytes(state, d.utf8.size());
}

void PugiParse(benchmark::State& state, size_t size) {
  const auto& d = DocumentOf(size);
  pugi::xml_document doc;
  for (auto _ : state) {
    auto r = doc.load_buffer(d.utf8.data(), d.utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) state.SkipWithError("pugixml failed");
    benchmark::DoNotOptimize(r);
  }
  Bytes(state, d.utf8.size());
}

void RapidParse(benchmark::State& state, size_t size) {
  const auto& d = DocumentOf(size);
  // rapidxml parses in place: every run gets a fresh copy, as load_buffer makes one.
  std::vector<char> buffer(d.utf8.size() + 1);
  rapidxml::xml_document<> doc;
  for (auto _ : state) {
    std::memcpy(buffer.data(), d.utf8.c_str(), d.utf8.size() + 1);
    doc.clear();
    doc.parse<0>(buffer.data());
    benchmark::DoNotOptimize(doc.first_node());
  }
  Bytes(state, d.utf8.size());
}

void TinyParse(benchmark::State& state, size_t size) {
  const auto& d = DocumentOf(size);
  tinyxml2::XMLDocument doc;
  for (auto _ : state) {
    if (doc.Parse(d.utf8.data(), d.utf8.size()) != tinyxml2::XML_SUCCESS) state.SkipWithError("tinyxml2 failed");
    benchmark::DoNotOptimize(doc.RootElement());
  }
  Bytes(state, d.utf8.size());
}

void OursLoadFile(benchmark::State& state, size_t size) {
  const auto& d = DocumentOf(size);
  ce::host::SetUnitRoot(d.unitRoot);
  const std::u16string path(d.packageUnitPath.begin(), d.packageUnitPath.end());
  XmlDocument doc;
  for (auto _ : state) {
    bool ok = doc.LoadFile(reinterpret_cast<const ce::WCHAR*>(path.c_str()), 2013,
                           static_cast<ce::LONG>(d.gbk.size()));
    if (!ok) state.SkipWithError("our LoadFile failed");
    benchmark::DoNotOptimize(ok);
  }
  Bytes(state, d.gbk.size());
}

void PugiLoadFile(benchmark::State& state, size_t size) {
  const auto& d = DocumentOf(size);
  const auto file = d.unitRoot / "manifest-utf8.xml";
  qzbench::WriteFile(file, d.utf8);
  pugi::xml_document doc;
  for (auto _ : state) {
    auto r = doc.load_file(file.c_str(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) state.SkipWithError("pugixml failed");
    benchmark::DoNotOptimize(r);
  }
  Bytes(state, d.utf8.size());
}

bool Register() {
  const std::vector<size_t> sizes = SizesMB();
  if (sizes.empty()) {
    std::fprintf(stderr, "bench_markup: BENCH_MARKUP_SIZES must be sizes in MB, e.g. 1,4,16\n");
    return false;
  }
  for (size_t mb : sizes) {
    const size_t size = mb * kMB;
    const std::string s = "/" + std::to_string(mb) + "MB";
    benchmark::RegisterBenchmark(("Parse/ours_SetText" + s).c_str(), OursSetText, size)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Parse/pugixml" + s).c_str(), PugiParse, size)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Parse/rapidxml" + s).c_str(), RapidParse, size)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Parse/tinyxml2" + s).c_str(), TinyParse, size)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Load/ours_LoadFile" + s).c_str(), OursLoadFile, size)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Load/pugixml_load_buffer" + s).c_str(), PugiParse, size)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Load/pugixml_load_file" + s).c_str(), PugiLoadFile, size)->Unit(benchmark::kMillisecond);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A warm heap for every size: glibc would otherwise hand blocks above its
  // mmap threshold back to the system at each free, so that every run of the
  // 64 MB document page-faulted fresh memory and measured the kernel rather
  // than the parser. The cold case is bench_markup_memory's (fresh process).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  if (!Register()) return 2;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
