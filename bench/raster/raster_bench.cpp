// Rendering a 1,000,000-face arch at 1024x768 with supersampling 2 (the
// command-line tool's default request), on all threads and on one.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "arch_fixture.hpp"
#include "qv_raster/raster.hpp"

namespace {

using namespace qv_raster;

// 2 × 2000 × 250 = 1,000,000 faces.
const qv_mesh::TriMesh& big_arch() {
  // The arguments count grid points, one more than the cells each way. The mesh is static, so the
  // items below can point to it for as long as they live.
  static const qv_mesh::TriMesh m = qv_raster::testing::arch(2001, 251);
  return m;
}

RenderOptions options(View view) {
  RenderOptions o;  // 1024x768, supersample 2
  o.view = view;
  return o;
}

// Shared body of the three render benchmarks. Mesh, items and options are set up before the loop,
// so just render() is timed.
void run(benchmark::State& state, const qv_scene::MeshColoring& coloring, View view) {
  const auto& mesh = big_arch();
  const Item items[] = {Item{coloring, kIdentity, &mesh}};
  const RenderOptions o = options(view);
  for (auto _ : state) {
    auto img = render(items, o);
    benchmark::DoNotOptimize(img);
  }
  state.counters["faces"] = double(mesh.faces.size());
}

void BM_Render1M_Solid(benchmark::State& state) { run(state, qv_scene::Solid{{0.93f, 0.91f, 0.84f, 1}}, View::OcclusalLower); }
void BM_Render1M_Labels(benchmark::State& state) {
  run(state, qv_scene::Labels{qv_scene::LabelPalette::standard()}, View::Iso);
}
void BM_Render1M_OneThread(benchmark::State& state) {
  tbb::task_arena arena(1);
  // The arena has a single slot, which the calling thread takes, so TBB loops started inside
  // render() stay on that thread. The whole timed loop runs inside it, and the work is the same as
  // in BM_Render1M_Solid, so the two times show the gain from threads.
  arena.execute([&] { run(state, qv_scene::Solid{{0.93f, 0.91f, 0.84f, 1}}, View::OcclusalLower); });
}
void BM_Png1024x768(benchmark::State& state) {
  const auto& mesh = big_arch();
  const Item items[] = {Item{qv_scene::Solid{{0.93f, 0.91f, 0.84f, 1}}, kIdentity, &mesh}};
  // Rendered once before the loop, so that only the PNG encoding is timed.
  const Image img = *render(items, options(View::OcclusalLower));
  for (auto _ : state) {
    auto png = img.to_png();
    benchmark::DoNotOptimize(png);
  }
}

BENCHMARK(BM_Render1M_Solid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Render1M_Labels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Render1M_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Png1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
