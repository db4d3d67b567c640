// The same counts from CGAL's polygon mesh processing: components, border
// edges, genus, volume and crossing face pairs on the test solids, checked
// against the print check before the timings; then CGAL's crossing-pair
// search on the 500,000-face shell beside our whole check.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "meshes.hpp"
#include "qva_algo/printcheck/check.hpp"

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SM = CGAL::Surface_mesh<K::Point_3>;
using namespace printcheck_test;

// CGAL's side of the comparison. When `mesh` is false the other fields keep their defaults and
// mean nothing; `genus` and `volume` are set just for a mesh without border edges.
struct Counts {
  bool mesh = false;  // the soup makes an oriented polygon mesh
  uint64_t pieces = 0, border = 0, pairs = 0;
  std::optional<int64_t> genus;
  double volume = 0.0;
};

// Converts in three steps: copy points and triangles, weld equal points, then build the halfedge
// mesh. When `ok` comes back false the returned mesh is empty.
SM to_cgal(const TriMesh& m, bool& ok) {
  std::vector<K::Point_3> pts;
  for (const auto& v : m.vertices) pts.emplace_back(v[0], v[1], v[2]);
  std::vector<std::vector<std::size_t>> polys;
  for (const auto& f : m.faces) polys.push_back({f[0], f[1], f[2]});
  // Triangles that carry their own copies of a corner are joined here, and the indices in `polys`
  // are rewritten to match. A cube given as 12 loose triangles goes from 36 points to 8; without
  // this each triangle would count as a piece of its own.
  PMP::merge_duplicate_points_in_polygon_soup(pts, polys);
  SM sm;
  // This test has to come first, since building the mesh requires a soup whose faces are
  // consistently oriented and manifold.
  ok = PMP::is_polygon_soup_a_polygon_mesh(polys);
  if (ok) PMP::polygon_soup_to_polygon_mesh(pts, polys, sm);
  return sm;
}

Counts cgal_counts(const TriMesh& m) {
  Counts c;
  SM sm = to_cgal(m, c.mesh);
  if (!c.mesh) return c;
  auto fcc = sm.add_property_map<SM::Face_index, std::size_t>("f:cc").first;
  // The map receives a component number per face, but just the returned number of components is
  // used.
  c.pieces = PMP::connected_components(sm, fcc);
  // is_border gives a bool, so the sum counts edges with a face on one side only: 3 for a single
  // triangle.
  for (auto e : sm.edges()) c.border += sm.is_border(e);
  if (c.border == 0) {
    const double chi = double(sm.number_of_vertices()) - double(sm.number_of_edges()) + double(sm.number_of_faces());
    // For closed pieces V - E + F = 2 * pieces - 2 * genus, with the genus summed over the pieces.
    // Two separate cubes give 16 - 36 + 24 = 4, so 2 - 4 / 2 = 0; one torus has chi 0, so 1 - 0 =
    // 1. With a border the formula does not hold, hence the test above.
    c.genus = static_cast<int64_t>(std::llround(double(c.pieces) - chi / 2.0));
    c.volume = CGAL::to_double(PMP::volume(sm));
  }
  std::vector<std::pair<SM::Face_index, SM::Face_index>> pairs;
  PMP::self_intersections(sm, std::back_inserter(pairs));
  c.pairs = pairs.size();
  return c;
}

// Swapping two corners reverses one face, so it runs along its edges in the same direction as its
// neighbours. This is the solid that takes the branch for soups CGAL cannot orient.
TriMesh flipped() {
  TriMesh m = cube();
  std::swap(m.faces[3][1], m.faces[3][2]);
  return m;
}
TriMesh two_cubes(qva_testkit::Corner lo) {
  TriMesh m = cube();
  add_box(m, lo, {lo[0] + 10, lo[1] + 10, lo[2] + 10});
  return m;
}
// Makes a hollow torus from tube radii 3.0 and 2.5, which leaves a wall of 0.5. The inner faces
// have two corners swapped so that they face the cavity and their volume is subtracted from the
// outer one.
TriMesh shell(uint32_t n, uint32_t k) {
  TriMesh outer = torus(30, 3.0f, n, k);
  const TriMesh inner = torus(30, 2.5f, n, k);
  // Taken before the insert below: the inner faces must be shifted by the number of outer vertices
  // alone.
  const uint32_t base = static_cast<uint32_t>(outer.vertices.size());
  outer.vertices.insert(outer.vertices.end(), inner.vertices.begin(), inner.vertices.end());
  for (const Face& f : inner.faces) outer.faces.push_back({f[0] + base, f[2] + base, f[1] + base});
  return outer;
}

// Prints both sides per solid; exits when a count differs.
bool same_counts() {
  const std::vector<std::pair<const char*, TriMesh>> solids = {
      {"cube", cube()},
      {"soup", soup(cube())},
      {"flipped face", flipped()},
      {"torus", torus(10, 3, 24, 12)},
      {"two cubes", two_cubes({20, 0, 0})},
      {"triangle", TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}})},
      {"crossing cubes", two_cubes({5, 5, 5})},
      {"shell 0.5 mm", shell(200, 40)},
  };
  bool all = true;
  std::printf("%-15s %22s %22s %18s %28s %14s\n", "solid", "pieces ours/cgal", "border ours/cgal",
              "genus ours/cgal", "volume ours/cgal", "pairs o/c");
  for (const auto& [name, m] : solids) {
    const auto ours = qva_algo::printcheck::check(m, {});
    const Counts c = cgal_counts(m);
    if (!c.mesh) {
      // CGAL refuses an inconsistently oriented soup as a polygon mesh;
      // ours counts the edges that disagree.
      std::printf("%-15s not an oriented polygon mesh for CGAL; ours: %llu flipped edges\n", name,
                  (unsigned long long)ours.flipped_edges);
      // With no CGAL counts to compare, this solid passes when our check finds at least one
      // flipped edge.
      all = all && ours.flipped_edges > 0;
      continue;
    }
    // Counts must match exactly, and two empty genus values are equal. The volume may differ by
    // one part in a million, or by 1e-6 when it is below 1: a volume of 1000 may be off by 0.001.
    const bool same = ours.pieces == c.pieces && ours.boundary_edges == c.border && ours.genus == c.genus &&
                      std::abs(ours.volume_mm3 - c.volume) <= 1e-6 * std::max(1.0, std::abs(c.volume)) &&
                      ours.self_intersections.value_or(0) == c.pairs;
    // A missing genus is printed as -1, while the comparison above works on the optional values
    // themselves.
    std::printf("%-15s %10llu/%-11llu %10llu/%-11llu %8lld/%-9lld %13.4f/%-14.4f %6llu/%-6llu %s\n", name,
                (unsigned long long)ours.pieces, (unsigned long long)c.pieces,
                (unsigned long long)ours.boundary_edges, (unsigned long long)c.border,
                (long long)ours.genus.value_or(-1), (long long)c.genus.value_or(-1), ours.volume_mm3, c.volume,
                (unsigned long long)ours.self_intersections.value_or(0), (unsigned long long)c.pairs,
                same ? "same" : "DIFFERENT");
    // The loop goes on after a difference, so the table shows all the solids before the result is
    // returned.
    all = all && same;
  }
  return all;
}

// A namespace-scope constant is initialised at start-up, before main runs the benchmarks. The
// value itself is not read; the initialiser is there to end the process before timings are printed
// for counts that disagree.
const bool kChecked = [] {
  if (!same_counts()) {
    std::fprintf(stderr, "the print check and CGAL disagree\n");
    std::exit(1);
  }
  return true;
}();

void BM_CgalCrossingsShell(benchmark::State& state) {
  const TriMesh m = shell(1000, 125);
  bool ok = false;
  // The conversion stays outside the loop, so the time is that of the search alone.
  const SM sm = to_cgal(m, ok);
  uint64_t n = 0;
  for (auto _ : state) {
    std::vector<std::pair<SM::Face_index, SM::Face_index>> pairs;
    // The tag runs the search in parallel when CGAL is built with TBB and sequentially otherwise,
    // which matters when comparing the two times.
    PMP::self_intersections<CGAL::Parallel_if_available_tag>(sm, std::back_inserter(pairs));
    n = pairs.size();
  }
  state.counters["pairs"] = static_cast<double>(n);
  state.counters["faces"] = static_cast<double>(sm.number_of_faces());
}
BENCHMARK(BM_CgalCrossingsShell)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times just our crossing search, on the same shell and straight from the vertex and face arrays.
// Both benchmarks report `pairs`, so their results can be compared as well as their times.
void BM_OursCrossingsShell(benchmark::State& state) {
  const TriMesh m = shell(1000, 125);
  uint64_t n = 0;
  for (auto _ : state) n = qva_algo::printcheck::self_intersections(m.vertices, m.faces).count;
  state.counters["pairs"] = static_cast<double>(n);
}
BENCHMARK(BM_OursCrossingsShell)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
