/*
 * Times the two halves of live scanning, tracking a frame and fusing one into a volume, on one
 * thread or on all. Both benchmarks read the shared recorded frames, begin with a volume from
 * model_volume and cycle through the kTracked frames that start at index kFused. The work runs
 * inside a TBB arena, which sets how many threads it may use. Totals gathered in the loop become
 * counters afterwards.
 */
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cmath>

#include "frames.hpp"

namespace {

using namespace bench_tracking;

// Compares translations alone; a pure rotation error gives 0.
double shift_between(const Rigid& a, const Rigid& b) {
  const Vec3f d = sub3(a.t, b.t);
  return std::sqrt(static_cast<double>(dot3(d, d)));
}

// One live frame: sampling plus tracking against the fused model, predicted
// from the previous frame's pose. Arg: threads (0 = all).
void BM_TrackFrame800x600(benchmark::State& state) {
  const auto& f = frames();
  const auto volume = model_volume();
  const auto p = live_params();
  const int threads = static_cast<int>(state.range(0));
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  size_t i = 0, ok = 0, runs = 0;
  double err = 0.0, samples = 0.0;
  for (auto _ : state) {
    // Wraps around: if kFused were 10 and kTracked 3, n would run 10, 11, 12, 10. Since pose[n -
    // 1] is read below, kFused must be at least 1.
    const size_t n = kFused + (i++ % kTracked);
    arena.execute([&] {
      const auto s = tracking::sample_frame(f.depth[n], f.k, p);
      // The prediction is the stored pose, not the last tracked result, so an error in one
      // iteration does not carry into the next.
      const auto r = tracking::track_frame(volume, s, f.k, f.pose[n - 1], p);
      ok += r.ok;
      ++runs;
      // Frames that fail to track count here too, so the mean error covers every run.
      err += shift_between(r.pose, f.pose[n]);
      samples += static_cast<double>(s.points.size());
    });
  }
  state.counters["ok_fraction"] = static_cast<double>(ok) / static_cast<double>(runs);
  state.counters["mean_pose_err_mm"] = err / static_cast<double>(runs);
  state.counters["samples"] = samples / static_cast<double>(runs);
  state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time is measured because the main thread's CPU time would miss work done by the arena's
// other threads.
BENCHMARK(BM_TrackFrame800x600)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One live fusion step into the model volume. Arg: threads (0 = all).
void BM_FuseFrame800x600(benchmark::State& state) {
  const auto& f = frames();
  const int threads = static_cast<int>(state.range(0));
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  const double before = heap_bytes();
  auto volume = model_volume();
  const double grown = heap_bytes() - before;
  size_t i = 0;
  for (auto _ : state) {
    const size_t n = kFused + (i++ % kTracked);
    // The volume is kept between iterations, so later rounds integrate the same frames again into
    // blocks that already exist.
    arena.execute([&] { volume.integrate(f.depth[n], f.k, to_mat4(f.pose[n])); });
  }
  state.counters["blocks"] = static_cast<double>(volume.block_count());
  state.counters["volume_MiB"] = static_cast<double>(volume.block_count()) * 4128.0 / 1048576.0;
  state.counters["heap_10_frames_MiB"] = grown / 1048576.0;
  state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FuseFrame800x600)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
