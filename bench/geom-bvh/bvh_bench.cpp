// Triangle tree on a 3,000,000-face scan-like mesh: the build, and closest
// points as a distance field samples them (voxel rows along x in a band
// around the surface, each query limited by the previous answer plus one
// voxel, as the field's row scan does) and unlimited ones at random.
// "/threads:1" variants run inside a one-thread arena, the others on every
// core of the process-wide pool. The counters "hits" and "sum" and the
// label's digest of every answer show that old and new code did the same work
// (the seeded rows' and the unseeded ones' alike); the build's label digests
// the tree's nodes and item order.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "../common/arena.hpp"
#include "../common/hit_digest.hpp"
#include "../geom-spatial/scan_mesh.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_jobs/parallel.hpp"

using qv_geom::bvh::Bvh;
using qv_mesh::Vec3f;

namespace {

const qv_mesh::TriMesh& mesh_3m() {
  static const qv_mesh::TriMesh m = bench_mesh::scan_sphere(1000, 1500);
  return m;
}

const Bvh& tree() {
  static const Bvh t = std::move(*Bvh::build(mesh_3m()));
  return t;
}

using bench_common::hit_digest;
using bench_common::kFnvStart;
using bench_common::set_digest;

constexpr float kVoxel = 0.2f;
constexpr float kBand = 1.0f;

// Runs of voxel centres along x within 2 mm of the undisplaced sphere.
struct Row {
  float y, z, x0;
  uint32_t count;
};
const std::vector<Row>& rows() {
  static const std::vector<Row> r = [] {
    std::vector<Row> out;
    const double lo = bench_mesh::kRadius - 2.0, hi = bench_mesh::kRadius + 2.0;
    const int n = int(std::ceil(hi / kVoxel));
    for (int iz = -n; iz <= n; ++iz)
      for (int iy = -n; iy <= n; ++iy) {
        const double y = iy * kVoxel, z = iz * kVoxel, s = y * y + z * z;
        if (s > hi * hi) continue;
        // Both runs of the row: x < 0 and x > 0.
        const double xo = std::sqrt(hi * hi - s), xi = s < lo * lo ? std::sqrt(lo * lo - s) : 0.0;
        const int a = int(std::ceil(xi / kVoxel)), b = int(std::floor(xo / kVoxel));
        if (b < a) continue;
        const uint32_t c = uint32_t(b - a + 1);
        out.push_back({float(y), float(z), float(-b * kVoxel), c});
        out.push_back({float(y), float(z), float(a * kVoxel), c});
      }
    return out;
  }();
  return r;
}

using bench_arena::run;

void BM_BvhBuild3M(benchmark::State& state) {
  const auto& m = mesh_3m();
  run(state, [&] { benchmark::DoNotOptimize(Bvh::build(m)); });
  const Bvh t = std::move(*Bvh::build(m));
  state.counters["faces"] = double(m.faces.size());
  state.counters["nodes"] = double(t.nodes().size());
  // The tree itself: every node's bytes and the items' order.
  uint64_t h = kFnvStart;
  auto bytes = [&](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  };
  bytes(t.nodes().data(), t.nodes().size() * sizeof(qv_geom::bvh::Node));
  for (const auto& x : t.tris()) bytes(&x.id, sizeof x.id);
  char label[32];
  std::snprintf(label, sizeof label, "tree %016llx", static_cast<unsigned long long>(h));
  state.SetLabel(label);
}

// `seeded`: each query after a hit is seeded with that hit's face, as the
// field's scan seeds it; the answers are the unseeded ones.
void closest_rows(benchmark::State& state, bool seeded) {
  const Bvh& t = tree();
  const auto& rs = rows();
  std::vector<uint64_t> hits(rs.size()), sums(rs.size()), digests(rs.size());
  size_t queries = 0;
  for (const Row& r : rs) queries += r.count;
  run(state, [&] {
    qv_jobs::par_for(rs.size(), 16, [&](size_t k) {
      const Row& r = rs[k];
      float prev = std::numeric_limits<float>::infinity();
      uint32_t seed = 0xFFFFFFFFu;
      uint64_t h = 0, s = 0, d = kFnvStart;
      for (uint32_t i = 0; i < r.count; ++i) {
        const Vec3f p{r.x0 + float(i) * kVoxel, r.y, r.z};
        const float q = prev + kVoxel;
        const auto hit = seeded ? t.closest_point(p, q < kBand ? q : kBand, seed)
                                : t.closest_point(p, q < kBand ? q : kBand);
        prev = hit ? hit->distance : std::numeric_limits<float>::infinity();
        if (hit) seed = hit->tri;
        d = hit_digest(d, hit);
        if (hit) {
          ++h;
          s += hit->tri;
        }
      }
      hits[k] = h;
      sums[k] = s;
      digests[k] = d;
    });
  });
  uint64_t h = 0, s = 0, d = kFnvStart;
  for (size_t k = 0; k < rs.size(); ++k) {
    h += hits[k];
    s += sums[k];
    d = (d ^ digests[k]) * 0x100000001b3ull;
  }
  set_digest(state, d);
  state.counters["queries"] = double(queries);
  state.counters["hits"] = double(h);
  state.counters["sum"] = double(s);
  state.SetItemsProcessed(int64_t(state.iterations() * queries));
}

void BM_BvhClosestRows(benchmark::State& state) { closest_rows(state, false); }
void BM_BvhClosestRowsSeeded(benchmark::State& state) { closest_rows(state, true); }

void BM_BvhClosestUnlimited(benchmark::State& state) {
  const Bvh& t = tree();
  static const auto qs = bench_mesh::near_surface(1000000, 2.0, 7);
  std::vector<std::optional<qv_geom::bvh::ClosestHit>> out;
  run(state, [&] { out = t.closest_points(qs, std::numeric_limits<float>::infinity()); });
  uint64_t s = 0, d = kFnvStart;
  for (const auto& h : out) {
    s += h ? h->tri : 0;
    d = hit_digest(d, h);
  }
  state.counters["sum"] = double(s);
  set_digest(state, d);
  state.SetItemsProcessed(int64_t(state.iterations() * qs.size()));
}

}  // namespace

#define QV_BVH(name) \
  BENCHMARK(name)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

QV_BVH(BM_BvhBuild3M);
QV_BVH(BM_BvhClosestRows);
QV_BVH(BM_BvhClosestRowsSeeded);
QV_BVH(BM_BvhClosestUnlimited);
