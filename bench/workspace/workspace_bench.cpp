/*
 * Times the UI-thread work of a headless workspace that holds two generated arches, plus the
 * open-boundary test and the project save. The benchmarks share one workspace, built on first use
 * and kept until exit, so whatever one of them leaves changed is what the next one measures. Setup
 * comes before each timing loop and stays out of the figures. The benchmark that swaps in other
 * parts therefore puts the old ones back, and the one that changes roles runs a fixed, even number
 * of times.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include <unistd.h>

#include "qv_session/builtins.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_workspace/save/project.hpp"
#include "qv_workspace/shell.hpp"
#include "qva_algo/scan_base/scan_base.hpp"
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

// Each scan keeps only the key that the blob store returns for its mesh. The store sits in the
// same case state, which is moved whole into the project, so the keys and meshes stay together. A
// failure throws, because no benchmark can run without the workspace.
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
  // The static is built by the first benchmark that calls this, before its timing loop starts, so
  // generating the meshes is not timed.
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
  // This is the requested face count for both arches, not a count of the faces generated.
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
    // The direction flips on each pass: the first asks for upper to lower, the second for lower to
    // upper. Repeating one direction would leave later passes with nothing to change.
    qv_json::Value params = {{"from", upper ? "upper" : "lower"}, {"to", upper ? "lower" : "upper"}};
    upper = !upper;
    ws.run_spec(spec, std::move(params), qv_workspace::workspace::SpecPurpose::scan_roles(), "ws-job-command");
    // Waits with the timer paused until the job is done, so that the single timed poll finds a
    // finished job. It does not poll here, as that could land the job outside the measurement.
    while (!ws.running.front().is_finished()) {
    }
    state.ResumeTiming();
    ws.poll();
  }
  // Landing must empty the running list and raise no toast. A toast left in the shared workspace
  // by earlier work would also fail this check.
  if (!ws.running.empty() || ws.toasts.size() != 0) state.SkipWithError("the role change did not land");
}
// With 50 passes the last one asks for lower to upper, which undoes the 49th and gives later
// benchmarks the roles they started with.
BENCHMARK(BM_FinishOnTheUiThread)->Unit(benchmark::kMicrosecond)->Iterations(50);

// The whole frame with the shell's parts (bars, inspector, timeline) on the
// idle case, the import step's card with its scan list shown.
void BM_ShellFrameIdle(benchmark::State& state) {
  Workspace& ws = shared();
  // The previous parts and selection are kept for restoring after the loop. Otherwise a later run
  // of the plain whole-frame benchmark would draw the shell too.
  auto kept = std::exchange(ws.parts, qv_workspace::shell::standard_parts());
  const auto selected = ws.selected;
  ws.select_item("aligners.case.import-scans");
  qv_ui::harness::Headless h;
  qv_ui::FrameInput input;
  input.display_size = {1600, 1000};
  for (auto _ : state) h.frame(input, [&](qv_ui::Ui& ui) { ws.show(ui); });
  ws.parts = std::move(kept);
  ws.selected = selected;
}
BENCHMARK(BM_ShellFrameIdle)->Unit(benchmark::kMicrosecond);

// The open-boundary test of one 500,000-face arch: what the base section
// would cost the UI thread if it ran there (it runs in a job, once a mesh).
void BM_OpenTestOfAnArch(benchmark::State& state) {
  Workspace& ws = shared();
  // The first scan is the one generated as the upper arch. The lookup by key happens once, outside
  // the timing.
  const auto mesh = ws.current()->mesh(ws.current()->case_.scans[0].mesh);
  // The result is otherwise unused, so DoNotOptimize keeps the compiler from dropping the call.
  for (auto _ : state) benchmark::DoNotOptimize(qva_algo::scan_base::is_open(*mesh));
  state.counters["faces"] = static_cast<double>(mesh->faces.size());
}
BENCHMARK(BM_OpenTestOfAnArch)->Unit(benchmark::kMillisecond);

// Writing the two-scan project (the save job's body) into a temporary file.
void BM_SaveTwoScanProject(benchmark::State& state) {
  Workspace& ws = shared();
  // The process id keeps two benchmark processes running at once from writing to, or removing,
  // each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-ws-bench-save-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Built once before the loop, so the timing covers only the save, which writes to the same path
  // on each pass.
  auto built = qv_workspace::project::build(std::nullopt, *ws.current(), ws.steps.history, std::nullopt,
                                            qv_workspace::project::app_info(), "2026-01-01T00:00:00Z");
  if (!built) state.SkipWithError(built.error().c_str());
  for (auto _ : state) {
    auto r = qv_workspace::project::save(dir / "bench.qvprj", *built, qv_project::write::os_file_system());
    if (!r) state.SkipWithError(r.error().c_str());
  }
  // The size is read from the saved file, so this has to come before the directory is removed.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dir / "bench.qvprj"));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveTwoScanProject)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace


