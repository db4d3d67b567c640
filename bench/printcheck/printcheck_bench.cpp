// The print check of an aligner-sized shell: a hollow torus whose wall is
// 0.5 mm, 500,000 faces, with crossings counted and the wall probed at the
// default 20,000 samples against a 0.4 mm limit.
#include <benchmark/benchmark.h>

#include "meshes.hpp"
#include "qva_algo/printcheck/check.hpp"

namespace {

using namespace printcheck_test;
using qva_algo::printcheck::CheckOptions;

TriMesh shell(uint32_t n, uint32_t k) {
  TriMesh outer = torus(30, 3.0f, n, k);
  const TriMesh inner = torus(30, 2.5f, n, k);
  const uint32_t base = static_cast<uint32_t>(outer.vertices.size());
  outer.vertices.insert(outer.vertices.end(), inner.vertices.begin(), inner.vertices.end());
  for (const Face& f : inner.faces) outer.faces.push_back({f[0] + base, f[2] + base, f[1] + base});
  return outer;
}

void BM_CheckShell(benchmark::State& state) {
  const TriMesh m = shell(1000, 125);  // 2 x 250,000 faces
  CheckOptions o;
  o.min_thickness_mm = 0.4;
  o.max_genus = 2;
  for (auto _ : state) {
    const auto c = qva_algo::printcheck::check(m, o);
    benchmark::DoNotOptimize(c);
    if (!c.min_thickness_mm || *c.min_thickness_mm < 0.45 || *c.min_thickness_mm > 0.55 || c.genus != 2)
      state.SkipWithError("unexpected check of the shell");
  }
  state.counters["faces"] = static_cast<double>(m.faces.size());
}
BENCHMARK(BM_CheckShell)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckShellNoCrossings(benchmark::State& state) {
  const TriMesh m = shell(1000, 125);
  CheckOptions o;
  o.self_intersections = false;
  o.min_thickness_mm = 0.4;
  for (auto _ : state) benchmark::DoNotOptimize(qva_algo::printcheck::check(m, o));
}
BENCHMARK(BM_CheckShellNoCrossings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
