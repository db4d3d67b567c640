// `aligners.case.set-arch`: which arch a scan is, said by hand. A scan that
// goes to the other arch takes everything kept per tooth number with it
// (13 becomes 43), its tooth-label meshes relabelled, and built teeth are
// built again.
#include <algorithm>

#include "../keys.hpp"
#include "qv_case/import.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/set_arch.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"

namespace qva_module::commands::set_arch {

namespace {

using qv_case::BlobRef;
using qv_case::RoleSource;
using qv_case::Scan;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_model::AlignersState;
namespace common = qva_module::manual::common;
namespace imp = qv_case::import;

using qva_module::manual::common::role_of;
std::string role_text(ScanRole r) { return std::string(qv_case::to_text(r)); }

// The cleared-data names in their fixed order, then any other in
// alphabetical order.
constexpr std::string_view kClearedOrder[] = {
    "bite_registered", "seeds", "missing", "labels", "tooth_frames", "tooth_geometry", "crowns", "gingiva", "diagnosis",
    "bolton", "complexity", "setup", "stages", "review", "ramps", "visits", "study_models"};

// Two passes over the names: table order first, then the rest, which the set already holds sorted.
// Unlike a plain table walk, this does not lose a name the table lacks.
Value ordered_names(const std::set<std::string>& names) {
  Value out = Value::array();
  for (std::string_view n : kClearedOrder)
    if (names.contains(std::string(n))) out.push_back(std::string(n));
  for (const auto& n : names)
    if (std::find(std::begin(kClearedOrder), std::end(kClearedOrder), n) == std::end(kClearedOrder)) out.push_back(n);
  return out;
}

// Goes by the tooth numbers of the crowns, so the answer changes once the arches have been
// renumbered.
bool crowns_in(const AlignersState& s, ScanRole arch) {
  return std::any_of(s.crowns.begin(), s.crowns.end(), [&](const auto& c) { return qva_model::in_arch(c.first, arch); });
}

Schema arch_choice() {
  return Schema::choice("Upper or lower arch.", {{"upper", "Upper (maxillary) arch."}, {"lower", "Lower (mandibular) arch."}});
}

// Null parameters leave `p` at its defaults, the same as an empty request.
CommandResult<RunOutput> run_set_arch_json(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  loader();
  SetArchParams p;
  if (!params.is_null()) {
    auto r = read_set_arch_params(params);
    if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
    p = *r;
  }
  return run_set_arch(state, p, ctx);
}

CommandResult<RunOutput> run_make_base_json(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  loader();
  // The 3.0 repeats the default in make_base_params_schema; change the two together.
  if (params.is_null()) return run_make_base(state, 3.0, std::nullopt, ctx);
  auto r = read_make_base_params(params);
  if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
  return run_make_base(state, r->height_mm, r->arch, ctx);
}

}  // namespace

// Unknown keys are reported before any value is read, so a misspelt name is the first error the
// caller sees.
qv_json::Result<SetArchParams> read_set_arch_params(const Value& v) {
  if (auto e = keys::unknown_key(v, {"scan", "arch", "flip_occlusal"})) return std::unexpected(*e);
  return qv_json::read<SetArchParams>(v);
}

qv_json::Result<MakeBaseParams> read_make_base_params(const Value& v) {
  if (auto e = keys::unknown_key(v, {"arch", "height_mm"})) return std::unexpected(*e);
  return qv_json::read<MakeBaseParams>(v);
}

Value set_arch_params_schema() {
  return Schema::object()
      .title("SetArchParams")
      .description("Parameters of `aligners.case.set-arch`.")
      .additional_properties(false)
      .property("scan", Schema::ref("Arch").nullable().default_value(nullptr).description(
                            "The arch scan to correct, by the arch it has now: upper or lower\n"
                            "(default: the only arch scan of the case)."))
      .property("arch", Schema::ref("Arch").nullable().default_value(nullptr).description(
                            "The arch the scan is: upper or lower (default: the one it has). A\n"
                            "scan already there takes the other arch."))
      .property("flip_occlusal", Schema::boolean().default_value(false).description(
                                     "Turn the occlusal side of the arch over (again: back as it was)."))
      .define("Arch", arch_choice())
      .root();
}

Value make_base_params_schema() {
  return Schema::object()
      .title("MakeBaseParams")
      .description("Parameters of `aligners.case.make-base`.")
      .additional_properties(false)
      .property("arch", Schema::ref("Arch").nullable().default_value(nullptr).description(
                            "The arch scan to close: upper or lower (default: the only arch scan\nof the case)."))
      .property("height_mm", Schema::number().default_value(3.0).description(
                                 "Thickness of the base under the lowest point of the scan, mm (0.5 to\n20, default 3)."))
      .define("Arch", arch_choice())
      .root();
}

// Finds out what hangs on the labels by clearing it in a throwaway copy, so `s` keeps its data.
// Study models are looked up separately in `s` itself.
std::set<std::string> held(const AlignersState& s, const std::set<ScanRole>& arches) {
  AlignersState copy = s;
  std::set<std::string> out;
  for (ScanRole a : arches)
    for (auto n : copy.clear_label_dependents(a)) out.insert(std::string(n));
  for (ScanRole a : arches)
    if (s.study_models.contains(a)) out.insert("study_models");
  return out;
}

// Stores a copy of the mesh with its vertex labels turned to the other arch and returns the new
// reference. The old blob is not altered; it joins `candidates` for finish_blobs. A mesh without
// vertex labels is copied as it is.
CommandResult<BlobRef> relabelled(CaseState& state, const BlobRef& mesh, std::vector<BlobRef>& candidates) {
  auto m = state.blobs.require(mesh);
  if (!m) return std::unexpected(CommandError::from(std::move(m.error())));
  qv_mesh::TriMesh copy = **m;
  if (copy.vertex_labels)
    for (auto& l : *copy.vertex_labels) l = qva_model::other_arch_label(l);
  candidates.push_back(mesh);
  return state.blobs.insert(std::move(copy));
}

// Gives the picked scan the arch asked for; a scan already there takes the place it left. When the
// arch really changes, the module data is cleared, renumbered and relabelled, and teeth that had
// crowns are built again. When it does not, the scan is still marked as set by hand, and the
// optional flip is applied.
CommandResult<RunOutput> run_set_arch(const CaseState& state, const SetArchParams& p, const qv_jobs::JobCtx& ctx) {
  loader();
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto picked = common::pick_arch(state, p.scan, std::nullopt);
  if (!picked) return std::unexpected(std::move(picked.error()));
  // P is the arch the scan has now and T the one it gets; without a wanted arch they are equal,
  // and the moving block is skipped.
  const ScanRole P = role_of(*picked);
  const ScanRole T = p.arch ? role_of(*p.arch) : P;
  const Scan* S = state.case_.scan(P);
  if (!S) return std::unexpected(messages::no_scan(*picked));
  auto data = common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  AlignersState s = std::move(*data);

  CaseState next = state;
  const qv_json::Uuid s_id = S->id;
  const std::string s_name = S->source_name;
  // The scan that must give way, if the target arch is taken; null when the scan stays where it
  // is.
  const Scan* O = T != P ? state.case_.scan(T) : nullptr;
  const std::optional<qv_json::Uuid> o_id = O ? std::optional(O->id) : std::nullopt;
  const std::string o_name = O ? O->source_name : std::string();
  // Scans are matched by id, because S and O point into the input case and not into this copy.
  for (auto& sc : next.case_.scans) {
    if (sc.id == s_id) {
      sc.role = T;
      sc.role_source = RoleSource::Explicit;
    } else if (o_id && sc.id == *o_id) {
      sc.role = P;
      sc.role_source = RoleSource::Explicit;
    }
  }
  // The changed roles can leave the list out of order. A stable sort keeps scans of equal role in
  // their former order.
  std::stable_sort(next.case_.scans.begin(), next.case_.scans.end(),
                   [](const Scan& a, const Scan& b) { return a.role < b.role; });

  std::set<ScanRole> rebuild;
  std::vector<BlobRef> candidates;
  std::set<std::string> cleared;
  // Holds the arches by their old names: P, and T too in a swap. Data of arch `a` is found under
  // other_arch(a) after the renumbering.
  std::set<ScanRole> moved_arches;
  if (T != P) {
    moved_arches.insert(P);
    if (O) moved_arches.insert(T);
    // Must look at the crowns before they are renumbered, and notes the arch they end up in:
    // crowns on a lower scan that becomes upper put upper into `rebuild`.
    for (ScanRole a : moved_arches)
      if (crowns_in(s, a)) rebuild.insert(qv_case::other_arch(a));
    // Takes the module data out of `next` while the roles change, so `before` does not count its
    // blobs. `s` still holds the data and goes back in through set_module.
    next.modules.erase(std::string(qva_model::kAlignersModuleId));
    const qv_case::BlobSet before = next.referenced_blobs();
    auto r = imp::roles_changed(next, imp::RoleSet{P, T}, before);
    if (!r) return std::unexpected(CommandError::invalid(r.error().message()));
    for (auto& n : *r) cleared.insert(n);
    // Taken before the clearing just below, which would leave nothing to name.
    const std::set<std::string> H = held(s, moved_arches);
    if (s.forget_bite()) cleared.insert("bite_registered");
    for (ScanRole a : moved_arches) s.clear_label_dependents(a);
    // The indexes are picked by the old arch, before renumber_arches runs, so the loop after it
    // does not depend on what arch a visit carries by then.
    std::vector<size_t> visits;
    for (size_t i = 0; i < s.visits.size(); ++i)
      if (moved_arches.contains(s.visits[i].arch)) visits.push_back(i);
    // Notes the study models of the moved arches and of their opposites as possibly released; this
    // has to happen while `s.study_models` is still as it was.
    for (const auto& [arch, mesh] : s.study_models)
      if (moved_arches.contains(arch) || moved_arches.contains(qv_case::other_arch(arch))) candidates.push_back(mesh);
    s.renumber_arches(moved_arches);
    for (ScanRole a : moved_arches) {
      // The labels have already moved to the other arch's key, but their mesh still carries the
      // old tooth numbers.
      auto it = s.labels.find(qv_case::other_arch(a));
      if (it == s.labels.end()) continue;
      auto fresh = relabelled(next, it->second, candidates);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      it->second = *fresh;
    }
    for (size_t i : visits) {
      auto& v = s.visits[i];
      // A visit that is not segmented or has no scan has no tooth labels to turn.
      if (!v.segmented || !v.scan) continue;
      auto fresh = relabelled(next, *v.scan, candidates);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      v.scan = *fresh;
    }
    cleared.insert(H.begin(), H.end());
  }
  if (p.flip_occlusal) {
    // A toggle: erase returns 0 when the arch was not flipped, and then it is added. It uses T
    // because the flags are read by the arch the scan has after the move.
    if (!s.occlusal_flipped.erase(T)) s.occlusal_flipped.insert(T);
  }
  // Filled by a flip alone, and reported apart from `module_cleared`.
  Value invalidated_v = Value::array();
  if (p.flip_occlusal)
    for (auto n : s.seed_dependents(T)) invalidated_v.push_back(std::string(n));
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
  common::finish_blobs(next, candidates);
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());

  Value teeth_build = nullptr;
  if (!rebuild.empty()) {
    // Two arches to rebuild become "all"; a single one goes by its own name.
    const std::string which = rebuild.size() == 2 ? "all" : role_text(*rebuild.begin());
    // Runs on `next`, so the build sees the renumbered data. If it fails, the command fails as a
    // whole and the half-finished case is dropped.
    auto r = common::run_command("aligners.teeth.build", next, Value{{"arch", which}}, ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    next = std::move(r->first);
    teeth_build = std::move(r->second);
  }
  // Read back from `next` because the build may have changed it; `s` is out of date from here on.
  auto after = common::data_of(next);
  if (!after) return std::unexpected(std::move(after.error()));
  AlignersState fin = std::move(*after);
  std::vector<std::string> ids;
  for (const auto& sc : next.case_.scans) ids.push_back(sc.id.to_string());
  // The views refer to the strings in `ids`, which must stay unchanged until the pruning is done.
  std::vector<std::string_view> id_views(ids.begin(), ids.end());
  fin.components.prune(id_views, fin.crowns);
  // The moved arches by their new names. What they hold after the rebuild is taken off the cleared
  // list, so a result that was cleared and built again is not reported as lost.
  std::set<ScanRole> others;
  for (ScanRole a : moved_arches) others.insert(qv_case::other_arch(a));
  if (!others.empty())
    for (const auto& n : held(fin, others)) cleared.erase(n);
  // The arches in `rebuild` do not overlap, so a crown adds at most 1.
  uint64_t rebuilt = 0;
  for (const auto& [t, c] : fin.crowns)
    for (ScanRole a : rebuild) rebuilt += qva_model::in_arch(t, a) ? 1 : 0;
  // Read before `fin` is moved into the module state on the next line.
  const bool occ = fin.occlusal_flipped.contains(T);
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(fin)));

  Value out = Value::object();
  out["scan_id"] = s_id.to_string();
  out["source_name"] = s_name;
  out["from"] = role_text(P);
  out["to"] = role_text(T);
  out["role_source"] = "explicit";
  // Mirrors the main scan: the other one goes from T to P. Null when no scan had to give way.
  out["swapped"] = o_id ? Value{{"scan_id", o_id->to_string()}, {"source_name", o_name}, {"from", role_text(T)},
                                {"to", role_text(P)}}
                        : Value(nullptr);
  out["renumbered"] = T != P;
  out["rebuilt"] = rebuilt;
  out["flipped"] = p.flip_occlusal;
  out["occlusal_flipped"] = occ;
  out["world_frame_reset"] = T != P;
  out["module_cleared"] = ordered_names(cleared);
  out["invalidated"] = std::move(invalidated_v);
  out["teeth_build"] = std::move(teeth_build);
  return RunOutput{std::move(next), std::move(out)};
}

// The JSON wrappers are registered here; run_set_arch and run_make_base take parameters that have
// already been read.
std::vector<CommandSpec> specs() {
  return {
      {"aligners.case.set-arch", "aligners-cmd-set-arch", "aligners-cmd-set-arch-doc", set_arch_params_schema,
       run_set_arch_json},
      {"aligners.case.make-base", "aligners-cmd-make-base", "aligners-cmd-make-base-doc", make_base_params_schema,
       run_make_base_json},
  };
}

}  // namespace qva_module::commands::set_arch
