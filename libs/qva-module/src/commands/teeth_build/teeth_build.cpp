/*
 * Builds the solids of the teeth and the gum by running other registered commands as steps on a
 * working copy of the case. Each requested arch is first planned as a whole build or as a rebuild
 * of some teeth, and the steps then follow in a fixed order: reconstruction or frames, crowns,
 * gum. Afterwards the parts of the treatment plan that depended on the old teeth are cleared, the
 * space analysis is run again and blobs that are no longer referenced are dropped. The caller's
 * state stays untouched, so a failing step leaves no half-built case.
 */
#include "qva_module/commands/teeth_build.hpp"

#include <algorithm>

#include "qva_algo/rotation.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"
#include "../keys.hpp"

namespace qva_module::commands::teeth_build {

namespace {

using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_model::AlignersState;
namespace tt = qva_algo::teeth;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* name_of(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }
// The tens digit is the quadrant and the units digit the position. Quadrants 1 to 4 hold 8 teeth
// and quadrants 5 to 8 hold 5, so 48 and 55 pass while 19, 56 and 90 do not.
bool valid_tooth(unsigned n) {
  const unsigned q = n / 10, u = n % 10;
  if (q >= 1 && q <= 4) return u >= 1 && u <= 8;
  if (q >= 5 && q <= 8) return u >= 1 && u <= 5;
  return false;
}
// Quadrants 3, 4, 7 and 8 are lower, so 36 gives Lower and 55 gives Upper. Numbers that are no
// tooth also come out as Upper, so check with valid_tooth first.
Arch arch_of(unsigned n) {
  const unsigned q = n / 10;
  return (q == 3 || q == 4 || q == 7 || q == 8) ? Arch::Lower : Arch::Upper;
}
bool of_arch(Fdi t, Arch a) { return qva_model::in_arch(t, role_of(a)); }
std::vector<Arch> arches_of(tt::Which w) {
  switch (w) {
    case tt::Which::Upper: return {Arch::Upper};
    case tt::Which::Lower: return {Arch::Lower};
    case tt::Which::All: break;
  }
  return {Arch::Upper, Arch::Lower};
}
const char* which_text(tt::Which w) {
  return w == tt::Which::Upper ? "upper" : w == tt::Which::Lower ? "lower" : "all";
}
void store(qv_case::CaseState& c, AlignersState s) {
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
}

}  // namespace

// A null value and a null field mean the same as an absent one, and unknown keys are refused. An
// empty teeth list is accepted here and kept apart from an absent one; run_teeth is what turns it
// down.
qv_json::Result<TeethParams> read_params(const Value& v) {
  TeethParams p;
  if (v.is_null()) return p;
  if (!v.is_object()) return std::unexpected(qv_json::invalid_type(v, "struct TeethParams"));
  if (auto e = keys::unknown_key(v, {"arch", "teeth"})) return std::unexpected(*e);
  if (auto it = v.find("arch"); it != v.end() && !it->is_null()) {
    auto w = qv_json::read<tt::Which>(*it);
    if (!w) return std::unexpected(w.error());
    p.arch = *w;
  }
  if (auto it = v.find("teeth"); it != v.end() && !it->is_null()) {
    auto t = qv_json::read<std::vector<uint8_t>>(*it);
    if (!t) return std::unexpected(t.error());
    p.teeth = std::move(*t);
  }
  return p;
}

// Written by hand, so it has to be kept in line with read_params, which accepts exactly these two
// keys.
Value params_schema() {
  return Value::parse(R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "TeethParams",
  "description": "Parameters of `aligners.teeth.build`.",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "arch": {"description": "Arches (default all the arches with teeth and gum separated).", "$ref": "#/$defs/Which", "default": "all"},
    "teeth": {"description": "FDI numbers of the teeth to build again; the other teeth keep their\nsolids. Absent: every tooth, or only the teeth corrected by hand when\nthe arch already has its solids.", "type": ["array", "null"], "items": {"type": "integer", "format": "uint8", "minimum": 0, "maximum": 255}, "default": null}
  },
  "$defs": {"Which": {"type": "string", "enum": ["all", "upper", "lower"]}}
})");
}

// Runs one command on `working` and replaces it only on success. The number of records so far
// serves as the step index, so a record must be added once per step. Returns the output of the
// command, or null if the record has none.
qv_command::CommandResult<Value> step(qv_case::CaseState& working, Steps& steps, std::string_view id,
                                      const Value& params, const qv_jobs::JobCtx& ctx) {
  const size_t n = steps.records.size();
  // Splits the progress bar evenly over the planned steps. With 5 planned and 2 done, this step
  // runs from 0.4 to 0.6. If more steps run than were planned, the total grows with them, so the
  // upper end never passes 1.
  const double total = double(std::max(steps.planned, n + 1));
  const double lo = double(n) / total, hi = double(n + 1) / total;
  ctx.set_fraction(float(lo));
  auto r = auto_::with_span(float(lo), float(hi), [&] { return auto_::run_step(working, {params, id}, n, ctx); });
  if (!r) return std::unexpected(std::move(r.error()));
  working = std::move(r->first);
  Value out = r->second.contains("output") ? r->second.at("output") : Value(nullptr);
  steps.records.push_back(std::move(r->second));
  return out;
}

// Checks the requested numbers and stops at the first one that is no tooth or lies outside the
// chosen arches. The set removes duplicates, so 11, 11, 21 gives two teeth.
qv_command::CommandResult<std::set<Fdi>> asked_teeth(const std::vector<uint8_t>& teeth, const std::vector<Arch>& arches) {
  std::set<Fdi> out;
  for (uint8_t n : teeth) {
    if (!valid_tooth(n))
      return std::unexpected(CommandError::invalid(messages::tr("aligners-err-teeth-build-not-tooth", {{"fdi", std::to_string(n)}})));
    const Arch a = arch_of(n);
    if (std::find(arches.begin(), arches.end(), a) == arches.end())
      return std::unexpected(CommandError::invalid(messages::tr(
          "aligners-err-teeth-build-other-arch", {{"fdi", std::to_string(n)}, {"arch", messages::arch_word(a)}})));
    out.insert(*Fdi::try_from(n));
  }
  return out;
}

// Has three outcomes: no value when the arch lacks a scan or labels, an error when the label mesh
// is there but cannot be read or carries no labels, and otherwise the set of labelled teeth, which
// may be empty.
qv_command::CommandResult<std::optional<std::set<Fdi>>> labelled_teeth(const qv_case::CaseState& state,
                                                                       const AlignersState& s, Arch arch) {
  const auto lab = s.labels.find(role_of(arch));
  if (!state.case_.scan(role_of(arch)) || lab == s.labels.end()) return std::optional<std::set<Fdi>>{};
  auto mesh = state.blobs.require(lab->second);
  if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
  if (!(*mesh)->vertex_labels) return std::unexpected(messages::labels_missing(arch));
  std::set<uint16_t> seen((*mesh)->vertex_labels->begin(), (*mesh)->vertex_labels->end());
  std::set<Fdi> out;
  // Label 0 is left out, as are numbers that are no tooth and teeth of the opposite arch, such as
  // 17 on a lower scan.
  for (uint16_t l : seen)
    if (l != 0 && l <= 255 && valid_tooth(l) && arch_of(l) == arch) out.insert(*Fdi::try_from(uint8_t(l)));
  return std::optional<std::set<Fdi>>{std::move(out)};
}

// Joins three groups: teeth marked dirty, labelled teeth without a crown, and crowns whose label
// has gone. With labels 11 and 12, crowns 12 and 13, and 12 dirty, the result is 11, 12 and 13.
// The last group matters because those crowns have to be removed.
std::set<Fdi> changed_teeth(const AlignersState& s, Arch arch, const std::set<Fdi>& labelled) {
  std::set<Fdi> out;
  for (Fdi t : s.dirty)
    if (of_arch(t, arch)) out.insert(t);
  for (Fdi t : labelled)
    if (!s.crowns.contains(t)) out.insert(t);
  for (const auto& [t, _] : s.crowns)
    if (of_arch(t, arch) && !labelled.contains(t)) out.insert(t);
  return out;
}

// Removes planning data of one arch and reports whether something was really there. The setup is
// cleared only for a whole build, since a partial one carries its poses over; staging is cleared
// in both modes. An IPR step counts for the arch of its first tooth.
Cleared clear_plan(AlignersState& s, Arch arch, const Mode& mode) {
  Cleared c;
  const ScanRole role = role_of(arch);
  auto first_here = [&](const qva_model::IprStep& st) { return of_arch(st.between.first, arch); };
  if (mode.all) {
    auto& su = s.setup;
    // These steps only erase, so comparing the summed sizes before and after is enough to detect a
    // change.
    const size_t before = su.poses.size() + su.locked.size() + su.ipr.size() + su.lines.size();
    qva_model::drop_teeth(su.poses, role);
    qva_model::drop_teeth(su.locked, role);
    std::erase_if(su.ipr, first_here);
    su.lines.erase(role);
    c.setup = su.poses.size() + su.locked.size() + su.ipr.size() + su.lines.size() != before;
  }
  c.stages = s.staging_results.erase(role) > 0;
  s.staging_collisions.erase(role);
  for (auto& st : s.stages) {
    const size_t before = st.poses.size() + st.ipr.size();
    qva_model::drop_teeth(st.poses, role);
    std::erase_if(st.ipr, first_here);
    c.stages = c.stages || st.poses.size() + st.ipr.size() != before;
  }
  // The stages are shared by both arches, so the list is emptied only when no stage has a pose or
  // an IPR step left. As long as the other arch still uses them, their number stays the same.
  if (!s.stages.empty() &&
      std::all_of(s.stages.begin(), s.stages.end(), [](const auto& st) { return st.poses.empty() && st.ipr.empty(); })) {
    s.stages.clear();
    c.stages = true;
  }
  return c;
}

qv_module_api::CommandResult<qv_module_api::RunOutput> run_teeth(const qv_case::CaseState& state,
                                                                 const TeethParams& params,
                                                                 const qv_jobs::JobCtx& ctx) {
  loader();
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  const AlignersState& s0 = *data;
  const std::vector<Arch> arches = arches_of(params.arch);
  std::set<Fdi> asked;
  if (params.teeth) {
    if (params.teeth->empty()) return std::unexpected(CommandError::invalid(messages::tr("aligners-err-teeth-build-empty")));
    auto a = asked_teeth(*params.teeth, arches);
    if (!a) return std::unexpected(std::move(a.error()));
    asked = std::move(*a);
  }
  // Decides what to do for each arch before anything runs. Named teeth give a partial build.
  // Without names, an arch that already has crowns and gum and also has dirty teeth gets only its
  // changed teeth, while in the remaining cases it is built whole. That includes an arch that is
  // complete and has nothing dirty.
  std::map<Arch, Mode> build;
  std::map<Arch, std::string> left_out;
  for (Arch a : arches) {
    auto lab = labelled_teeth(state, s0, a);
    if (!lab) return std::unexpected(std::move(lab.error()));
    if (!*lab) {
      // Missing labels are an error if the arch was chosen by itself or one of its teeth was
      // named. Otherwise the arch is skipped, and the reason is reported when it at least has a
      // scan.
      const bool wanted = std::any_of(asked.begin(), asked.end(), [&](Fdi t) { return of_arch(t, a); });
      if (wanted || params.arch != tt::Which::All) return std::unexpected(messages::not_segmented(a));
      if (state.case_.scan(role_of(a))) left_out[a] = messages::not_segmented(a).text;
      continue;
    }
    if (params.teeth) {
      Mode m{false, {}};
      for (Fdi t : asked)
        if (of_arch(t, a)) m.teeth.insert(t);
      if (!m.teeth.empty()) build[a] = std::move(m);
      continue;
    }
    const bool built = std::any_of(s0.crowns.begin(), s0.crowns.end(), [&](const auto& c) { return of_arch(c.first, a); }) &&
                       s0.gingiva.contains(role_of(a));
    const bool dirty = std::any_of(s0.dirty.begin(), s0.dirty.end(), [&](Fdi t) { return of_arch(t, a); });
    if (built && dirty) build[a] = Mode{false, changed_teeth(s0, a, **lab)};
    else build[a] = Mode{true, {}};
  }
  // With nothing to build, the automatic reconstruction is run for the sake of its error, which
  // can say more than a general message. Should it succeed, its result is dropped and the general
  // error is returned.
  if (build.empty()) {
    auto r = auto_::run_step(state, {Value{{"arch", which_text(params.arch)}}, "aligners.preparation.reconstruction.automatic"},
                             0, ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::unexpected(messages::none_segmented());
  }

  qv_case::CaseState working = state;
  Steps steps;
  // One step is for the final analysis, a whole arch adds two, and a partial one adds its teeth
  // plus frames and gum: rebuilding 11 and 12 gives 1 + 2 + 2 = 5. This is an upper bound, because
  // two whole arches share their calls and teeth that are gone are not rebuilt.
  steps.planned = 1;
  for (const auto& [a, m] : build) steps.planned += m.all ? 2 : m.teeth.size() + 2;
  std::vector<uint8_t> removed;

  std::vector<Arch> whole;
  for (const auto& [a, m] : build)
    if (m.all) whole.push_back(a);
  // Two whole arches go into one call with "all". The gum step comes second, on the case that
  // already holds the new crowns.
  if (!whole.empty()) {
    const Value p{{"arch", whole.size() == 2 ? "all" : name_of(whole[0])}};
    if (auto r = step(working, steps, "aligners.preparation.reconstruction.automatic", p, ctx); !r)
      return std::unexpected(std::move(r.error()));
    if (auto r = step(working, steps, "aligners.preparation.gingiva", p, ctx); !r) return std::unexpected(std::move(r.error()));
  }
  for (const auto& [a, m] : build) {
    if (m.all) continue;
    const Value P{{"arch", name_of(a)}};
    // Taken before the frames step, because that step recomputes the entire arch and the old axes
    // are needed twice below.
    auto before = qva_module::manual::common::data_of(working);
    if (!before) return std::unexpected(std::move(before.error()));
    if (auto r = step(working, steps, "aligners.teeth.frames", P, ctx); !r) return std::unexpected(std::move(r.error()));
    auto after = qva_module::manual::common::data_of(working);
    if (!after) return std::unexpected(std::move(after.error()));
    AlignersState& s = *after;
    // Teeth that are not being rebuilt get their earlier frames and measures back. Their crowns
    // and planned poses were made for those axes and would no longer match the new ones.
    for (const auto& [t, f] : before->tooth_frames)
      if (of_arch(t, a) && !m.teeth.contains(t)) s.tooth_frames.insert_or_assign(t, f);
    for (const auto& [t, g] : before->tooth_geometry)
      if (of_arch(t, a) && !m.teeth.contains(t)) s.tooth_geometry.insert_or_assign(t, g);
    std::vector<uint8_t> gone;
    for (Fdi t : m.teeth) {
      const auto nf = s.tooth_frames.find(t);
      // No new frame means the tooth is no longer found, so its crown, pose, lock and the IPR
      // steps on both of its sides go. It is reported as removed only if it had a crown.
      if (nf == s.tooth_frames.end()) {
        if (s.crowns.erase(t) > 0) gone.push_back(t.get());
        s.tooth_frames.erase(t);
        s.tooth_geometry.erase(t);
        s.setup.poses.erase(t);
        s.setup.locked.erase(t);
        std::erase_if(s.setup.ipr, [&](const auto& st) { return st.between.first == t || st.between.second == t; });
        continue;
      }
      // A locked tooth keeps its lock and loses its stored pose instead of having it converted.
      if (s.setup.locked.contains(t)) {
        s.setup.poses.erase(t);
        continue;
      }
      const auto of = before->tooth_frames.find(t);
      const auto pose = s.setup.poses.find(t);
      if (of == before->tooth_frames.end() || pose == s.setup.poses.end()) continue;
      // The same planned movement, seen from the new axes.
      const qv_case::Pose ro = tt::rest_pose(of->second), rn = tt::rest_pose(nf->second);
      // Solves rn * new * rn⁻¹ = ro * old * ro⁻¹, so the movement in case coordinates stays equal.
      // If the axes did not change, the old pose comes back. With ro as identity and rn turned 90
      // degrees about z, a shift of (1, 0, 0) becomes (0, -1, 0).
      pose->second = qva_algo::rotation::canonical_pose(rn.inverse() * ro * pose->second * ro.inverse() * rn);
    }
    s.prune_crown_scanned();
    // The rebuild steps read their input from `working`, so the merged frames and converted poses
    // must be stored before they start.
    store(working, std::move(s));
    // The data is fetched again in each round, since a step replaces `working`. Teeth without a
    // frame have just been removed and are passed over.
    for (Fdi t : m.teeth) {
      auto now = qva_module::manual::common::data_of(working);
      if (!now) return std::unexpected(std::move(now.error()));
      if (!now->tooth_frames.contains(t)) continue;
      if (auto r = step(working, steps, "aligners.preparation.reconstruction.rebuild-tooth", Value{{"fdi", t.get()}}, ctx); !r)
        return std::unexpected(std::move(r.error()));
    }
    removed.insert(removed.end(), gone.begin(), gone.end());
    // Runs after the last crown of the arch, so the gum is made against the final set of teeth.
    if (auto r = step(working, steps, "aligners.preparation.gingiva", P, ctx); !r) return std::unexpected(std::move(r.error()));
  }

  auto fin = qva_module::manual::common::data_of(working);
  if (!fin) return std::unexpected(std::move(fin.error()));
  AlignersState& s = *fin;
  bool setup_cleared = false, stages_cleared = false;
  Value arches_out = Value::object();
  for (const auto& [a, m] : build) {
    // The plan is cleared after the build steps, on the state they produced, and once per arch
    // that was built.
    const Cleared c = clear_plan(s, a, m);
    setup_cleared = setup_cleared || c.setup;
    stages_cleared = stages_cleared || c.stages;
    if (m.all) {
      // A whole build settles the dirty marks of the arch. A partial one clears only the teeth it
      // handled, so other teeth that are still dirty stay marked for a later run.
      std::erase_if(s.dirty, [&](Fdi t) { return of_arch(t, a); });
    } else {
      for (Fdi t : m.teeth) s.dirty.erase(t);
      s.forget_separation(role_of(a));
    }
    s.record_teeth_basis(role_of(a));
    Value rebuilt = Value::array();
    uint64_t teeth = 0;
    for (const auto& [t, _] : s.crowns) {
      if (!of_arch(t, a)) continue;
      ++teeth;
      if (m.all || m.teeth.contains(t)) rebuilt.push_back(t.get());
    }
    arches_out[name_of(a)] = Value{{"built", true}, {"gingiva", s.gingiva.contains(role_of(a))}, {"mode", m.all ? "all" : "some"},
                                   {"rebuilt", std::move(rebuilt)}, {"teeth", teeth}};
  }
  for (const auto& [a, why] : left_out) arches_out[name_of(a)] = Value{{"built", false}, {"reason", why}};
  // Has to be read before `s` is moved into the case on the next line.
  const bool measured = !s.tooth_frames.empty();
  store(working, std::move(s));
  if (measured)
    if (auto r = step(working, steps, "aligners.diagnosis.space-analysis", nullptr, ctx); !r)
      return std::unexpected(std::move(r.error()));
  // Solids of removed teeth leave the store when nothing references them.
  const auto now = working.referenced_blobs();
  // Compares the blobs referenced by the input state with those referenced now, so the list covers
  // what the steps and the clearing above have released. It needs the final state and therefore
  // comes after the last step.
  qva_module::manual::common::Dropped gone;
  for (const auto& b : state.referenced_blobs())
    if (!now.contains(b)) gone.push_back(b);
  qva_module::manual::common::finish_blobs(working, gone);
  // Fewer steps may have run than were planned, so the bar is brought to its end here.
  ctx.set_fraction(1.0f);
  Value rem = Value::array();
  for (uint8_t t : removed) rem.push_back(t);
  Value out{{"arches", std::move(arches_out)}, {"diagnosis", measured}, {"removed", std::move(rem)},
            {"setup_cleared", setup_cleared},  {"stages_cleared", stages_cleared}, {"steps", Value(steps.records)}};
  return qv_module_api::RunOutput{std::move(working), std::move(out)};
}

// The wrapper turns JSON into typed parameters and reports a parse error as invalid input;
// run_teeth itself takes parameters that are already typed.
std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.teeth.build", "aligners-menu-teeth-build", "aligners-cmd-teeth-build-full-doc", params_schema,
           [](const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx)
               -> qv_module_api::CommandResult<qv_module_api::RunOutput> {
             loader();
             auto p = read_params(params);
             if (!p) return std::unexpected(CommandError::invalid("parameters: " + p.error().message()));
             return run_teeth(state, *p, ctx);
           }}};
}

}  // namespace qva_module::commands::teeth_build
