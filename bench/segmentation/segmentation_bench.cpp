// Tooth segmentation from the seeds, end to end (simplification, random
// walks, transfer, cleaning and border refinement), and the simplification
// alone: on the 500,000-face scan-like upper arch of the test kit and on
// the height-field arch.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "qva_algo/segmentation/segmentation.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/check.hpp"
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
  std::vector<uint16_t> truth;
};

// Mean intersection over union of the teeth with the labels the arch was
// built with, so that a faster refinement shows what it costs in quality.
double mean_tooth_iou(const std::vector<uint16_t>& truth, const std::vector<uint16_t>& labels) {
  double sum = 0.0;
  size_t teeth = 0;
  for (const auto& [label, x] : qva_testkit::label_iou(truth, labels))
    if (label != 0) {
      sum += x;
      ++teeth;
    }
  return teeth ? sum / double(teeth) : 0.0;
}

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
  u.truth = *f.mesh.vertex_labels;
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

// FNV-1a of a label list, printed so that two builds can be seen to agree.
uint32_t fnv1a(const std::vector<uint16_t>& labels) {
  uint32_t h = 2166136261u;
  for (uint16_t l : labels)
    for (int k = 0; k < 2; ++k) {
      h ^= uint8_t(l >> (8 * k));
      h *= 16777619u;
    }
  return h;
}

std::string hex(uint32_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "labels %08x", v);
  return buf;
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

// The whole segmentation of the scan-like arch at 1,000,000 faces.
void BM_SegmentScanLike(benchmark::State& state) {
  const Unrefined& u = unrefined(uint64_t(state.range(0)));
  const Scan& s = u.scan;
  double iou = 0.0;
  const segmentation::Input in{s.vertices, s.faces, s.seeds, nullptr, anatomy::Arch::Upper};
  uint32_t digest = 0;
  for (auto _ : state) {
    auto out = segmentation::run(in, segmentation::Params{});
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    digest = fnv1a(out->labels);
    iou = mean_tooth_iou(u.truth, out->labels);
    benchmark::DoNotOptimize(out);
  }
  state.counters["faces"] = double(s.faces.size());
  state.counters["tooth_iou"] = iou;
  state.SetLabel(hex(digest));
}
BENCHMARK(BM_SegmentScanLike)->Arg(1'000'000)->Unit(benchmark::kSecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();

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
  uint32_t digest = 0;
  double iou = 0.0;
  for (auto _ : state) {
    auto out = segmentation::refine_boundaries(u.scan.vertices, u.scan.faces, u.labels, {});
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    changed = 0;
    for (size_t v = 0; v < out->size(); ++v) changed += (*out)[v] != u.labels[v];
    digest = fnv1a(*out);
    iou = mean_tooth_iou(u.truth, *out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["faces"] = double(u.scan.faces.size());
  state.counters["relabelled"] = double(changed);
  state.counters["iou_before"] = mean_tooth_iou(u.truth, u.labels);
  state.counters["iou_after"] = iou;
  // The same labels give the same digest: a faster refinement must keep it.
  state.SetLabel(hex(digest));
}
BENCHMARK(BM_RefineBorders)->Arg(500'000)->Arg(1'000'000)->Unit(benchmark::kSecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
