// The same 10,000 rays on the same meshes through Embree 3 (nearest hit,
// single rays, no culling); "agree" counts rays whose hit distance matches
// ours within 1e-4 relative (or both miss).
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <limits>

#include "../common/embree_mesh.hpp"
#include "qv_viewport/picking/bvh.hpp"
#include "setup.hpp"

namespace bench_viewport {
namespace {

struct Scene : bench_common::EmbreeMesh {
  explicit Scene(const qv_mesh::TriMesh& m) : EmbreeMesh(m.vertices, m.faces, RTC_BUILD_QUALITY_MEDIUM) {}

  float cast(qv_viewport::Vec3 o, qv_viewport::Vec3 d) const {
    const float ov[3] = {o.x, o.y, o.z}, dv[3] = {d.x, d.y, d.z};
    const auto h = EmbreeMesh::cast(ov, dv, 0.0f, std::numeric_limits<float>::infinity());
    return h ? h->t : -1.0f;
  }
};

void BM_EmbreeBuild(benchmark::State& st) {
  const auto& m = st.range(0) == 0 ? demo_mesh() : big_mesh();
  for (auto _ : st) {
    Scene s(m);
    benchmark::DoNotOptimize(s.scene);
  }
  st.counters["faces"] = double(m.faces.size());
}

void BM_EmbreeRays(benchmark::State& st) {
  const auto& m = st.range(0) == 0 ? demo_mesh() : big_mesh();
  const Scene s(m);
  const Rays& r = rays_for(m);
  const auto ours = qv_viewport::Bvh::build(m);
  // Every fourth ray is aimed at a vertex, where Embree's watertight test
  // and ours may decide a shared corner differently; counted apart.
  size_t agree = 0, agree_off_vertex = 0;
  for (size_t i = 0; i < r.o.size(); ++i) {
    const float e = s.cast(r.o[i], r.d[i]);
    const auto h = ours.ray_cast(r.o[i], r.d[i], 0, std::numeric_limits<float>::infinity());
    const bool same = (e < 0 && !h) || (e >= 0 && h && std::abs(e - h->t) <= 1e-4f * std::max(1.0f, e));
    agree += same;
    if (i % 4 != 0) agree_off_vertex += same;
  }
  for (auto _ : st) {
    size_t n = 0;
    for (size_t i = 0; i < r.o.size(); ++i) n += s.cast(r.o[i], r.d[i]) >= 0;
    benchmark::DoNotOptimize(n);
  }
  st.counters["faces"] = double(m.faces.size());
  st.counters["agree"] = double(agree);
  st.counters["agree_off_vertex"] = double(agree_off_vertex);  // of 7,500
  st.counters["rays_per_s"] = benchmark::Counter(double(r.o.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace
}  // namespace bench_viewport

BENCHMARK(bench_viewport::BM_EmbreeBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bench_viewport::BM_EmbreeRays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
