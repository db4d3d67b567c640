// BLAKE3 throughput per compression path, one-shot and in 64 KiB updates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qv_base/blake3.hpp"

namespace {

using qv_base::Blake3;
using qv_base::Blake3Simd;

// Returns the same 64 MiB whatever n is. Callers read the first n bytes, so n must not exceed 64
// << 20.
const std::vector<std::uint8_t>& buffer(std::size_t n) {
  static std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(64u << 20);
    std::uint32_t x = 12345;
    for (auto& b : v) {
      // A linear congruential generator modulo 2^32 with a fixed start, so each run hashes the
      // same bytes.
      x = x * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
  }();
  (void)n;
  return data;
}

void set_rate(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e9,
                                              benchmark::Counter::kIsRate);
}

void BM_OneShot(benchmark::State& state, Blake3Simd simd) {
  // Every path is registered on every machine, so one the CPU lacks must be skipped before a
  // hasher is made.
  if (!qv_base::blake3_simd_available(simd)) {
    state.SkipWithError("path not available on this CPU");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  // Fetched before the loop, which keeps the first filling of the buffer out of the timing.
  const auto& data = buffer(n);
  for (auto _ : state) {
    auto d = Blake3(simd).update(std::span(data.data(), n)).finalize();
    benchmark::DoNotOptimize(d);
  }
  set_rate(state, n);
}

// A writer feeding the hasher as it encodes.
void BM_Updates64K(benchmark::State& state, Blake3Simd simd) {
  if (!qv_base::blake3_simd_available(simd)) {
    state.SkipWithError("path not available on this CPU");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto& data = buffer(n);
  for (auto _ : state) {
    Blake3 h(simd);
    // 64 MiB makes 1024 updates. The minimum shortens the last one when n is not a multiple of 64
    // KiB.
    for (std::size_t pos = 0; pos < n; pos += 64 * 1024)
      h.update(std::span(data.data() + pos, std::min<std::size_t>(64 * 1024, n - pos)));
    auto d = h.finalize();
    benchmark::DoNotOptimize(d);
  }
  set_rate(state, n);
}

}  // namespace

BENCHMARK_CAPTURE(BM_OneShot, portable, Blake3Simd::portable)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneShot, sse41, Blake3Simd::sse41)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneShot, avx2, Blake3Simd::avx2)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Updates64K, avx2, Blake3Simd::avx2)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
