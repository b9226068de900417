// bench_sumwords.cpp - SumWords32 against memcpy of the same buffer, at
// 16, 64 and 256 MiB (the last beyond every cache; BENCH_QUICK=1 runs
// 16 MiB only).
//
// The installer sums every payload file twice (as it is copied and as it is
// read back), so the sum must not be slower than moving the bytes. The
// buffers are filled once before the runs, so no page faults are measured.
//   SumWords32/<size>   the updater's sum
//   memcpy/<size>       copying the buffer into a second one of the same size
//   PlainWords/<size>   one 32-bit word per step, built byte by byte (the
//                       textbook loop, for comparison)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "updater/checked_copy.h"

namespace {

constexpr size_t kMiB = 1u << 20;
constexpr size_t kBytes = 256 * kMiB;  // the largest size; smaller ones use its start

const std::vector<std::uint8_t>& Source() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kBytes);
    std::uint32_t x = 12345;
    for (std::uint8_t& v : b) {
      x = x * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
  }();
  return bytes;
}

void Bytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_SumWords32(benchmark::State& state, size_t bytes) {
  const std::vector<std::uint8_t>& src = Source();
  for (auto _ : state) {
    ce::DWORD sum = SumWords32(src.data(), static_cast<ce::DWORD>(bytes));
    benchmark::DoNotOptimize(sum);
  }
  Bytes(state, bytes);
}

void BM_Memcpy(benchmark::State& state, size_t bytes) {
  const std::vector<std::uint8_t>& src = Source();
  std::vector<std::uint8_t> dst(bytes, 1);  // touched before the runs
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  Bytes(state, bytes);
}

void BM_PlainWords(benchmark::State& state, size_t bytes) {
  const std::vector<std::uint8_t>& src = Source();
  for (auto _ : state) {
    std::uint32_t sum = 0;
    const std::uint8_t* p = src.data();
    for (size_t i = 0; i + 4 <= bytes; i += 4)
      sum += static_cast<std::uint32_t>(p[i]) | static_cast<std::uint32_t>(p[i + 1]) << 8 |
             static_cast<std::uint32_t>(p[i + 2]) << 16 | static_cast<std::uint32_t>(p[i + 3]) << 24;
    benchmark::DoNotOptimize(sum);
  }
  Bytes(state, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const char* quick = std::getenv("BENCH_QUICK");
  std::vector<size_t> sizes{16, 64, 256};
  if (quick && std::strcmp(quick, "1") == 0) sizes.resize(1);
  for (size_t mib : sizes) {
    const std::string s = "/" + std::to_string(mib) + "MiB";
    benchmark::RegisterBenchmark(("SumWords32" + s).c_str(), BM_SumWords32, mib * kMiB)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("memcpy" + s).c_str(), BM_Memcpy, mib * kMiB)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PlainWords" + s).c_str(), BM_PlainWords, mib * kMiB)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
