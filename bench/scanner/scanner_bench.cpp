#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cstdint>

#include "frame_setup.hpp"

namespace {

using bench_scanner::frame_setup;
using qv_scanner::sim::SimDevice;

// One depth frame through the geometry kernel's BVH; arg: threads (0 = all).
void BM_DepthFrame640x400(benchmark::State& state) {
  const auto& s = frame_setup();
  const int threads = static_cast<int>(state.range(0));
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  const auto query = qv_scanner::sim::mesh_query(s.scene);
  size_t valid = 0;
  uint64_t digest = 0;
  for (auto _ : state) {
    arena.execute([&] {
      auto img = SimDevice::depth_image(s.intrinsics, s.noise, s.pose, 0, query);
      valid = 0;
      for (float d : img) valid += d > 0.0f;
      benchmark::DoNotOptimize(img.data());
      // The same work across builds and thread counts: every pixel's bits (FNV-1a).
      digest = 1469598103934665603ull;
      for (float d : img) digest = (digest ^ std::bit_cast<uint32_t>(d)) * 1099511628211ull;
    });
  }
  state.counters["valid_px"] = static_cast<double>(valid);
  state.counters["digest_lo24"] = static_cast<double>(digest & 0xffffff);
  state.counters["rays_per_s"] =
      benchmark::Counter(static_cast<double>(s.intrinsics.width) * s.intrinsics.height, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DepthFrame640x400)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The typodont build plus its BVH: what opening a simulated device costs.
void BM_OpenTypodontScene(benchmark::State& state) {
  for (auto _ : state) {
    auto m = qv_scanner::sim::typodont_arch(true);
    auto scene = qv_scanner::sim::prepare_scene(m);
    benchmark::DoNotOptimize(scene->face_normals.data());
  }
}
BENCHMARK(BM_OpenTypodontScene)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
