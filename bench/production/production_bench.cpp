// The production commands per stage on the 500,000-face pair: ArchPrint
// (built once per arch), one stage placed, and one stage of each command at
// the default 0.1 mm detail.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "qva_module/commands/shell.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/print_case.hpp"

namespace {

using namespace qva_module::commands::shell;
using qva_model::AlignersState;

// Making the case is costly, so it is done once, on first use, and shared by the benchmarks here.
const qv_case::CaseState& pair_case() {
  static const qv_case::CaseState c =
      qva_testkit::print_case::print_case({{qva_testkit::Arch::Lower, qva_testkit::Arch::Upper},
                                           qva_testkit::kBenchFaces, 3, 2});
  return c;
}
// Relies on the case carrying data under "aligners". The benchmarks name their own parameter `st`
// so that it does not hide this function.
const AlignersState& state() { return *pair_case().module_data<AlignersState>("aligners"); }

void BM_ArchPrintMake(benchmark::State& st) {
  const Arch arch = st.range(0) ? Arch::Upper : Arch::Lower;
  for (auto _ : st) {
    auto a = ArchPrint::make(pair_case(), state(), arch);
    // Two things can go wrong: the call fails, or it succeeds with an empty result. Both must be
    // ruled out before the geometry is used.
    if (!a || !*a) return st.SkipWithError("no print geometry");
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ArchPrintMake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ArchPrintStage(benchmark::State& st) {
  // Built before the loop, so that placing the stage is timed without the cost of the arch
  // geometry.
  auto a = ArchPrint::make(pair_case(), state(), Arch::Upper);
  if (!a || !*a) return st.SkipWithError("no print geometry");
  for (auto _ : st) benchmark::DoNotOptimize((*a)->stage(state().stages, 2));
}
BENCHMARK(BM_ArchPrintStage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One stage (aligner 2) of the lower arch through the command.
void BM_CommandStage(benchmark::State& st) {
  // The benchmark argument indexes this list, so the DenseRange at the registration must cover
  // exactly its entries, now 0 to 2.
  static const char* ids[] = {"aligners.production.shell.automatic", "aligners.production.base-labels",
                              "aligners.production.blockout"};
  const char* id = ids[st.range(0)];
  const qv_json::Value params = {{"arch", "lower"}, {"stages", {2}}};
  for (auto _ : st) {
    for (const auto& command : specs())
      if (command.id == std::string(id)) {
        auto r = command.run(pair_case(), params, qv_jobs::JobCtx::detached());
        if (!r) return st.SkipWithError(r.error().message().c_str());
        // Results are keyed by arch and then by stage number as text, so stage 2 is found under
        // "2". Both keys must agree with `params` above.
        const auto& s = r->second["lower"]["2"];
        if (s.contains("wall_mm")) {
          // The minimum may come without a number; -1 marks that case, as no real thickness is
          // negative.
          st.counters["wall_min_mm"] = s["wall_mm"]["min"].is_number() ? s["wall_mm"]["min"].get<double>() : -1;
          st.counters["wall_max_mm"] = s["wall_mm"]["max"].get<double>();
        }
        // The commands report different parts, so the keys present decide which counters appear,
        // such as shell_faces and shell_watertight (1 or 0).
        for (const char* k : {"model", "blockout", "shell"})
          if (s.contains(k)) {
            st.counters[std::string(k) + "_faces"] = s[k]["faces"].get<double>();
            st.counters[std::string(k) + "_watertight"] = s[k]["watertight"].get<bool>() ? 1 : 0;
          }
      }
  }
  // The benchmark's name shows only the argument, so the label tells which command was run.
  st.SetLabel(id);
}
BENCHMARK(BM_CommandStage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
