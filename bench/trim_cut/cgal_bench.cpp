// The loops and caps of the handle repair against CGAL on the same meshes:
// the shortest loop our repair finds against CGAL's shortest
// non-contractible cycle (edge lengths), and our minimum-area caps against
// PMP::triangulate_hole on the same openings (total cap area).
#include <benchmark/benchmark.h>

#include <CGAL/Curves_on_surface_topology.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <iterator>

#include "cut_fixture.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qva_algo/trim/cut/cap.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::trim;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;

// Vertices are added in input order, so id[i] is the CGAL handle of v[i]. The corner order of each
// face is kept, and with it the orientation.
Mesh to_cgal(const std::vector<Vec3>& v, const std::vector<holes::Face>& f) {
  Mesh m;
  std::vector<Mesh::Vertex_index> id;
  for (const auto& p : v) id.push_back(m.add_vertex(K::Point_3(p[0], p[1], p[2])));
  for (const auto& t : f) m.add_face(id[t[0]], id[t[1]], id[t[2]]);
  return m;
}

// Turns a model into the closed surface lying `out` away from it. The distance passed to from_mesh
// reaches two voxels past the offset, so the moved surface still has field values on both sides:
// 0.6 + 2 * 0.2 = 1.0 for the tunnel shell.
cut_test::Surface sdf_surface(const cut_test::Surface& model, float voxel, float out) {
  auto g = *qv_geom::sdf::SdfGrid::from_mesh(model.mesh(), voxel, out + 2 * voxel);
  (void)g.offset(out);
  const auto m = g.to_mesh();
  cut_test::Surface s;
  for (const auto& p : m.vertices) s.v.push_back({p[0], p[1], p[2]});
  s.f.assign(m.faces.begin(), m.faces.end());
  return s;
}

// The benchmark argument is the index into this list, so its length must agree with DenseRange(0,
// 2) on both loop benchmarks. The offsets are small enough to leave the holes open: a 2 mm hole
// narrowed by 0.6 from each side keeps 0.8 mm.
const std::vector<std::pair<const char*, cut_test::Surface>>& inputs() {
  static const std::vector<std::pair<const char*, cut_test::Surface>> in = [] {
    std::vector<std::pair<const char*, cut_test::Surface>> out;
    out.emplace_back("torus", cut_test::torus(3, 1, 72, 36));
    out.emplace_back("tunnel_shell", sdf_surface(cut_test::frame(4, 4, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}), 0.2f, 0.6f));
    out.emplace_back("genus2_shell", sdf_surface(cut_test::frame(5, 3, {{1, 1}, {3, 1}}), 0.2f, 0.3f));
    return out;
  }();
  return in;
}

double loop_length(const std::vector<Vec3>& v, const holes::Loop& l) {
  double s = 0;
  for (size_t i = 0; i < l.size(); ++i) {
    // The modulo joins the last vertex to the first, so a loop is stored without repeating its
    // start.
    const auto &a = v[l[i]], &b = v[l[(i + 1) % l.size()]];
    s += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  }
  return s;
}

// The repair's candidates: short loops seeded by every handle loop.
void BM_ShortestLoopOurs(benchmark::State& state) {
  const auto& [name, s] = inputs()[size_t(state.range(0))];
  double best = 0;
  for (auto _ : state) {
    // The minimum is taken over the short loops grown from every handle loop. It stays infinite if
    // a surface yields none.
    best = INFINITY;
    for (const auto& h : holes::handle_loops(s.v, s.f))
      for (const auto& [len, loop] : holes::short_loops(s.v, s.f, h, 2.0, 6, 4)) best = std::min(best, len);
  }
  state.SetLabel(name);
  state.counters["length_mm"] = best;
  state.counters["faces"] = double(s.f.size());
}
BENCHMARK(BM_ShortestLoopOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ShortestLoopCgal(benchmark::State& state) {
  const auto& [name, s] = inputs()[size_t(state.range(0))];
  // The conversion is done once, outside the timing, while the topology object is built anew in
  // each iteration and so counts in CGAL's time.
  const Mesh m = to_cgal(s.v, s.f);
  double len = 0;
  for (auto _ : state) {
    CGAL::Surface_mesh_topology::Curves_on_surface_topology<Mesh> cst(m);
    CGAL::Surface_mesh_topology::Euclidean_length_weight_functor<Mesh> wf(m);
    const auto cycle = cst.compute_shortest_non_contractible_cycle(wf);
    // The search returns a cycle of edges and not its length, so the same weights that guided it
    // are added up here to compare with our figure.
    len = 0;
    for (std::size_t i = 0; i < cycle.length(); ++i) len += wf(cycle[i]);
  }
  state.SetLabel(name);
  state.counters["length_mm"] = len;
  state.counters["faces"] = double(s.f.size());
}
BENCHMARK(BM_ShortestLoopCgal)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Openings: the torus cut along a meridian, and along a wavy meridian.
struct Opening {
  // All vertices of the torus, including those of the removed meridian that no kept face uses.
  // This way the indices in kept and loops need no renumbering.
  std::vector<Vec3> v;
  std::vector<holes::Face> kept;
  std::vector<holes::Loop> loops;
};
const std::vector<Opening>& openings() {
  static const std::vector<Opening> o = [] {
    std::vector<Opening> out;
    for (int wavy = 0; wavy < 2; ++wavy) {
      auto t = cut_test::torus(3, 1, 72, 36);
      // Moves each vertex up or down by at most 0.15, so the rims are no longer flat and the
      // smallest cap is not simply a planar disc. Vertex 0 stays put and vertex 1 rises by 0.15 *
      // sin(0.7), about 0.097.
      if (wavy)
        for (size_t i = 0; i < t.v.size(); ++i) t.v[i][2] += 0.15 * std::sin(double(i) * 0.7);
      holes::Loop meridian;
      // Relies on the torus storing its vertices ring by ring, with the first 36 forming one
      // meridian. A change to the 36 in the torus call must be made here too.
      for (uint32_t j = 0; j < 36; ++j) meridian.push_back(j);
      std::vector<uint8_t> on(t.v.size(), 0);
      for (auto x : meridian) on[x] = 1;
      Opening op;
      op.v = t.v;
      // Dropping each face that touches the meridian removes the strip on either side of it. The
      // torus becomes a tube with two openings, so two loops are expected.
      for (const auto& f : t.f)
        if (!on[f[0]] && !on[f[1]] && !on[f[2]]) op.kept.push_back(f);
      op.loops = holes::boundary_loops(op.kept, op.v.size());
      out.push_back(std::move(op));
    }
    return out;
  }();
  return o;
}

double area_of(const std::vector<Vec3>& v, const std::vector<holes::Face>& f) {
  double s = 0;
  for (const auto& t : f) {
    const auto &a = v[t[0]], &b = v[t[1]], &c = v[t[2]];
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2], wx = c[0] - a[0], wy = c[1] - a[1], wz = c[2] - a[2];
    // Half the length of the cross product of two edges, so a degenerate triangle adds 0 and
    // orientation does not matter.
    s += 0.5 * std::hypot(uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx);
  }
  return s;
}

void BM_MinAreaCapOurs(benchmark::State& state) {
  const auto& op = openings()[size_t(state.range(0))];
  double area = 0;
  for (auto _ : state) {
    area = 0;
    // Adding up the areas is inside the timed loop, as it is in the CGAL benchmark, so both times
    // carry that small cost.
    for (const auto& l : op.loops) area += area_of(op.v, *holes::min_area_cap(l, op.v, op.v.size(), {}));
  }
  state.counters["cap_area_mm2"] = area;
  state.counters["openings"] = double(op.loops.size());
}
BENCHMARK(BM_MinAreaCapOurs)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_TriangulateHoleCgal(benchmark::State& state) {
  const auto& op = openings()[size_t(state.range(0))];
  double area = 0;
  for (auto _ : state) {
    // Filling a hole adds faces to the mesh, so each iteration needs a fresh open copy. The timer
    // is stopped while the copy is made and its borders are found.
    state.PauseTiming();
    Mesh m = to_cgal(op.v, op.kept);
    std::vector<Mesh::Halfedge_index> borders;
    std::vector<bool> seen(m.number_of_halfedges(), false);
    for (auto h : m.halfedges())
      if (m.is_border(h) && !seen[h.idx()]) {
        // Keeps one halfedge per opening: the walk marks the rest of that border as seen, so the
        // same hole is not filled twice.
        borders.push_back(h);
        for (auto g : CGAL::halfedges_around_face(h, m)) seen[g.idx()] = true;
      }
    state.ResumeTiming();
    area = 0;
    for (auto h : borders) {
      std::vector<Mesh::Face_index> added;
      // With the Delaunay option off, CGAL considers all triangulations of the rim. It ranks them
      // by worst dihedral angle before area, so its cap can be larger than a pure minimum-area
      // one.
      CGAL::Polygon_mesh_processing::triangulate_hole(m, h, std::back_inserter(added),
                                                      CGAL::parameters::use_delaunay_triangulation(false));
      for (auto f : added) area += CGAL::Polygon_mesh_processing::face_area(f, m);
    }
  }
  state.counters["cap_area_mm2"] = area;
}
BENCHMARK(BM_TriangulateHoleCgal)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
