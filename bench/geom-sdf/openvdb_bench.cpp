// OpenVDB on the meshes and settings of sdf_bench.cpp: meshToLevelSet,
// csgUnion and volumeToMesh with a half width of 3 voxels.
#include <benchmark/benchmark.h>

#include <openvdb/openvdb.h>
#include <openvdb/tools/Composite.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <map>
#include <memory>

#include "bench_meshes.hpp"

namespace {

using openvdb::FloatGrid;

// Both meshes are built on the first call, whichever is asked for. They have 2 * 1000 * 250 =
// 500,000 faces and differ by a 3 mm shift in x, less than the tube's radius, so the union has to
// merge overlapping solids.
const TriMesh& mesh_of(int which) {
  static const TriMesh a = torus(1000, 250, 0.0f), b = torus(1000, 250, 3.0f);
  return which == 0 ? a : b;
}

FloatGrid::Ptr level_set(const TriMesh& m, float voxel) {
  std::vector<openvdb::Vec3s> pts;
  std::vector<openvdb::Vec3I> tris;
  pts.reserve(m.vertices.size());
  // World-space points: the transform maps them to the voxel grid.
  for (const auto& v : m.vertices) pts.emplace_back(v[0], v[1], v[2]);
  for (const auto& f : m.faces) tris.emplace_back(f[0], f[1], f[2]);
  auto xf = openvdb::math::Transform::createLinearTransform(voxel);
  std::vector<openvdb::Vec4I> quads;
  // Both band widths are in voxels, not mm: 3 voxels are 0.3 mm at the 0.1 voxel size and 0.15 mm
  // at 0.05. The quad list stays empty because the input has triangles only.
  return openvdb::tools::meshToSignedDistanceField<FloatGrid>(*xf, pts, tris, quads, 3.0f, 3.0f);
}

float voxel_of(const benchmark::State& s) { return s.range(0) == 0 ? 0.1f : 0.05f; }

FloatGrid::Ptr cached(int which, float voxel) {
  static std::map<std::pair<int, float>, FloatGrid::Ptr> cache;
  // A new key starts as a null pointer, which triggers the build below. Comparing float keys
  // exactly works because voxel_of returns one of two constants.
  auto& g = cache[{which, voxel}];
  if (!g) g = level_set(mesh_of(which), voxel);
  return g;
}

void VDB_MeshToLevelSet(benchmark::State& state) {
  // OpenVDB must be initialised before grids are used; repeated calls do no harm, so each
  // benchmark can run alone.
  openvdb::initialize();
  const float voxel = voxel_of(state);
  FloatGrid::Ptr g;
  for (auto _ : state) {
    g = level_set(mesh_of(0), voxel);
    benchmark::DoNotOptimize(g);
  }
  // The same work as ours: leaves of 8^3 voxels against our blocks.
  state.counters["leaves"] = double(g->tree().leafCount());
  state.counters["active_voxels"] = double(g->activeVoxelCount());
}

void VDB_CsgUnion(benchmark::State& state) {
  openvdb::initialize();
  const float voxel = voxel_of(state);
  for (auto _ : state) {
    state.PauseTiming();
    // csgUnion changes the first grid and empties the second, so both are copied from the cache
    // while the timer is paused.
    auto a = cached(0, voxel)->deepCopy();
    auto b = cached(1, voxel)->deepCopy();
    state.ResumeTiming();
    openvdb::tools::csgUnion(*a, *b);
    benchmark::DoNotOptimize(a);
  }
}

void VDB_VolumeToMesh(benchmark::State& state) {
  openvdb::initialize();
  const float voxel = voxel_of(state);
  auto g = cached(0, voxel);
  size_t faces = 0;
  for (auto _ : state) {
    std::vector<openvdb::Vec3s> pts;
    std::vector<openvdb::Vec3I> tris;
    std::vector<openvdb::Vec4I> quads;
    openvdb::tools::volumeToMesh(*g, pts, tris, quads, 0.0);
    // A quad counts as two triangles, which makes the figure comparable with a pure triangle mesh.
    faces = tris.size() + 2 * quads.size();
    benchmark::DoNotOptimize(pts);
  }
  state.counters["faces"] = double(faces);
}

BENCHMARK(VDB_MeshToLevelSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VDB_CsgUnion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VDB_VolumeToMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
