// One stage of the shipped sample pair as the export builds it, and the
// comparison of two builds of it (before and after a change of the shell
// build), so a change is shown to give files as good as before.
//
//   sample_stage_tool build <project> <quality> <upper|lower> <stage> <out-dir> [model|aligner]
//     plans the sample pair into <project> when that file does not exist yet,
//     then builds the stage's stamped model and aligner (or only the one
//     named) on at most eight threads: wall and CPU seconds of each, files
//     "<arch>-<stage>-model.stl" and "<arch>-<stage>-aligner.stl".
//   sample_stage_tool compare <old.stl> <new.stl> [<model.stl>]
//     the print check of both, the two-sided distance between their surfaces,
//     and with the stage model the distances of the aligner's vertices to it
//     (the wall against the design: clearance inside, clearance plus
//     thickness outside).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "qv_cli/cli.hpp"
#include "qv_mesh/io.hpp"
#include "qv_project/read.hpp"
#include "qva_algo/printcheck/check.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_algo/shell/measure.hpp"
#include "qva_model/settings.hpp"
#include "qva_model/state_codec.hpp"
#include "qva_module/commands/export/prepare.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "../common/usage.hpp"
#include "plan.hpp"

namespace {

using qv_bench::cpu_seconds;
using qv_bench::load_average;

namespace fs = std::filesystem;
namespace ex = qva_module::commands::export_;
namespace pc = qva_algo::printcheck;
using qva_algo::anatomy::Arch;
using qv_mesh::TriMesh;

// Returns 2, so a caller can return usage() directly and the exit code tells a wrong command line
// from work that failed, which gives 1.
int usage() {
  std::fprintf(stderr,
               "usage: sample_stage_tool build <project> <quality> <upper|lower> <stage> <out-dir> [model|aligner]\n"
               "       sample_stage_tool compare <old.stl> <new.stl> [<model.stl>]\n");
  return 2;
}

// Checks every argument before touching the disk, then loads the project, prepares both arches and
// asks one provider for the meshes. Returns 2 for a bad argument and 1 when planning, loading or
// preparing fails; a failure of a single mesh is kept in status, so the other one is still built.
int build(const fs::path& project, std::string_view quality, std::string_view arch_name, uint32_t stage,
          const fs::path& out, std::string_view only) {
  const auto q = qv_json::enum_from_text<qva_model::Quality>(quality);
  if (!q || (arch_name != "upper" && arch_name != "lower")) return usage();
  if (!only.empty() && only != "model" && only != "aligner") return usage();
  const Arch arch = arch_name == "upper" ? Arch::Upper : Arch::Lower;
  // An existing project is used as it stands, so two builds of the tool given the same path start
  // from the same plan. A change to the planning itself shows only with a new path.
  if (!fs::exists(project)) {
    std::string err;
    if (qv_bench::plan_sample_pair(project, err) != 0) {
      std::fprintf(stderr, "planning failed: %s\n", err.c_str());
      return 1;
    }
  }
  auto codecs = qv_project::ModuleCodecs{};
  // The codec goes into the table before load gets it, because aligners_data below needs the
  // module's own state out of the loaded project.
  qva_model::register_aligners_codec(codecs);
  const auto loaded = qv_project::load(project, codecs);
  if (!loaded) {
    std::fprintf(stderr, "cannot load %s\n", project.c_str());
    return 1;
  }
  const qv_case::CaseState& state = loaded->project.state;
  const auto s = qva_module::commands::staging::aligners_data(state);
  if (!s) return 1;
  const auto arches = ex::prepare(state, *s);
  if (!arches) {
    std::fprintf(stderr, "%s\n", arches.error().message().c_str());
    return 1;
  }
  const auto in = ex::input(*arches, *s);
  ex::MeshChoice choice;
  choice.stamp = true;
  choice.quality = *q;
  // Date and code are constants so that the stamp is the same on any day; a running date would
  // show up in compare as a difference between surfaces. The literal must stay a date that parse
  // accepts, since the result is dereferenced at once.
  choice.date = *qva_algo::schedule::Date::parse("2027-01-04");
  choice.stamp_code = "P-1";
  // The limit holds only while this object lives, so it is a named local created before the
  // provider and kept to the end of the function.
  tbb::global_control cap(tbb::global_control::max_allowed_parallelism, 8);
  const auto provided = ex::mesh_provider(state, *s, in, choice);
  // Any other kind of provider is refused, since its times and files would not be those of the
  // shell build being compared.
  if (!provided || provided->meshes != "shells") {
    std::fprintf(stderr, "no shell provider\n");
    return 1;
  }
  fs::create_directories(out);
  std::printf("design: thickness %.3f mm, clearance %.3f mm, gum clearance %.3f mm\n", s->settings.shell_thickness_mm,
              s->settings.clearance_mm, s->settings.gum_clearance_mm);
  int status = 0;
  for (const bool aligner : {false, true}) {
    // With "model" given, the pass for aligner true is skipped; with "aligner", the pass for
    // false; an empty string runs both, model first.
    if (!only.empty() && (only == "aligner") != aligner) continue;
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto mesh = aligner ? provided->provider->aligner(arch, stage) : provided->provider->model(arch, stage);
    // The wall time is fixed here, before the file is written, so it covers making the mesh and
    // not the disk.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const char* kind = aligner ? "aligner" : "model";
    // There are two ways to have nothing: an error from the provider, or a good result that holds
    // no mesh. Either sets the exit code and moves on to the next kind.
    if (!mesh || !*mesh) {
      std::fprintf(stderr, "%s: %s\n", kind, mesh ? "no mesh" : mesh.error().message().c_str());
      status = 1;
      continue;
    }
    const fs::path file = out / (std::string(arch_name) + "-" + std::to_string(stage) + "-" + kind + ".stl");
    if (auto w = qv_mesh::io::write(file, **mesh, qv_mesh::io::MeshFormat::Stl); !w) status = 1;
    std::printf("%s %s %u: wall %.1f s, cpu %.1f s, %zu faces -> %s\n", kind, std::string(arch_name).c_str(), stage,
                wall, cpu_seconds() - c0, (*mesh)->faces.size(), file.c_str());
  }
  return status;
}

// Reads the file as STL whatever its extension. A failure is reported here, so callers only need
// to return.
std::optional<TriMesh> read(const fs::path& p) {
  auto m = qv_mesh::io::read_with(p, qv_mesh::io::MeshFormat::Stl, 0.0f);
  if (!m) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    return std::nullopt;
  }
  return std::move(*m);
}

// Old and new go through the same options, so their two lines can be compared directly. Genus 0
// admits no tunnel through the body. A missing crossing count prints as 0, a missing thickness as
// a dash.
void print_check(const char* name, const TriMesh& m) {
  pc::CheckOptions o;
  o.self_intersections = true;
  o.min_thickness_mm = 0.3;
  o.max_genus = 0;
  o.thickness_samples = 20000;
  const pc::PrintCheck c = pc::check(m, o);
  std::printf("%s: %zu faces, print check %s, crossings %llu, degenerate %llu, thinnest %s\n", name, m.faces.size(),
              c.ok ? "passed" : "FAILED", (unsigned long long)c.self_intersections.value_or(0),
              (unsigned long long)c.degenerate,
              c.min_thickness_mm ? std::to_string(*c.min_thickness_mm).c_str() : "-");
}

// Prints percentiles of the distances and not a mean, because an aligner's inner and outer
// vertices form two groups. Without distances it prints nothing and compare carries on.
void wall(const char* name, const TriMesh& aligner, const TriMesh& model) {
  auto d = qva_algo::shell::wall_distances(aligner, model);
  if (!d) return;
  std::vector<double> v;
  // Non-finite values are dropped before sorting, since a NaN breaks the ordering std::sort relies
  // on.
  for (double x : *d)
    if (std::isfinite(x)) v.push_back(x);
  std::sort(v.begin(), v.end());
  if (v.empty()) return;
  // Takes the value at the truncated rank: of ten values, 0.5 gives index 5 and 0.99 gives index
  // 9. The min keeps a q of 1 inside the vector.
  const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
  std::printf("%s vertices to the model (mm): p1 %.4f p10 %.4f p25 %.4f p50 %.4f p75 %.4f p90 %.4f p99 %.4f\n", name,
              at(0.01), at(0.10), at(0.25), at(0.5), at(0.75), at(0.90), at(0.99));
}

// Reads both files before any check is printed. A failed print check is only reported and leaves
// the exit code at 0; 1 means that a file could not be read or the deviation not computed.
int compare(const fs::path& a, const fs::path& b, const std::optional<fs::path>& model) {
  auto old_mesh = read(a), new_mesh = read(b);
  if (!old_mesh || !new_mesh) return 1;
  print_check("old", *old_mesh);
  print_check("new", *new_mesh);
  auto d = qva_algo::shell::deviation_stats(*old_mesh, *new_mesh);
  if (!d) return 1;
  std::printf("old <-> new surfaces: max %.4f mm, p99.9 %.4f mm\n", d->max, d->p999);
  if (model) {
    auto m = read(*model);
    if (!m) return 1;
    wall("old", *old_mesh, *m);
    wall("new", *new_mesh, *m);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The counts leave out the program name but include the subcommand. The string_views passed on
  // point into args, which outlives the call.
  if ((args.size() == 6 || args.size() == 7) && args[0] == "build")
    return build(args[1], args[2], args[3], uint32_t(std::strtoul(args[4].c_str(), nullptr, 10)), args[5],
                 args.size() == 7 ? std::string_view(args[6]) : std::string_view());
  if ((args.size() == 3 || args.size() == 4) && args[0] == "compare")
    return compare(args[1], args[2], args.size() == 4 ? std::optional<fs::path>(args[3]) : std::nullopt);
  return usage();
}
