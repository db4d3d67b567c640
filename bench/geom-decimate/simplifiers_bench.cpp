// The same inputs through meshoptimizer's simplifier and Open3D's quadric
// decimation, with the same counters, for comparison.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#ifdef QV_BENCH_OPEN3D
#include <open3d/geometry/TriangleMesh.h>
#endif

#include <optional>

#include "scan.hpp"

namespace {

// Built on the first call, then shared by reference. The benchmarks fetch it before their timing
// loops, so generating the surface is not measured.
const bench_scan::TriMesh& cap() {
  static const auto m = bench_scan::scan_surface();
  return m;
}

// Copies the whole vertex array so that the simplifier's indices stay valid without remapping;
// vertices that no remaining triangle uses stay in the result.
bench_scan::TriMesh from_indices(const bench_scan::TriMesh& m, const std::vector<unsigned>& idx) {
  bench_scan::TriMesh out;
  out.vertices = m.vertices;
  for (size_t i = 0; i + 2 < idx.size(); i += 3) out.faces.push_back({idx[i], idx[i + 1], idx[i + 2]});
  return out;
}

// target_faces 0: bounded by the distance alone.
void meshopt(benchmark::State& state, size_t target_faces, double tolerance) {
  const auto& m = cap();
  const float* pos = m.vertices[0].data();
  const float scale = meshopt_simplifyScale(pos, m.vertices.size(), sizeof(float) * 3);
  // meshoptimizer takes its error relative to the mesh extent, so the tolerance in mm is divided
  // by the scale: with a scale of 70, 0.015 mm becomes about 0.000214. A tolerance of 0 gives 1.0,
  // so loose that the face target is the bound that counts.
  const float error = tolerance > 0 ? float(tolerance / scale) : 1.0f;
  std::vector<unsigned> out(m.faces.size() * 3);
  size_t n = 0;
  for (auto _ : state) {
    // Counts are in indices, three per face: 30,000 faces are passed as 90,000. The output buffer
    // must hold the full input index count, and the lock keeps the open border in place.
    n = meshopt_simplify(out.data(), m.faces[0].data(), m.faces.size() * 3, pos, m.vertices.size(),
                         sizeof(float) * 3, target_faces * 3, error, meshopt_SimplifyLockBorder, nullptr);
  }
  out.resize(n);
  const auto r = from_indices(m, out);
  state.counters["faces_out"] = double(r.faces.size());
  state.counters["hausdorff_mm"] = bench_scan::hausdorff(r, m);
}

void BM_MeshoptTo30kFaces(benchmark::State& state) { meshopt(state, 30000, 0); }
void BM_MeshoptWithin15um(benchmark::State& state) { meshopt(state, 0, 0.015); }

#ifdef QV_BENCH_OPEN3D
void BM_Open3dTo30kFaces(benchmark::State& state) {
  const auto& m = cap();
  open3d::geometry::TriangleMesh o;
  for (const auto& v : m.vertices) o.vertices_.emplace_back(v[0], v[1], v[2]);
  for (const auto& f : m.faces) o.triangles_.emplace_back(int(f[0]), int(f[1]), int(f[2]));
  std::shared_ptr<open3d::geometry::TriangleMesh> out;
  // The infinite error limit leaves the face count as the stopping rule. Converting to and from
  // Open3D's types stays outside the loop and is not timed.
  for (auto _ : state) out = o.SimplifyQuadricDecimation(30000, std::numeric_limits<double>::infinity(), 1.0);
  bench_scan::TriMesh r;
  for (const auto& v : out->vertices_) r.vertices.push_back({float(v[0]), float(v[1]), float(v[2])});
  for (const auto& t : out->triangles_) r.faces.push_back({uint32_t(t[0]), uint32_t(t[1]), uint32_t(t[2])});
  state.counters["faces_out"] = double(r.faces.size());
  state.counters["hausdorff_mm"] = bench_scan::hausdorff(r, m);
}
#endif

}  // namespace

BENCHMARK(BM_MeshoptTo30kFaces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshoptWithin15um)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef QV_BENCH_OPEN3D
BENCHMARK(BM_Open3dTo30kFaces)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
