// Study models of the 500,000-face fixture pair in occlusion at the default
// 0.25 mm voxel, both styles; the counters are the worst measured angle
// error, the back coplanarity, the output faces, and per arch the genus and
// the seconds, with the number of warnings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "qva_algo/frame.hpp"
#include "qva_algo/study_base/study_base.hpp"
#include "qva_testkit/pair.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::study_base;

// The labels are copied out of the optional vertex_labels once, so the benchmark can pass them
// beside the meshes without unwrapping them again.
struct Pair {
  qva_testkit::ArchPair pair;
  std::vector<uint16_t> upper_labels, lower_labels;
  frame::ArchFrame upper_frame, lower_frame;
};

// Widens the float vertices to Vec3 and runs the frame step on them with the fixture's own seeds.
// A failure aborts the process, since no benchmark state is at hand here to mark as skipped.
frame::ArchFrame frame_of(const qva_testkit::ArchFixture& f, anatomy::Arch arch) {
  std::vector<Vec3> pts;
  for (const auto& v : f.mesh.vertices) pts.push_back({v[0], v[1], v[2]});
  auto fr = frame::run(frame::FrameInput{pts, f.seeds, arch, false});
  if (!fr) std::abort();
  return fr->arch_frame;
}

// The pair is built on the first call and kept until the program ends. The benchmark calls this
// before its timed loop, so neither the fixture nor the frames count in the time.
const Pair& pair() {
  static const Pair p = [] {
    Pair out;
    auto made = qva_testkit::make_pair({.seed = 1, .target_faces = qva_testkit::kBenchFaces});
    if (!made) {
      std::fprintf(stderr, "fixture: %s\n", made.error().message().c_str());
      std::abort();
    }
    out.pair = std::move(*made);
    out.upper_labels = *out.pair.upper.mesh.vertex_labels;
    out.lower_labels = *out.pair.lower.mesh.vertex_labels;
    out.upper_frame = frame_of(out.pair.upper, anatomy::Arch::Upper);
    out.lower_frame = frame_of(out.pair.lower, anatomy::Arch::Lower);
    return out;
  }();
  return p;
}

void BM_StudyModels(benchmark::State& state) {
  const Pair& p = pair();
  Params params;
  // The argument is a flag: 0 picks Abo and anything else European, which is why it is registered
  // under the name "european".
  params.style = state.range(0) == 0 ? Style::Abo : Style::European;
  const ArchInput u{&p.pair.upper.mesh, p.upper_labels, p.upper_frame};
  const ArchInput l{&p.pair.lower.mesh, p.lower_labels, p.lower_frame};
  double worst = 0.0, coplanar = NAN, faces = 0, genus = 0, watertight = 1;
  for (auto _ : state) {
    auto out = run(u, l, params);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    // The totals start afresh in each iteration, so the counters describe the last run and not a
    // sum over runs.
    worst = 0.0;
    faces = 0;
    genus = 0;
    watertight = 1;
    for (const auto& [name, a] : out->report.arches) {
      for (const auto& [label, deg] : a.design_angles_deg) {
        const auto it = a.measured_angles_deg.find(label);
        // A designed label with no measured angle counts as 180 degrees off, so a missing
        // measurement shows up as the worst error. A design of 70 measured at 68.5 gives 1.5.
        worst = std::max(worst, it == a.measured_angles_deg.end() ? 180.0 : std::abs(it->second - deg));
      }
      faces += static_cast<double>(a.faces);
      state.counters[name + "_genus"] = a.genus ? static_cast<double>(*a.genus) : -1.0;
      state.counters[name + "_seconds"] = a.seconds;
      // A missing genus adds 1000 here instead of the -1 shown per arch, because -1 beside an arch
      // of genus 1 would sum to a harmless-looking 0.
      genus += a.genus ? static_cast<double>(*a.genus) : 1000.0;
      // Works as a logical AND held in a double: it stays 1 only while each arch so far is
      // watertight.
      watertight = watertight && a.watertight;
    }
    coplanar = out->report.back_coplanarity_deg.value_or(NAN);
    state.counters["warnings"] = static_cast<double>(out->report.warnings.size());
    benchmark::DoNotOptimize(out);
  }
  state.counters["worst_angle_err_deg"] = worst;
  state.counters["back_coplanarity_deg"] = coplanar;
  state.counters["faces"] = faces;
  state.counters["genus_sum"] = genus;
  state.counters["watertight"] = watertight;
}
BENCHMARK(BM_StudyModels)->Arg(0)->Arg(1)->ArgName("european")->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
