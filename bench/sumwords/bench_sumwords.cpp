// bench_sumwords.cpp - SumWords32 against memcpy of the same 256 MiB buffer.
//
// The installer sums every payload file twice (as it is copied and as it is
// read back), so the sum must not be slower than moving the bytes. The
// buffers are filled once before the runs, so no page faults are measured.
//   SumWords32   the updater's sum
//   memcpy       copying the buffer into a second one of the same size
//   PlainWords   one 32-bit word per step, built byte by byte (the
//                textbook loop, for comparison)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "checked_copy.h"

namespace {

constexpr size_t kBytes = 256u << 20;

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

void BM_SumWords32(benchmark::State& state) {
  const std::vector<std::uint8_t>& src = Source();
  for (auto _ : state) {
    ce::DWORD sum = SumWords32(src.data(), static_cast<ce::DWORD>(src.size()));
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<std::uint8_t>& src = Source();
  std::vector<std::uint8_t> dst(kBytes, 1);  // touched before the runs
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

void BM_PlainWords(benchmark::State& state) {
  const std::vector<std::uint8_t>& src = Source();
  for (auto _ : state) {
    std::uint32_t sum = 0;
    const std::uint8_t* p = src.data();
    for (size_t i = 0; i + 4 <= kBytes; i += 4)
      sum += static_cast<std::uint32_t>(p[i]) | static_cast<std::uint32_t>(p[i + 1]) << 8 |
             static_cast<std::uint32_t>(p[i + 2]) << 16 | static_cast<std::uint32_t>(p[i + 3]) << 24;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

}  // namespace

BENCHMARK(BM_SumWords32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWords)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
