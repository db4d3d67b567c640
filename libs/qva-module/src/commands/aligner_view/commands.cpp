/*
 * Runs the two aligner view commands: show or hide a preview, and build at print quality. Both
 * load their parameters and the aligners state, then share one path that picks a stage per arch,
 * reuses stored meshes that still match, has a builder make the others and stores them as bases. A
 * base is valid only under the view key, a digest of the state that shapes an aligner, so bases
 * with another key are dropped on the next build. The input case is never changed; the commands
 * return a new one with a JSON summary.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "qv_i18n/i18n.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/report/text.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_module/commands/aligner_view/aligner_view.hpp"
#include "qva_module/commands/bite/occlusion.hpp"
#include "qva_module/commands/export/documents.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/shell.hpp"
#include "../planning/strict.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::commands::aligner_view {

namespace {

namespace xp = qva_algo::export_;
namespace rt = qva_algo::report::text;
using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_model::AlignerBase;
using qva_model::AlignerView;

using qva_module::manual::common::role_of;
const char* arch_text(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }
// Limits the index to the last column of the four-entry tables below.
size_t q_index(Quality q) { return std::min<size_t>(static_cast<size_t>(q), 3); }

// The tables are indexed by quality, from coarse to fine. Sizes shrink and the number of bases
// kept per arch grows along them.
constexpr double kPreviewVoxel[] = {0.4, 0.4, 0.3, 0.2};
constexpr double kPreviewTolerance[] = {0.08, 0.08, 0.04, 0.02};
constexpr double kExactVoxel[] = {0.25, 0.15, 0.1, 0.08};
constexpr double kExactTolerance[] = {0.05, 0.03, 0.01, 0.005};
constexpr size_t kBases[] = {2, 2, 4, 12};

}  // namespace

double preview_voxel_mm(Quality q) { return kPreviewVoxel[q_index(q)]; }
double preview_tolerance_mm(Quality q) { return kPreviewTolerance[q_index(q)]; }
double exact_voxel_mm(Quality q) { return kExactVoxel[q_index(q)]; }
double exact_tolerance_mm(Quality q) { return kExactTolerance[q_index(q)]; }
size_t bases_per_arch(Quality q) { return kBases[q_index(q)]; }

double preview_voxel_of(const qva_model::Settings& s) {
  const double table = preview_voxel_mm(s.quality);
  const double wall = 0.45 * s.shell_thickness_mm;
  return std::isnan(wall) ? table : std::min(table, wall);
}

// The key comes from a copy of the state with the parts that must not matter emptied. A change in
// those parts keeps stored bases valid, while a change in anything left in the copy makes them
// stale. A new state field therefore enters the key unless it is cleared here.
std::string view_key(const qv_case::CaseState& state, const AlignersState& s) {
  AlignersState r = s;
  r.diagnosis = {};
  r.setup = {};
  r.staging_results.clear();
  r.staging_collisions.clear();
  r.tooth_speed.clear();
  r.visits.clear();
  r.review.clear();
  r.bite_report.reset();
  r.segmentation_doubts.clear();
  r.segmentation_runs.clear();
  r.teeth_basis.clear();
  r.study_models.clear();
  // The view itself must be left out, otherwise storing a base would change the key it was stored
  // under.
  r.aligner_view = {};
  r.settings = qva_model::view_key_settings(s.settings);
  // When the bite does not count for this case, it is cleared too, so registering or changing it
  // leaves the bases valid.
  if (!qva_model::view_key_keeps_bite(state.case_)) {
    r.aligner_bite = {};
    r.bite_registered = false;
  }
  return qva_model::view_key(r.compact_json(), state.case_.scans);
}

// Stage 0 stays 0, and an arch that has ended keeps its last stage: with 8 and 12 active stages,
// stage 10 gives 8 for the first arch and 10 for the second.
std::vector<ViewRequest> arch_stages(const AlignersState& s, uint32_t stage) {
  std::vector<ViewRequest> out;
  for (Arch a : {Arch::Upper, Arch::Lower})
    if (uint32_t n = qva_algo::schedule::active_stages(a, s.stages); n > 0) out.emplace_back(a, std::min(n, stage));
  return out;
}

// Gives one matrix for each crowned tooth of the arch, measured from the tooth's rest position in
// the coordinates of the scan.
std::map<qv_case::Fdi, qv_case::Mat4> stage_deltas(const AlignersState& s, Arch arch, uint32_t stage) {
  const auto local = shell::local_poses(s.stages, arch, stage);
  std::map<qv_case::Fdi, qv_case::Mat4> out;
  for (const auto& [t, ref] : s.crowns) {
    if (!qva_model::in_arch(t, role_of(arch))) continue;
    auto l = local.find(t);
    auto f = s.tooth_frames.find(t);
    if (l == local.end() || f == s.tooth_frames.end()) {
      // A tooth without a pose or a frame gets the identity instead of being left out, so the map
      // still covers the arch's crowns.
      out[t] = qv_case::Pose::identity().to_mat4();
      continue;
    }
    // The stage pose is relative to the tooth's frame. Read from right to left, a point is taken
    // into that frame, moved there and brought back.
    const qv_case::Pose rest = qva_algo::teeth::rest_pose(f->second);
    out[t] = rest.compose(l->second).compose(rest.inverse()).to_mat4();
  }
  return out;
}

// Replaces the view and removes the meshes that only the old view used. It compares with the bases
// still in s, so s must arrive with its old view in place.
qv_case::CaseState with_view(const qv_case::CaseState& state, AlignersState s, AlignerView view) {
  std::set<qv_case::BlobRef> used;
  for (const auto& b : view.bases) used.insert(b.mesh);
  std::set<qv_case::BlobRef> dropped;
  for (const auto& b : s.aligner_view.bases)
    if (!used.contains(b.mesh)) dropped.insert(b.mesh);
  s.aligner_view = std::move(view);
  qv_case::CaseState next = state;
  // The new state has to be stored before the references are collected; with the old one still in
  // place, the dropped bases would count as used.
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  if (!dropped.empty()) {
    const qv_case::BlobSet referenced = next.referenced_blobs();
    qv_case::BlobSet keep;
    // A dropped mesh survives if something else in the case refers to it, and blobs that were
    // never part of the old view are not touched.
    for (const auto& [ref, mesh] : next.blobs.iter())
      if (referenced.contains(ref) || !dropped.contains(ref)) keep.insert(ref);
    next.blobs.retain_only(keep);
  }
  return next;
}

Value base_json(const AlignerBase& b) {
  Value v = Value::object();
  v["arch"] = std::string(qv_case::scan_role_name(b.arch));
  v["stage"] = b.stage;
  v["exact"] = b.exact;
  v["voxel_mm"] = b.voxel_mm;
  v["tolerance_mm"] = b.tolerance_mm;
  v["seconds"] = b.seconds;
  return v;
}

// Arch and stage appear even when the note has none, holding an empty value. The detail text
// follows the current interface language, Italian or otherwise English, while the key does not
// change with it.
Value note_json(const Note& n) {
  Value v = Value::object();
  v["arch"] = n.arch ? Value(arch_text(*n.arch)) : Value();
  v["stage"] = n.stage ? Value(*n.stage) : Value();
  v["key"] = n.key;
  const auto lang = qv_i18n::current() == qv_i18n::Lang::It ? rt::Lang::It : rt::Lang::En;
  v["detail"] = rt::note_text(export_::report_note(n), lang);
  return v;
}

CommandResult<RunOutput> build(const qv_case::CaseState& state, AlignersState s, uint32_t stage,
                               const ViewBuildOptions& options, const qv_jobs::JobCtx& ctx) {
  return build_with(state, std::move(s), stage, options, ctx, view_aligners);
}

// The shared path of both commands. The builder is a parameter, so the choice and storage of bases
// can run with something other than view_aligners.
CommandResult<RunOutput> build_with(const qv_case::CaseState& state, AlignersState s, uint32_t stage,
                                    const ViewBuildOptions& given, const qv_jobs::JobCtx& ctx,
                                    const Builder& builder) {
  const auto wanted = arch_stages(s, stage);
  if (wanted.empty()) return std::unexpected(messages::invalid("aligners-err-no-aligners"));
  const std::string key = view_key(state, s);
  ViewBuildOptions options = given;
  // For exact builds the sizes follow from the quality alone, and any given by the caller are
  // overwritten.
  if (options.exact) {
    options.voxel_mm = exact_voxel_mm(options.quality);
    options.tolerance_mm = exact_tolerance_mm(options.quality);
  }

  std::vector<ViewRequest> to_build;
  for (const auto& [arch, st] : wanted) {
    bool fresh = false;
    for (const AlignerBase* b : s.aligner_view.current(role_of(arch), key)) {
      if (b->stage != st) continue;
      // A preview request accepts any current base of that stage, an exact one included. An exact
      // request needs an exact base with the same voxel and tolerance; plain equality works
      // because both sides were taken from the same tables.
      if (!options.exact || (b->exact && b->voxel_mm == options.voxel_mm && b->tolerance_mm == options.tolerance_mm))
        fresh = true;
    }
    if (!fresh) to_build.emplace_back(arch, st);
  }

  std::vector<ViewAligner> built;
  std::vector<Note> notes;
  // With nothing to build the command still goes on: it turns the view on and drops stale bases.
  if (!to_build.empty()) {
    auto r = builder(state, s, to_build, options, ctx);
    if (!r) return std::unexpected(r.error());
    built = std::move(r->first);
    notes = std::move(r->second);
  }
  // Cancelling is checked once more after the builds, so a cancelled job returns no new case.
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

  // The limit follows the quality of the case, even when an exact build asks for another quality.
  const size_t capacity = bases_per_arch(s.settings.quality);
  std::vector<AlignerBase> bases;
  for (const auto& b : s.aligner_view.bases)
    if (b.key == key) bases.push_back(b);

  qv_case::CaseState next = state;
  Value built_json = Value::array();
  for (auto& a : built) {
    const ScanRole role = role_of(a.arch);
    // The report and the other fields must be read before the mesh is moved into the blobs below.
    const auto report = a.mesh.validate();
    Value e = Value::object();
    e["arch"] = arch_text(a.arch);
    e["stage"] = a.stage;
    e["exact"] = options.exact;
    e["voxel_mm"] = options.voxel_mm;
    e["tolerance_mm"] = options.tolerance_mm;
    e["vertices"] = report.vertices;
    e["faces"] = report.faces;
    // Closed means that no edge is on a boundary and none is shared in a non-manifold way.
    e["closed"] = report.boundary_edges == 0 && report.non_manifold_edges == 0;
    e["seconds"] = a.seconds;
    built_json.push_back(std::move(e));

    // A new mesh replaces the arch's earlier base of the same stage, so an exact build takes the
    // place of a preview.
    std::erase_if(bases, [&](const AlignerBase& b) { return b.arch == role && b.stage == a.stage; });
    // Makes room for one more base by removing those furthest in stage from the new one, since
    // near bases need the least bending. With a limit of 2, bases at 3 and 8 and a new one at 10,
    // the distances are 7 and 2, so stage 3 goes. It repeats because a lowered quality can leave
    // several too many.
    for (;;) {
      size_t count = 0;
      uint32_t far = 0;
      for (const auto& b : bases)
        if (b.arch == role) {
          ++count;
          far = std::max(far, b.stage > a.stage ? b.stage - a.stage : a.stage - b.stage);
        }
      if (count < capacity || count == 0) break;
      // On equal distance the base that comes first in the list is removed. A match exists,
      // because the count was not zero and far came from these same bases.
      auto it = std::find_if(bases.begin(), bases.end(), [&](const AlignerBase& b) {
        return b.arch == role && (b.stage > a.stage ? b.stage - a.stage : a.stage - b.stage) == far;
      });
      bases.erase(it);
    }
    const qv_case::BlobRef ref = next.blobs.insert(std::move(a.mesh));
    bases.push_back(AlignerBase{role, a.stage, ref, options.exact, options.voxel_mm, options.tolerance_mm, key, a.seconds});
  }

  Value kept = Value::array();
  // There is one wanted stage per arch, so comparing the arch is enough to find those served by a
  // stored base.
  for (const auto& [arch, st] : wanted) {
    const bool building = std::any_of(to_build.begin(), to_build.end(), [&](const ViewRequest& r) { return r.first == arch; });
    if (!building) kept.push_back(Value{{"arch", arch_text(arch)}, {"stage", st}});
  }

  AlignerView view{true, std::move(bases)};
  Value bases_json = Value::array();
  for (const auto& b : view.bases) bases_json.push_back(base_json(b));
  Value notes_json = Value::array();
  for (const auto& n : notes) notes_json.push_back(note_json(n));
  // The new meshes are already among the blobs of next, and s still holds the old view that
  // with_view compares with.
  next = with_view(next, std::move(s), std::move(view));

  Value out = Value::object();
  out["show"] = true;
  out["stage"] = stage;
  out["exact"] = options.exact;
  out["built"] = std::move(built_json);
  out["kept"] = std::move(kept);
  out["bases"] = std::move(bases_json);
  out["notes"] = std::move(notes_json);
  return RunOutput{std::move(next), std::move(out)};
}

Value show_schema() {
  return Schema::object()
      .title("ShowParams")
      .description("Parameters of `aligners.view.aligner`.")
      .property("show", Schema::boolean()
                            .description("Show the aligner (`true`) or hide it (`false`: the aligners built for\nthe "
                                         "view go).")
                            .default_value(true))
      .property("stage", Schema::integer<uint32_t>()
                             .description("The stage whose aligner is built when the aligner is shown (`0` is\nthe "
                                          "initial position; an arch past its last aligner takes its last\none).")
                             .default_value(0))
      .additional_properties(false)
      .root();
}

Value exact_schema() {
  Value v = Schema::object()
                .title("ExactParams")
                .description("Parameters of `aligners.view.aligner-exact`.")
                .property("stage", Schema::integer<uint32_t>()
                                       .description("The stage (`0` is the initial position; an arch past its last "
                                                    "aligner\ntakes its last one).")
                                       .default_value(0))
                .property("quality", Schema::ref("Quality")
                                         .nullable()
                                         .description("Quality of the print files (default: the quality of the case).")
                                         .default_value(Value()))
                .additional_properties(false)
                .root();
  // The quality property above only refers to this definition by name, so it has to be added to
  // the finished schema.
  v["$defs"]["Quality"] = qva_model::enum_schema<Quality>();
  return v;
}

CommandResult<RunOutput> run_show(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  return show_with(state, params, ctx, view_aligners);
}

// Hiding does not just switch a flag: it empties the list of bases, so showing the aligner again
// has to build it anew.
CommandResult<RunOutput> show_with(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx,
                                   const Builder& builder) {
  auto l = planning::strict_load<ShowParams>(state, params, ctx);
  if (!l) return std::unexpected(l.error());
  auto& [p, s] = *l;
  if (!p.show) {
    // The count is taken before s is moved away.
    const size_t dropped = s.aligner_view.bases.size();
    auto next = with_view(state, std::move(s), AlignerView{false, {}});
    return RunOutput{std::move(next), Value{{"show", false}, {"dropped", dropped}}};
  }
  ViewBuildOptions o;
  o.exact = false;
  o.quality = s.settings.quality;
  // Previews use sizes from the case settings, with the voxel also limited by the shell's
  // thickness.
  o.voxel_mm = preview_voxel_of(s.settings);
  o.tolerance_mm = preview_tolerance_mm(s.settings.quality);
  const uint32_t stage = p.stage;
  return build_with(state, std::move(s), stage, o, ctx, builder);
}

CommandResult<RunOutput> run_exact(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  return exact_with(state, params, ctx, view_aligners);
}

CommandResult<RunOutput> exact_with(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx,
                                    const Builder& builder) {
  auto l = planning::strict_load<ExactParams>(state, params, ctx);
  if (!l) return std::unexpected(l.error());
  auto& [p, s] = *l;
  // Voxel and tolerance are left alone here, as build_with fills them in from the quality. Without
  // a quality in the parameters, that of the case is used.
  ViewBuildOptions o;
  o.exact = true;
  o.quality = p.quality.value_or(s.settings.quality);
  const uint32_t stage = p.stage;
  return build_with(state, std::move(s), stage, o, ctx, builder);
}

// Ties each command name to its title and help keys, its parameter schema and the function that
// runs it.
std::vector<qv_module_api::CommandSpec> specs() {
  return {
      {"aligners.view.aligner", "aligners-cmd-view-aligner", "aligners-cmd-view-aligner-doc", show_schema, run_show},
      {"aligners.view.aligner-exact", "aligners-cmd-view-aligner-exact", "aligners-cmd-view-aligner-exact-doc",
       exact_schema, run_exact},
  };
}

}  // namespace qva_module::commands::aligner_view
