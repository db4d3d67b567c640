/*
 * Pins the numeric conventions of the staging code. The first tests take six-component vectors
 * (millimetres in slots 0-2, a rotation vector in radians in 3-5) through poses and matrices and
 * back, so a change of sign, frame or multiplication order shows up as a wrong number. The later
 * ones check how parameters reach the per-tooth step limits and the exact JSON and error texts.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qva_algo/staging/params.hpp"
#include "qva_algo/staging/vectors.hpp"

namespace qva_algo::staging {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }

TEST(StagingVectors, PoseRoundTrips) {
  EXPECT_EQ(q_from_pose(Pose::identity()), (Q{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pose_from_q(Q{}), Pose::identity());
  // The sign is made canonical before the conversion.
  EXPECT_EQ(q_from_pose(Pose{{0, 0, 0}, {0, 0, 0, -1}}), (Q{0, 0, 0, 0, 0, 0}));
  // With w = 0 the quaternion and its negative are the same half turn, and w cannot settle the
  // sign. The axis (0, -1, 0) must come back as +pi about y, not -pi.
  const Q half_turn = q_from_pose(Pose{{0, 0, 0}, {0, -1, 0, 0}});
  EXPECT_DOUBLE_EQ(half_turn[4], std::numbers::pi);
  EXPECT_EQ(half_turn[3], 0.0);
  const Q quarter = q_from_pose(Pose::make({1, 2, 3}, {0, 0, std::sin(std::numbers::pi / 4), std::cos(std::numbers::pi / 4)}));
  EXPECT_NEAR(quarter[5], std::numbers::pi / 2, 1e-15);
  EXPECT_EQ(quarter[0], 1.0);
  EXPECT_TRUE(pose_from_q(quarter).approx_eq(Pose::make({1, 2, 3}, {0, 0, std::sin(0.785398163397448), std::cos(0.785398163397448)}), 1e-12, 1e-12));
  // Angles below pi come back exactly; a longer vector as the short way round.
  for (const Q& q : {Q{0.1, -0.2, 0.3, 0.2, -0.5, 0.7}, Q{0, 0, 0, 1e-9, 0, 0}, Q{5, 5, 5, -2.0, 1.0, 0.5}}) {
    // The three vectors cover a general case, a tiny angle and a large one. Returning zero for
    // 1e-9 would miss the 1e-12 tolerance, and the last has length sqrt(5.25), about 2.29, still
    // below pi.
    const Q back = q_from_pose(pose_from_q(q));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], q[i], 1e-12) << i;
  }
  // 270 degrees about z is the same rotation as -90 degrees, so the length of the vector is not
  // kept.
  const Q longer = q_from_pose(pose_from_q(Q{0, 0, 0, 0, 0, 1.5 * std::numbers::pi}));
  EXPECT_NEAR(longer[5], -0.5 * std::numbers::pi, 1e-12);
}

TEST(StagingVectors, DeltasInFrames) {
  // Matrices are stored column by column: the translation sits in elements 12 to 14, as the frame
  // below shows.
  const Mat4 id{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const Q q{0.5, -0.25, 1.0, 0.1, 0.2, -0.3};
  const Mat4 d = local_pose(q);
  const Q same = q_from_delta(id, d);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(same[i], q[i], 1e-12);
  // A world rotation about the origin seen from a frame 10 mm along x: the
  // frame's origin moves too.
  const Mat4 frame{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  // The turn carries the frame origin from (10, 0, 0) to (0, 10, 0), a shift of (-10, 10, 0). The
  // frame's axes are parallel to the world's, so the shift reads the same in it.
  const Q local = q_from_delta(frame, local_pose(Q{0, 0, 0, 0, 0, std::numbers::pi / 2}));
  EXPECT_NEAR(local[0], -10.0, 1e-12);
  EXPECT_NEAR(local[1], 10.0, 1e-12);
  EXPECT_NEAR(local[5], std::numbers::pi / 2, 1e-12);
  // This frame is both turned and shifted, so the round trip fails if either half of the change of
  // frame is dropped.
  const Mat4 rot_frame = mat4_mul(local_pose(Q{3, 4, 5, 0.3, -0.2, 0.9}), id);
  const Mat4 back = delta_from_q(rot_frame, q_from_delta(rot_frame, d));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back[i], d[i], 1e-12) << i;
  const Mat4 inv = general_inverse(rot_frame);
  const Mat4 one = mat4_mul(inv, rot_frame);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(one[i], id[i], 1e-12) << i;
  // xform and world_delta agree with the matrix forms.
  const Pose a = pose_from_q(Q{1, 0, 0, 0, 0, 0.5}), b = pose_from_q(Q{0, 2, 0, 0.1, 0, 0});
  const Vec3 p{1, 2, 3};
  const Vec3 via_pose = xform(world_delta(a, b), std::vector<Vec3>{p})[0];
  // The matrix form is a * b * inverse(a). Both poses rotate, about different axes, so any other
  // order would send p elsewhere.
  const Vec3 via_mat = mat4_point(mat4_mul(mat4_mul(a.to_mat4(), b.to_mat4()), a.inverse().to_mat4()), p);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(via_pose[i], via_mat[i], 1e-12);
}

TEST(StagingVectors, ToothMoveDelta) {
  ToothMove m;
  m.start_q = Q{0.1, 0, 0, 0, 0, 0};
  m.final_q = Q{0.5, 0, 0, 0, 0, 0};
  EXPECT_NEAR(m.delta()[0], 0.4, 1e-15);
  // Without a start the whole of final_q is the move, as if the start were zero. The comparison is
  // exact because nothing needs subtracting.
  m.start_q.reset();
  EXPECT_EQ(m.delta(), m.final_q);
}

TEST(StagingParams, DefaultsAndSettings) {
  const Params p = Params::defaults();
  EXPECT_EQ(p, Params{});
  EXPECT_EQ(p.step_linear_mm, 0.25);
  EXPECT_EQ(p.max_crown_step_mm, 0.33);
  EXPECT_EQ(p.overcorrection_fractions, (Overcorrection{0.205, 0.145, 0.284, 0.117, 0.22}));
  EXPECT_FALSE(p.sample_points.has_value());
  qva_model::StagingSettings s;
  s.pattern = qva_model::StagingPattern::Structured;
  s.perio = qva_model::PerioStage::Stage2;
  s.collision_check = false;
  s.step_linear_mm = 0.2;
  const Params q = Params::from_settings(s);
  EXPECT_EQ(q.pattern, Pattern::Structured);
  EXPECT_EQ(q.perio, Perio::Stage2);
  EXPECT_FALSE(q.collision);
  EXPECT_EQ(q.step_linear_mm, 0.2);
  // The values from here on were not set in s above.
  EXPECT_EQ(q.seq_overlap, 0.5);
  EXPECT_EQ(q.delay_step, 2u);
  EXPECT_EQ(q.max_iter, 300u);
  EXPECT_EQ(perio_step_mm(Perio::Stage3), 0.10);
}

// The limits table: tooth, periodontal condition, step override, speed,
// then the expected six axes (mm, degrees) and crown step.
TEST(StagingParams, LimitsTable) {
  struct Row {
    uint8_t tooth;
    Perio perio;
    double step_linear, speed;
    std::array<double, 6> axes;
    double crown;
  };
  // The periodontal condition caps the step, and the rotations shrink with that cap: Stage3 gives
  // 0.10 / 0.25 = 0.4, so 2.0 degrees becomes 0.8. The Stage1 row shows that the step override
  // reaches only the first two axes: they drop to 0.1, while the third axis and the crown stay at
  // 0.18 and the rotations scale by 0.18 / 0.25 = 0.72. Speed multiplies everything, so 0.5 turns
  // the crown step 0.33 into 0.165.
  const Row rows[] = {
      {13, Perio::Healthy, 0.25, 1.0, {0.25, 0.25, 0.25, 1.0, 1.0, 1.5}, 0.33},
      {11, Perio::Healthy, 0.25, 1.0, {0.25, 0.25, 0.25, 1.0, 1.0, 2.0}, 0.33},
      {14, Perio::Healthy, 0.25, 1.0, {0.25, 0.25, 0.25, 1.0, 1.0, 1.5}, 0.33},
      {15, Perio::Healthy, 0.25, 1.0, {0.25, 0.25, 0.25, 1.0, 1.0, 1.5}, 0.33},
      {16, Perio::Healthy, 0.25, 1.0, {0.25, 0.25, 0.25, 1.0, 1.0, 2.0}, 0.33},
      {11, Perio::Stage3, 0.25, 1.0, {0.10, 0.10, 0.10, 0.4, 0.4, 0.8}, 0.10},
      {13, Perio::Stage3, 0.25, 1.0, {0.10, 0.10, 0.10, 0.4, 0.4, 0.6}, 0.10},
      {21, Perio::Stage1, 0.1, 1.0, {0.1, 0.1, 0.18, 0.72, 0.72, 1.44}, 0.18},
      {36, Perio::Healthy, 0.25, 0.5, {0.125, 0.125, 0.125, 0.5, 0.5, 1.0}, 0.165},
  };
  for (const Row& r : rows) {
    Params p;
    p.perio = r.perio;
    p.step_linear_mm = r.step_linear;
    ToothMove m;
    m.fdi = fdi(r.tooth);
    m.speed = r.speed;
    const Limits l = tooth_limits(m, p);
    // The table gives rotations in degrees, but the limits are in radians.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(l.axes[i], i < 3 ? r.axes[i] : r.axes[i] * kDeg, 1e-15) << int(r.tooth) << " " << i;
    EXPECT_NEAR(l.crown, r.crown, 1e-15) << int(r.tooth);
  }
}

TEST(StagingParams, JsonFormsAndMessages) {
  auto c = qv_json::read<Complexity>(qv_json::parse("{}").value());
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, Complexity{});
  c = qv_json::read<Complexity>(qv_json::parse(R"({"pattern_override": "structured"})").value());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pattern_override, Pattern::Structured);
  // The rejected text must name every accepted value, so a new pattern belongs in this list too.
  const auto bad = qv_json::read<Pattern>(qv_json::parse(R"("X")").value());
  ASSERT_FALSE(bad);
  const std::string text = bad.error().message();
  for (const char* v : {"auto", "proportional", "max_velocity", "sequential_distal", "structured"})
    EXPECT_NE(text.find(v), std::string::npos) << text;
  EXPECT_EQ(qv_json::to_text(Unresolved{4, fdi(11), fdi(21), 0.5, 0.25}).value(),
            R"({"stage":4,"a":11,"b":21,"penetration_mm":0.5,"allowed_mm":0.25})");
  // The stage is given first but "between" is written first, unlike the text above, which puts
  // "stage" before "a".
  EXPECT_EQ(qv_json::dump(ipr_stage_json({3, fdi(21), fdi(22)})), R"({"between":[21,22],"stage":3})");

  auto params = read_params(qv_json::parse(R"({"pattern": "structured", "sample_points": 40})").value());
  ASSERT_TRUE(params);
  EXPECT_EQ(params->pattern, Pattern::Structured);
  EXPECT_EQ(params->sample_points, 40u);
  EXPECT_EQ(params->step_linear_mm, 0.25);
  // A misspelt key must fail instead of silently leaving the default in force. The schema below
  // says the same through additionalProperties.
  EXPECT_FALSE(read_params(qv_json::parse(R"({"step_linear": 0.2})").value()));
  EXPECT_FALSE(read_params(qv_json::parse(R"({"overcorrection_fractions": {"torc": 1}})").value()));
  const qv_json::Value schema = params_schema();
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"]["step_linear_mm"]["default"], 0.25);
  EXPECT_TRUE(schema_defs().contains("Nullable_Pattern"));

  // These comparisons are exact, number format included: 1.0 prints as 1 and 0.0 as 0.
  EXPECT_EQ(StagingError::speed(fdi(11), 1.5).message(), "tooth 11: the speed 1.5 is outside 0.2-1");
  EXPECT_EQ(StagingError::too_many(fdi(16)).message(),
            "tooth 16 needs more than 999 aligners: check its step limits and speed");
  EXPECT_EQ(StagingError::param("step_angular_deg", 0.0).message(),
            "the staging parameter step_angular_deg is out of its range (got 0)");
  EXPECT_EQ(StagingError::not_finite(fdi(21), "rest frame").message(), "tooth 21: the rest frame is not a finite number");
  EXPECT_EQ(StagingError::cancelled().message(), "cancelled");
}

}  // namespace
}  // namespace qva_algo::staging
