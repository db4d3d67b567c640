// Distance-field throughput on a dental-scale closed mesh of 500,000 faces:
// sampling, union, shell and surface extraction at 0.1 mm and 0.05 mm voxels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>

#include "bench_meshes.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"

namespace {

using qv_geom::sdf::SdfGrid;
using qv_mesh::Face;
using qv_mesh::TriMesh;

const TriMesh& mesh_a() {
  static const TriMesh m = torus(1000, 250, 0.0f);
  return m;
}
// Shifted by 3 mm in x against mesh_a, so the two tubes overlap and their union has surfaces to
// merge.
const TriMesh& mesh_b() {
  static const TriMesh m = torus(1000, 250, 3.0f);
  return m;
}

// FNV-1a over the block coordinates, the value bits and the sorted tiles.
uint64_t store_digest(const SdfGrid& g) {
  uint64_t h = 1469598103934665603ull;
  auto feed = [&](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    // XOR comes before the multiplication, as FNV-1a requires; the product wraps modulo 2^64.
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  feed(g.store.blocks.data(), g.store.blocks.size() * sizeof(g.store.blocks[0]));
  feed(g.store.values.data(), g.store.values.size() * sizeof(float));
  const auto tiles = g.store.sorted_tiles();
  feed(tiles.data(), tiles.size() * sizeof(tiles[0]));
  return h;
}

float voxel_of(const benchmark::State& s) { return s.range(0) == 0 ? 0.1f : 0.05f; }

// Fields are cached per voxel size so that the operation benchmarks measure
// only the operation.
const SdfGrid& field(int which, float voxel) {
  static std::map<std::pair<int, float>, std::unique_ptr<SdfGrid>> cache;
  // The slot is null until the first request for this mesh and voxel size. The grid lives behind a
  // pointer in a map, so references handed out earlier stay valid when further fields are added.
  auto& slot = cache[{which, voxel}];
  if (!slot)
    slot = std::make_unique<SdfGrid>(
        *SdfGrid::from_mesh(which == 0 ? mesh_a() : mesh_b(), voxel, 3.0f * voxel));
  return *slot;
}

void BM_FromMesh(benchmark::State& state) {
  const float voxel = voxel_of(state);
  const TriMesh& m = mesh_a();
  size_t blocks = 0;
  for (auto _ : state) {
    // The third argument scales with the voxel: 0.3 at 0.1 mm and 0.15 at 0.05 mm, the same three
    // voxels in both runs.
    auto g = SdfGrid::from_mesh(m, voxel, 3.0f * voxel);
    blocks = g->store.blocks.size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["faces"] = double(m.faces.size());
  state.counters["blocks"] = double(blocks);
}

void BM_Union(benchmark::State& state) {
  const float voxel = voxel_of(state);
  const SdfGrid& a = field(0, voxel);
  const SdfGrid& b = field(1, voxel);
  uint64_t digest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // union_ works in place, so each iteration takes a copy and leaves the cached field unchanged
    // for later benchmarks.
    SdfGrid g = a;
    state.ResumeTiming();
    (void)g.union_(b);
    benchmark::DoNotOptimize(g);
    state.PauseTiming();
    // Hashing the whole store is a check on the result, not part of the union, so it runs with the
    // timer paused.
    digest = store_digest(g);
    state.ResumeTiming();
  }
  // Counts the blocks of the two inputs, not those of the result.
  state.counters["blocks"] = double(a.store.blocks.size() + b.store.blocks.size());
  // The same field gives the same digest: a faster union must keep it.
  char label[32];
  // "field " and 16 hex digits need 23 bytes with the terminator, so the 32-byte buffer cannot
  // truncate the digest.
  std::snprintf(label, sizeof label, "field %016llx", static_cast<unsigned long long>(digest));
  state.SetLabel(label);
}

void BM_Shell(benchmark::State& state) {
  const float voxel = voxel_of(state);
  SdfGrid u = field(0, voxel);
  (void)u.union_(field(1, voxel));
  for (auto _ : state) {
    // Both offsets lie within the three-voxel width the fields were built with: at 0.1 mm they are
    // -0.15 and 0.
    auto s = u.shell(-1.5f * voxel, 0.0f);
    benchmark::DoNotOptimize(s);
  }
}

void BM_ToMesh(benchmark::State& state) {
  const float voxel = voxel_of(state);
  const SdfGrid& a = field(0, voxel);
  size_t faces = 0;
  for (auto _ : state) {
    auto m = a.to_mesh();
    faces = m.faces.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["faces"] = double(faces);
}

BENCHMARK(BM_FromMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Union)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Shell)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
