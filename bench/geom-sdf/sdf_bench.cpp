// Distance-field throughput on a dental-scale closed mesh of 500,000 faces:
// sampling, union, shell and surface extraction at 0.1 mm and 0.05 mm voxels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"

namespace {

using qv_geom::sdf::SdfGrid;
using qv_mesh::Face;
using qv_mesh::TriMesh;

// A bumpy torus (major radius 25 mm, minor 6 mm, roughly an arch), closed and
// outward, with 2 x segments x rings faces.
TriMesh torus(uint32_t segments, uint32_t rings, float shift_x) {
  const double pi = 3.14159265358979323846;
  TriMesh m;
  m.vertices.reserve(size_t(segments) * rings);
  for (uint32_t i = 0; i < segments; ++i) {
    const double u = 2 * pi * i / segments;
    for (uint32_t j = 0; j < rings; ++j) {
      const double v = 2 * pi * j / rings;
      const double r = 6.0 * (1.0 + 0.04 * std::sin(7 * u) * std::cos(5 * v));
      const double R = 25.0 + r * std::cos(v);
      m.vertices.push_back({float(R * std::cos(u) + shift_x), float(R * std::sin(u)), float(r * std::sin(v))});
    }
  }
  auto at = [&](uint32_t i, uint32_t j) { return (i % segments) * rings + (j % rings); };
  m.faces.reserve(size_t(segments) * rings * 2);
  for (uint32_t i = 0; i < segments; ++i)
    for (uint32_t j = 0; j < rings; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

const TriMesh& mesh_a() {
  static const TriMesh m = torus(1000, 250, 0.0f);
  return m;
}
const TriMesh& mesh_b() {
  static const TriMesh m = torus(1000, 250, 3.0f);
  return m;
}

float voxel_of(const benchmark::State& s) { return s.range(0) == 0 ? 0.1f : 0.05f; }

// Fields are cached per voxel size so that the operation benchmarks measure
// only the operation.
const SdfGrid& field(int which, float voxel) {
  static std::map<std::pair<int, float>, std::unique_ptr<SdfGrid>> cache;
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
  for (auto _ : state) {
    state.PauseTiming();
    SdfGrid g = a;
    state.ResumeTiming();
    (void)g.union_(b);
    benchmark::DoNotOptimize(g);
  }
  state.counters["blocks"] = double(a.store.blocks.size() + b.store.blocks.size());
}

void BM_Shell(benchmark::State& state) {
  const float voxel = voxel_of(state);
  SdfGrid u = field(0, voxel);
  (void)u.union_(field(1, voxel));
  for (auto _ : state) {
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
