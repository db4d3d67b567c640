// The same workloads on CGAL's AABB tree, for comparison. "differ" counts
// queries whose answer is not ours: a closest distance more than 1e-4
// relative apart, or a ray that hits where ours misses (or the reverse) or
// hits another face (a ray grazing a shared edge may pick either face).
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <cmath>
#include <limits>
#include <optional>

#include "../common/arena.hpp"
#include "qv_geom/bvh.hpp"
#include "scan_mesh.hpp"

namespace {

using K = CGAL::Simple_cartesian<double>;
using Triangles = std::vector<K::Triangle_3>;
using Primitive = CGAL::AABB_triangle_primitive<K, Triangles::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

// Converted once, on the first call, and kept until the program ends. The tree's primitives hold
// iterators into this vector, and the ray benchmark turns such an iterator back into a face index,
// so the triangles must stay in face order and the vector must not change once built.
const Triangles& triangles() {
  static const Triangles t = [] {
    const auto& m = bench_mesh::mesh_1m();
    Triangles out;
    out.reserve(m.faces.size());
    auto p = [&](uint32_t i) { return K::Point_3(m.vertices[i][0], m.vertices[i][1], m.vertices[i][2]); };
    for (const auto& f : m.faces) out.emplace_back(p(f[0]), p(f[1]), p(f[2]));
    return out;
  }();
  return t;
}

// Builds a fresh tree on each call, so the build benchmark can repeat it. The closest_point call
// forces work that would otherwise fall on the first timed query.
std::unique_ptr<Tree> make_tree() {
  auto t = std::make_unique<Tree>(triangles().begin(), triangles().end());
  t->build();
  t->accelerate_distance_queries();
  (void)t->closest_point(K::Point_3(0, 0, 0));  // builds the distance hints now
  return t;
}

const qv_geom::bvh::Bvh& ours() {
  static const qv_geom::bvh::Bvh t = std::move(*qv_geom::bvh::Bvh::build(bench_mesh::mesh_1m()));
  return t;
}

// Shared by the two query benchmarks, which fetch it before their timed part so that the build is
// not charged to them.
const Tree& tree() {
  static const std::unique_ptr<Tree> t = make_tree();
  return *t;
}

using bench_arena::run;

void BM_CgalBuild(benchmark::State& state) {
  (void)triangles();
  // The triangles are converted beforehand, so the lambda covers building the tree and, as the
  // temporary dies inside it, freeing it.
  run(state, [&] { benchmark::DoNotOptimize(make_tree()); });
}

void BM_CgalClosestPoints(benchmark::State& state) {
  const Tree& t = tree();
  // Spread 2.0 and seed 7 are also what queries() in spatial_bench.cpp uses, so both programs
  // answer the same points.
  static const auto qs = bench_mesh::near_surface(1000000, 2.0, 7);
  std::vector<K::Point_3> out(qs.size());
  run(state, [&] {
    // Each index is written by one task only, into a slot allocated beforehand, so the tasks need
    // no lock.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, qs.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) out[i] = t.closest_point(K::Point_3(qs[i][0], qs[i][1], qs[i][2]));
    });
  });
  // Same work: our answers on the same queries, outside the timing.
  static const auto mine = ours().closest_points(qs, std::numeric_limits<float>::infinity());
  size_t differ = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    const double d = std::sqrt(CGAL::squared_distance(out[i], K::Point_3(qs[i][0], qs[i][1], qs[i][2])));
    // The bound is relative above 1 mm and absolute below it: at d = 3 it is 3e-4, at d = 0.5 it
    // is 1e-4, which keeps tiny distances from counting as different through rounding. A query we
    // leave unanswered counts too.
    if (!mine[i] || std::fabs(d - double(mine[i]->distance)) > 1e-4 * std::max(1.0, d)) ++differ;
  }
  state.counters["differ"] = double(differ);
  state.SetItemsProcessed(int64_t(state.iterations() * qs.size()));
}

void BM_CgalRayCasts(benchmark::State& state) {
  const Tree& t = tree();
  static const auto os = bench_mesh::near_surface(1000000, 5.0, 8);
  static const auto ds = bench_mesh::directions(1000000, 9);
  // Cannot be mistaken for a face, as the mesh has only about a million of them.
  constexpr uint32_t kMiss = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> hit(os.size());
  run(state, [&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, os.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) {
        const K::Ray_3 ray(K::Point_3(os[i][0], os[i][1], os[i][2]), K::Vector_3(ds[i][0], ds[i][1], ds[i][2]));
        const auto h = t.first_intersection(ray);
        // The second member is the primitive's id, an iterator into triangles(), so its offset
        // from begin() is the face index that our hits report as tri.
        hit[i] = h ? uint32_t(h->second - triangles().begin()) : kMiss;
      }
    });
  });
  static const auto mine = ours().ray_casts(os, ds, std::numeric_limits<float>::infinity());
  size_t differ = 0, hits = 0;
  for (size_t i = 0; i < os.size(); ++i) {
    hits += hit[i] != kMiss;
    // A disagreement on hit or miss is caught first. The faces are compared only if ours hit, and
    // by then CGAL's has hit as well; two misses count as agreement.
    if ((hit[i] != kMiss) != mine[i].has_value() || (mine[i] && mine[i]->tri != hit[i])) ++differ;
  }
  state.counters["hits"] = double(hits);
  state.counters["differ"] = double(differ);
  state.SetItemsProcessed(int64_t(state.iterations() * os.size()));
}

}  // namespace

// Wall time is reported because the work runs on pool threads, which the main thread's CPU time
// would miss. Argument 1 is the one-thread row.
#define QV_CGAL(name) \
  BENCHMARK(name)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

QV_CGAL(BM_CgalBuild);
QV_CGAL(BM_CgalClosestPoints);
QV_CGAL(BM_CgalRayCasts);
