/*
 * Times a brush click on a 500,000-face segmented arch, once from the click to the command's
 * result and once for finding its target only. Both take their pick from the mark of 11 and stop
 * with an error if there is none. The arch is built once, before the timed loops, and shared as a
 * constant.
 */
#include <benchmark/benchmark.h>

#include "arch.hpp"
#include "qv_workspace/tools/manual.hpp"
#include "qva_module/commands/manual.hpp"

namespace {

using namespace qv_workspace;

const qv_case::CaseState& arch() {
  static const qv_case::CaseState c = tools_test::segmented_upper(500'000);
  return c;
}

// Click to job result: target, parameters, the command and the queue append.
void BM_BrushDab(benchmark::State& st) {
  const auto& c = arch();
  const auto mp = tools_test::mark_pick(c, 11);
  if (!mp) {
    st.SkipWithError("no mark of 11");
    return;
  }
  const auto specs = qva_module::commands::manual::specs();
  const auto spec = *std::find_if(specs.begin(), specs.end(),
                                  [](const auto& s) { return s.id == manual::command_of(manual::Tool::Brush); });
  manual::Manual m;
  m.tool = manual::Tool::Brush;
  m.tooth = 12;
  m.radius_mm = 1.5f;
  size_t faces = c.mesh(c.case_.scans.front().mesh)->faces.size();
  for (auto _ : st) {
    auto a = manual::handle(m, c, manual::Event{manual::Event::Kind::Click, {mp->pick}}, mp->eye);
    // The click has to produce a Run; for another action std::get throws. The parameters are then
    // moved out, which is fine because each iteration handles the click afresh.
    auto& run = std::get<manual::Run>(a);
    manual::FeedbackCommand cmd(spec, std::move(run.params), m.feedback);
    auto r = cmd.apply(c, qv_jobs::JobCtx::detached());
    if (!r) {
      st.SkipWithError("brush failed");
      return;
    }
    benchmark::DoNotOptimize(r);
    // The feedback list is shared with the command, so it is emptied under its lock to keep
    // entries from piling up across iterations. This small cost is timed too.
    std::lock_guard lock(m.feedback->lock);
    m.feedback->items.clear();
  }
  st.counters["faces"] = double(faces);
}
BENCHMARK(BM_BrushDab)->Unit(benchmark::kMillisecond);

// The pick target alone (the part that runs on the interface thread).
void BM_BrushTarget(benchmark::State& st) {
  const auto& c = arch();
  const auto mp = tools_test::mark_pick(c, 11);
  if (!mp) {
    st.SkipWithError("no mark of 11");
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(manual::target_of(c, mp->pick, mp->eye));
}
BENCHMARK(BM_BrushTarget)->Unit(benchmark::kMicrosecond);

}  // namespace
