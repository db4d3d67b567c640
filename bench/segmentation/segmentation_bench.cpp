// Tooth segmentation from the seeds, end to end (simplification, random
// walks, transfer, cleaning and border refinement), and the simplification
// alone: on the 500,000-face scan-like upper arch of the test kit and on
// the height-field arch.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "qva_algo/segmentation/segmentation.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/height_field.hpp"

namespace {

using namespace qva_algo;
using segmentation::Seed;
using segmentation::Tri;
using segmentation::Vec3;

struct Scan {
  std::vector<Vec3> vertices;
  std::vector<Tri> faces;
  std::vector<Seed> seeds;
};

const Scan& fused500k() {
  static const Scan s = [] {
    qva_testkit::ArchParams p;
    p.arch = anatomy::Arch::Upper;
    p.target_faces = qva_testkit::kBenchFaces;
    const qva_testkit::ArchFixture f = *qva_testkit::make_arch(p);
    Scan out;
    for (const auto& v : f.mesh.vertices) out.vertices.push_back({v[0], v[1], v[2]});
    out.faces = f.mesh.faces;
    out.seeds = f.seeds;
    return out;
  }();
  return s;
}

// The scan-like arch at `faces` faces with its labels before the border
// refinement.
struct Unrefined {
  Scan scan;
  std::vector<uint16_t> labels;
};

const Unrefined& unrefined(uint64_t faces) {
  static std::map<uint64_t, Unrefined> cache;
  auto it = cache.find(faces);
  if (it != cache.end()) return it->second;
  qva_testkit::ArchParams p;
  p.arch = anatomy::Arch::Upper;
  p.target_faces = faces;
  const qva_testkit::ArchFixture f = *qva_testkit::make_arch(p);
  Unrefined u;
  for (const auto& v : f.mesh.vertices) u.scan.vertices.push_back({v[0], v[1], v[2]});
  u.scan.faces = f.mesh.faces;
  u.scan.seeds = f.seeds;
  segmentation::Params params;
  params.refine = false;
  auto out = segmentation::run({u.scan.vertices, u.scan.faces, u.scan.seeds, nullptr, anatomy::Arch::Upper}, params);
  u.labels = std::move(out->unrefined_labels);
  return cache.emplace(faces, std::move(u)).first->second;
}

const Scan& height500k() {
  static const Scan s = [] {
    qva_testkit::HeightFieldArch h = qva_testkit::height_field_arch(500, 500);
    return Scan{std::move(h.vertices), std::move(h.faces), std::move(h.seeds)};
  }();
  return s;
}

const Scan& scan_of(int which) { return which == 0 ? fused500k() : height500k(); }

void BM_SegmentArch500k(benchmark::State& state) {
  const Scan& s = scan_of(static_cast<int>(state.range(0)));
  const segmentation::Input in{s.vertices, s.faces, s.seeds, nullptr, anatomy::Arch::Upper};
  size_t teeth = 0;
  for (auto _ : state) {
    auto out = segmentation::run(in, segmentation::Params{});
    if (!out) state.SkipWithError(out.error().message().c_str());
    else teeth = out->teeth;
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(state.range(0) == 0 ? "fused scan-like arch" : "height-field arch");
  state.counters["faces"] = double(s.faces.size());
  state.counters["teeth"] = double(teeth);
}
BENCHMARK(BM_SegmentArch500k)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2);

void BM_SimplifyArch500k(benchmark::State& state) {
  const Scan& s = scan_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto d = segmentation::decimate(s.vertices, s.faces, segmentation::Params::kTargetFaces);
    benchmark::DoNotOptimize(d);
  }
  state.SetLabel(state.range(0) == 0 ? "fused scan-like arch" : "height-field arch");
}
BENCHMARK(BM_SimplifyArch500k)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2);

// The border refinement alone, at two sizes: the time should double with
// the faces.
void BM_RefineBorders(benchmark::State& state) {
  const Unrefined& u = unrefined(uint64_t(state.range(0)));
  size_t changed = 0;
  for (auto _ : state) {
    auto out = segmentation::refine_boundaries(u.scan.vertices, u.scan.faces, u.labels, {});
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    changed = 0;
    for (size_t v = 0; v < out->size(); ++v) changed += (*out)[v] != u.labels[v];
    benchmark::DoNotOptimize(out);
  }
  state.counters["faces"] = double(u.scan.faces.size());
  state.counters["relabelled"] = double(changed);
}
BENCHMARK(BM_RefineBorders)->Arg(500'000)->Arg(1'000'000)->Unit(benchmark::kSecond)->Iterations(2)->MeasureProcessCPUTime();

}  // namespace
