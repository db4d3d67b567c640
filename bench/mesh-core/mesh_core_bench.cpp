// QVM1 coding and topology passes on a 1,000,000-face closed torus
// (500,000 vertices), the size of a dense intraoral scan.
#include <cmath>

#include <benchmark/benchmark.h>

#include "qv_mesh/cleanup.hpp"
#include "qv_mesh/qvm.hpp"
#include "qv_mesh/solid.hpp"
#include "qv_mesh/topology.hpp"
#include "qv_mesh/validate.hpp"

using namespace qv_mesh;

namespace {

// Times mesh coding and topology passes on two shared meshes, each built once on first use.
// torus() fills a wrapped grid of vertices, then adds normals and a label per face; open_torus()
// copies it and takes a strip of faces away to give a mesh with a boundary. What a pass needs from
// another, such as encoded bytes or edge adjacency, is made before its timing loop.
const TriMesh& torus() {
  static const TriMesh m = [] {
    const uint32_t n = 1000, k = 500;
    TriMesh t;
    t.vertices.reserve(n * k);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < k; ++j) {
        // Dividing by n and k stops one step short of a full turn, so no vertex is repeated at the
        // seam.
        const float u = 6.2831853f * float(i) / float(n), v = 6.2831853f * float(j) / float(k);
        const float r = 30.0f + 10.0f * std::cos(v);
        t.vertices.push_back({r * std::cos(u), r * std::sin(u), 10.0f * std::sin(v)});
      }
    // Wraps both indices to close the surface: at(1000, 500) is 0 * 500 + 0, the first vertex
    // again.
    auto at = [&](uint32_t i, uint32_t j) { return (i % n) * k + (j % k); };
    t.faces.reserve(2 * n * k);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < k; ++j) {
        // The two triangles run along their shared diagonal in opposite directions, which keeps
        // the winding consistent.
        t.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        t.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    t.update_normals();
    t.face_labels = std::vector<uint16_t>(t.faces.size(), 11);
    return t;
  }();
  return m;
}

// The torus cut open along one ring: two boundary loops of 500 edges.
const TriMesh& open_torus() {
  static const TriMesh m = [] {
    TriMesh t = torus();
    // Each i adds 2 * 500 faces, so the last 1000 are the strip from i = 999 back to i = 0.
    t.faces.resize(t.faces.size() - 1000);
    // A million labels would no longer match the 999,000 faces left.
    t.face_labels.reset();
    return t;
  }();
  return m;
}

void BM_QvmEncode(benchmark::State& st) {
  const TriMesh& m = torus();
  size_t bytes = 0;
  for (auto _ : st) {
    auto b = qvm::encode(m);
    bytes = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  // Counts encoded bytes, as BM_QvmDecode does, so the two rates compare directly.
  st.SetBytesProcessed(int64_t(bytes) * st.iterations());
}

void BM_QvmDecode(benchmark::State& st) {
  const auto blob = qvm::encode(torus());
  for (auto _ : st) {
    auto m = qvm::decode(blob);
    benchmark::DoNotOptimize(m->faces.data());
  }
  st.SetBytesProcessed(int64_t(blob.size()) * st.iterations());
}

void BM_EdgeAdjacency(benchmark::State& st) {
  for (auto _ : st) {
    auto a = EdgeAdjacency::build(open_torus());
    benchmark::DoNotOptimize(a.boundary.data());
  }
}

void BM_BoundaryLoops(benchmark::State& st) {
  const auto a = EdgeAdjacency::build(open_torus());
  for (auto _ : st) benchmark::DoNotOptimize(a.boundary_loops());
}

void BM_ConnectedComponents(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(connected_components(torus()));
}

void BM_Validate(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(ValidationReport::of(open_torus()));
}

void BM_SolidTopology(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(solid_topology(torus()));
}

void BM_RemoveBadFaces(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    // Each iteration starts from a full copy, made while the clock is stopped.
    TriMesh m = torus();
    st.ResumeTiming();
    benchmark::DoNotOptimize(remove_bad_faces(m));
  }
}

}  // namespace

BENCHMARK(BM_QvmEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvmDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeAdjacency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundaryLoops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectedComponents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolidTopology)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveBadFaces)->Unit(benchmark::kMillisecond);
