#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "demo_setup.hpp"
#include "qva_algo/rotation.hpp"
#include "qva_algo/staging/staging.hpp"
#include "qv_jobs/thread_counts.hpp"

namespace qva_algo::staging {
namespace {

Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }

std::vector<Vec3> block(double x0, double x1) {
  std::vector<Vec3> out;
  for (double x = x0; x <= x1 + 1e-9; x += 0.25)
    for (double y = -1.0; y <= 1.0 + 1e-9; y += 0.25)
      for (double z = 0.0; z <= 2.0 + 1e-9; z += 0.25) out.push_back({x, y, z});
  return out;
}

ToothMove tooth(uint8_t t, double x, Q final_q, double speed = 1.0) {
  ToothMove m;
  m.fdi = fdi(t);
  m.rest_frame = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
  m.crown_points = block(-1, 1);
  m.final_q = final_q;
  m.speed = speed;
  return m;
}

TEST(Staging, InputChecks) {
  StagingInput in;
  in.moves.push_back(tooth(11, 0, {0.5, 0, 0, 0, 0, 0}));
  Params p;
  p.step_linear_mm = 0;
  EXPECT_EQ(run(in, p).error().message(), "the staging parameter step_linear_mm is out of its range (got 0)");
  p = Params{};
  p.collision_tol_mm = -0.1;
  EXPECT_EQ(run(in, p).error().name, "collision_tol_mm");
  p.collision_tol_mm = 0.0;
  EXPECT_TRUE(run(in, p));
  // A negative share would start teeth before the first aligner.
  for (double s : {-0.5, 1.5, std::nan("")}) {
    p.seq_overlap = s;
    EXPECT_EQ(run(in, p).error().kind, StagingErrorKind::ParamOutOfRange) << s;
  }
  p = Params{};
  in.moves[0].speed = 0.19;
  EXPECT_EQ(run(in, p).error().message(), "tooth 11: the speed 0.19 is outside 0.2-1");
  in.moves[0].speed = 0.2;
  EXPECT_TRUE(run(in, p));
  in.moves[0].speed = 1.0;
  in.moves.push_back(tooth(21, 2.1, {0, 0, 0, 0, 0, 0}));
  in.moves[1].rest_frame[5] = NAN;
  EXPECT_EQ(run(in, p).error().message(), "tooth 21: the rest frame is not a finite number");
  in.moves[1].final_q[0] = NAN;
  EXPECT_EQ(run(in, p).error().message(), "tooth 21: the final movement is not a finite number");
}

TEST(Staging, PatternChoiceAndOvercorrection) {
  Params p;
  struct Row {
    Complexity c;
    Pattern want;
  };
  const Row rows[] = {
      {{Level::Easy, 5.0, 0, 0.6, {}}, Pattern::SequentialDistal},
      {{Level::Easy, 3.0, 6.0, 0.5, {}}, Pattern::Proportional},
      {{Level::Moderate, 0, 0, 0, {}}, Pattern::Structured},
      {{Level::Easy, 3.1, 0, 0, {}}, Pattern::Structured},
      {{Level::Easy, 0, 0, 0, Pattern::MaxVelocity}, Pattern::MaxVelocity},
      {{Level::Moderate, 0, 0, 0, Pattern::Auto}, Pattern::Structured},
      {{Level::Easy, NAN, NAN, NAN, {}}, Pattern::Proportional},
  };
  for (const Row& r : rows) EXPECT_EQ(resolve_pattern(p, r.c), r.want);
  p.pattern = Pattern::MaxVelocity;
  EXPECT_EQ(resolve_pattern(p, rows[0].c), Pattern::MaxVelocity);

  StagingInput in;
  in.moves.push_back(tooth(11, 0, {0.5, 0, -1.0, 0.1, 0.1, 0.1}));
  in.moves.push_back(tooth(12, 3, {0, 0, 1.0, 0, 0, 0}));
  Params o;
  o.overcorrection = true;
  const Plan plan = run(in, o).value();
  const Q a = plan.targets.at(fdi(11)), b = plan.targets.at(fdi(12));
  EXPECT_EQ(a[0], 0.5);
  EXPECT_NEAR(a[2], -1.22, 1e-12);
  EXPECT_NEAR(a[3], 0.1205, 1e-12);
  EXPECT_NEAR(a[4], 0.1145, 1e-12);
  EXPECT_NEAR(a[5], 0.1284, 1e-12);
  EXPECT_NEAR(b[2], 1.117, 1e-12);
  EXPECT_EQ(plan.notes.front(), "Staging pattern: PROPORTIONAL");
  // Two movements of one tooth: the later one is staged.
  in.moves.push_back(tooth(12, 3, {0, 0, 0.5, 0, 0, 0}));
  EXPECT_EQ(run(in, Params{}).value().targets.at(fdi(12))[2], 0.5);
}

TEST(Staging, CrownStepCapStretchesThePhase) {
  // Torque of 8 degrees, 2 degrees per aligner, for a tooth already turned
  // a quarter about z: the crown point lies on the torque axis at rest, so
  // the count sees no lever (4 aligners), but after the turn it swings by
  // about 0.45 mm per aligner against a cap of 0.3234 mm: 4 becomes 6.
  ToothMove m;
  m.fdi = fdi(11);
  m.start_q = Q{0, 0, 0, 0, 0, std::numbers::pi / 2};
  m.final_q = {0, 0, 0, 8.0 * std::numbers::pi / 180.0, 0, std::numbers::pi / 2};
  m.crown_points = {{20, 0, 0}};
  Params p;
  p.step_angular_deg = 2.0;
  StagingInput in;
  in.moves.push_back(m);
  const Plan plan = run(in, p).value();
  EXPECT_EQ(plan.stage_counts.at(fdi(11)), 4u);
  EXPECT_EQ(plan.phases.at(fdi(11)).at(0).len, 6);
  EXPECT_LE(plan.stats.at(fdi(11)).max_crown_step, 0.98 * 0.33 + 1e-9);
  EXPECT_TRUE(plan.over_limit.empty());
  // Collision checking with one tooth: no checker, nothing to report.
  EXPECT_TRUE(plan.overlaps.empty());
}

TEST(Staging, StatsAndOverLimitNotes) {
  ToothMove m;
  m.fdi = fdi(13);
  m.crown_points = {};
  std::map<Fdi, ToothMove> moves{{fdi(13), m}};
  ToothMove molar;
  molar.fdi = fdi(36);
  molar.crown_points = {{0.4, 0, 0}};
  moves.emplace(fdi(36), molar);
  std::map<Fdi, std::vector<Q>> q;
  q[fdi(13)] = {Q{}, Q{0, 0, 0, 0, 0, 0.05}, Q{0, 0, 0, 0, 0, 0.05}};
  q[fdi(36)] = {Q{}, Q{0.25, 0, 0, 0, 0, 0}, Q{0.25, 0.32, 0.2431, 0, 0, 0}};
  const PlanStats st = plan_stats(q, moves, Params{});
  EXPECT_EQ(st.stats.at(fdi(13)).moving_stages, 1u);
  EXPECT_EQ(st.stats.at(fdi(13)).max_crown_step, 0.0);
  EXPECT_EQ(st.stats.at(fdi(36)).moving_stages, 2u);
  EXPECT_NEAR(st.stats.at(fdi(36)).max_crown_step, std::hypot(0.32, 0.2431), 1e-12);
  ASSERT_EQ(st.over_limit.size(), 3u);
  EXPECT_EQ(st.over_limit[0].what, "rotation");
  EXPECT_EQ(st.notes[0], "Over the limit: tooth 13 moves 2.8648 deg (rotation) in one aligner, the limit is 1.5000 deg");
  EXPECT_EQ(st.over_limit[1].what, "buccolingual");
  EXPECT_EQ(st.over_limit[2].what, "crown");
  EXPECT_EQ(st.notes[2], "Over the limit: tooth 36 moves 0.4019 mm (crown) in one aligner, the limit is 0.3300 mm");
  const auto back = qv_json::from_text<ToothStats>(qv_json::to_text(st.stats.at(fdi(36))).value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, st.stats.at(fdi(36)));
  EXPECT_NE(qv_json::read<ToothStats>(qv_json::Value(3)).error().message().find("struct ToothStats"), std::string::npos);
}

// The delay size and the caps.
TEST(Staging, DelayAndCapCases) {
  Params p;
  EXPECT_EQ(delay_aligners(0.3, p), 3);
  EXPECT_EQ(delay_aligners(2.0, p), 8);
  EXPECT_EQ(delay_aligners(0.1, p), 2);
  EXPECT_EQ(delay_aligners(NAN, p), 2);
  p.step_linear_mm = 0.05;  // unit 0.05 mm
  EXPECT_EQ(delay_aligners(0.3, p), 6);
  EXPECT_EQ(delay_cap(3), 12);
  EXPECT_EQ(delay_cap(10), 20);
}

// 11 moves 1 mm towards 21 at 0.25 mm per aligner; 21, slowed to half
// speed, moves away by 1 mm over 8 aligners. They start and end 0.1 mm apart.
StagingInput chase() {
  StagingInput in;
  in.moves.push_back(tooth(11, 0.0, {1.0, 0, 0, 0, 0, 0}));
  in.moves.push_back(tooth(21, 2.1, {1.0, 0, 0, 0, 0, 0}, 0.5));
  return in;
}

TEST(Staging, DelaysResolveACollision) {
  Params p;
  p.pattern = Pattern::MaxVelocity;
  int calls = 0;
  const Plan plan = run_with_progress(chase(), p, [&](double) { return ++calls, true; }).value();
  EXPECT_TRUE(plan.unresolved.empty());
  EXPECT_EQ(plan.phases.at(fdi(11)).at(0).start, 4);
  EXPECT_EQ(plan.phases.at(fdi(21)).at(0).start, 0);
  EXPECT_EQ(plan.aligners, 8u);
  EXPECT_EQ(plan.notes.at(1), "Anti-collision delays (aligners): 11: 4");
  EXPECT_EQ(calls, 3);  // two delays, then a clean search
  ASSERT_EQ(plan.overlaps.size(), 1u);
  EXPECT_EQ(plan.overlaps[0].mm, 0.0);
  EXPECT_TRUE(plan.over_limit.empty());
  EXPECT_GT(plan.penetration_computed, 0u);
  // Stopping from the callback cancels the run.
  EXPECT_EQ(run_with_progress(chase(), p, [](double) { return false; }).error().kind, StagingErrorKind::Cancelled);
  // With every delay accepted the same collision is delayed again and again
  // (the result here is the same: the delays do help).
  p.delay_without_gain = true;
  EXPECT_EQ(run(chase(), p).value().phases.at(fdi(11)).at(0).start, 4);
}

TEST(Staging, IterationLimitAndStillTeeth) {
  Params p;
  p.pattern = Pattern::MaxVelocity;
  p.max_iter = 0;
  int calls = 0;
  Plan plan = run_with_progress(chase(), p, [&](double) { return ++calls, true; }).value();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(plan.notes.at(1), "Maximum number of anti-collision iterations reached");
  EXPECT_EQ(plan.phases.at(fdi(11)).at(0).start, 0);
  p.max_iter = 1;
  plan = run(chase(), p).value();
  EXPECT_EQ(plan.notes.at(1), "Maximum number of anti-collision iterations reached");
  EXPECT_EQ(plan.notes.at(2), "Anti-collision delays (aligners): 11: 2");

  // 21 never moves: neither tooth may be delayed, the collision is left once.
  // 11 slides through 21 to its far side, so the start and the setup are
  // clear of each other but no way between them is.
  StagingInput still;
  still.moves.push_back(tooth(11, 0.0, {4.25, 0, 0, 0, 0, 0}));
  still.moves.push_back(tooth(21, 2.1, {0, 0, 0, 0, 0, 0}));
  p = Params{};
  p.pattern = Pattern::Structured;
  std::vector<double> fractions;
  plan = run_with_progress(still, p, [&](double f) { return fractions.push_back(f), true; }).value();
  ASSERT_EQ(plan.unresolved.size(), 1u);
  EXPECT_EQ(plan.unresolved[0].stage, 1u);
  EXPECT_NEAR(plan.unresolved[0].penetration_mm, 0.15, 1e-12);
  EXPECT_NEAR(plan.unresolved[0].allowed_mm, 0.1, 1e-12);
  // Two searches (the second may also slow a tooth by a quarter), their
  // iterations counted on.
  EXPECT_EQ(fractions, (std::vector<double>{1.0 / 300, 2.0 / 300, 3.0 / 300, 4.0 / 300}));
  EXPECT_EQ(plan.notes.at(1),
            "Collision left at aligner 1 11|21: 0.15 mm, 0.05 mm over the 0.10 mm allowed (correct the setup, add IPR "
            "or slow a tooth)");
  EXPECT_EQ(plan.notes.size(), 2u);
  // Delaying against a still tooth is allowed on request; it only moves the
  // collision later, so it is refused unless every delay is accepted.
  p.delay_against_still = true;
  EXPECT_EQ(run(still, p).value().unresolved.size(), 1u);
  p.delay_without_gain = true;
  plan = run(still, p).value();
  EXPECT_GT(plan.phases.at(fdi(11)).at(1).start, 0);
}

// A collision no delay can help (and none may be made against a still
// tooth) beside a still 21, cleared by another order of 11's move:
// - a quarter turn and 3 mm buccally: turned on the way its corners reach
//   0.31 mm into 21; turning only once it has moved clear passes;
// - closing 0.5 mm on 21 and rising 10 mm, the rise in the structured
//   pattern's last phase: 0.15 mm into 21 at the first aligner; rising
//   first (closing last) passes.
TEST(Staging, ACollisionNoDelayHelpsTakesAnotherPath) {
  struct Case {
    Q final_q;
    Pattern pattern;
    Mask first, then;  // what 11 moves in its first and its second phase
    const char* note;
  };
  const Case cases[] = {
      {{0, 3.0, 0, 0, 0, std::numbers::pi / 2}, Pattern::Auto, {true, true, true, false, false, false},
       {false, false, false, true, true, true}, "Anti-collision paths: 11 (turns last)"},
      {{0.5, 0, 10.0, 0, 0, 0}, Pattern::Structured, {false, false, true, false, false, false},
       {true, true, false, true, true, true}, "Anti-collision paths: 11 (moves mesiodistally last)"},
  };
  for (const Case& c : cases) {
    StagingInput in;
    in.moves.push_back(tooth(11, 0.0, c.final_q));
    in.moves.push_back(tooth(21, 2.1, {0, 0, 0, 0, 0, 0}));
    Params p;
    p.pattern = c.pattern;
    const Plan plan = run(in, p).value();
    EXPECT_TRUE(plan.unresolved.empty()) << c.final_q[2];
    std::vector<Phase> moving;
    for (const Phase& ph : plan.phases.at(fdi(11)))
      if (ph.len > 0) moving.push_back(ph);
    ASSERT_EQ(moving.size(), 2u);
    EXPECT_EQ(moving[0].mask, c.first);
    EXPECT_EQ(moving[1].mask, c.then);
    EXPECT_EQ(moving[1].start, moving[0].start + moving[0].len);
    EXPECT_NE(std::find(plan.notes.begin(), plan.notes.end(), c.note), plan.notes.end()) << plan.notes.back();
    EXPECT_TRUE(plan.over_limit.empty());
    const auto& q = plan.stage_q.at(fdi(11));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(q.back()[i], c.final_q[i], 1e-12);
  }
  // Turning in place has no other path: the collision is left and named.
  StagingInput in;
  in.moves.push_back(tooth(11, 0.0, {0, 0, 0, 0, 0, std::numbers::pi / 2}));
  in.moves.push_back(tooth(21, 2.1, {0, 0, 0, 0, 0, 0}));
  const Plan in_place = run(in, Params{}).value();
  ASSERT_EQ(in_place.unresolved.size(), 1u);
  EXPECT_EQ(in_place.unresolved[0].a, fdi(11));
  EXPECT_EQ(in_place.phases.at(fdi(11)).size(), 1u);
  EXPECT_TRUE(std::any_of(in_place.notes.begin(), in_place.notes.end(),
                          [](const std::string& n) { return n.starts_with("Collision left at aligner "); }));
}

TEST(Staging, IprPlacement) {
  // 21 and 22 close their 0.1 mm gap by 0.5 mm over two aligners: the
  // contact passes its start allowance (0.1 mm) at aligner 2.
  StagingInput in;
  in.moves.push_back(tooth(21, 0.0, {0.25, 0, 0, 0, 0, 0}));
  in.moves.push_back(tooth(22, 2.1, {-0.25, 0, 0, 0, 0, 0}));
  in.ipr = {{fdi(22), fdi(21), 0.5}, {fdi(21), fdi(22), 0.1}, {fdi(11), fdi(21), 0.2}};
  Plan plan = run(in, Params{}).value();
  ASSERT_EQ(plan.ipr_stages.size(), 1u);
  EXPECT_EQ(plan.ipr_stages[0], (IprStage{1, fdi(21), fdi(22)}));
  // A contact that never closes gets the last aligner.
  in.moves[1].final_q = {0.25, 0, 0, 0, 0, 0};
  plan = run(in, Params{}).value();
  EXPECT_EQ(plan.ipr_stages[0], (IprStage{1, fdi(21), fdi(22)}));
  EXPECT_EQ(plan.aligners, 1u);
  // Without collision checking every reduction goes to aligner 1; a plan
  // of 0 aligners names it as done by hand.
  Params off;
  off.collision = false;
  StagingInput none;
  none.ipr = {{fdi(11), fdi(21), 0.2}};
  plan = run(none, off).value();
  EXPECT_EQ(plan.aligners, 0u);
  EXPECT_EQ(plan.notes.back(), "IPR 11|21 is in no aligner (stage 1 of a plan of 0 aligners): do it by hand");
}

double crown_ratio(const Plan& plan, const StagingInput& in, const Params& p) {
  // Every crown point, not only the sampled ones.
  double worst = 0.0;
  for (const ToothMove& m : in.moves) {
    const auto& qs = plan.stage_q.at(m.fdi);
    const double limit = tooth_limits(m, p).crown;
    for (size_t s = 1; s < qs.size(); ++s) {
      const Mat3 r0 = rotation::rotvec_to_matrix({qs[s - 1][3], qs[s - 1][4], qs[s - 1][5]});
      const Mat3 r1 = rotation::rotvec_to_matrix({qs[s][3], qs[s][4], qs[s][5]});
      for (const Vec3& pt : m.crown_points)
        worst = std::max(worst, norm(sub(move_point(r1, qs[s], pt), move_point(r0, qs[s - 1], pt))) / limit);
    }
  }
  return worst;
}

TEST(Staging, DemonstrationSetupsStayWithinLimits) {
  // The generator's crowding per side, as the diagnosis would report it.
  const std::pair<demo::Severity, double> severities[] = {
      {demo::Severity::Mild, 2.0}, {demo::Severity::Moderate, 5.0}, {demo::Severity::Severe, 8.0}};
  for (anatomy::Arch arch : {anatomy::Arch::Upper, anatomy::Arch::Lower})
    for (auto [sev, crowding] : severities) {
      StagingInput in = testing::demo_input(arch, sev);
      ASSERT_EQ(in.moves.size(), 14u);
      in.complexity.crowding_mm = crowding;
      const Params p;
      const Plan plan = run(in, p).value();
      EXPECT_TRUE(plan.over_limit.empty()) << plan.notes.back();
      const double ratio = crown_ratio(plan, in, p);
      EXPECT_LE(ratio, 0.98 + 1e-9);
      // Every tooth reaches its setup.
      for (const ToothMove& m : in.moves) EXPECT_EQ(plan.stage_q.at(m.fdi).back(), m.final_q);
      // No overlap beyond what is allowed on the way that the plan does not name.
      EXPECT_EQ(testing::silent_collisions(in, plan, p), std::vector<std::string>{});
      std::printf("demo %s %s (%s): %u aligners, max crown step / limit %.4f, %zu collisions left, %llu of %llu "
                  "measures computed\n",
                  arch == anatomy::Arch::Upper ? "upper" : "lower", std::string(demo::debug_name(sev)).c_str(),
                  std::string(qva_model::json_text(plan.pattern)).c_str(), plan.aligners, ratio,
                  plan.unresolved.size(), static_cast<unsigned long long>(plan.penetration_computed),
                  static_cast<unsigned long long>(plan.penetration_calls));
    }
}

// The staging itself is serial; the same plan whatever pool it runs in.
TEST(Staging, SamePlanUnderThreadCounts) {
  const StagingInput in = testing::demo_input(anatomy::Arch::Lower, demo::Severity::Moderate);
  const auto plans = qv_jobs::under_thread_counts([&] { return run(in, Params{}).value(); });
  EXPECT_EQ(plans[0], plans[1]);
  EXPECT_EQ(plans[0], plans[2]);
}

}  // namespace
}  // namespace qva_algo::staging
