/*
 * Checks how RigGeometry turns a measured calibration into transforms at given table angles, and
 * the platter, region and world-frame answers built on them. The tests start from the one sample
 * calibration, change it where exact or odd values are needed, and compare with poses worked out
 * by hand. Tilt is applied on top of the platter turn, so a point that moves with the table has to
 * get the same answer at every tilt tried here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_scanner/rig/mod.hpp"
#include "expect.hpp"

namespace qv_scanner::rig {
namespace {

using rig_test::expect_near3;

// Translations get a hundred times the tolerance of the unit columns, because a small rotation
// error grows with the distance to the axis: 1e-6 on a column allows 1e-4 mm on the position. A
// tolerance of 0 stays 0 for both.
void expect_near_rigid(const Rigid& a, const Rigid& b, float tol) {
  for (int c = 0; c < 3; ++c) expect_near3(a.cols[c], b.cols[c], tol);
  expect_near3(a.t, b.t, tol * 100);
}

// A scanner pitched down 30 degrees looking at a platter 180 mm away; the
// tilt hinge parallel to camera x, 10 mm under the platter.
RigCalibration rig_calibration(bool tilt) {
  RigCalibration c;
  c.axis_point = {2.0f, 20.0f, 180.0f};
  c.axis_dir = {0.0f, -1.7320508f, -1.0f};  // not unit: the geometry normalises
  c.platter_up = {0.0f, -0.8660254f, -0.5f};
  if (tilt) {
    // The platter point minus 10 times the up vector: 20 + 8.660254 = 28.660254 and 180 + 5 = 185.
    // The direction has length 2, so it too has to be normalised.
    c.tilt_axis_point = Vec3f{2.0f, 28.660254f, 185.0f};
    c.tilt_axis_dir = Vec3f{2.0f, 0.0f, 0.0f};
  }
  c.turntable_id = "t";
  c.created = "2025-01-01T00:00:00Z";
  return c;
}

TEST(RigGeometry, FromCalibration) {
  const RigGeometry g = RigGeometry::from_calibration(rig_calibration(true));
  ASSERT_TRUE(g.tilt_axis);
  expect_near3(g.tilt_axis->second, {1, 0, 0}, 0);
  expect_near3(g.axis_dir, {0, -0.8660254f, -0.5f}, 1e-6f);
  // Gains that are zero, negative or not finite cannot scale an angle, so the geometry falls back
  // to 1 for them.
  for (float gain : {0.0f, -1.0f, NAN, INFINITY}) {
    RigCalibration c = rig_calibration(false);
    c.angle_gain = gain;
    EXPECT_EQ(RigGeometry::from_calibration(c).angle_gain, 1.0f) << gain;
  }
  // A hinge needs both its point and its direction; with one missing the geometry behaves as if
  // the rig had no tilt axis.
  RigCalibration half = rig_calibration(true);
  half.tilt_axis_dir.reset();
  EXPECT_FALSE(RigGeometry::from_calibration(half).tilt_axis);
}

TEST(RigGeometry, TransformsAtTableAngles) {
  const RigGeometry g = RigGeometry::from_calibration(rig_calibration(true));
  EXPECT_EQ(g.tilt(0.0f), Rigid::identity());
  EXPECT_EQ(g.platter(0.0f, 0.0f), Rigid::identity());

  RigGeometry twice = g;
  twice.angle_gain = 2.0f;
  // The gain multiplies the table's angle before the turn is built, so 90 degrees at gain 2 is the
  // turn that 180 degrees gives at gain 1.
  expect_near_rigid(twice.platter(90.0f, 0.0f), g.platter(180.0f, 0.0f), 1e-6f);

  // The platter turn keeps the axis point, the tilt moves it about the hinge.
  expect_near3(g.platter(77.0f, 0.0f).apply(g.axis_point), g.axis_point, 1e-4f);
  const auto [p, d] = g.axis_at(20.0f);
  expect_near3(p, g.tilt(20.0f).apply(g.axis_point), 0);
  expect_near3(g.platter(33.0f, 20.0f).apply(g.axis_point), p, 1e-4f);
  // The hinge along x is perpendicular to the turntable axis, so tilting by 20 degrees swings the
  // axis by the full 20; an oblique hinge would give a smaller angle. The factor 57.29578 converts
  // radians to degrees.
  EXPECT_NEAR(std::acos(dot3(d, g.axis_dir)) * 57.29578f, 20.0f, 1e-3f);

  // Without a tilt axis every tilt is the identity.
  const RigGeometry flat = RigGeometry::from_calibration(rig_calibration(false));
  EXPECT_EQ(flat.tilt(35.0f), Rigid::identity());
  EXPECT_EQ(flat.axis_at(35.0f), std::pair(flat.axis_point, flat.axis_dir));
  const Vec3f q = add3(flat.axis_point, {0, -10, 0});
  EXPECT_EQ(flat.on_platter(q, 0.0f), flat.on_platter(q, 35.0f));
  EXPECT_EQ(flat.roi(q, 0.0f, 45, 60), flat.roi(q, 35.0f, 45, 60));
}

TEST(RigGeometry, PlatterAndRegionBounds) {
  RigCalibration c = rig_calibration(false);
  c.axis_point = {0, 0, 200};
  c.axis_dir = {0, 0, -1};
  c.platter_up = {0, 0, -1};  // exact axes keep the bounds exact
  const RigGeometry g = RigGeometry::from_calibration(c);
  // With up pointing back along camera z, a height h above the platter is at z = 200 - h, and side
  // is the distance from the axis.
  auto above = [&](float h, float side = 0.0f) { return Vec3f{side, 0.0f, 200.0f - h}; };
  // Anything below the limit counts as platter, even 30 mm under it: the test has an upper height
  // bound just under or at 1.5 mm and no lower one here.
  EXPECT_FALSE(g.on_platter(above(1.5f), 0));
  EXPECT_TRUE(g.on_platter(above(1.4f), 0));
  EXPECT_TRUE(g.on_platter(above(-30.0f), 0));

  // The region is a cylinder of radius 45 from 1 mm below the platter to 60 mm above it, its
  // bounds included. A NaN coordinate has to land outside.
  const struct {
    Vec3f p;
    bool inside;
  } cases[] = {
      {above(-1.0f), true}, {above(-1.01f), false}, {above(60.0f), true},
      {above(60.01f), false}, {above(10.0f, 45.0f), true}, {above(10.0f, 45.01f), false},
      {{NAN, 0, 190}, false},
  };
  for (const auto& k : cases) EXPECT_EQ(g.roi(k.p, 0.0f, 45.0f, 60.0f), k.inside) << k.p[0] << " " << k.p[2];

  // Tilted: a point tilted along with the table keeps its answer.
  const RigGeometry t = RigGeometry::from_calibration(rig_calibration(true));
  // 1 mm and 2 mm lie on either side of the platter limit, so an error in undoing the tilt would
  // change one of the answers.
  const Vec3f on = add3(t.axis_point, scale3(t.platter_up, 1.0f));
  const Vec3f off = add3(t.axis_point, scale3(t.platter_up, 2.0f));
  EXPECT_TRUE(t.on_platter(t.tilt(25.0f).apply(on), 25.0f));
  EXPECT_FALSE(t.on_platter(t.tilt(25.0f).apply(off), 25.0f));
  EXPECT_TRUE(t.roi(t.tilt(25.0f).apply(off), 25.0f, 45, 60));
}

TEST(RigGeometry, WorldFrames) {
  const RigGeometry g = RigGeometry::from_calibration(rig_calibration(true));
  for (float tilt : {0.0f, 20.0f}) {
    const Rigid w = g.world_from_camera(tilt);
    // The world origin is the axis point after tilting, not the one measured at tilt 0; the camera
    // then lies in the half-plane y = 0, x > 0.
    expect_near3(w.apply(g.axis_at(tilt).first), {0, 0, 0}, 1e-4f);
    const Vec3f cam = w.apply({0, 0, 0});
    EXPECT_NEAR(cam[1], 0.0f, 1e-4f);
    EXPECT_GT(cam[0], 0.0f);
    // World z is the tilted platter normal.
    expect_near3(w.rotate(g.tilt(tilt).rotate(g.platter_up)), {0, 0, 1}, 1e-5f);
  }
  // A zero vector gives no direction to align with, so the plain camera frame is used, the same as
  // for an up of (0, -1, 0).
  EXPECT_EQ(gravity_world({0, 0, 0}), camera_world());
  expect_near_rigid(gravity_world({0, -1, 0}), camera_world(), 0);
  // Up along the viewing axis is the case where the camera's own z cannot supply a horizontal
  // direction. The third column sends (0, 0, -1) to world +z.
  const Rigid down = gravity_world({0, 0, -1});
  // Rows (0, -1, 0), (-1, 0, 0), (0, 0, -1).
  expect_near3(down.cols[0], {0, -1, 0}, 1e-7f);
  expect_near3(down.cols[1], {-1, 0, 0}, 1e-7f);
  expect_near3(down.cols[2], {0, 0, -1}, 1e-7f);
  const Rigid tilted = gravity_world({0.0f, -0.8660254f, -0.5f});
  expect_near3(tilted.rotate({0.0f, -0.8660254f, -0.5f}), {0, 0, 1}, 1e-6f);
  EXPECT_EQ(tilted.t, (Vec3f{0, 0, 0}));
}

}  // namespace
}  // namespace qv_scanner::rig
