// BVH and nearest-neighbour index on a 1,000,000-face scan-like mesh.
// "/threads:1" variants run inside a one-thread arena, the others on every
// core of the process-wide pool.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "../common/arena.hpp"
#include "../common/hit_digest.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_geom/knn.hpp"
#include "scan_mesh.hpp"

using qv_geom::bvh::Bvh;
using qv_geom::knn::KnnIndex;

namespace {

// Also the item count of every query benchmark here, so each input set must hold exactly this many
// entries for the reported rates to be right.
constexpr size_t kQueries = 1000000;

// This and the accessors below build their data on first use and then hand out the same object, so
// later rows reuse what an earlier one made.
const Bvh& tree() {
  static const Bvh t = std::move(*Bvh::build(bench_mesh::mesh_1m()));
  return t;
}
const std::vector<qv_mesh::Vec3f>& queries() {
  static const auto q = bench_mesh::near_surface(kQueries, 2.0, 7);
  return q;
}
// Spread and seed here, and the seed of ray_dirs(), match those in the CGAL and Embree files, so
// "hits" can be compared across the programs.
const std::vector<qv_mesh::Vec3f>& ray_origins() {
  static const auto q = bench_mesh::near_surface(kQueries, 5.0, 8);
  return q;
}
const std::vector<qv_mesh::Vec3f>& ray_dirs() {
  static const auto d = bench_mesh::directions(kQueries, 9);
  return d;
}
// Drawn with another seed than queries(), so the neighbour searches do not simply look up points
// that are in the index.
const std::vector<qv_mesh::Vec3f>& cloud() {
  static const auto p = bench_mesh::near_surface(kQueries, 0.5, 10);
  return p;
}
const KnnIndex& knn_index() {
  static const KnnIndex k = std::move(*KnnIndex::build(cloud()));
  return k;
}

using bench_common::hit_digest;
using bench_common::kFnvStart;
using bench_common::set_digest;

using bench_arena::run;

void BM_BvhBuild(benchmark::State& state) {
  const auto& m = bench_mesh::mesh_1m();
  run(state, [&] { benchmark::DoNotOptimize(Bvh::build(m)); });
  state.counters["faces"] = double(m.faces.size());
}

void BM_BvhClosestPoints(benchmark::State& state) {
  const Bvh& t = tree();
  std::vector<std::optional<qv_geom::bvh::ClosestHit>> out;
  // Each iteration replaces the answers of the one before, so the digest below covers the last
  // iteration only.
  run(state, [&] { out = t.closest_points(queries(), std::numeric_limits<float>::infinity()); });
  uint64_t d = kFnvStart;
  for (const auto& h : out) d = hit_digest(d, h);
  set_digest(state, d);
  state.SetItemsProcessed(int64_t(state.iterations() * kQueries));
}

// Hits and a digest of every answer's face, t and weights bits (FNV-1a),
// to compare builds and thread counts.
void set_ray_digest(benchmark::State& state, std::span<const std::optional<qv_geom::bvh::RayHit>> out) {
  uint64_t digest = 1469598103934665603ull;
  size_t hits = 0;
  // Takes a whole 32-bit word per step and wraps modulo 2^64. The multiplication makes the order
  // count, so the same answers given to different rays yield another digest.
  auto mix = [&](uint32_t v) { digest = (digest ^ v) * 1099511628211ull; };
  for (const auto& h : out) {
    if (!h) {
      // A miss adds a word of its own; skipping it would let a miss move from one ray to another
      // without changing the digest.
      mix(0xffffffffu);
      continue;
    }
    ++hits;
    mix(h->tri);
    // The bits are mixed, not the value, so a difference in the last place of a float shows up.
    mix(std::bit_cast<uint32_t>(h->t));
    for (float w : h->bary) mix(std::bit_cast<uint32_t>(w));
  }
  state.counters["hits"] = double(hits);
  // Counters are doubles, which cannot hold every 64-bit integer, while 24 bits fit exactly: a
  // digest of 0x123456789 is reported as 0x456789. Different values prove different answers; equal
  // ones only make equality very likely.
  state.counters["digest_lo24"] = double(digest & 0xffffff);
  state.SetItemsProcessed(int64_t(state.iterations() * kQueries));
}

void BM_BvhRayCasts(benchmark::State& state) {
  const Bvh& t = tree();
  // The rays are made before the timing: the first row to ask for them
  // would otherwise time their making too.
  const auto& os = ray_origins();
  const auto& ds = ray_dirs();
  std::vector<std::optional<qv_geom::bvh::RayHit>> out;
  // The call returns a new vector each time, so its allocation is part of this row, unlike in the
  // row below.
  run(state, [&] { out = t.ray_casts(os, ds, std::numeric_limits<float>::infinity()); });
  set_ray_digest(state, out);
}

// Into one buffer allocated before the timing, as the Embree row writes.
void BM_BvhRayCastsInto(benchmark::State& state) {
  const Bvh& t = tree();
  const auto& os = ray_origins();
  const auto& ds = ray_dirs();
  // One slot per ray; the same buffer is overwritten in every iteration.
  std::vector<std::optional<qv_geom::bvh::RayHit>> out(kQueries);
  run(state, [&] { t.ray_casts(os, ds, std::numeric_limits<float>::infinity(), out); });
  set_ray_digest(state, out);
}

void BM_BvhRayHits(benchmark::State& state) {
  const Bvh& t = tree();
  run(state, [&] {
    benchmark::DoNotOptimize(
        t.ray_hits_batch(ray_origins(), ray_dirs(), std::numeric_limits<float>::infinity(), 16, 1e-4f));
  });
  // Items are rays, not the hits found along them.
  state.SetItemsProcessed(int64_t(state.iterations() * kQueries));
}

void BM_KnnBuild(benchmark::State& state) {
  run(state, [&] { benchmark::DoNotOptimize(KnnIndex::build(cloud())); });
}

void BM_KnnBatch10(benchmark::State& state) {
  const KnnIndex& k = knn_index();
  run(state, [&] { benchmark::DoNotOptimize(k.knn_batch(queries(), 10)); });
  // Items are query points, not neighbours returned.
  state.SetItemsProcessed(int64_t(state.iterations() * kQueries));
}

}  // namespace

// Three fixed iterations keep the slow rows short and make every row run equally often. Wall time
// is used since pool threads do the work.
#define QV_SPATIAL(name) \
  BENCHMARK(name)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

QV_SPATIAL(BM_BvhBuild);
QV_SPATIAL(BM_BvhClosestPoints);
QV_SPATIAL(BM_BvhRayCasts);
QV_SPATIAL(BM_BvhRayCastsInto);
QV_SPATIAL(BM_BvhRayHits);
QV_SPATIAL(BM_KnnBuild);
QV_SPATIAL(BM_KnnBatch10);
