// Where the shell wall lies: one stage (aligner 1) of the lower arch built
// at 0.25 mm voxels with a gum clearance of 0.3 mm, on the open scan-like
// fixture case (Arg 0) and on the shipped sample pair run through the
// automatic pipeline (Arg 1, skipped when samples/ is not found).
// Counters, over the outer wall vertices (at least clearance + thickness / 2
// from the model): min and max distance to the model, `over_gum` (the
// designed largest distance), and the vertices beyond over_gum + one voxel:
// all of them, and those within 3 mm + over_gum of a tooth, where the trim
// keeps the wall.
// BM_TrimmedWallBand: the same counters over the aligner that
// `aligners.production.trim-line` cuts (lower arch, 0.25 mm voxels, gum
// clearance 0.3; the case's smooth edge, which stays on the crowns, and the
// scalloped edge 2 mm below the gingival margin, which covers gum), measured
// against the scan it was built over: every vertex there is one the trim
// keeps.
// BM_StudyModels: the study models of the fixture pair (Arg 0) and of the
// sample pair after the same pipeline (Arg 1), at the default settings: per arch the genus, the seconds and
// the warnings of the run.
// BM_TrimLineRefusals: `aligners.production.trim-line` on the fixture case
// with each bad trim value in turn at the default 0.1 mm voxel; the time is
// per refusal (all twelve must be refused, or the benchmark fails).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_mesh/io.hpp"
#include "qv_project/read.hpp"
#include "qva_algo/shell/measure.hpp"
#include "qva_model/state_codec.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/shell.hpp"
#include "qva_testkit/print_case.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qva_module::commands::shell;
namespace algo = qva_algo::shell;

constexpr double kVoxel = 0.25, kGum = 0.3;

fs::path samples_dir() {
  for (fs::path p = fs::current_path(); !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / "samples" / "arch-lower.stl")) return p / "samples";
    if (p == p.parent_path()) break;
  }
  const char* src = std::getenv("QV_SOURCE_DIR");
  if (src && fs::exists(fs::path(src) / "samples" / "arch-lower.stl")) return fs::path(src) / "samples";
  return {};
}

std::optional<qv_case::CaseState> sample_case(std::string& why) {
  const fs::path dir = samples_dir();
  if (dir.empty()) {
    why = "samples/ not found (run from the source tree or set QV_SOURCE_DIR)";
    return std::nullopt;
  }
  const fs::path tmp = fs::temp_directory_path() / ("qv-wall-band-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  std::istringstream in;
  std::ostringstream out, err;
  const int status = qv_cli::run({"run", "--in", (dir / "arch-upper.stl").string(), "--in",
                                  (dir / "arch-lower.stl").string(), "--cmd", "aligners.auto={}", "--save",
                                  (tmp / "case").string()},
                                 in, out, err);
  if (status != 0) {
    why = "aligners.auto: " + err.str();
    fs::remove_all(tmp);
    return std::nullopt;
  }
  qv_project::ModuleCodecs codecs;
  qva_model::register_aligners_codec(codecs);
  auto loaded = qv_project::load(tmp / "case.qvprj", codecs);
  fs::remove_all(tmp);
  if (!loaded) {
    why = "the saved case cannot be read";
    return std::nullopt;
  }
  return std::move(loaded->project.state);
}

void measure(benchmark::State& st, const qv_case::CaseState& c) {
  const auto* s = c.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  if (!s) return st.SkipWithError("no aligner data");
  auto a = ArchPrint::make(c, *s, Arch::Lower);
  if (!a || !*a) return st.SkipWithError("no print geometry");
  algo::Params params;
  params.model_voxel_mm = kVoxel;
  params.shell_voxel_mm = kVoxel;
  params.gum_clearance_mm = kGum;
  const algo::Design design = params.design(s->settings);
  const uint32_t stage = s->stages.size() > 1 ? 1 : 0;
  for (auto _ : st) {
    const StageGeometry g = (*a)->stage(s->stages, stage);
    auto r = algo::run((*a)->print_stage(g), params, design, {true, false, true});
    if (!r) return st.SkipWithError(r.error().message().c_str());
    if (!r->model || !r->shell) return st.SkipWithError("no model or shell");
    const auto d = algo::wall_distances(*r->shell, *r->model);
    qv_mesh::TriMesh teeth;
    for (const auto& t : g.teeth) {
      const auto base = uint32_t(teeth.vertices.size());
      teeth.vertices.insert(teeth.vertices.end(), t.vertices.begin(), t.vertices.end());
      for (const auto& f : t.faces) teeth.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }
    const auto dt = algo::wall_distances(*r->shell, teeth);
    if (!d || !dt) return st.SkipWithError("distances");
    const double cut = design.clearance_mm + design.thickness_mm / 2.0;
    const double over_gum = design.thickness_mm + design.clearance_mm + design.gum_clearance_mm;
    double lo = std::numeric_limits<double>::infinity(), hi = 0.0, klo = lo, khi = 0.0;
    size_t outer = 0, beyond = 0, kept = 0, kept_beyond = 0;
    for (size_t i = 0; i < d->size(); ++i) {
      const double x = (*d)[i];
      if (!(x >= cut)) continue;
      ++outer;
      lo = std::min(lo, x), hi = std::max(hi, x);
      beyond += x > over_gum + kVoxel;
      if ((*dt)[i] <= 3.0 + over_gum) {
        ++kept;
        klo = std::min(klo, x), khi = std::max(khi, x);
        kept_beyond += x > over_gum + kVoxel;
      }
    }
    st.counters["over_gum_mm"] = over_gum;
    st.counters["wall_min_mm"] = lo;
    st.counters["wall_max_mm"] = hi;
    st.counters["beyond"] = double(beyond);
    st.counters["beyond_share"] = outer ? double(beyond) / double(outer) : 0.0;
    st.counters["kept_min_mm"] = klo;
    st.counters["kept_max_mm"] = khi;
    st.counters["kept_beyond"] = double(kept_beyond);
    st.counters["kept_vertices"] = double(kept);
  }
}

const std::optional<qv_case::CaseState>& samples(std::string& why) {
  static std::string reason;
  static const std::optional<qv_case::CaseState> c = sample_case(reason);
  why = reason;
  return c;
}

void BM_WallBand(benchmark::State& st) {
  if (st.range(0) == 0) {
    static const qv_case::CaseState c =
        qva_testkit::print_case::print_case({{qva_testkit::Arch::Lower}, 100'000, 3, 1});
    return measure(st, c);
  }
  std::string why;
  const auto& c = samples(why);
  if (!c) return st.SkipWithError(why.c_str());
  measure(st, *c);
}
BENCHMARK(BM_WallBand)->Arg(0)->Arg(1)->ArgName("sample")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void measure_trimmed(benchmark::State& st, const qv_case::CaseState& c) {
  const auto* s = c.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  if (!s) return st.SkipWithError("no aligner data");
  const auto command = qva_module::commands::find("aligners.production.trim-line");
  if (!command) return st.SkipWithError("no trim-line command");
  auto scan = qva_module::commands::staging::labelled_scan(c, *s, Arch::Lower);
  if (!scan || !*scan) return st.SkipWithError("no labelled lower scan");
  const fs::path tmp = fs::temp_directory_path() / ("qv-trimmed-band-" + std::to_string(::getpid()));
  const double t = s->settings.shell_thickness_mm, cl = s->settings.clearance_mm;
  const double over_gum = t + cl + kGum, cut = cl + t / 2.0;
  for (auto _ : st) {
    qv_json::Value p{{"arch", "lower"}, {"voxel_mm", kVoxel}, {"gum_clearance_mm", kGum}, {"dir", tmp.string()}};
    if (st.range(1) == 1) p["mode"] = "scalloped";
    auto r = command->run(c, p, qv_jobs::JobCtx::detached());
    if (!r) {
      fs::remove_all(tmp);
      return st.SkipWithError(r.error().message().c_str());
    }
    auto shell = qv_mesh::io::read_with(tmp / "lower_trimmed.stl", qv_mesh::io::MeshFormat::Stl, 0.0f);
    fs::remove_all(tmp);
    if (!shell) return st.SkipWithError("the trimmed aligner cannot be read");
    const auto d = algo::wall_distances(*shell, *(*scan)->mesh);
    if (!d) return st.SkipWithError("distances");
    double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
    size_t outer = 0, beyond = 0;
    for (double x : *d) {
      if (!(x >= cut)) continue;
      ++outer;
      lo = std::min(lo, x), hi = std::max(hi, x);
      beyond += x > over_gum + kVoxel;
    }
    st.counters["over_gum_mm"] = over_gum;
    st.counters["outer_vertices"] = double(outer);
    st.counters["wall_min_mm"] = lo;
    st.counters["wall_max_mm"] = hi;
    st.counters["beyond"] = double(beyond);
    st.counters["beyond_share"] = outer ? double(beyond) / double(outer) : 0.0;
  }
}

// The fixture's scan is open, as scans come in: closed on a base first.
std::optional<qv_case::CaseState> based_fixture(std::string& why) {
  const auto command = qva_module::commands::find("aligners.case.make-base");
  if (!command) {
    why = "no make-base command";
    return std::nullopt;
  }
  auto r = command->run(qva_testkit::print_case::print_case({{qva_testkit::Arch::Lower}, 100'000, 3, 1}),
                        qv_json::Value{{"arch", "lower"}, {"height_mm", 3.0}}, qv_jobs::JobCtx::detached());
  if (!r) {
    why = "make-base: " + r.error().message();
    return std::nullopt;
  }
  return std::move(r->first);
}

void BM_TrimmedWallBand(benchmark::State& st) {
  if (st.range(0) == 0) {
    static std::string why;
    static const std::optional<qv_case::CaseState> c = based_fixture(why);
    if (!c) return st.SkipWithError(why.c_str());
    return measure_trimmed(st, *c);
  }
  std::string why;
  const auto& c = samples(why);
  if (!c) return st.SkipWithError(why.c_str());
  measure_trimmed(st, *c);
}
BENCHMARK(BM_TrimmedWallBand)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"sample", "scalloped"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_StudyModels(benchmark::State& st) {
  std::string why;
  const qv_case::CaseState* c = nullptr;
  if (st.range(0) == 0) {
    static const qv_case::CaseState pair = qva_testkit::print_case::print_case(
        {{qva_testkit::Arch::Upper, qva_testkit::Arch::Lower}, 100'000, 3, 1});
    c = &pair;
  } else if (const auto& sample = samples(why)) {
    c = &*sample;
  }
  if (!c) return st.SkipWithError(why.c_str());
  const auto command = qva_module::commands::find("aligners.output.study-models");
  if (!command) return st.SkipWithError("no study-model command");
  for (auto _ : st) {
    auto r = command->run(*c, qv_json::Value(), qv_jobs::JobCtx::detached());
    if (!r) return st.SkipWithError(r.error().message().c_str());
    const auto& out = r->second;
    for (const char* arch : {"upper", "lower"}) {
      const auto& a = out["report"]["arches"][arch];
      if (a.is_null()) continue;
      const std::string k = arch;
      st.counters[k + "_genus"] = a["genus"].is_number() ? a["genus"].get<double>() : -1.0;
      st.counters[k + "_seconds"] = a["seconds"].get<double>();
      st.counters[k + "_tunnels_closed"] = a["tunnels_closed"].get<double>();
      st.counters[k + "_watertight"] = a["watertight"].get<bool>() ? 1.0 : 0.0;
    }
    st.counters["warnings"] = double(out["warnings"].size());
    for (const auto& w : out["warnings"]) std::fprintf(stderr, "warning: %s\n", w.dump().c_str());
  }
}
BENCHMARK(BM_StudyModels)->Arg(0)->Arg(1)->ArgName("sample")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_TrimLineRefusals(benchmark::State& st) {
  static const qv_case::CaseState c = qva_testkit::print_case::print_case({{qva_testkit::Arch::Lower}, 100'000, 3, 1});
  const auto command = qva_module::commands::find("aligners.production.trim-line");
  if (!command) return st.SkipWithError("no trim-line command");
  const qv_json::Value bad[] = {
      {{"margin_gap_mm", -2.01}},    {{"margin_gap_mm", 5.5}},      {{"scallop_mm", -0.1}},
      {{"scallop_mm", 4.01}},        {{"papilla_relief_mm", 3.5}},  {{"papilla_relief_mm", -1}},
      {{"equator_offset_mm", -2.5}}, {{"equator_offset_mm", 1.51}}, {{"extension_mm", -0.01}},
      {{"extension_mm", 4.5}},       {{"round_mm", 2}},             {{"round_mm", -0.1}},
  };
  size_t refused = 0;
  for (auto _ : st)
    for (const auto& p : bad) {
      auto r = command->run(c, p, qv_jobs::JobCtx::detached());
      if (r) return st.SkipWithError("a bad trim value was accepted");
      refused += r.error().text.starts_with("parameters out of range") ? 1 : 0;
    }
  if (refused != std::size(bad) * st.iterations()) return st.SkipWithError("refused for another reason");
  st.SetItemsProcessed(int64_t(refused));
  st.counters["per_refusal_ms"] =
      benchmark::Counter(double(refused), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TrimLineRefusals)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
