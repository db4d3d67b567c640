#include <benchmark/benchmark.h>

#include <stdexcept>

#include "qv_session/builtins.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qva_module/module.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using qv_workspace::workspace::Workspace;

qv_mesh::TriMesh arch(qva_testkit::Arch a) {
  qva_testkit::ArchParams p;
  p.arch = a;
  p.target_faces = qva_testkit::kBenchFaces;
  auto f = qva_testkit::make_arch(p);
  if (!f) throw std::runtime_error(f.error().message());
  return std::move(f->mesh);
}

std::unique_ptr<Workspace> two_scan_workspace() {
  qv_case::CaseState s(qv_case::Case::make("BENCH"));
  const std::pair<qva_testkit::Arch, qv_case::ScanRole> arches[] = {{qva_testkit::Arch::Upper, qv_case::ScanRole::Upper},
                                                                   {qva_testkit::Arch::Lower, qv_case::ScanRole::Lower}};
  for (const auto& [a, role] : arches) {
    qv_case::Scan scan;
    scan.id = qv_json::Uuid::new_v4();
    scan.role = role;
    scan.source_name = std::string(qv_case::to_text(role)) + ".stl";
    scan.mesh = s.blobs.insert(arch(a));
    s.case_.scans.push_back(scan);
  }
  qv_workspace::workspace::Options o;
  o.log = [](const qv_workspace::LogEvent&) {};
  auto ws = Workspace::create_headless(std::make_unique<qva_module::AlignersModule>(),
                                       qv_project::Project::make({}, "2026-01-01T00:00:00Z", std::move(s)), std::nullopt,
                                       std::move(o));
  if (!ws) throw std::runtime_error(ws.error().message());
  (*ws)->expand_all();
  return std::move(*ws);
}

Workspace& shared() {
  static std::unique_ptr<Workspace> ws = two_scan_workspace();
  return *ws;
}

void BM_PollAndMenuIdle(benchmark::State& state) {
  Workspace& ws = shared();
  qv_ui::harness::Headless h;
  qv_ui::FrameInput input;
  input.display_size = {1600, 1000};
  for (auto _ : state) {
    h.frame(input, [&](qv_ui::Ui& ui) {
      ws.poll();
      ui.child(qv_ui::Rect{{0, 48}, {288, 860}}, [&](qv_ui::Ui& c) { ws.left_panel(c); });
    });
  }
  state.counters["faces"] = 2.0 * static_cast<double>(qva_testkit::kBenchFaces);
}
BENCHMARK(BM_PollAndMenuIdle)->Unit(benchmark::kMicrosecond);

void BM_WholeFrameIdle(benchmark::State& state) {
  Workspace& ws = shared();
  qv_ui::harness::Headless h;
  qv_ui::FrameInput input;
  input.display_size = {1600, 1000};
  for (auto _ : state) h.frame(input, [&](qv_ui::Ui& ui) { ws.show(ui); });
}
BENCHMARK(BM_WholeFrameIdle)->Unit(benchmark::kMicrosecond);

// Swaps the two arches' roles (a real change every time) and times the
// poll that lands the finished job on the UI thread.
void BM_FinishOnTheUiThread(benchmark::State& state) {
  Workspace& ws = shared();
  const auto spec = *ws.set_role_spec;
  bool upper = true;
  for (auto _ : state) {
    state.PauseTiming();
    qv_json::Value params = {{"from", upper ? "upper" : "lower"}, {"to", upper ? "lower" : "upper"}};
    upper = !upper;
    ws.run_spec(spec, std::move(params), qv_workspace::workspace::SpecPurpose::scan_roles(), "ws-job-command");
    while (!ws.running.front().is_finished()) {
    }
    state.ResumeTiming();
    ws.poll();
  }
  if (!ws.running.empty() || ws.toasts.size() != 0) state.SkipWithError("the role change did not land");
}
BENCHMARK(BM_FinishOnTheUiThread)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace


