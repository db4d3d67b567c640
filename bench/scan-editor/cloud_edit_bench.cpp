// Each point-cloud edit of the scan editor on 1,000,000 points spread over a
// wavy 100 x 100 mm sheet (about the density of a fused arch scan).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "qv_scanner/editor/cloud_ops.hpp"

namespace {

using namespace qv_scanner::editor;

// Built on the first call and shared by every benchmark. The fixed seed gives each run the same
// cloud, with heights between -2 and 2 mm.
const qv_mesh::PointCloud& sheet() {
  static const qv_mesh::PointCloud c = [] {
    qv_mesh::PointCloud c;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 100.0f);
    c.points.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) {
      // The two declarators are evaluated in order, so x takes its random number before y.
      const float x = u(rng), y = u(rng);
      c.points.push_back({x, y, 2.0f * std::sin(x * 0.2f) * std::cos(y * 0.15f)});
    }
    return c;
  }();
  return c;
}

// The edit changes the editor, so each iteration starts from a new one on the full sheet; building
// it is part of the measured time.
void run(benchmark::State& state, const CloudOp& op) {
  const Cancel never = [] { return false; };
  for (auto _ : state) {
    ScanEditor e(sheet());
    auto r = apply_cloud(e, op, never);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Counts input points, so the rate reads as points per second whatever the edit removes.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sheet().points.size()));
}

void BM_Downsample(benchmark::State& s) { run(s, cloud_op::Downsample{0.3f}); }
void BM_RemoveStatistical(benchmark::State& s) { run(s, cloud_op::RemoveStatistical{16, 2.0f}); }
void BM_RemoveRadius(benchmark::State& s) { run(s, cloud_op::RemoveRadius{0.3f, 2}); }
void BM_Isolate(benchmark::State& s) { run(s, cloud_op::Isolate{0.3f}); }
void BM_Smooth(benchmark::State& s) { run(s, cloud_op::Smooth{10, 1, 0.5f}); }
// In plan the sphere covers about 3.14 * 20 * 20 / 10,000 = 12.6 % of the sheet, roughly 126,000
// points.
void BM_DeleteSphere(benchmark::State& s) { run(s, cloud_op::DeleteSphere{{50, 50, 0}, 20.0f}); }
void BM_EstimateNormals(benchmark::State& s) { run(s, cloud_op::EstimateNormals{10}); }

// Wall time is used because the default CPU time is that of the main thread and would miss work
// done on others.
BENCHMARK(BM_Downsample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveStatistical)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveRadius)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Isolate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Smooth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteSphere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EstimateNormals)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
