/*
 * Plans the aligner stages of one or both arches and returns them in a new case state.
 * run_automatic lays the parameter overrides over the stored settings, then for each arch gathers
 * teeth, crowns, speeds and planned contact reductions, runs the planner, converts the plan with
 * stages_of_plan and splices it into the common stage list with merge_arch. All edits go to a copy
 * of the module's state, so an error or a cancel leaves the caller's case as it was. The parameter
 * schema, the command table and the mapping of library errors to command errors sit around that
 * path.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "qv_base/numtext.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "strict.hpp"
#include "qva_module/manual/common.hpp"
#include "../common.hpp"

namespace qva_module::commands::staging {

namespace {

using qv_case::ScanRole;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_algo::staging::IprPlan;
using qva_algo::staging::Plan;
using qva_algo::staging::ToothMove;
using qva_algo::Vec3;

using qva_module::manual::common::role_of;
// These words are also the keys of the result object; the check for an empty result at the end of
// run_automatic looks up the same two strings, so both places must change together.
const char* name_of(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }
bool of_arch(Fdi t, Arch a) { return qva_algo::anatomy::arch_of(t) == a; }

using qva_module::commands::detail::json_of;

// Adapts run_automatic to the command table, which hands over raw JSON. Parameters are parsed
// first, so a malformed request is refused before the case state is read.
CommandResult<RunOutput> run_automatic_spec(const qv_case::CaseState& state, const Value& params,
                                            const qv_jobs::JobCtx& ctx) {
  auto p = read_params(params);
  if (!p) return std::unexpected(p.error());
  return run_automatic(state, *p, ctx);
}


// Column-major: the axes x, y and n fill the first three columns and the origin fills elements 12
// to 14. The matrix therefore takes arch coordinates to case coordinates; callers invert it for
// the other direction.
qv_case::Mat4 frame_matrix(const qva_algo::frame::ArchFrame& f) {
  return {f.x[0], f.x[1], f.x[2], 0.0, f.y[0], f.y[1], f.y[2], 0.0,
          f.n[0], f.n[1], f.n[2], 0.0, f.origin[0], f.origin[1], f.origin[2], 1.0};
}

// The fractions of one arch of `count` as part of the span, never going back.
class Reporter {
 public:
  // An empty arch list counts as one, which keeps the division in at() defined. The span and the
  // context are held by reference and must outlive the reporter.
  Reporter(const ProgressSpan& span, const qv_jobs::JobCtx& ctx, size_t count)
      : span_(span), ctx_(ctx), count_(count == 0 ? 1 : count), last_(span.from) {}
  void at(size_t arch_index, double fraction) {
    // A NaN would pass through clamp and spoil the sum, so a non-finite fraction counts as 0;
    // last_ then keeps the value already reported.
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    // Each arch gets an equal share of the span. With a span of 0 to 1 and two arches, arch 1 at
    // fraction 0.5 gives (1 + 0.5) / 2 = 0.75.
    const double v = span_.from + (span_.to - span_.from) * ((static_cast<double>(arch_index) + f) / count_);
    if (v > last_) last_ = v;
    // A sink takes the value in place of the job context, so a caller that embeds this command in
    // a longer job can do its own reporting.
    if (span_.sink)
      span_.sink(last_);
    else
      ctx_.set_fraction(static_cast<float>(last_));
  }

 private:
  const ProgressSpan& span_;
  const qv_jobs::JobCtx& ctx_;
  double count_;
  double last_;
};

Value events_json(const std::vector<qva_algo::staging::IprStage>& events) {
  Value out = Value::array();
  for (const auto& e : events) out.push_back(qva_algo::staging::ipr_stage_json(e));
  return out;
}

}  // namespace

// --- parameters and schema --------------------------------------------------------

CommandResult<Params> read_params(const Value& v) { return planning::strict_params<Params>(v); }

// Describes the JSON accepted by the automatic command. The numeric limits appear here just as
// text in the descriptions; the values are enforced later by check_staging_settings, after the
// overrides are merged.
Value params_schema() {
  // Null is both allowed and the default, and it means "not given": run_automatic then keeps the
  // value from the case's settings.
  auto num = [](std::string_view d) { return Schema::number().nullable().description(d).default_value(Value()); };
  auto flag = [](std::string_view d) { return Schema::boolean().nullable().description(d).default_value(Value()); };
  Value v =
      Schema::object()
          .title("Params")
          .description(
              "Parameters of the command: which arches, and overrides of the staging\nparameters (what is not given "
              "comes from the settings of the case). The\nnumbers must be inside the ranges of "
              "`aligners.settings.staging`.")
          .property("arch",
                    Schema::ref("Which").description("Arches to stage (all that have a setup).").default_value("all"))
          .property("pattern", Schema::ref("Pattern").nullable().description("Distribution pattern.").default_value(Value()))
          .property("perio",
                    Schema::ref("Perio").nullable().description("Periodontal condition.").default_value(Value()))
          .property("collision", flag("Delay teeth that would collide with a neighbour."))
          .property("collision_tol_mm", num("Interpenetration of adjacent crowns tolerated at a stage (0-0.5 mm)."))
          .property("overcorrection", flag("Increase the final movement by the overcorrection fractions."))
          .property("step_linear_mm", num("Largest translation per aligner (0.05-0.5 mm)."))
          .property("step_vertical_mm", num("Largest intrusion or extrusion per aligner (0.05-0.5 mm)."))
          .property("step_rotation_deg", num("Largest rotation per aligner (0.25-4 degrees)."))
          .property("step_rotation_round_deg",
                    num("Largest rotation per aligner for canines and premolars (0.25-4\ndegrees)."))
          .property("step_angular_deg", num("Largest torque and tip per aligner (0.1-3 degrees)."))
          .property("max_crown_step_mm", num("Largest move of any crown point per aligner (0.05-0.6 mm)."))
          .additional_properties(false)
          .root();
  // The references to Which, Pattern and Perio above resolve against $defs, so these three entries
  // must be present under exactly those names.
  const Value defs = qva_algo::staging::schema_defs();
  v["$defs"]["Which"] = qva_algo::teeth::which_schema();
  v["$defs"]["Pattern"] = defs["Pattern"];
  v["$defs"]["Perio"] = defs["Perio"];
  return v;
}

// Each row holds the command name, two message keys, the function that builds the schema and the
// function that runs the command. Schema and runner must describe the same parameters, since
// nothing here ties them together.
std::vector<CommandSpec> specs() {
  return {
      {"aligners.planning.staging.automatic", "aligners-cmd-staging-automatic", "aligners-cmd-staging-automatic-doc",
       params_schema, run_automatic_spec},
      {"aligners.settings.staging", "aligners-cmd-staging-settings", "aligners-cmd-staging-settings-doc",
       settings_schema, run_settings},
      {"aligners.planning.tooth-speed", "aligners-cmd-tooth-speed", "aligners-cmd-tooth-speed-doc",
       tooth_speed_schema, run_tooth_speed},
  };
}

// --- shared steps ----------------------------------------------------------------

CommandResult<AlignersState> aligners_data(const qv_case::CaseState& state) {
  // A case without the module is not an error: it yields an empty state, and staging then stops
  // for lack of a separated scan. A module entry of another type is reported as an error. The
  // caller gets a copy it may edit freely.
  const qv_case::ModuleState* m = state.module(qva_model::kAlignersModuleId);
  if (!m) return AlignersState{};
  const auto* s = m->downcast_ref<AlignersState>();
  if (!s) return std::unexpected(messages::no_data());
  return *s;
}

CommandResult<void> check_staging_settings(const qva_model::StagingSettings& s) {
  // A null result means that all values are in range. Otherwise the message names the offending
  // setting with its value and both limits, so the user can correct it.
  const auto bad = s.out_of_range();
  if (!bad) return {};
  return std::unexpected(messages::invalid("aligners-err-staging-settings-range",
                                           {{"name", std::string(bad->name)},
                                            {"value", qv_base::num_plain(bad->value)},
                                            {"min", qv_base::num_plain(bad->min)},
                                            {"max", qv_base::num_plain(bad->max)}}));
}

// Keeps a cancel apart from a real failure, so that a job stopped by the user is not shown as
// invalid input.
CommandError staging_error(const qva_algo::staging::StagingError& e) {
  if (e.kind == qva_algo::staging::StagingErrorKind::Cancelled) return CommandError::cancelled();
  return CommandError::invalid(e.message());
}

// Turns a plan into stored stages numbered from 1 to plan.aligners. Position 0 of a trajectory is
// not stored. A trajectory too short for a stage leaves that tooth out of it, and merge_arch later
// carries the previous pose forward.
std::vector<qva_model::Stage> stages_of_plan(const Plan& plan, const std::vector<IprPlan>& ipr) {
  std::vector<qva_model::Stage> out;
  out.reserve(plan.aligners);
  // One contact's reductions add up to its planned amount: the first stored
  // event takes it all, a later event on the same contact none.
  std::vector<bool> taken(ipr.size(), false);
  for (uint32_t s = 1; s <= plan.aligners; ++s) {
    qva_model::Stage st;
    st.index = s;
    for (const auto& [t, traj] : plan.stage_q)
      if (s < traj.size()) st.poses[t] = qva_algo::staging::pose_from_q(traj[s]);
    for (const auto& e : plan.ipr_stages) {
      // Events at stage 0 or beyond the last aligner match no pass of this loop and are not
      // stored; run_automatic lists them as unscheduled instead.
      if (e.stage != s) continue;
      double mm = 0.0;
      for (size_t k = 0; k < ipr.size(); ++k) {
        const auto& p = ipr[k];
        // The two teeth of a contact may come in either order. For a contact planned at 0.3 mm
        // with events at stages 2 and 5, stage 2 stores 0.3 and stage 5 stores 0; an event without
        // a planned contact also stores 0.
        if ((p.a == e.a && p.b == e.b) || (p.a == e.b && p.b == e.a)) {
          if (!taken[k]) mm = p.mm;
          taken[k] = true;
          break;
        }
      }
      st.ipr.push_back({{e.a, e.b}, mm});
    }
    out.push_back(std::move(st));
  }
  return out;
}

// Replaces one arch's poses and reductions in the stored list while the other arch keeps its own.
// Old entries of the arch are removed first, so teeth no longer in the sequence do not linger.
// With no fresh stages the arch simply ends up cleared.
void merge_arch(std::vector<qva_model::Stage>& stored, Arch arch, const std::vector<qva_model::Stage>& fresh,
                const std::vector<Fdi>& sequence) {
  for (auto& st : stored) {
    std::erase_if(st.poses, [&](const auto& e) { return of_arch(e.first, arch); });
    std::erase_if(st.ipr, [&](const auto& step) { return of_arch(step.between.first, arch); });
  }
  // From here on position i stands for stage i + 1, which the padding and the copy from fresh rely
  // on.
  std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.index < b.index; });

  const Arch other = arch == Arch::Upper ? Arch::Lower : Arch::Upper;
  // The list must reach as far as the other arch still needs. The reductions left after the erase
  // above belong to that arch, and one may fall on a stage beyond its last active one, so they
  // extend the range too.
  uint64_t extent = qva_algo::schedule::active_stages(other, stored);
  for (const auto& st : stored)
    if (!st.ipr.empty()) extent = std::max<uint64_t>(extent, st.index);
  const uint64_t n = fresh.size();
  const uint64_t keep = std::max(n, extent);
  // Drops the tail that just the old plan of this arch needed. If the old plan had 20 stages, the
  // new one has 10 and the other arch extends to 14, stages 15 to 20 go.
  std::erase_if(stored, [&](const auto& st) { return st.index > keep; });
  while (stored.size() < n) {
    qva_model::Stage st;
    st.index = static_cast<uint32_t>(stored.size() + 1);
    stored.push_back(std::move(st));
  }
  if (n > 0) {
    for (size_t i = 0; i < stored.size(); ++i) {
      // Past its own last stage the arch holds its final pose. With 10 fresh stages in a list of
      // 14, positions 10 to 13 all take fresh[9].
      const qva_model::Stage& from = fresh[std::min<size_t>(i, n - 1)];
      for (Fdi t : sequence)
        if (auto it = from.poses.find(t); it != from.poses.end()) stored[i].poses[t] = it->second;
      // Reductions are not repeated in the held stages, because a second copy would count the same
      // enamel removal twice.
      if (i < n) stored[i].ipr.insert(stored[i].ipr.end(), fresh[i].ipr.begin(), fresh[i].ipr.end());
    }
  }
  // Carries poses forward so that a tooth does not vanish from later stages. If the other arch has
  // 5 stages and this one 8, the other arch's teeth get their stage 5 poses in stages 6 to 8.
  // try_emplace leaves poses that are already there alone, and going upwards lets a pose pass
  // through several stages.
  for (size_t i = 1; i < stored.size(); ++i)
    for (const auto& [t, pose] : stored[i - 1].poses) stored[i].poses.try_emplace(t, pose);
  // Only empty stages at the end go: stage k stays at position k, so an
  // empty stage before a kept one stays too.
  while (!stored.empty() && stored.back().poses.empty() && stored.back().ipr.empty()) stored.pop_back();
}

// --- the command ------------------------------------------------------------------

CommandResult<RunOutput> run_automatic(const qv_case::CaseState& state, const Params& params,
                                       const qv_jobs::JobCtx& ctx, const ProgressSpan& span) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  // The overrides apply to this run alone: merged is a local copy and is not written back to the
  // case's settings.
  qva_model::StagingSettings merged = s.settings.staging;
  if (params.collision_tol_mm) merged.collision_tol_mm = *params.collision_tol_mm;
  if (params.step_linear_mm) merged.step_linear_mm = *params.step_linear_mm;
  if (params.step_vertical_mm) merged.step_vertical_mm = *params.step_vertical_mm;
  if (params.step_rotation_deg) merged.step_rotation_deg = *params.step_rotation_deg;
  if (params.step_rotation_round_deg) merged.step_rotation_round_deg = *params.step_rotation_round_deg;
  if (params.step_angular_deg) merged.step_angular_deg = *params.step_angular_deg;
  if (params.max_crown_step_mm) merged.max_crown_step_mm = *params.max_crown_step_mm;
  if (params.collision) merged.collision_check = *params.collision;
  if (params.overcorrection) merged.overcorrection = *params.overcorrection;
  // Checked after merging, so stored values and overrides pass the same test, and a valid override
  // can replace a stored value that is out of range.
  if (auto ok = check_staging_settings(merged); !ok) return std::unexpected(ok.error());

  auto algo = qva_algo::staging::Params::from_settings(merged);
  if (params.pattern) algo.pattern = *params.pattern;
  if (params.perio) algo.perio = *params.perio;

  const std::vector<Arch> arches = qva_algo::teeth::arches(params.arch);
  // Decides how an arch that cannot be staged is treated: an arch asked for by name gives an error
  // with the reason, while with All it is skipped so the other one can still be staged.
  const bool named = params.arch != Which::All;
  Reporter progress(span, ctx, arches.size());
  Value out = Value::object();

  for (size_t ai = 0; ai < arches.size(); ++ai) {
    const Arch arch = arches[ai];
    const ScanRole role = role_of(arch);

    auto scan = open_labelled_scan(state, s, arch);
    if (!scan) return std::unexpected(scan.error());
    std::vector<Fdi> measured;
    // Teeth with a measured frame take part, even those without a setup pose; one tooth with a
    // setup pose is enough for the arch to be staged.
    for (const auto& [t, _] : s.tooth_frames)
      if (of_arch(t, arch)) measured.push_back(t);
    const char* why = nullptr;
    if (!*scan)
      why = "aligners-err-why-not-separated";
    else if (measured.empty())
      why = "aligners-err-why-not-measured";
    else if (std::none_of(measured.begin(), measured.end(), [&](Fdi t) { return s.setup.poses.contains(t); }))
      why = "aligners-err-why-no-setup";
    if (why) {
      if (named)
        return std::unexpected(
            messages::invalid("aligners-err-arch-why", {{"arch", messages::arch_word(arch)}, {"why", messages::tr(why)}}));
      continue;
    }
    const LabelledScan& ls = **scan;

    const std::vector<Fdi> sequence = qva_algo::anatomy::arch_sequence(measured, arch);
    std::map<Fdi, Pose> rest;
    for (Fdi t : sequence) rest.emplace(t, qva_algo::teeth::rest_pose(s.tooth_frames.at(t)));

    std::vector<Vec3> points;
    points.reserve(ls.mesh->vertices.size());
    for (const auto& v : ls.mesh->vertices) points.push_back({double(v[0]), double(v[1]), double(v[2])});
    qva_algo::frame::FrameInput fin;
    fin.points = points;
    fin.seeds = s.seeds;
    fin.arch = arch;
    fin.flipped = s.occlusal_flipped.contains(role);
    auto frame = qva_algo::frame::run(fin);
    if (!frame) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(frame.error()))));
    // The frame's matrix leads from arch to case coordinates; the inverse brings scan points and
    // rest poses into the arch frame.
    const qv_case::Mat4 to_arch = qva_algo::frame::rigid_inverse(frame_matrix(frame->arch_frame));
    if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

    const std::set<Fdi> in_sequence(sequence.begin(), sequence.end());
    std::map<Fdi, qv_case::Mat4> to_rest;
    // Inverted rest poses take case coordinates into each tooth's own rest frame, the frame in
    // which the planner gets the crown points.
    for (Fdi t : sequence) to_rest.emplace(t, qva_algo::staging::rigid_inverse(rest.at(t).to_mat4()));

    // Collisions and overlaps are measured on the scan's crowns, as the setup
    // measures them: a closed crown's fill guesses the hidden contact walls
    // and reaches into its neighbour (0.2-2.3 mm at every contact of a fused
    // scan before any move), so the plan would keep overlaps that are not
    // there. A closed crown stands in only for a tooth without scan labels.
    std::map<Fdi, std::vector<Vec3>> crown_points;
    // Guards against a label list and a vertex list of different lengths; vertices without a label
    // are left out.
    const size_t labelled = std::min(points.size(), ls.labels.size());
    for (size_t i = 0; i < labelled; ++i) {
      const uint16_t l = ls.labels[i];
      // The range test must come before the narrowing cast: label 267 would otherwise wrap to 11
      // and give its vertex to a real tooth.
      if (l == 0 || l > 255) continue;
      const auto t = Fdi::try_from(static_cast<uint8_t>(l));
      if (!t || !in_sequence.contains(*t)) continue;
      crown_points[*t].push_back(qva_algo::staging::mat4_point(to_rest.at(*t), points[i]));
    }
    for (const auto& [t, blob] : s.crowns) {
      // The scan loop has to run first, since the presence of its points decides whether the
      // closed crown is used.
      if (!in_sequence.contains(t) || crown_points.contains(t)) continue;
      auto mesh = state.blobs.require(blob);
      if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
      auto& pts = crown_points[t];
      const qv_case::Mat4& m = to_rest.at(t);
      for (const auto& v : (*mesh)->vertices)
        pts.push_back(qva_algo::staging::mat4_point(m, {double(v[0]), double(v[1]), double(v[2])}));
    }

    // The final contacts on the crowns the setup measured them on, so that
    // a setup within its IPR stays so staged; should the geometry fail here
    // the checker trims the scan crowns itself.
    std::vector<Vec3> arch_points;
    arch_points.reserve(labelled);
    for (size_t i = 0; i < labelled; ++i) arch_points.push_back(qva_algo::staging::mat4_point(to_arch, points[i]));
    const std::span<const uint16_t> open_labels(ls.labels.data(), labelled);
    std::map<Fdi, std::vector<Vec3>> setup_crowns;
    // The function needs its namespace in the next statement because the local map of the same
    // name hides it. If no geometry comes back, the map stays empty and contact_points stay empty
    // for each tooth.
    if (auto geo = setup_geometry(arch_points, *ls.mesh, open_labels, arch))
      setup_crowns = staging::setup_crowns(arch_points, open_labels, *geo);
    if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

    std::vector<ToothMove> moves;
    moves.reserve(sequence.size());
    for (Fdi t : sequence) {
      ToothMove m;
      m.fdi = t;
      if (auto it = crown_points.find(t); it != crown_points.end()) m.crown_points = std::move(it->second);
      // Rest pose seen from the arch frame: the tooth's frame goes to case coordinates first, then
      // to the arch.
      m.rest_frame = qva_algo::staging::mat4_mul(to_arch, rest.at(t).to_mat4());
      if (auto it = setup_crowns.find(t); it != setup_crowns.end()) {
        // The setup crowns are in arch coordinates, so they go back through the inverse rest
        // frame. That puts contact_points in the same tooth frame as crown_points.
        const qv_case::Mat4 from_arch = qva_algo::staging::rigid_inverse(m.rest_frame);
        for (const Vec3& p : it->second) m.contact_points.push_back(qva_algo::staging::mat4_point(from_arch, p));
      }
      // A tooth without a setup pose keeps the default final_q of ToothMove, and one without a
      // stored speed keeps the default speed.
      if (auto it = s.setup.poses.find(t); it != s.setup.poses.end())
        m.final_q = qva_algo::staging::q_from_pose(it->second);
      if (auto it = s.tooth_speed.find(t); it != s.tooth_speed.end()) m.speed = it->second;
      m.md_sign = md_sign(s, sequence, rest, t);
      moves.push_back(std::move(m));
    }

    std::vector<IprPlan> ipr;
    // The first tooth of the contact decides the arch, the same rule merge_arch uses when it
    // removes old reductions.
    for (const auto& step : s.setup.ipr)
      if (of_arch(step.between.first, arch)) ipr.push_back({step.between.first, step.between.second, step.amount_mm});

    qva_algo::staging::StagingInput input;
    // The complexity has to be worked out before the next line moves the tooth list away.
    input.complexity = complexity_of(s, arch, moves);
    input.moves = std::move(moves);
    input.ipr = ipr;
    // The callback does two jobs: it reports progress within this arch's share, and its result
    // tells the planner whether to go on.
    auto plan = qva_algo::staging::run_with_progress(input, algo, [&](double f) {
      progress.at(ai, f);
      return !ctx.is_cancelled();
    });
    if (!plan) return std::unexpected(staging_error(plan.error()));
    const uint32_t n = plan->aligners;

    // With two arches the second merge works on the list the first one has just updated, so both
    // end up in the same numbered stages.
    merge_arch(s.stages, arch, stages_of_plan(*plan, ipr), sequence);

    std::map<Fdi, double> slowed;
    // An exact comparison is enough here, because speeds are copied from the stored values and not
    // computed.
    for (const auto& m : input.moves)
      if (m.speed != 1.0) slowed.emplace(m.fdi, m.speed);

    qva_model::StagingSummary summary;
    summary.aligners = n;
    summary.pattern = plan->pattern;
    summary.level = std::string(qv_json::text_of(input.complexity.level));
    summary.slowed = slowed;
    summary.collisions_left = static_cast<uint32_t>(plan->unresolved.size());
    summary.overcorrection = merged.overcorrection;
    s.staging_results[role] = summary;
    // The old entry is erased when nothing is left, so collisions of an earlier plan do not
    // outlive it.
    if (plan->unresolved.empty())
      s.staging_collisions.erase(role);
    else
      s.staging_collisions[role] = plan->unresolved;

    Value a = Value::object();
    a["aligners"] = n;
    a["final_overlap"] = json_of(plan->overlaps);
    a["ipr_stage"] = events_json(plan->ipr_stages);
    std::vector<qva_algo::staging::IprStage> unscheduled;
    // The same bounds as the loop in stages_of_plan, so this list holds exactly the events that
    // were not stored.
    for (const auto& e : plan->ipr_stages)
      if (e.stage == 0 || e.stage > n) unscheduled.push_back(e);
    a["ipr_unscheduled"] = events_json(unscheduled);
    a["level"] = summary.level;
    a["notes"] = plan->notes;
    a["over_limit"] = json_of(plan->over_limit);
    a["overcorrection"] = merged.overcorrection;
    a["pattern"] = json_of(plan->pattern);
    Value speed = Value::object();
    for (const auto& [t, v] : slowed) speed[t.to_string()] = v;
    a["speed"] = std::move(speed);
    Value teeth = Value::object();
    for (const auto& [t, st] : plan->stats) {
      const auto c = plan->stage_counts.find(t);
      teeth[t.to_string()] = {{"aligners", c == plan->stage_counts.end() ? 0u : c->second},
                              {"max_crown_step_mm", st.max_crown_step},
                              {"moving_stages", st.moving_stages}};
    }
    a["teeth"] = std::move(teeth);
    a["unresolved"] = json_of(plan->unresolved);
    out[name_of(arch)] = std::move(a);
    progress.at(ai, 1.0);
  }

  if (!out.contains("upper") && !out.contains("lower"))
    return std::unexpected(messages::invalid("aligners-err-nothing-to-stage"));
  // Counts the common list, not the sum of the arches: 10 upper and 14 lower stages give 14. It
  // must be read before s is moved into the new state below.
  out["total_aligners"] = s.stages.size();
  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace qva_module::commands::staging
