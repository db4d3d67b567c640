// Closing the open 500,000-face upper fixture arch on a flat base, as every
// import of an open scan does, and the analysis of its openings alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>

#include "qva_algo/scan_base/openings.hpp"
#include "qva_algo/scan_base/scan_base.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;

const qv_mesh::TriMesh& arch500k() {
  static const qv_mesh::TriMesh mesh = [] {
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Upper;
    p.target_faces = qva_testkit::kBenchFaces;
    auto f = qva_testkit::make_arch(p);
    if (!f) {
      std::fprintf(stderr, "fixture: %s\n", f.error().message().c_str());
      std::abort();
    }
    return std::move(f->mesh);
  }();
  return mesh;
}

void BM_MakeBaseArch500k(benchmark::State& state) {
  const auto& mesh = arch500k();
  const Vec3 dir = *scan_base::occlusal_direction(mesh);
  for (auto _ : state) {
    auto b = scan_base::make_base(mesh, dir, 3.0);
    benchmark::DoNotOptimize(b);
  }
  state.counters["faces"] = double(mesh.faces.size());
}
BENCHMARK(BM_MakeBaseArch500k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OpeningsArch500k(benchmark::State& state) {
  const auto& mesh = arch500k();
  const Vec3 dir = *scan_base::occlusal_direction(mesh);
  for (auto _ : state) {
    auto o = scan_base::openings(mesh.vertices, mesh.faces, dir);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_OpeningsArch500k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OcclusalDirectionArch500k(benchmark::State& state) {
  const auto& mesh = arch500k();
  for (auto _ : state) {
    auto d = scan_base::occlusal_direction(mesh);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_OcclusalDirectionArch500k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
