// meshoptimizer's simplifier on the same 2,000,000-face shell, to the same
// absolute error and to a fifth of it (its error bound is relative to the
// mesh extent and measured differently, so its deviation is reported too).
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>

#include "qva_algo/shell/measure.hpp"
#include "shell_fixture.hpp"

namespace {

void BM_MeshoptSimplifyShell(benchmark::State& state) {
  const auto& m = shell_bench::full_shell();
  std::vector<unsigned> idx;
  for (const auto& f : m.faces) idx.insert(idx.end(), f.begin(), f.end());
  const auto box = *m.aabb();
  float extent = 0;
  for (int a = 0; a < 3; ++a) extent = std::max(extent, box.max[a] - box.min[a]);
  const float err = 0.001f * float(state.range(0)) / extent;  // argument: micrometres
  std::vector<unsigned> out(idx.size());
  size_t n = 0;
  for (auto _ : state)
    n = meshopt_simplify(out.data(), idx.data(), idx.size(), &m.vertices[0][0], m.vertices.size(),
                         sizeof(m.vertices[0]), 0, err, 0, nullptr);
  qv_mesh::TriMesh r;
  r.vertices = m.vertices;
  for (size_t i = 0; i + 2 < n; i += 3) r.faces.push_back({out[i], out[i + 1], out[i + 2]});
  state.counters["faces_in"] = double(m.faces.size());
  state.counters["faces_out"] = double(r.faces.size());
  state.counters["max_dev_um"] = 1000 * qva_algo::shell::deviation(m, r).value_or(-1);
  const auto v = r.validate();
  state.counters["open_edges"] = double(v.boundary_edges);
  state.counters["crossing_pairs"] = double(qva_algo::shell::crossing_pairs(r).size());
}
BENCHMARK(BM_MeshoptSimplifyShell)->Arg(10)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
