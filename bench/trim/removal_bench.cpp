// Removal lock of an aligner on the 500,000-face arch. The aligner is the
// scan pushed 0.5 mm outward along its normals and turned to face the
// teeth, as the inner surface of a shell does; the teeth are the faces whose
// corners all carry a tooth label.
#include <benchmark/benchmark.h>

#include <cmath>

#include "qva_algo/trim/removal.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using qva_algo::trim::removal::Bvh;

struct Scene {
  qv_mesh::TriMesh aligner, teeth;
  Bvh aligner_bvh, teeth_bvh;
};

const Scene& scene() {
  static const Scene s = [] {
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Lower;
    p.target_faces = qva_testkit::kBenchFaces;
    const auto fx = *qva_testkit::make_arch(p);
    Scene out;
    qv_mesh::TriMesh m = fx.mesh;
    const auto n = m.compute_vertex_normals();
    out.aligner.vertices = m.vertices;
    for (size_t i = 0; i < n.size(); ++i)
      for (int k = 0; k < 3; ++k) out.aligner.vertices[i][k] += 0.5f * n[i][k];
    for (const auto& f : m.faces) out.aligner.faces.push_back({f[0], f[2], f[1]});
    const auto& lab = *m.vertex_labels;
    out.teeth.vertices = m.vertices;
    for (const auto& f : m.faces)
      if (lab[f[0]] != 0 && lab[f[1]] != 0 && lab[f[2]] != 0) out.teeth.faces.push_back(f);
    out.aligner_bvh = *Bvh::build(out.aligner);
    out.teeth_bvh = *Bvh::build(out.teeth);
    return out;
  }();
  return s;
}

void BM_PathLockFine(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) {
    auto r = qva_algo::trim::removal::path_lock(s.aligner, s.aligner_bvh, &s.teeth_bvh, {0.0, 0.0});
    benchmark::DoNotOptimize(r);
    state.counters["area_mm2"] = r ? r->lock.area_mm2 : -1.0;
  }
  state.counters["faces"] = static_cast<double>(s.aligner.faces.size());
}
BENCHMARK(BM_PathLockFine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RigidLock(benchmark::State& state) {
  const Scene& s = scene();
  const std::vector<qva_algo::Vec2> shears{{0.05, 0.02}, {-0.03, 0.04}, {0.0, 0.08}};
  for (auto _ : state) {
    auto r = qva_algo::trim::removal::rigid_lock(s.aligner, s.aligner_bvh, &s.teeth_bvh, shears);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RigidLock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
