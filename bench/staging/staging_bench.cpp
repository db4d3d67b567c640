// Automatic staging of the severe (full-crowding) demonstration arches from
// the setup that undoes the generator's malposition, every crown point in
// the collision measure; and one uncached collision measure of two
// neighbouring crowns. Counters: aligners, collision measures asked for and
// actually computed, and the measure's share of the run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "demo_setup.hpp"
#include "qva_algo/staging/staging.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::staging;

const StagingInput& input(anatomy::Arch arch) {
  static const StagingInput upper = testing::demo_input(anatomy::Arch::Upper, demo::Severity::Severe);
  static const StagingInput lower = testing::demo_input(anatomy::Arch::Lower, demo::Severity::Severe);
  return arch == anatomy::Arch::Upper ? upper : lower;
}

double measure_seconds(const StagingInput& in) {
  std::map<Fdi, ToothMove> moves;
  std::vector<Fdi> order;
  for (const ToothMove& m : in.moves) {
    moves.emplace(m.fdi, m);
    order.push_back(m.fdi);
  }
  CollisionChecker c = CollisionChecker::make(moves, order, std::nullopt);
  const auto [a, b] = c.pairs().front();
  const int n = 400;
  const auto t0 = std::chrono::steady_clock::now();
  Q qa = moves.at(a).final_q;
  for (int i = 0; i < n; ++i) {
    qa[0] += 1e-6;  // a new question every time
    benchmark::DoNotOptimize(c.penetration(a, b, qa, moves.at(b).final_q));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_StageSevere(benchmark::State& state) {
  const anatomy::Arch arch = state.range(0) == 0 ? anatomy::Arch::Upper : anatomy::Arch::Lower;
  StagingInput in = input(arch);
  // Full crowding: the severe generator crowds each side by 8 mm.
  in.complexity.crowding_mm = 8.0;
  in.complexity.level = Level::Difficult;
  Params p;
  Plan plan;
  for (auto _ : state) {
    plan = run(in, p).value();
    benchmark::DoNotOptimize(plan.aligners);
  }
  const auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(run(in, p).value().aligners);
  const double run_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double per_measure = measure_seconds(in);
  state.counters["aligners"] = plan.aligners;
  state.counters["unresolved"] = static_cast<double>(plan.unresolved.size());
  state.counters["over_limit"] = static_cast<double>(plan.over_limit.size());
  state.counters["pen_calls"] = static_cast<double>(plan.penetration_calls);
  state.counters["pen_computed"] = static_cast<double>(plan.penetration_computed);
  state.counters["pen_us"] = per_measure * 1e6;
  state.counters["pen_share"] = per_measure * static_cast<double>(plan.penetration_computed) / run_s;
  state.SetLabel(arch == anatomy::Arch::Upper ? "upper severe" : "lower severe");
}
BENCHMARK(BM_StageSevere)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Penetration(benchmark::State& state) {
  const StagingInput& in = input(anatomy::Arch::Lower);
  std::map<Fdi, ToothMove> moves;
  std::vector<Fdi> order;
  for (const ToothMove& m : in.moves) {
    moves.emplace(m.fdi, m);
    order.push_back(m.fdi);
  }
  CollisionChecker c = CollisionChecker::make(moves, order, std::nullopt);
  const auto [a, b] = c.pairs()[6];
  Q qa = moves.at(a).final_q;
  for (auto _ : state) {
    qa[0] += 1e-9;
    benchmark::DoNotOptimize(c.penetration(a, b, qa, moves.at(b).final_q));
  }
  state.counters["points"] = static_cast<double>(c.points().at(a).size() + c.points().at(b).size());
}
BENCHMARK(BM_Penetration)->Unit(benchmark::kMicrosecond);

}  // namespace
