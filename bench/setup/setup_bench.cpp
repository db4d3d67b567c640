// The automatic setup of one arch of the 500,000-face crowded scan fixture
// (its tooth geometry measured once beforehand, as the planning command
// has it), and of the severe demonstration arches. Counters: teeth posed,
// total IPR (mm), residual crowding (mm).
#include <benchmark/benchmark.h>

#include "arch_case.hpp"
#include "qva_algo/demo.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::setup;

// Both arches are built on the first call, whichever one is asked for, and kept for the rest of
// the run. The caller fetches the case before the timed loop starts, so this cost is not measured.
const testing::ArchCase& bench_case(anatomy::Arch arch) {
  auto make = [](anatomy::Arch a) {
    qva_testkit::ArchParams p;
    p.arch = a;
    p.target_faces = qva_testkit::kBenchFaces;
    p.malposition = demo::Severity::Severe;
    auto f = qva_testkit::make_arch(p);
    return *testing::arch_case(f->mesh, f->seeds, a);
  };
  static const testing::ArchCase upper = make(anatomy::Arch::Upper);
  static const testing::ArchCase lower = make(anatomy::Arch::Lower);
  return arch == anatomy::Arch::Upper ? upper : lower;
}

// Caches in the same way as bench_case, but takes mesh and seeds from the demonstration generator
// instead of the test kit.
const testing::ArchCase& demo_case(anatomy::Arch arch) {
  auto make = [](anatomy::Arch a) {
    const demo::DemoArch d = demo::run({a, demo::Severity::Severe, 7, false});
    return *testing::arch_case(d.mesh, d.seeds, a);
  };
  static const testing::ArchCase upper = make(anatomy::Arch::Upper);
  static const testing::ArchCase lower = make(anatomy::Arch::Lower);
  return arch == anatomy::Arch::Upper ? upper : lower;
}

// Sums the IPR values over all keys; an empty list gives 0.
void report(benchmark::State& state, const Output& r) {
  double ipr = 0.0;
  for (const auto& [k, v] : r.ipr) ipr += v;
  state.counters["posed"] = static_cast<double>(r.posed.size());
  state.counters["ipr_mm"] = ipr;
  state.counters["residual_mm"] = r.residual_crowding_mm;
}

// Each iteration solves the same case from the start with default parameters, and the counters
// describe the last result. c.input() is called inside the loop, so its cost is part of the time.
void run_case(benchmark::State& state, const testing::ArchCase& c) {
  const Params p = Params::defaults();
  std::expected<Output, SetupError> r;
  for (auto _ : state) {
    r = run(c.input(), p);
    benchmark::DoNotOptimize(r);
  }
  report(state, *r);
  state.counters["vertices"] = static_cast<double>(c.vertices.size());
}

void BM_SetupScanFixture(benchmark::State& state) {
  run_case(state, bench_case(state.range(0) == 0 ? anatomy::Arch::Upper : anatomy::Arch::Lower));
}
// The argument name shows up in the benchmark's name, where lower:0 is the upper arch and lower:1
// the lower one.
BENCHMARK(BM_SetupScanFixture)->Arg(0)->Arg(1)->ArgName("lower")->Unit(benchmark::kMillisecond);

void BM_SetupDemoSevere(benchmark::State& state) {
  run_case(state, demo_case(state.range(0) == 0 ? anatomy::Arch::Upper : anatomy::Arch::Lower));
}
BENCHMARK(BM_SetupDemoSevere)->Arg(0)->Arg(1)->ArgName("lower")->Unit(benchmark::kMillisecond);

}  // namespace
