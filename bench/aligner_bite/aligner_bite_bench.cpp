// One bite with aligners worn per stage pair on the bench pair (500,000
// faces per arch), in each mode, and the aligner view binding: bind and
// deform a shell of 200,000 vertices against a stage model of 16 teeth.
#include <benchmark/benchmark.h>

#include <cmath>

#include "qva_algo/aligner_bite/occlusal/bite.hpp"
#include "qva_algo/aligner_view/binding.hpp"
#include "qva_testkit/aligner.hpp"
#include "qva_testkit/pair.hpp"

namespace {

namespace oc = qva_algo::aligner_bite::occlusal;
namespace av = qva_algo::aligner_view;
using qva_model::BiteClosing;
using qva_model::OcclusalMode;

// The arches are kept beside their samples because view_input() builds its points and shell from
// the lower mesh.
struct Pair {
  oc::ArchSamples lower, upper;
  qv_case::Mat4 relation;
  qva_testkit::ArchPair arches;
};

// Built once, on the first call, and shared by all benchmarks here. They call it before their
// timing loops, so its cost is not measured.
const Pair& bench_pair() {
  static const Pair p = [] {
    Pair out;
    out.arches = *qva_testkit::make_pair({.seed = 3, .target_faces = qva_testkit::kBenchFaces, .malposition = std::nullopt});
    out.lower = qva_testkit::aligner_samples(out.arches.lower);
    // The upper is sampled after the inverse of upper_to_pair, and `relation` below holds the
    // forward transform. The two belong together: changing one alone would shift the upper arch
    // against the lower.
    out.upper = qva_testkit::aligner_samples(
        qva_testkit::transformed(out.arches.upper, out.arches.upper_to_pair.inverse()));
    out.relation = out.arches.upper_to_pair.to_mat4();
    return out;
  }();
  return p;
}

void BM_Bite(benchmark::State& state) {
  const Pair& p = bench_pair();
  oc::ShapingParams params;
  params.occlusal.mode = OcclusalMode(state.range(0));
  params.occlusal.equilibrate = state.range(1) != 0;
  params.occlusal.equilibrate_teeth_per_side = 4;
  // The result is nested: the outer value is empty on an error, the inner one when there is no
  // bite, and either stops the run. The counters set in the loop are overwritten, so they show the
  // last iteration; a missing molar opening is shown as NAN.
  for (auto _ : state) {
    auto b = oc::bite(p.lower, p.upper, p.relation, params, {1, 1});
    if (!b || !*b) {
      state.SkipWithError("no bite");
      return;
    }
    benchmark::DoNotOptimize(b);
    state.counters["thickness_mm"] = (**b).thickness;
    state.counters["molar_opening_mm"] = (**b).molar_opening.value_or(NAN);
  }
  state.counters["lower_points"] = double(p.lower.occlusal_points.size());
  state.counters["upper_points"] = double(p.upper.occlusal_points.size());
}
// Three modes times equilibrate off and on make six runs.
BENCHMARK(BM_Bite)
    ->ArgsProduct({{int(OcclusalMode::Auto), int(OcclusalMode::Manual), int(OcclusalMode::Same)}, {0, 1}})
    ->ArgNames({"mode", "equilibrate"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// `weights` holds one row per point and one column per tooth, in the order of `teeth`: with 16
// teeth, point 3 and column 5 meet at 3 * 16 + 5 = 53.
struct ViewInput {
  std::vector<av::Fdi> teeth;
  std::vector<qva_algo::Vec3> points;
  std::vector<float> weights;
  std::vector<av::Vec3f> shell;
};

// The stage model's points are the lower arch's vertices with one-hot
// tooth weights (gum points weigh nothing); the shell is the same surface
// pushed 0.6 mm up, resampled to 200,000 vertices.
const ViewInput& view_input() {
  static const ViewInput v = [] {
    ViewInput out;
    const auto& arch = bench_pair().arches.lower;
    std::map<uint16_t, size_t> col;
    for (uint16_t l : *arch.mesh.vertex_labels)
      if (l != 0) col.emplace(l, 0);
    // The map is sorted by label and keeps each label once, so columns follow ascending labels:
    // 31, 32 and 41 would get 0, 1 and 2.
    for (auto& [l, c] : col) {
      c = out.teeth.size();
      out.teeth.push_back(*av::Fdi::try_from(uint8_t(l)));
    }
    const auto& m = arch.mesh;
    // Every second vertex becomes a model point.
    for (size_t i = 0; i < m.vertices.size(); i += 2) {
      out.points.push_back({m.vertices[i][0], m.vertices[i][1], m.vertices[i][2]});
      for (size_t t = 0; t < out.teeth.size(); ++t) out.weights.push_back(0.0f);
      // The row of zeros was just appended, so it starts at size minus the tooth count: for the
      // third point with 16 teeth, 48 - 16 = 32, and column 5 is entry 37.
      if (const uint16_t l = (*m.vertex_labels)[i]; l != 0)
        out.weights[out.weights.size() - out.teeth.size() + col[l]] = 1.0f;
    }
    // 7919 is prime, so the walk reaches every vertex before repeating one, unless the vertex
    // count is a multiple of it. With 10,000 vertices it goes 0, 7919, 5838.
    for (size_t i = 0; out.shell.size() < 200'000; i = (i + 7919) % m.vertices.size())
      out.shell.push_back({m.vertices[i][0], m.vertices[i][1], m.vertices[i][2] + 0.6f});
    return out;
  }();
  return v;
}

void BM_Bind(benchmark::State& state) {
  const ViewInput& v = view_input();
  const av::BindModel model{v.teeth, v.points, v.weights};
  for (auto _ : state) {
    auto b = av::bind(v.shell, model);
    benchmark::DoNotOptimize(b);
  }
  state.counters["vertices"] = double(v.shell.size());
  state.counters["model_points"] = double(v.points.size());
}
BENCHMARK(BM_Bind)->Unit(benchmark::kMillisecond)->UseRealTime();

// Binds once before the loop, so only the deformation is timed. Each tooth gets a pure
// translation, stored in elements 12 to 14, that differs from its neighbours': tooth index 5 moves
// 0.5 in x and 0.2 in y.
void BM_Deform(benchmark::State& state) {
  const ViewInput& v = view_input();
  const auto b = *av::bind(v.shell, {v.teeth, v.points, v.weights});
  std::map<av::Fdi, av::Mat4> poses;
  for (size_t t = 0; t < v.teeth.size(); ++t)
    poses[v.teeth[t]] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1 * double(t), 0.2, 0, 1};
  for (auto _ : state) {
    auto out = av::deform(b, poses);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Deform)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
