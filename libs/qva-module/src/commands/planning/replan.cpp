/*
 * Restages one arch from a chosen aligner on, keeping the aligners up to it. Teeth start from the
 * positions measured at a visit, or from the plan itself when a stage is given. run_replan settles
 * the arch and the starting aligner, gathers geometry, moves and the IPR still to do, then asks
 * plan_goes_on whether the stored plan can stand. If not, it runs the staging algorithm, rebuilds
 * the kept stages in front of the new ones and hands the whole list to merge_arch, which swaps it
 * in without touching the other arch. Work happens on a copy of the aligners data, so a failure
 * leaves the case as it was.
 */
#include <algorithm>
#include <cmath>

#include "qva_algo/frame.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/planning/visits.hpp"

namespace qva_module::commands::visits {

namespace {

using qv_case::Mat4;
using qv_case::ScanRole;
using qv_json::Value;
using qva_algo::staging::IprPlan;
using qva_algo::staging::ToothMove;

// IPR contacts are tested by their first tooth alone, so a contact counts for the arch of that
// tooth.
bool of_arch(Fdi t, Arch a) { return qva_algo::anatomy::arch_of(t) == a; }
// A contact has no direction: the pair 11-12 equals 12-11, so amounts stored either way round add
// up.
bool same_pair(Fdi a, Fdi b, Fdi c, Fdi d) { return (a == c && b == d) || (a == d && b == c); }
// Only for figures in the output, such as 0.2004 shown as 0.2; stored stages and staging input
// keep full precision.
double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

bool same_pose(const Pose& a, const Pose& b) {
  // The absolute value is needed because q and -q describe the same rotation. With unit
  // quaternions the limit of 1 - 1e-12 allows a turn of about 2.8e-6 radians, enough for rounding
  // noise but not for a real movement.
  const double dq = std::abs(a.q[0] * b.q[0] + a.q[1] * b.q[1] + a.q[2] * b.q[2] + a.q[3] * b.q[3]);
  return qva_algo::norm(qva_algo::sub(a.t, b.t)) <= 1e-6 && dq >= 1.0 - 1e-12;
}

// A visit that finds every tracked tooth of the arch on track and slows
// none, on a plan that still ends at the setup and still holds the IPR left:
// the plan goes on. Staging afresh from there would stagger the teeth anew
// and lengthen the treatment.
bool plan_goes_on(const qva_model::Visit& visit, const AlignersState& s, const std::vector<Fdi>& sequence,
                  uint32_t start, uint32_t top, const std::vector<IprPlan>& remaining, Arch arch) {
  if (visit.decision != qva_model::Decision::OnTrack) return false;
  for (Fdi t : visit.lagging())
    if (of_arch(t, arch)) return false;
  // The comparison with 1.0 is exact and works both ways: a factor of 0.5 or of 1.2 forces a new
  // staging, while a stored 1.0 does not.
  for (const auto& [t, v] : visit.speed)
    if (of_arch(t, arch) && v != 1.0) return false;
  for (Fdi t : sequence) {
    // A tooth with no setup pose is expected to end unmoved, at the identity. The setup may have
    // been edited since the stages were made, and then the last stage no longer matches it.
    auto it = s.setup.poses.find(t);
    const Pose target = it == s.setup.poses.end() ? Pose::identity() : it->second;
    if (!same_pose(qva_algo::visits::pose_at(s.stages, t, top), target)) return false;
  }
  // Sums the IPR that the plan still holds after the starting aligner, one entry per contact. With
  // start 4, events of 0.1 at aligners 5 and 7 on one contact give a single entry of 0.2.
  std::vector<IprPlan> planned;
  for (const auto& st : s.stages) {
    if (st.index <= start) continue;
    for (const auto& e : st.ipr) {
      if (!of_arch(e.between.first, arch)) continue;
      auto it = std::find_if(planned.begin(), planned.end(),
                             [&](const IprPlan& p) { return same_pair(p.a, p.b, e.between.first, e.between.second); });
      if (it == planned.end())
        planned.push_back({e.between.first, e.between.second, e.amount_mm});
      else
        it->mm += e.amount_mm;
    }
  }
  // Entries in planned are unique per contact, so with equal counts and a match for each remaining
  // contact, the plan holds no extra contact either. This relies on remaining naming a contact
  // once.
  if (planned.size() != remaining.size()) return false;
  for (const IprPlan& r : remaining) {
    auto it = std::find_if(planned.begin(), planned.end(), [&](const IprPlan& p) { return same_pair(p.a, p.b, r.a, r.b); });
    // The tolerance absorbs the error of adding fractions: 0.1 + 0.2 is not exactly 0.3 in
    // floating point.
    if (it == planned.end() || std::abs(it->mm - r.mm) > 1e-9) return false;
  }
  return true;
}

}  // namespace

// Replaces the poses and IPR of one arch in the shared stage list and leaves the other arch's
// entries in place. Stages are matched by position, not by index, so fresh must be in order with
// aligner k at position k - 1. An empty fresh list just clears the arch.
void merge_arch(std::vector<qva_model::Stage>& stored, Arch arch, const std::vector<qva_model::Stage>& fresh,
                const std::vector<Fdi>& teeth) {
  for (auto& st : stored) {
    std::erase_if(st.poses, [&](const auto& e) { return of_arch(e.first, arch); });
    std::erase_if(st.ipr, [&](const auto& step) { return of_arch(step.between.first, arch); });
  }
  std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  // Pads the list when the new series is longer than the stored one: with 10 stored and 12 fresh
  // stages, stages 11 and 12 are added. They start without poses for the other arch, which the
  // carry-forward below fills in.
  while (stored.size() < fresh.size()) {
    qva_model::Stage st;
    st.index = static_cast<uint32_t>(stored.size() + 1);
    stored.push_back(std::move(st));
  }
  const size_t m = fresh.size();
  // Without this test m - 1 would wrap around for an empty fresh list and index far out of range.
  if (m > 0) {
    for (size_t p = 0; p < stored.size(); ++p) {
      // Positions past the end of fresh repeat its last poses, so the arch holds its final
      // position while the other arch goes on. With 8 fresh and 10 stored stages, the last two
      // take the poses of the eighth.
      const qva_model::Stage& from = fresh[std::min(p, m - 1)];
      for (Fdi t : teeth)
        if (auto it = from.poses.find(t); it != from.poses.end()) stored[p].poses[t] = it->second;
      // Unlike poses, IPR is not repeated past the end of fresh; copying it would plan the same
      // reduction again.
      if (p < m) stored[p].ipr.insert(stored[p].ipr.end(), fresh[p].ipr.begin(), fresh[p].ipr.end());
    }
  }
  // Carries each pose forward to a stage that lacks that tooth; try_emplace leaves existing poses
  // alone. Going from front to back lets a pose cross several added stages, one step at a time.
  for (size_t p = 1; p < stored.size(); ++p)
    for (const auto& [t, pose] : stored[p - 1].poses) stored[p].poses.try_emplace(t, pose);
  // Stage k stays at position k: an empty stage before a kept one stays.
  while (!stored.empty() && stored.back().poses.empty() && stored.back().ipr.empty()) stored.pop_back();
}

CommandResult<RunOutput> run_replan(const qv_case::CaseState& state, const ReplanParams& params,
                                    const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (params.visit && params.stage)
    return std::unexpected(CommandError::invalid(
        "give either visit (start from its measured positions) or stage (start from the plan), not both"));
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  // Points into s.visits, so s must not be moved away or its visits changed while this is in use.
  const qva_model::Visit* visit = nullptr;
  if (params.visit) {
    for (const auto& v : s.visits)
      if (v.number == *params.visit) {
        visit = &v;
        break;
      }
    if (!visit) return std::unexpected(CommandError::invalid("there is no visit " + std::to_string(*params.visit)));
  } else if (!params.stage) {
    // With neither a visit nor a stage given, the last stored visit is taken, limited to the
    // requested arch if there is one. The search goes by place in the list, not by visit number.
    for (auto it = s.visits.rbegin(); it != s.visits.rend(); ++it)
      if (!params.arch || it->arch == (*params.arch == Arch::Upper ? ScanRole::Upper : ScanRole::Lower)) {
        visit = &*it;
        break;
      }
    if (!visit) return std::unexpected(messages::invalid("aligners-err-no-visit"));
  }

  Arch arch = Arch::Upper;
  if (visit) {
    // Stays empty for a scan role that is neither upper nor lower; the checks below use that to
    // refuse the visit.
    const char* visit_arch = visit->arch == ScanRole::Upper ? "upper" : visit->arch == ScanRole::Lower ? "lower" : "";
    if (params.arch) {
      // An explicitly numbered visit may contradict the requested arch: arch upper with a lower
      // visit 3 is refused here instead of planning one arch from the other's measurements.
      if (*visit_arch == '\0' || (*params.arch == Arch::Upper) != (visit->arch == ScanRole::Upper))
        return std::unexpected(CommandError::invalid("visit " + std::to_string(visit->number) + " is of the " +
                                                     (*visit_arch ? visit_arch : "bite") + " arch"));
      arch = *params.arch;
    } else {
      if (*visit_arch == '\0') return std::unexpected(CommandError::invalid("the visit has no arch"));
      arch = visit->arch == ScanRole::Upper ? Arch::Upper : Arch::Lower;
    }
  } else {
    auto picked = pick_arch(params.arch, s);
    if (!picked) return std::unexpected(picked.error());
    arch = *picked;
  }
  const ScanRole role = arch == Arch::Upper ? ScanRole::Upper : ScanRole::Lower;

  std::vector<Fdi> teeth;
  for (const auto& [t, _] : s.tooth_frames)
    if (of_arch(t, arch)) teeth.push_back(t);
  // One tooth with a setup pose is enough to go on; teeth without one still take part and keep the
  // default final position.
  if (std::none_of(teeth.begin(), teeth.end(), [&](Fdi t) { return s.setup.poses.contains(t); }))
    return std::unexpected(messages::invalid("aligners-err-arch-no-plan", {{"arch", messages::arch_word(arch)}}));

  // Without a visit, params.stage holds a value here, because the search above has already
  // returned an error when both were absent.
  const uint32_t start = visit ? visit->stage : *params.stage;
  uint32_t top = 0;
  for (const auto& st : s.stages) top = std::max(top, st.index);
  // Start equal to top is allowed: all existing aligners are kept and the new ones follow them.
  // Start 0 keeps none.
  if (start > top)
    return std::unexpected(CommandError::invalid("aligner " + std::to_string(start) + " is not in the plan (" +
                                                 std::to_string(top) + " aligners)"));

  auto scan = staging::open_labelled_scan(state, s, arch);
  if (!scan) return std::unexpected(scan.error());
  // Opening can succeed and still yield no scan, which is reported as an arch that is not
  // segmented rather than as a failure.
  if (!*scan) return std::unexpected(messages::not_segmented(arch));
  const staging::LabelledScan& ls = **scan;
  std::vector<Vec3> vertices;
  vertices.reserve(ls.mesh->vertices.size());
  for (const auto& v : ls.mesh->vertices) vertices.push_back({double(v[0]), double(v[1]), double(v[2])});

  qva_algo::frame::FrameInput fin;
  fin.points = vertices;
  fin.seeds = s.seeds;
  fin.arch = arch;
  fin.flipped = s.occlusal_flipped.contains(role);
  auto frame = qva_algo::frame::run(fin);
  if (!frame) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(frame.error()))));
  const auto& f = frame->arch_frame;
  // The three axes fill the first three groups of four and the origin the last. This matrix takes
  // arch coordinates to scan coordinates, so its rigid inverse brings scan vertices into the arch
  // frame.
  const Mat4 arch_m{f.x[0], f.x[1], f.x[2], 0.0, f.y[0], f.y[1], f.y[2], 0.0,
                    f.n[0], f.n[1], f.n[2], 0.0, f.origin[0], f.origin[1], f.origin[2], 1.0};
  const Mat4 to_arch = qva_algo::frame::rigid_inverse(arch_m);

  const std::vector<Fdi> sequence = qva_algo::anatomy::arch_sequence(teeth, arch);
  std::map<Fdi, Pose> rest;
  // The call to at() throws for a tooth without a frame, so sequence must hold only teeth taken
  // from tooth_frames above.
  for (Fdi t : sequence) rest.emplace(t, qva_algo::teeth::rest_pose(s.tooth_frames.at(t)));
  std::vector<qva_algo::visits::Tri> faces(ls.mesh->faces.begin(), ls.mesh->faces.end());
  auto samples = crowns(state, s.crowns, vertices, faces, ls.labels, rest);
  if (!samples) return std::unexpected(samples.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

  // Final contacts measured as the setup measured them (see the staging).
  const size_t labelled = std::min(vertices.size(), ls.labels.size());
  std::vector<Vec3> arch_points;
  arch_points.reserve(labelled);
  for (size_t i = 0; i < labelled; ++i) arch_points.push_back(qva_algo::staging::mat4_point(to_arch, vertices[i]));
  const std::span<const uint16_t> open_labels(ls.labels.data(), labelled);
  std::map<Fdi, std::vector<Vec3>> setup_crowns;
  // When no geometry can be derived, setup_crowns stays empty and the moves below simply carry no
  // contact points.
  if (auto geo = staging::setup_geometry(arch_points, *ls.mesh, open_labels, arch))
    setup_crowns = staging::setup_crowns(arch_points, open_labels, *geo);

  Value speed = Value::object();
  std::vector<ToothMove> moves;
  for (Fdi t : sequence) {
    ToothMove m;
    m.fdi = t;
    if (auto it = s.setup.poses.find(t); it != s.setup.poses.end()) m.final_q = qva_algo::staging::q_from_pose(it->second);
    // The planned pose at the starting aligner is the fallback; a pose achieved at the visit
    // replaces it. A tooth the visit did not measure therefore starts where the plan puts it.
    Pose from = qva_algo::visits::pose_at(s.stages, t, start);
    if (visit)
      if (auto it = visit->teeth.find(t); it != visit->teeth.end()) from = it->second.achieved;
    m.start_q = qva_algo::staging::q_from_pose(from);
    m.rest_frame = qva_algo::staging::mat4_mul(to_arch, rest.at(t).to_mat4());
    if (auto it = samples->find(t); it != samples->end()) m.crown_points = it->second.first;
    if (auto it = setup_crowns.find(t); it != setup_crowns.end()) {
      // The setup crowns are in arch coordinates, and the inverse of the tooth's rest frame takes
      // them into the tooth's own frame.
      const Mat4 from_arch = qva_algo::staging::rigid_inverse(m.rest_frame);
      for (const Vec3& p : it->second) m.contact_points.push_back(qva_algo::staging::mat4_point(from_arch, p));
    }
    if (visit)
      if (auto it = visit->speed.find(t); it != visit->speed.end()) {
        m.speed = it->second;
        // Only teeth with an entry in the visit appear in the reported speeds; the others keep the
        // default of ToothMove.
        speed[t.to_string()] = it->second;
      }
    m.md_sign = staging::md_sign(s, sequence, rest, t);
    moves.push_back(std::move(m));
  }

  // IPR still to do is the setup amount less what the kept aligners already contain. A setup
  // amount of 0.3 with 0.1 at two kept aligners leaves 0.1. Contacts that are finished, or past
  // their amount, are dropped, and the small threshold also removes rounding residue.
  std::vector<IprPlan> remaining;
  for (const auto& step : s.setup.ipr) {
    if (!of_arch(step.between.first, arch)) continue;
    double done = 0.0;
    for (const auto& st : s.stages)
      if (st.index <= start)
        for (const auto& e : st.ipr)
          if (same_pair(e.between.first, e.between.second, step.between.first, step.between.second))
            done += e.amount_mm;
    const double left = step.amount_mm - done;
    if (left > 1e-9) remaining.push_back({step.between.first, step.between.second, left});
  }

  // The shortcut needs a visit and no requested pattern, since asking for a pattern means asking
  // for a new staging. It returns the incoming state itself, so stages, staging results and
  // collisions all stay.
  if (visit && !params.pattern && plan_goes_on(*visit, s, sequence, start, top, remaining, arch)) {
    Value out = Value::object();
    out["arch"] = arch == Arch::Upper ? "upper" : "lower";
    out["from"] = {{"stage", start}, {"visit", visit->number}};
    out["kept_aligners"] = start;
    out["new_aligners"] = top - start;
    out["first_new_aligner"] = start + 1;
    out["total_aligners"] = s.stages.size();
    auto kept = s.staging_results.find(role);
    // No staging result may be stored for the arch, for instance after an earlier replan has
    // erased it; the pattern is then reported as automatic.
    out["pattern"] = std::string(qv_json::text_of(kept == s.staging_results.end() ? qva_model::StagingPattern::Auto
                                                                                  : kept->second.pattern));
    out["speed"] = std::move(speed);
    out["teeth"] = Value::object();
    Value ipr = Value::array();
    for (const auto& r : remaining)
      ipr.push_back({{"between", Value::array({r.a.get(), r.b.get()})}, {"mm", round3(r.mm)}});
    out["ipr_remaining"] = std::move(ipr);
    out["unresolved"] = Value::array();
    out["notes"] = Value::array({"Every tracked tooth is on track at aligner " + std::to_string(start) +
                                 ": the plan goes on unchanged"});
    return RunOutput{state, std::move(out)};
  }

  // Checked only now, so a plan that goes on unchanged does not depend on the staging settings.
  if (auto ok = staging::check_staging_settings(s.settings.staging); !ok) return std::unexpected(ok.error());
  auto algo = qva_algo::staging::Params::from_settings(s.settings.staging);
  if (params.pattern) algo.pattern = *params.pattern;
  qva_algo::staging::StagingInput input;
  // Complexity reads the moves, so it must be computed before the next line moves them into the
  // input.
  input.complexity = staging::complexity_of(s, arch, moves);
  input.moves = std::move(moves);
  input.ipr = remaining;
  auto plan = qva_algo::staging::run_with_progress(input, algo, [&](double fr) {
    // A fraction that is not finite becomes 0, because clamping would let NaN through. The
    // returned flag turns false once the job is cancelled.
    ctx.set_fraction(static_cast<float>(std::isfinite(fr) ? std::clamp(fr, 0.0, 1.0) : 0.0));
    return !ctx.is_cancelled();
  });
  if (!plan) return std::unexpected(staging::staging_error(plan.error()));
  const uint32_t n = plan->aligners;

  // merge_arch clears the arch from all stored stages, so fresh must also contain the kept
  // aligners, not just the new ones. Their poses and IPR events are copied from the old plan
  // before the merge.
  std::vector<qva_model::Stage> fresh;
  for (uint32_t k = 1; k <= start; ++k) {
    qva_model::Stage st;
    st.index = k;
    for (Fdi t : sequence) st.poses[t] = qva_algo::visits::pose_at(s.stages, t, k);
    for (const auto& old : s.stages)
      if (old.index == k)
        for (const auto& e : old.ipr)
          if (of_arch(e.between.first, arch)) st.ipr.push_back(e);
    fresh.push_back(std::move(st));
  }
  // One contact's events share its remaining amount: the first event of the
  // new series takes it, later ones none.
  auto series = staging::stages_of_plan(*plan, remaining);
  for (auto& st : series) {
    // New stages are numbered within their own series, so they are shifted behind the kept ones:
    // with start 6, new stage 1 becomes aligner 7.
    st.index += start;
    fresh.push_back(std::move(st));
  }
  merge_arch(s.stages, arch, fresh, sequence);
  // The stored result and collisions of this arch belong to the stages just replaced and would no
  // longer match them.
  s.staging_results.erase(role);
  s.staging_collisions.erase(role);

  Value out = Value::object();
  out["arch"] = arch == Arch::Upper ? "upper" : "lower";
  Value from = {{"stage", start}};
  if (visit) from["visit"] = visit->number;
  out["from"] = std::move(from);
  out["kept_aligners"] = start;
  out["new_aligners"] = n;
  out["first_new_aligner"] = start + 1;
  out["total_aligners"] = s.stages.size();
  out["pattern"] = std::string(qv_json::text_of(plan->pattern));
  out["speed"] = std::move(speed);
  Value teeth_json = Value::object();
  for (const auto& [t, st] : plan->stats) {
    const auto c = plan->stage_counts.find(t);
    // A tooth with statistics but no stage count is reported with 0 aligners.
    teeth_json[t.to_string()] = {{"aligners", c == plan->stage_counts.end() ? 0u : c->second},
                                 {"moving_stages", st.moving_stages},
                                 {"max_crown_step_mm", round3(st.max_crown_step)}};
  }
  out["teeth"] = std::move(teeth_json);
  Value ipr = Value::array();
  for (const auto& r : remaining)
    ipr.push_back({{"between", Value::array({r.a.get(), r.b.get()})}, {"mm", round3(r.mm)}});
  out["ipr_remaining"] = std::move(ipr);
  auto unresolved = qv_json::to_value(plan->unresolved);
  out["unresolved"] = unresolved ? std::move(*unresolved) : Value::array();
  out["notes"] = plan->notes;

  qv_case::CaseState next = state;
  // Moving s comes last, because the output above still reads s.stages and the visit that points
  // into s.
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace qva_module::commands::visits
