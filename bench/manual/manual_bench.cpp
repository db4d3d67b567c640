// The interactive manual tools on the 500,000-face lower fixture arch: one
// brush dab of the default 1 mm radius and one crown fill from a click, on a
// scan prepared once as a command run prepares it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "qva_algo/manual/fill.hpp"
#include "qva_algo/manual/scan.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;

// Times three operations on one large arch: preparing a scan from raw vertices and faces, dabbing
// a brush and filling a region. arch500k() builds the fixture and its prepared scan on first use,
// and the benchmarks share them read-only. The brush and the fill therefore leave preparation out
// of their time, while BM_ScanPrepare500k repeats it in each iteration.
struct Arch500k {
  qva_testkit::ArchFixture fixture;
  std::vector<Vec3> vertices;
  std::unique_ptr<manual::Scan> scan;
};

const Arch500k& arch500k() {
  static const std::unique_ptr<Arch500k> a = [] {
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Lower;
    p.target_faces = qva_testkit::kBenchFaces;
    auto f = qva_testkit::make_arch(p);
    if (!f) {
      std::fprintf(stderr, "fixture: %s\n", f.error().message().c_str());
      std::abort();
    }
    auto out = std::make_unique<Arch500k>();
    out->fixture = std::move(*f);
    // Order is kept, so the face indices still match the converted vertices.
    for (const auto& q : out->fixture.mesh.vertices) out->vertices.push_back({q[0], q[1], q[2]});
    auto s = manual::Scan::make(out->vertices, out->fixture.mesh.faces);
    if (!s) std::abort();
    out->scan = std::make_unique<manual::Scan>(std::move(*s));
    return out;
  }();
  return *a;
}

void BM_ScanPrepare500k(benchmark::State& state) {
  const auto& a = arch500k();
  for (auto _ : state) {
    // Success is not tested here because arch500k() aborts if the same input fails.
    auto s = manual::Scan::make(a.vertices, a.fixture.mesh.faces);
    benchmark::DoNotOptimize(s);
  }
  state.counters["faces"] = double(a.fixture.mesh.faces.size());
}
BENCHMARK(BM_ScanPrepare500k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BrushDab500k(benchmark::State& state) {
  const auto& a = arch500k();
  const Vec3 c = a.fixture.seeds[5].position;
  size_t n = 0;
  for (auto _ : state) {
    auto d = a.scan->brush(c, 1.0, Vec3{0.0, 0.0, -1.0});
    n = d.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["vertices"] = double(n);
}
BENCHMARK(BM_BrushDab500k)->Unit(benchmark::kMillisecond);

void BM_CrownFill500k(benchmark::State& state) {
  const auto& a = arch500k();
  // Const, so each fill starts from the same all-zero labels, one per vertex.
  const std::vector<uint16_t> blank(a.vertices.size(), 0);
  const auto& seed = a.fixture.seeds[5];
  // Looked up before the loop, so the timing covers the fill and not the search for its start.
  const uint32_t start = a.scan->nearest(seed.position).value();
  size_t n = 0;
  for (auto _ : state) {
    auto c = manual::fill::fill_region(*a.scan, blank, start, seed.fdi.get(), {0.0, 0.0, 1.0}, {});
    n = c.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["vertices"] = double(n);
}
BENCHMARK(BM_CrownFill500k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
