// The same 1,000,000 rays on the same 1,000,000-face mesh through Embree 3
// (rtcIntersect1, nearest hit, no culling, built at high quality as our tree
// is built with the surface-area heuristic). "differ" counts rays whose
// answer is another face or a distance more than 1e-4 relative from ours
// (Embree's watertight test and our edge tolerance may pick either face of a
// shared edge a ray grazes).
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <limits>

#include "../common/arena.hpp"
#include "qv_geom/bvh.hpp"
#include "../common/embree_mesh.hpp"
#include "scan_mesh.hpp"

namespace {

struct Scene : bench_common::EmbreeMesh {
  explicit Scene(const qv_mesh::TriMesh& m) : EmbreeMesh(m.vertices, m.faces) {}

  // Face and distance of the nearest hit, or face UINT32_MAX.
  std::pair<uint32_t, float> cast(const qv_mesh::Vec3f& o, const qv_mesh::Vec3f& d) const {
    const auto h = EmbreeMesh::cast(o, d, 0.0f, std::numeric_limits<float>::infinity());
    return h ? std::pair{h->face, h->t} : std::pair{std::numeric_limits<uint32_t>::max(), 0.0f};
  }
};

const Scene& scene() {
  static const Scene s(bench_mesh::mesh_1m());
  return s;
}

using bench_arena::run;

void BM_EmbreeBuild(benchmark::State& state) {
  const auto& m = bench_mesh::mesh_1m();
  run(state, [&] {
    Scene s(m);
    benchmark::DoNotOptimize(s.scene);
  });
}

void BM_EmbreeRayCasts(benchmark::State& state) {
  const Scene& s = scene();
  static const auto os = bench_mesh::near_surface(1000000, 5.0, 8);
  static const auto ds = bench_mesh::directions(1000000, 9);
  std::vector<std::pair<uint32_t, float>> hit(os.size());
  run(state, [&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, os.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) hit[i] = s.cast(os[i], ds[i]);
    });
  });
  // Same work: our answers on the same rays, outside the timing.
  static const auto ours = [] {
    const auto t = qv_geom::bvh::Bvh::build(bench_mesh::mesh_1m());
    return t->ray_casts(os, ds, std::numeric_limits<float>::infinity());
  }();
  size_t differ = 0, hits = 0;
  for (size_t i = 0; i < os.size(); ++i) {
    const bool e = hit[i].first != std::numeric_limits<uint32_t>::max();
    hits += e;
    if (e != ours[i].has_value())
      ++differ;
    else if (e && (hit[i].first != ours[i]->tri ||
                   std::fabs(hit[i].second - ours[i]->t) > 1e-4f * std::max(1.0f, hit[i].second)))
      ++differ;
  }
  state.counters["hits"] = double(hits);
  state.counters["differ"] = double(differ);
  state.SetItemsProcessed(int64_t(state.iterations() * os.size()));
}

}  // namespace

#define QV_EMBREE(name) \
  BENCHMARK(name)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

QV_EMBREE(BM_EmbreeBuild);
QV_EMBREE(BM_EmbreeRayCasts);
