// `aligners.output.report` with shells on the 500,000-face pair staged over
// 20 aligners, the lower arch finishing at 14 (so six passive aligners);
// the argument sets the number of stages (the lower arch then finishes at
// 70% of them). Every tooth moves a little further at each stage, never so
// far that neighbours part: 0.012 mm across and 0.005 mm along the arch and
// 0.075 degrees about its axis per stage, alternating from tooth to tooth.
//
// BM_FullExportCommand runs the command as the pipeline does (looked up in
// the registry): its wall time and the files written, then the manifest
// verified. BM_FullExportByKind runs the same export with the provider and
// the documents wrapped in timers: the thread-seconds spent building the
// stage models, the aligners and the passive aligners, in the print checks
// (and the reach they read) and in the report (renders, pages, texts).
// Models and aligners are built side by side, so their thread-seconds add up
// to more than the wall time. Output under TMPDIR (about 2 GB at draft).
#include <benchmark/benchmark.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "qva_algo/export/manifest.hpp"
#include "qva_algo/export/package.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/export/commands.hpp"
#include "qva_module/commands/export/documents.hpp"
#include "qva_module/commands/export/prepare.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/print_case.hpp"

namespace {

namespace fs = std::filesystem;
namespace ex = qva_module::commands::export_;
namespace package = qva_algo::export_::package;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;

bool lower_tooth(qv_case::Fdi f) { return f.get() / 10 % 4 == 3 || f.get() / 10 % 4 == 0; }

// The move of a tooth at stage k: a tenth of the test fixture's per-stage
// move, so twenty stages stay within what two stages of it do.
qv_case::Pose small_move(qv_case::Fdi t, double k) {
  const double sign = (t.get() % 2) ? 1.0 : -1.0;
  const double half = sign * 0.075 * k * M_PI / 360.0;
  return qv_case::Pose::make({0.012 * k * sign, 0.005 * k, 0.0}, {0.0, 0.0, std::sin(half), std::cos(half)});
}

const qv_case::CaseState& staged_pair(uint32_t stages) {
  static std::map<uint32_t, qv_case::CaseState> made;
  if (auto it = made.find(stages); it != made.end()) return it->second;
  qv_case::CaseState state = qva_testkit::print_case::print_case(
      {{qva_testkit::Arch::Lower, qva_testkit::Arch::Upper}, qva_testkit::kBenchFaces, 3, stages});
  AlignersState s = *state.module_data<AlignersState>("aligners");
  // The lower teeth stop at 70% of the stages: that arch wears passive aligners.
  const uint32_t lower_last = std::max<uint32_t>(1, stages * 7 / 10);
  for (auto& st : s.stages)
    for (auto& [f, pose] : st.poses)
      pose = small_move(f, lower_tooth(f) ? std::min(st.index, lower_last) : st.index);
  state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
  return made.emplace(stages, std::move(state)).first->second;
}

fs::path out_dir(const char* name) {
  return fs::temp_directory_path() / (std::string("qv-bench-full-export-") + name + "-" + std::to_string(::getpid()));
}

bool verified(const fs::path& dir, benchmark::State& st) {
  const auto v = qva_algo::export_::manifest::verify(dir);
  if (!v || v->verified != v->listed || !v->missing.empty() || !v->mismatched.empty() || !v->unlisted.empty()) {
    st.SkipWithError("the export does not verify");
    return false;
  }
  st.counters["verified"] = static_cast<double>(v->verified);
  return true;
}

Value export_params(const fs::path& dir) {
  return Value{{"dir", dir.string()}, {"shells", true}, {"quality", "draft"}, {"start_date", "2027-01-04"}};
}

void BM_FullExportCommand(benchmark::State& st) {
  const qv_case::CaseState& state = staged_pair(static_cast<uint32_t>(st.range(0)));
  const fs::path dir = out_dir("command");
  for (auto _ : st) {
    fs::remove_all(dir);
    const qva_module::commands::auto_::Step step{export_params(dir), "aligners.output.report"};
    const auto t0 = std::chrono::steady_clock::now();
    auto r = qva_module::commands::auto_::run_step(state, step, 0, qv_jobs::JobCtx::detached());
    st.counters["wall_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      st.SkipWithError(r.error().message().c_str());
      break;
    }
    const Value& out = r->second["output"];
    st.counters["files"] = static_cast<double>(out["files"].size());
    st.counters["aligners"] = static_cast<double>(out["total_aligners"].get<uint64_t>());
    if (!verified(dir, st)) break;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_FullExportCommand)->Arg(20)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

using Clock = std::chrono::steady_clock;

struct Tally {
  std::atomic<int64_t> ns{0};
  std::atomic<uint32_t> calls{0};
  template <class F>
  auto operator()(F&& f) {
    const auto t0 = Clock::now();
    auto r = std::forward<F>(f)();
    ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    ++calls;
    return r;
  }
  double seconds() const { return static_cast<double>(ns.load()) * 1e-9; }
};

struct Tallies {
  Tally models, aligners, passive, checks, report;
};

class TimedProvider final : public qva_algo::export_::MeshProvider {
 public:
  TimedProvider(const MeshProvider& inner, Tallies& t) : inner_(inner), t_(t) {}
  qva_algo::export_::MeshOutcome model(Arch a, uint32_t s) const override {
    return t_.models([&] { return inner_.model(a, s); });
  }
  qva_algo::export_::MeshOutcome aligner(Arch a, uint32_t s) const override {
    return t_.aligners([&] { return inner_.aligner(a, s); });
  }
  qva_algo::export_::MeshOutcome passive(Arch a, uint32_t s, uint32_t n) const override {
    return t_.passive([&] { return inner_.passive(a, s, n); });
  }
  std::vector<qva_algo::export_::Note> notes() const override {
    return t_.report([&] { return inner_.notes(); });
  }
  std::optional<qva_algo::export_::Reach> reach(Arch a, uint32_t s) const override {
    return t_.checks([&] { return inner_.reach(a, s); });
  }
  std::optional<size_t> parallel_hint() const override { return inner_.parallel_hint(); }

 private:
  const MeshProvider& inner_;
  Tallies& t_;
};

class TimedDocuments final : public package::Documents {
 public:
  TimedDocuments(const package::Documents& inner, Tallies& t) : inner_(inner), t_(t) {}
  package::PrintCheck check(const qv_mesh::TriMesh& mesh, const package::CheckOptions& o) const override {
    return t_.checks([&] { return inner_.check(mesh, o); });
  }
  std::vector<std::string> problem_texts(const package::PrintCheck& c, qva_algo::export_::Lang lang) const override {
    return t_.checks([&] { return inner_.problem_texts(c, lang); });
  }
  std::string patient_html(const qva_algo::schedule::Calendar& cal, const std::string& heading,
                           qva_algo::export_::Lang lang) const override {
    return t_.report([&] { return inner_.patient_html(cal, heading, lang); });
  }
  std::string report_html(const package::ReportInput& in) const override {
    return t_.report([&] { return inner_.report_html(in); });
  }
  std::string note_text(const qva_algo::export_::Note& n, qva_algo::export_::Lang lang) const override {
    return t_.report([&] { return inner_.note_text(n, lang); });
  }

 private:
  const package::Documents& inner_;
  Tallies& t_;
};

// The same preparation as the report command, with the timers put between
// the package and its provider and documents.
void BM_FullExportByKind(benchmark::State& st) {
  const qv_case::CaseState& state = staged_pair(static_cast<uint32_t>(st.range(0)));
  const AlignersState& s = *state.module_data<AlignersState>("aligners");
  const fs::path dir = out_dir("kinds");
  for (auto _ : st) {
    fs::remove_all(dir);
    Tallies t;
    const auto t0 = Clock::now();
    auto p = package::read_full_params(export_params(dir));
    auto arches = ex::prepare(state, s);
    if (!p || !arches) return st.SkipWithError("export not prepared");
    const qva_algo::export_::ExportInput in = ex::input(*arches, s);
    auto choice = ex::report_choice(*p, s, in, qv_jobs::CancelToken{});
    if (!choice) return st.SkipWithError(choice.error().message().c_str());
    package::CaseInfo info;
    if (p->report && p->embed_renders) info.renders = t.report([&] { return ex::render_views(state, s); });
    info.attachments = ex::attachments(s);
    auto provided = ex::mesh_provider(state, s, in, *choice);
    if (!provided) return st.SkipWithError(provided.error().message().c_str());
    info.notes = ex::doubt_notes(s);
    for (const auto& n : provided->notes) info.notes.push_back(n);
    info.patient_code = state.case_.patient_code;
    info.state = &s;
    info.meshes = provided->meshes;
    const TimedProvider provider(*provided->provider, t);
    const ex::ReportDocuments plain_docs;
    const TimedDocuments docs(plain_docs, t);
    auto report = package::run(in, info, provider, docs, *p);
    st.counters["wall_s"] = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!report) return st.SkipWithError(report.error().message().c_str());
    st.counters["models_s"] = t.models.seconds();
    st.counters["aligners_s"] = t.aligners.seconds();
    st.counters["passive_s"] = t.passive.seconds();
    st.counters["checks_s"] = t.checks.seconds();
    st.counters["report_s"] = t.report.seconds();
    st.counters["models"] = t.models.calls.load();
    st.counters["aligners"] = t.aligners.calls.load();
    st.counters["passive"] = t.passive.calls.load();
    st.counters["files"] = static_cast<double>(report->files.size());
    st.counters["meshes_shells"] = report->meshes == "shells" ? 1 : 0;
    if (!verified(dir, st)) break;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_FullExportByKind)->Arg(20)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
