// Crown reconstruction of a whole 500,000-face fixture arch (every tooth in
// parallel on the job pool), and of single teeth on the calling thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "qva_algo/reconstruct/crowns/crowns.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo::reconstruct;

struct Scan {
  std::vector<geom::Vec3> vertices;
  std::vector<geom::Face> faces;
  std::vector<uint16_t> labels;
  std::map<qv_case::Fdi, geom::Vec3> axes;
  LabelledArch arch() const { return {vertices, faces, labels, axes}; }
};

const Scan& arch500k() {
  static const Scan s = [] {
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Lower;
    p.target_faces = qva_testkit::kBenchFaces;
    auto f = qva_testkit::make_arch(p);
    if (!f) {
      std::fprintf(stderr, "fixture: %s\n", f.error().message().c_str());
      std::abort();
    }
    Scan s;
    for (const auto& v : f->mesh.vertices) s.vertices.push_back({v[0], v[1], v[2]});
    s.faces = f->mesh.faces;
    s.labels = *f->mesh.vertex_labels;
    for (const auto& [fdi, t] : f->teeth) s.axes[fdi] = t.frame.pose.apply_vector({0, 0, 1});
    return s;
  }();
  return s;
}

void BM_ReconstructArch500k(benchmark::State& state) {
  const Scan& s = arch500k();
  size_t fill = 0;
  for (auto _ : state) {
    auto r = run(s.arch(), Params::defaults());
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    fill = 0;
    for (const auto& [k, t] : *r) fill += t.info.fill_vertices;
    benchmark::DoNotOptimize(r);
  }
  state.counters["faces"] = double(s.faces.size());
  state.counters["teeth"] = double(s.axes.size());
  state.counters["fill_vertices"] = double(fill);
}
BENCHMARK(BM_ReconstructArch500k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One tooth on the calling thread, as the rebuild-tooth command runs it.
void BM_ClosedTooth500k(benchmark::State& state) {
  const Scan& s = arch500k();
  const auto tooth = *qv_case::Fdi::try_from(static_cast<uint8_t>(state.range(0)));
  for (auto _ : state) {
    auto r = closed_tooth(s.arch(), tooth, s.axes.at(tooth), Params::defaults());
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    state.counters["crown_vertices"] = double(r->info.crown_vertices);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ClosedTooth500k)->Arg(31)->Arg(33)->Arg(34)->Arg(36)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
