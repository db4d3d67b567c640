// CGAL's self-intersection test on the same random soups, checked against
// crossing_pairs (the pairs must be the same).
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <iterator>

#include "qva_algo/shell/measure.hpp"
#include "shell_fixture.hpp"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Vertices and faces are added in input order, so CGAL's face numbers can be compared with those
// of crossing_pairs. This needs every triangle to be accepted, as a refused one gets no number and
// would shift those after it.
Mesh to_cgal(const qv_mesh::TriMesh& m) {
  Mesh out;
  std::vector<Mesh::Vertex_index> v;
  for (const auto& p : m.vertices) v.push_back(out.add_vertex(K::Point_3(p[0], p[1], p[2])));
  for (const auto& f : m.faces) out.add_face(v[f[0]], v[f[1]], v[f[2]]);
  return out;
}

// Puts the smaller face first and sorts, since a parallel run promises no order: (7,3) and (2,9)
// become (2,9), (3,7). This tidying is inside the timed call.
Pairs cgal_pairs(const Mesh& m) {
  std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> raw;
  CGAL::Polygon_mesh_processing::self_intersections<CGAL::Parallel_if_available_tag>(m, std::back_inserter(raw));
  Pairs out;
  for (const auto& [a, b] : raw) out.emplace_back(std::min(uint32_t(a), uint32_t(b)), std::max(uint32_t(a), uint32_t(b)));
  std::sort(out.begin(), out.end());
  return out;
}

void BM_CgalSelfIntersectionsSoup(benchmark::State& state) {
  const auto soup = shell_bench::soup(size_t(state.range(0)), 5);
  const Mesh m = to_cgal(soup);
  Pairs got;
  for (auto _ : state) got = cgal_pairs(m);
  // Runs after the timing. set_difference needs both lists sorted alike, with the smaller face
  // first in each pair; equal lists leave both counters below at 0.
  const Pairs ours = qva_algo::shell::crossing_pairs(soup);
  Pairs only_ours, only_cgal;
  std::set_difference(ours.begin(), ours.end(), got.begin(), got.end(), std::back_inserter(only_ours));
  std::set_difference(got.begin(), got.end(), ours.begin(), ours.end(), std::back_inserter(only_cgal));
  state.counters["pairs"] = double(got.size());
  state.counters["only_ours"] = double(only_ours.size());
  state.counters["only_cgal"] = double(only_cgal.size());
}
BENCHMARK(BM_CgalSelfIntersectionsSoup)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
