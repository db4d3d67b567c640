/*
 * Checks how single teeth are tracked against a plan, from the small steps up to a whole visit.
 * Stage poses give each tooth an expected frame; track fits the crown points to the scan,
 * tooth_tracking turns such a fit into deviation, achieved pose and efficacy, and summarize turns
 * the teeth into a decision. The earlier tests feed these steps hand-made input, so a failure
 * points to one step; the VisitRun tests then send a whole scenario through run. That scenario and
 * its arch are built once and shared read-only.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qv_jobs/thread_counts.hpp"
#include "qva_testkit/visit.hpp"

namespace {

using namespace qva_testkit::visit;

Fdi fdi(int n) { return *Fdi::try_from(static_cast<uint8_t>(n)); }

// Pure translation: the quaternion is in x, y, z, w order, so {0, 0, 0, 1} is no rotation.
Pose shift(const Vec3& t) { return Pose::make(t, {0, 0, 0, 1}); }

// --- plan poses --------------------------------------------------------------------

TEST(VisitPoses, PoseAtTakesTheLatestStageThatHoldsTheTooth) {
  const Pose a = shift({1, 0, 0}), b = shift({2, 0, 0}), c = shift({3, 0, 0});
  // The list is out of order (5, 1, 3, 3), so the lookup must go by index and not by position. For
  // tooth 11 at stage 4, stage 5 is too late and the two entries with index 3 tie; the later one
  // wins and gives b.
  std::vector<Stage> stages(4);
  stages[0].index = 5;
  stages[0].poses = {{fdi(11), c}};
  stages[1].index = 1;
  stages[1].poses = {{fdi(11), a}, {fdi(21), a}};
  stages[2].index = 3;
  stages[2].poses = {{fdi(11), a}};
  stages[3].index = 3;  // same number, later in the list: looked at first
  stages[3].poses = {{fdi(11), b}};
  struct Case {
    int tooth;
    uint32_t stage;
    Pose want;
  };
  const std::vector<Case> cases{
      {11, 0, Pose::identity()}, {11, 1, a}, {11, 2, a}, {11, 3, b}, {11, 4, b}, {11, 5, c}, {11, 99, c},
      {21, 9, a},  // only an early stage holds it
      {31, 9, Pose::identity()},
  };
  for (const Case& k : cases) EXPECT_EQ(pose_at(stages, fdi(k.tooth), k.stage), k.want) << k.tooth << "@" << k.stage;
  EXPECT_EQ(pose_at({}, fdi(11), 3), Pose::identity());
}

TEST(VisitPoses, DeltaAndExpectedFrame) {
  const Pose rest = Pose::make({5, -3, 2}, {0.1, 0.2, -0.3, 0.9});
  std::vector<Stage> stages(1);
  stages[0].index = 2;
  // A quaternion holds half the angle, so this turns by 0.1 rad about z besides the 0.4 shift.
  stages[0].poses = {{fdi(11), Pose::make({0.4, 0, 0}, {0, 0, std::sin(0.05), std::cos(0.05)})}};
  // Identity pose at the stage: no movement, and the frame is the base.
  const Mat4 d0 = delta_at(rest, stages, fdi(11), 1);
  const Mat4 base = expected_frame(rest, stages, fdi(11), 1);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(d0[i], identity4()[i], 1e-14) << i;
    EXPECT_NEAR(base[i], rest.to_mat4()[i], 1e-14) << i;
  }
  EXPECT_EQ(expected_frame(Pose::identity(), stages, fdi(11), 2), stages[0].poses.at(fdi(11)).to_mat4());
  // The delta carries the rest placement onto the planned one.
  const Mat4 d = delta_at(rest, stages, fdi(11), 2);
  const Mat4 e = expected_frame(rest, stages, fdi(11), 2);
  const Vec3 local{1.5, -0.7, 3.0};
  // Two ways to the same place: from local to rest and on by the delta, or from local straight to
  // the expected frame. They agree when the delta is expected * inverse(rest).
  const Vec3 via_delta = transform_point(d, transform_point(rest.to_mat4(), local));
  const Vec3 direct = transform_point(e, local);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(via_delta[k], direct[k], 1e-12);
}

// --- one tooth on a synthetic crown ---------------------------------------------------

// A dome of 100 points in its local frame (x, y in [-2.25, 2.25], z = 1 - r²/8).
ToothInput dome_tooth() {
  ToothInput t;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const double x = -2.25 + 0.5 * i, y = -2.25 + 0.5 * j;
      t.points.push_back({x, y, 1.0 - (x * x + y * y) / 8.0});
      // The surface is z + (x² + y²)/8 = 1, whose gradient is (x/4, y/4, 1); scaled to unit length
      // this is the outward normal.
      t.normals.push_back(normalize({x / 4.0, y / 4.0, 1.0}));
    }
  t.rest = identity4();
  t.expected = identity4();
  t.fdi = fdi(11);
  return t;
}

TEST(VisitTrack, FiftyPointsInTheGrownBoxAreEnough) {
  const ToothInput t = dome_tooth();
  const std::vector<Fdi> order{fdi(11)};
  std::vector<Vec3> pts(t.points.begin(), t.points.begin() + 49);
  std::vector<Vec3> nrm(t.normals.begin(), t.normals.begin() + 49);
  EXPECT_TRUE(track(pts, nrm, std::span(&t, 1), order, Params::defaults()).empty());
  // One more point exactly 2 mm beyond the crown's extent along x: inside.
  pts.push_back({2.25 + 2.0, 0.0, 0.5});
  nrm.push_back({0, 0, 1});
  const auto r = track(pts, nrm, std::span(&t, 1), order, Params::defaults());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.at(fdi(11)).scan_points, 50u);
  // The next double above 4.25 lies just outside the box, which leaves 49 points inside again. So
  // the border itself counts as inside, without any slack.
  pts.back()[0] = std::nextafter(4.25, 5.0);
  EXPECT_TRUE(track(pts, nrm, std::span(&t, 1), order, Params::defaults()).empty());
  // A tooth without points, with a normal missing or with a number that is
  // not finite is untracked.
  std::vector<ToothInput> bad(4, dome_tooth());
  // Points and normals are cleared together, so their lengths still match and the emptiness alone
  // has to reject the tooth.
  bad[0].points.clear();
  bad[0].normals.clear();
  bad[1].normals.pop_back();
  bad[2].points[7][1] = std::numeric_limits<double>::quiet_NaN();
  // Element 13 is the y translation, as the matrices are stored by columns.
  bad[3].expected[13] = std::numeric_limits<double>::infinity();
  for (const ToothInput& b : bad)
    EXPECT_TRUE(track(t.points, t.normals, std::span(&b, 1), order, Params::defaults()).empty());
  EXPECT_EQ(track(t.points, t.normals, std::span(&t, 1), order, Params::defaults()).size(), 1u);
}

TEST(VisitTrack, ToothWhereThePlanPutsItIsOnTrackWithFullEfficacy) {
  ToothInput t = dome_tooth();
  // A hand-made fit: the identity means the crown was found exactly where pass.planned puts it.
  // The 77 indices matter here by their count, which comes back as scan_points.
  Pass pass;
  pass.fit = identity4();
  pass.rms = 0.01;
  pass.scan_idx.assign(77, 0);
  const Params params = Params::defaults();
  struct Case {
    Vec3 planned;  // the stage's shift of the tooth
    std::optional<double> efficacy;
  };
  // A planned shift of {0.3, 0.4, 0} is 0.5 mm long and fully reached, so efficacy is 100. At 0.15
  // mm the plan is too small for a percentage, and the value stays empty instead of becoming 0.
  for (const Case& c : std::vector<Case>{{{0.3, 0.4, 0}, 100.0}, {{0.15, 0, 0}, std::nullopt}}) {
    const Pose stage = shift(c.planned);
    t.rest = Pose::make({3, 1, -2}, {0, 0, std::sin(0.3), std::cos(0.3)}).to_mat4();
    // The stage pose is applied in the tooth's own frame, so it stands to the right of rest.
    t.expected = mul4(t.rest, stage.to_mat4());
    // Has to follow each change of t.expected, or the pass would describe a crown at the old
    // place.
    pass.planned = xform(t.expected, t.points);
    const ToothTracking r = tooth_tracking(t, pass, params);
    EXPECT_EQ(r.deviation, ToothDeviation{});
    EXPECT_EQ(r.linear_mm, 0.0);
    EXPECT_EQ(r.angular_deg, 0.0);
    EXPECT_TRUE(r.on_track);
    EXPECT_NEAR(r.planned_mm, norm(c.planned), 1e-12);
    ASSERT_EQ(r.efficacy_pct.has_value(), c.efficacy.has_value());
    if (c.efficacy) {
      EXPECT_NEAR(*r.efficacy_pct, *c.efficacy, 1e-9);
    }
    EXPECT_TRUE(r.achieved.approx_eq(stage, 1e-12, 1e-12)) << r.achieved.debug();
    EXPECT_EQ(r.rms_mm, 0.01);
    EXPECT_EQ(r.scan_points, 77u);
  }
  // A tooth that stayed at rest: efficacy 0 and off track by its whole plan.
  pass.fit = rigid_inverse(delta_at(Pose::from_mat4(t.rest), std::vector<Stage>{{1, {{fdi(11), shift({0.15, 0, 0})}}, {}}},
                                    fdi(11), 1));
  const ToothTracking rest = tooth_tracking(t, pass, params);
  ASSERT_FALSE(rest.efficacy_pct.has_value());
  t.expected = mul4(t.rest, shift({0.8, 0, 0}).to_mat4());
  pass.planned = xform(t.expected, t.points);
  // Here fit * expected = rest: the fit carries the planned crown back to where it started. None
  // of the planned 0.8 mm was reached, so efficacy is 0 and the deviation is -0.8 along the
  // tooth's own axis.
  pass.fit = mul4(t.rest, rigid_inverse(t.expected));
  const ToothTracking behind = tooth_tracking(t, pass, params);
  ASSERT_TRUE(behind.efficacy_pct.has_value());
  EXPECT_NEAR(*behind.efficacy_pct, 0.0, 1e-9);
  EXPECT_NEAR(behind.deviation.mesial_mm, -0.8, 1e-12);
  EXPECT_FALSE(behind.on_track);
  // The sign mirrors the mesial direction, so the same lag now reads as +0.8.
  t.md_sign = -1;
  EXPECT_NEAR(tooth_tracking(t, pass, params).deviation.mesial_mm, 0.8, 1e-12);
}

// --- summary ---------------------------------------------------------------------------

TEST(VisitSummary, LaggingTeethDecideARefinement) {
  std::vector<ToothInput> inputs(4);
  // The inputs are not in number order, which shows that untracked follows the input list: 21
  // comes before 13.
  for (int i = 0; i < 4; ++i) inputs[i].fdi = fdi(std::vector<int>{21, 11, 13, 12}[i]);
  ToothTracking on, off;
  on.on_track = true;
  Params p = Params::defaults();
  p.lag_speed = 0.6;
  const ScanRegistration reg{identity4(), 0.04, 1};
  const Output all = summarize(reg, {{fdi(11), on}, {fdi(12), on}}, inputs, p);
  EXPECT_EQ(all.untracked, (std::vector<Fdi>{fdi(21), fdi(13)}));
  EXPECT_EQ(all.on_track, 2u);
  EXPECT_TRUE(all.speed.empty());
  // Teeth 21 and 13 were not tracked, yet the decision is OnTrack: missing teeth alone do not ask
  // for a refinement.
  EXPECT_EQ(all.decision, Decision::OnTrack);
  EXPECT_EQ(all.registration, reg);
  const Output lag = summarize(reg, {{fdi(11), on}, {fdi(13), off}}, inputs, p);
  EXPECT_EQ(lag.untracked, (std::vector<Fdi>{fdi(21), fdi(12)}));
  EXPECT_EQ(lag.on_track, 1u);
  EXPECT_EQ(lag.speed, (std::map<Fdi, double>{{fdi(13), 0.6}}));
  EXPECT_EQ(lag.decision, Decision::Refinement);
  const Output none = summarize(reg, {}, inputs, p);
  EXPECT_EQ(none.untracked.size(), 4u);
  EXPECT_EQ(none.decision, Decision::OnTrack);
}

// --- a whole visit on the fixture arch -------------------------------------------------

const qva_testkit::ArchFixture& arch() {
  static const qva_testkit::ArchFixture fx = [] {
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Upper;
    p.target_faces = 30'000;
    return *qva_testkit::make_arch(p);
  }();
  return fx;
}

const Scenario& visit() {
  static const Scenario v = make_scenario(arch());
  return v;
}

TEST(VisitRun, RecoversInjectedOffsetsAndFlagsTheLaggingTeeth) {
  const Scenario& v = visit();
  const auto out = run({v.expected.ref(), v.scan.ref(), v.teeth, qva_testkit::Arch::Upper}, Params::defaults());
  ASSERT_TRUE(out.has_value()) << out.error().message();
  if (out->teeth.contains(fdi(27))) ADD_FAILURE() << out->teeth.at(fdi(27)).scan_points;
  EXPECT_EQ(out->untracked, (std::vector<Fdi>{fdi(27)}));
  EXPECT_EQ(out->teeth.size(), v.teeth.size() - 1);
  struct Want {
    int tooth;
    ToothDeviation d;
    bool on_track;
    std::optional<double> efficacy;
  };
  // Small misses are tolerated: tooth 13 is off by 0.3 mm and 1.5 degrees and stays on track,
  // while 0.4 mm together with 3 degrees puts tooth 24 off.
  const std::vector<Want> wants{
      {11, {-0.8, 0, 0, 0, 0, 0}, false, 0.0},
      {21, {}, true, 100.0},
      {13, {-0.3, 0, 0, 0, 0, -1.5}, true, std::nullopt},
      {24, {0, 0, 0.4, 3.0, 0, 0}, false, std::nullopt},
      {16, {}, true, std::nullopt},
  };
  for (const Want& w : wants) {
    ASSERT_TRUE(out->teeth.contains(fdi(w.tooth))) << w.tooth;
    const ToothTracking& t = out->teeth.at(fdi(w.tooth));
    const ToothDeviation& d = t.deviation;
    EXPECT_NEAR(d.mesial_mm, w.d.mesial_mm, 0.05) << w.tooth;
    EXPECT_NEAR(d.buccal_mm, w.d.buccal_mm, 0.05) << w.tooth;
    EXPECT_NEAR(d.extrusion_mm, w.d.extrusion_mm, 0.05) << w.tooth;
    EXPECT_NEAR(d.torque_deg, w.d.torque_deg, 0.5) << w.tooth;
    EXPECT_NEAR(d.tip_deg, w.d.tip_deg, 0.5) << w.tooth;
    EXPECT_NEAR(d.rotation_deg, w.d.rotation_deg, 0.5) << w.tooth;
    EXPECT_EQ(t.on_track, w.on_track) << w.tooth;
    ASSERT_EQ(t.efficacy_pct.has_value(), w.efficacy.has_value()) << w.tooth;
    if (w.efficacy) {
      EXPECT_NEAR(*t.efficacy_pct, *w.efficacy, 2.0) << w.tooth;
    }
    EXPECT_LT(t.rms_mm, 0.05) << w.tooth;
  }
  // Every other tooth stands where planned, and every achieved pose is the
  // scanned one.
  for (const ToothInput& in : v.teeth) {
    if (!out->teeth.contains(in.fdi)) continue;
    const ToothTracking& t = out->teeth.at(in.fdi);
    if (in.fdi != fdi(11) && in.fdi != fdi(24)) {
      EXPECT_TRUE(t.on_track) << int(in.fdi.get());
    }
    const std::vector<Vec3> planned = xform(in.expected, in.points);
    Vec3 c{0, 0, 0};
    for (const Vec3& p : planned) c = add(c, p);
    // The centre of the planned crown is the reference point for the shift. When a tooth also
    // rotates, its points move by different amounts, so the wanted deviation depends on which
    // point is used.
    c = scale(c, 1.0 / static_cast<double>(planned.size()));
    const ToothDeviation want = tooth_deviation(in.expected, v.truth.at(in.fdi), c, in.md_sign);
    const ToothDeviation& got = t.deviation;
    const int n = in.fdi.get();
    EXPECT_NEAR(got.mesial_mm, want.mesial_mm, 0.05) << n;
    EXPECT_NEAR(got.buccal_mm, want.buccal_mm, 0.05) << n;
    EXPECT_NEAR(got.extrusion_mm, want.extrusion_mm, 0.05) << n;
    EXPECT_NEAR(got.torque_deg, want.torque_deg, 0.5) << n;
    EXPECT_NEAR(got.tip_deg, want.tip_deg, 0.5) << n;
    EXPECT_NEAR(got.rotation_deg, want.rotation_deg, 0.5) << n;
  }
  // Three teeth are not counted: 27 is untracked, 11 and 24 lag.
  EXPECT_EQ(out->on_track, v.teeth.size() - 3);
  EXPECT_EQ(out->speed, (std::map<Fdi, double>{{fdi(11), Params::defaults().lag_speed},
                                                {fdi(24), Params::defaults().lag_speed}}));
  EXPECT_EQ(out->decision, Decision::Refinement);
}

// Registration, both tracking passes and the summary.
TEST(VisitRun, SameOutputOnAnyThreadCount) {
  const Scenario& v = visit();
  const auto runs = qv_jobs::under_thread_counts(
      [&] { return *run({v.expected.ref(), v.scan.ref(), v.teeth, qva_testkit::Arch::Upper}, Params::defaults()); });
  // Exact equality without a tolerance, so even a different order of floating-point sums between
  // thread counts could show up here.
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(VisitRun, NoToothAndRegistrationErrorsAreReturned) {
  const Scenario& v = visit();
  auto out = run({v.expected.ref(), v.scan.ref(), {}, qva_testkit::Arch::Upper}, Params::defaults());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), VisitError::no_tooth());
  const Mesh empty;
  // With teeth present the run gets as far as the registration, whose error comes through with its
  // own message.
  out = run({v.expected.ref(), empty.ref(), v.teeth, qva_testkit::Arch::Upper}, Params::defaults());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "the control scan is empty");
}

}  // namespace
