/*
 * Computes the final tooth positions of each arch from its segmented scan and stores them with the
 * IPR, the arch line and a summary. Given parameters are laid over the stored setup settings and
 * checked, then the arches are worked one after the other on a single copy of the module's record.
 * Within an arch, the points go from case coordinates into the arch frame for the algorithm; its
 * results come back as poses relative to each tooth's rest position and as a line in case
 * coordinates. An error in either arch ends the run, and nothing of it is stored.
 */
#include "qva_module/commands/planning/setup.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "qva_algo/frame.hpp"
#include "qva_algo/occlusion/related.hpp"
#include "qva_algo/rotation.hpp"
#include "qva_algo/setup/setup.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/production.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/planning/steps.hpp"
#include "qva_module/open_scan/open_scan.hpp"
#include "strict.hpp"

namespace qva_module::commands::setup {

namespace {

using qv_case::Mat4;
using qv_case::ScanRole;
using qv_json::Value;
using qva_algo::Vec3;
namespace algo = qva_algo::setup;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* plain_name(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

// Writes the three axes and the origin one after the other, four numbers each: the column-major
// matrix that takes arch-frame coordinates to case coordinates.
Mat4 frame_matrix(const qva_algo::frame::ArchFrame& f) {
  return {f.x[0], f.x[1], f.x[2], 0.0, f.y[0], f.y[1], f.y[2], 0.0,
          f.n[0], f.n[1], f.n[2], 0.0, f.origin[0], f.origin[1], f.origin[2], 1.0};
}

Value fdi_list(const std::vector<Fdi>& teeth) {
  Value out = Value::array();
  for (Fdi t : teeth) out.push_back(static_cast<unsigned>(t.get()));
  return out;
}

Value pose_json(const qv_case::Pose& p) {
  return {{"translation_mm", Value::array({p.t[0], p.t[1], p.t[2]})},
          {"rotation_deg", qva_algo::rotation::degrees(p.q)}};
}

// The upper arch comes first when both are asked for. All leaves the switch by break and shares
// the final return.
std::vector<Arch> arches_of(qva_algo::teeth::Which w) {
  switch (w) {
    case qva_algo::teeth::Which::Upper: return {Arch::Upper};
    case qva_algo::teeth::Which::Lower: return {Arch::Lower};
    case qva_algo::teeth::Which::All: break;
  }
  return {Arch::Upper, Arch::Lower};
}

// The teeth of the arch the aligner leaves out, ascending.
std::vector<Fdi> out_of_aligner(const AlignersState& s, Arch arch) {
  const ScanRole role = role_of(arch);
  const auto end = s.aligner_end.find(role);
  // With no aligner end stored for the arch, no tooth is left out.
  if (end == s.aligner_end.end()) return {};
  // Teeth with a crown and teeth with a seed are gathered separately, over both arches; the role
  // passed below picks the arch.
  qva_model::ToothSet crowns, marked;
  for (const auto& [t, _] : s.crowns) crowns.insert(t);
  for (const auto& seed : s.seeds) marked.insert(seed.fdi);
  return qva_model::out_of_aligner(qva_model::arch_teeth(role, crowns, marked, s.missing), end->second);
}

// Names the arch in the text, because a run over both arches could otherwise not show which one
// failed.
CommandError arch_failed(Arch arch, const std::string& text) {
  return CommandError::failed(std::string(plain_name(arch)) + " arch: " + text);
}

}  // namespace

// The surfaces on which two neighbours touch. On the same side, the tooth nearer the midline
// touches with its distal surface and the other with its mesial one: 13 and 14 give distal and
// mesial. Across the midline both are mesial, as for 11 and 21.
std::pair<const char*, const char*> ipr_surfaces(Fdi a, Fdi b) {
  auto right = [](Fdi t) {
    // Quadrants 1 and 4, and 5 and 8 for deciduous teeth, lie on the patient's right.
    const unsigned q = t.get() / 10u;
    return q == 1 || q == 4 || q == 5 || q == 8;
  };
  const bool same = right(a) == right(b);
  const unsigned pa = a.get() % 10u, pb = b.get() % 10u;
  return {same && pb >= pa ? "distal" : "mesial", same && pa >= pb ? "distal" : "mesial"};
}

// The automatic command enters through run_resolved, not run_automatic, so that the stored
// settings fill in what the caller leaves out.
std::vector<CommandSpec> specs() {
  return {
      {"aligners.planning.setup.automatic", "aligners-menu-planning-setup-automatic",
       "aligners-cmd-setup-automatic-doc", algo::params_schema, run_resolved},
      {"aligners.settings.setup", "aligners-cmd-setup-settings", "aligners-cmd-setup-settings-doc", settings_schema,
       run_settings},
      {"aligners.planning.setup.reset", "aligners-cmd-setup-reset", "aligners-cmd-setup-reset-doc", reset_schema,
       run_reset},
  };
}

// Returns the excluded teeth as valid tooth numbers, or the first refusal. With 99 among the
// excluded teeth, a distal_max_mm out of range is reported before it, but a refusal not listed in
// kEarly only after it.
CommandResult<std::vector<Fdi>> check(const algo::Params& p) {
  // The algorithm's checks with the excluded teeth taken out and named here,
  // after the number and line checks and before the settings ranges, so
  // that the text starts with the refused number.
  static const std::set<std::string> kEarly{
      "the tolerances and limits must be finite and not negative",
      "line_sigma_mm and incisor_weight must be positive",
      "distal_max_mm goes from 0 to 0.5 mm",
      "a drawn arch line belongs to one arch: set arch to upper or lower",
      "the arch line needs at least two finite points",
  };
  // With the list emptied, algo::check has no excluded tooth to refuse, and the loop below does
  // that instead.
  algo::Params rest = p;
  rest.excluded.clear();
  const auto first = algo::check(rest);
  // The texts are compared word for word with those of algo::check. If a wording changes there,
  // its refusal silently moves behind the tooth numbers.
  if (first && kEarly.contains(*first)) return std::unexpected(CommandError::invalid(*first));
  std::vector<Fdi> excluded;
  for (uint8_t n : p.excluded) {
    const auto t = Fdi::try_from(n);
    if (!t) return std::unexpected(CommandError::invalid(std::to_string(n) + " is not a tooth number"));
    excluded.push_back(*t);
  }
  if (first) return std::unexpected(CommandError::invalid(*first));
  return excluded;
}

// Completes the caller's parameters from the stored setup settings and runs the result.
CommandResult<RunOutput> run_resolved(const qv_case::CaseState& state, const Value& params,
                                      const qv_jobs::JobCtx& ctx) {
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  // The stored settings take the form of a parameter object, so that merging works key by key
  // before anything is parsed.
  Value merged = algo::params_value(algo::Params::from_settings(data->settings.setup));
  if (params.is_object()) {
    // A given value replaces the stored one even when it is null; nulls are not filtered out here.
    // Unknown keys are merged too and left to read_params.
    for (const auto& [k, e] : params.items()) merged[k] = e;
  } else if (!params.is_null()) {
    return std::unexpected(CommandError::invalid("parameters: expected an object, got " + qv_json::dump(params)));
  }
  auto p = algo::read_params(merged);
  if (!p) return std::unexpected(CommandError::invalid("parameters: " + p.error().message()));
  return run_automatic(state, *p, ctx);
}

// Takes the parameters as they are and does not consult the stored setup settings; callers who
// want those go through run_resolved.
CommandResult<RunOutput> run_automatic(const qv_case::CaseState& state, const algo::Params& params,
                                       const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto excluded_all = setup::check(params);
  if (!excluded_all) return std::unexpected(excluded_all.error());
  // Refused before any mesh is loaded, whichever arch is asked for.
  if (qva_algo::occlusion::bite_needed(state)) return std::unexpected(messages::invalid("aligners-err-setup-bite-first"));
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  // An arch asked for by name must be segmented, or the run is refused. When both are asked for,
  // an arch without scan or labels is skipped.
  const bool named = params.arch != qva_algo::teeth::Which::All;
  Value out = Value::object();

  for (Arch arch : arches_of(params.arch)) {
    const ScanRole role = role_of(arch);
    const qv_case::Scan* scan = state.case_.scan(role);
    const auto lit = s.labels.find(role);
    if (!scan || lit == s.labels.end()) {
      if (named) return std::unexpected(messages::not_segmented(arch));
      continue;
    }
    auto mesh = state.blobs.require(scan->mesh);
    if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
    auto coloured = state.blobs.require(lit->second);
    if (!coloured) return std::unexpected(CommandError::from(coloured.error()));
    if (!(*coloured)->vertex_labels) return std::unexpected(messages::labels_missing(arch));
    const std::vector<uint16_t>& all_labels = *(*coloured)->vertex_labels;
    // The labels belong to the vertices by index, so a different count means they were made for
    // another mesh.
    if (all_labels.size() != (*mesh)->vertices.size())
      return std::unexpected(messages::labels_mismatch(arch, all_labels.size(), (*mesh)->vertices.size()));
    auto part = open_scan::open_part(s, scan->mesh, *mesh);
    if (!part) return std::unexpected(part.error());
    const qv_mesh::TriMesh& open = **part;
    // Labels and vertices are paired only as far as both reach. With 1000 labels and 1010 vertices
    // in the open part, n is 1000 and the last ten have no label. This counts on the open part
    // keeping the scan's vertex order.
    const size_t n = std::min(all_labels.size(), open.vertices.size());
    const std::span<const uint16_t> labels(all_labels.data(), n);
    std::vector<Vec3> points;
    points.reserve(open.vertices.size());
    for (const auto& v : open.vertices) points.push_back({double(v[0]), double(v[1]), double(v[2])});

    // The frame is looked for in case coordinates, so this has to happen before the points are
    // moved into the arch frame.
    qva_algo::frame::FrameInput fin;
    fin.points = points;
    fin.seeds = s.seeds;
    fin.arch = arch;
    fin.flipped = s.occlusal_flipped.contains(role);
    auto frame = qva_algo::frame::run(fin);
    if (!frame) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(frame.error()))));
    const Mat4 to_case = frame_matrix(frame->arch_frame);
    const Mat4 to_arch = qva_algo::frame::rigid_inverse(to_case);
    // Moves the points in place: from here on they are in the arch frame.
    for (auto& p : points) p = qva_algo::staging::mat4_point(to_arch, p);
    if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

    // A view into points, which must not grow or be reassigned while the view is in use.
    const std::span<const Vec3> labelled(points.data(), n);
    auto geo = staging::setup_geometry(labelled, open, labels, arch);
    if (!geo) return std::unexpected(arch_failed(arch, geo.error().message()));
    if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

    std::map<Fdi, algo::ToothInput> teeth;
    // Rest position of each tooth in the arch frame, the reference for reading and writing its
    // pose.
    std::map<Fdi, Mat4> rest;
    std::set<Fdi> measured;
    for (const auto& [t, g] : geo->teeth) {
      teeth.emplace(t, algo::ToothInput::from(g));
      measured.insert(t);
      const auto stored = s.tooth_frames.find(t);
      // A stored tooth frame takes precedence over a fresh one. The measured geometry is in the
      // arch frame, so it is first taken to case coordinates, and the rest pose is then brought
      // back with to_arch.
      const qva_model::ToothFrame tf =
          stored != s.tooth_frames.end() ? stored->second : qva_algo::teeth::tooth_frame(g.transformed(to_case));
      rest.emplace(t, qva_algo::staging::mat4_mul(to_arch, qva_algo::teeth::rest_pose(tf).to_mat4()));
    }

    std::vector<Fdi> locked;
    std::map<Fdi, Mat4> locked_now;
    // Only locked teeth found in this scan take part, which also leaves out those of the other
    // arch. One without a stored pose enters with a value-initialised q.
    for (Fdi t : s.setup.locked) {
      if (!measured.contains(t)) continue;
      locked.push_back(t);
      qva_algo::staging::Q q{};
      if (auto it = s.setup.poses.find(t); it != s.setup.poses.end()) q = qva_algo::staging::q_from_pose(it->second);
      // A stored pose is relative to the tooth's rest position, while the algorithm takes a matrix
      // in the arch frame, hence the conversion with rest.
      locked_now.emplace(t, qva_algo::staging::delta_from_q(rest.at(t), q));
    }

    std::vector<Vec3> given = params.line_points();
    // Has to be worked out before given is moved away in the next statement. Points in the
    // parameters or a stored drawn line both count as a line.
    const bool has_line = !given.empty() || s.setup.drawn.contains(role);
    std::vector<Vec3> line = line_in_frame(std::move(given), s.setup, role, frame->arch_frame);

    // The excluded teeth of this arch, followed by those the aligner leaves out, each listed once
    // even when both sources name it.
    std::vector<Fdi> excluded;
    for (Fdi t : *excluded_all)
      if (planning::arch_of_quadrant(t) == arch) excluded.push_back(t);
    for (Fdi t : out_of_aligner(s, arch))
      if (std::find(excluded.begin(), excluded.end(), t) == excluded.end()) excluded.push_back(t);

    // The input refers to local maps and arrays by pointer or view, so these must stay alive and
    // unchanged until algo::run returns.
    algo::SetupInput in;
    in.vertices = labelled;
    in.labels = labels;
    in.order = geo->order;
    in.teeth = &teeth;
    in.excluded = excluded;
    in.locked = &locked_now;
    // Left unset when no line was given or drawn; the line stored further down is taken from the
    // result in either case.
    if (has_line) in.line = std::span<const Vec3>(line);
    in.arch = arch;
    auto result = algo::run(in, params);
    if (!result) return std::unexpected(arch_failed(arch, result.error().message()));
    if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

    prune_final_poses(s.setup, arch, measured);
    const std::set<Fdi> excluded_set(excluded.begin(), excluded.end());
    Value moved_teeth = Value::object();
    for (Fdi t : geo->order) {
      // A locked tooth keeps its stored pose. If it is excluded as well, the exclusion wins and it
      // is handled like the others.
      if (s.setup.locked.contains(t) && !excluded_set.contains(t)) continue;
      const auto target = result->poses.find(t);
      const auto r = rest.find(t);
      if (target == result->poses.end() || r == rest.end()) {
        // A tooth without a result loses its old pose, so that no position from an earlier run
        // stays among the new ones.
        s.setup.poses.erase(t);
        continue;
      }
      // The reverse of the step for locked teeth: the matrix in the arch frame becomes a pose
      // relative to rest, the form in which poses are stored.
      const qv_case::Pose pose =
          qva_algo::staging::pose_from_q(qva_algo::staging::q_from_delta(r->second, target->second));
      s.setup.poses[t] = pose;
      moved_teeth[t.to_string()] = pose_json(pose);
    }

    const Value notes = algo::serialize(result->notes);
    qva_model::SetupSummary summary;
    summary.expansion_posterior_mm = result->expansion_posterior_mm;
    summary.expansion_canine_mm = result->expansion_canine_mm;
    summary.advance_mm = result->advance_mm;
    summary.residual_crowding_mm = result->residual_crowding_mm;
    summary.spacing_mm = result->spacing_mm;
    for (const auto& v : notes) summary.notes.push_back(v);
    // Keeps the aligner end this run worked with, so that the summary still shows it if the
    // setting changes later.
    if (auto e = s.aligner_end.find(role); e != s.aligner_end.end()) summary.aligner_end = e->second;
    s.setup.results[role] = std::move(summary);

    // The arch's old IPR entries are dropped before the new ones are added, otherwise each run
    // would pile up more. The first tooth of the pair decides the arch.
    std::erase_if(s.setup.ipr, [&](const auto& st) { return planning::arch_of_quadrant(st.between.first) == arch; });
    Value ipr = Value::array();
    for (const auto& [pair, mm] : result->ipr) {
      s.setup.ipr.push_back({pair, mm});
      const auto [as, bs] = ipr_surfaces(pair.first, pair.second);
      ipr.push_back({{"a", static_cast<unsigned>(pair.first.get())},
                     {"b", static_cast<unsigned>(pair.second.get())},
                     {"mm", mm},
                     {"a_surface", as},
                     {"b_surface", bs}});
    }
    // The line comes back in the arch frame and is stored in case coordinates, since the frame is
    // computed anew at each run.
    std::vector<Vec3> used = result->line;
    for (auto& p : used) p = qva_algo::staging::mat4_point(to_case, p);
    s.setup.lines[role] = std::move(used);

    Value a = Value::object();
    a["frame_source"] = frame->source == qva_algo::frame::FrameSource::Seeds ? "seeds" : "mesh";
    a["sequence"] = fdi_list(geo->order);
    // This is the algorithm's own list of posed teeth; the teeth member holds the poses written to
    // the record above.
    a["moved"] = fdi_list(result->posed);
    a["locked"] = fdi_list(locked);
    a["excluded"] = fdi_list(excluded);
    a["teeth"] = std::move(moved_teeth);
    a["ipr"] = std::move(ipr);
    a["expansion_posterior_mm"] = result->expansion_posterior_mm;
    a["expansion_canine_mm"] = result->expansion_canine_mm;
    a["advance_mm"] = result->advance_mm;
    a["residual_crowding_mm"] = result->residual_crowding_mm;
    a["spacing_mm"] = result->spacing_mm;
    a["overlap_max_mm"] = result->overlap_max_mm;
    a["midline_shift_mm"] = result->midline_shift_mm;
    a["notes"] = notes;
    out[plain_name(arch)] = std::move(a);
  }

  // Reached when both arches were asked for and both were skipped; a run with no arch done is an
  // error, not an empty result.
  if (!out.contains("upper") && !out.contains("lower")) return std::unexpected(messages::none_segmented());
  qv_case::CaseState next = state;
  // The record is stored once, after the loop, so two computed arches arrive in the case together.
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace qva_module::commands::setup
