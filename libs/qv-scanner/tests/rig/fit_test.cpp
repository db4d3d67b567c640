/*
 * Checks the fit of a turntable's axis against motions computed from a known axis, so the expected
 * direction, point and gain are exact. turn() builds such motions in double precision for
 * fit_motions(), while the views for fit_axis() come from the library's about(). Further cases
 * cover input that cannot determine an axis, and the sign of angle_about().
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_scanner/rig/fit.hpp"
#include "qv_scanner/rig/mod.hpp"

namespace qv_scanner::rig {
namespace {

// The exact motion of a turn by deg about the axis through c along d, in f64.
RigidD turn(const Vec3d& c, const Vec3d& d, double deg) {
  // Half the angle in radians, as a unit quaternion needs; d must have unit length. The matrix is
  // filled column by column.
  const double h = deg * M_PI / 360.0, s = std::sin(h);
  const double x = d[0] * s, y = d[1] * s, z = d[2] * s, w = std::cos(h);
  RigidD m;
  m.matrix[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)};
  m.matrix[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
  m.matrix[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
  // Choosing the translation c - R c leaves the point c where it is, so the axis passes through
  // it.
  const Vec3d rc = m.rotate(c);
  m.translation = {c[0] - rc[0], c[1] - rc[1], c[2] - rc[2]};
  return m;
}

// Near-zero residuals are required, because the motions contain no noise.
void expect_fit(const AxisFit& f, Vec3f dir, Vec3f point, float gain) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(f.dir[i], dir[i], 1e-6f);
    EXPECT_NEAR(f.point[i], point[i], 1e-3f);
  }
  EXPECT_NEAR(f.gain, gain, 1e-6f);
  EXPECT_NEAR(f.rms_deg, 0.0f, 1e-4f);
  EXPECT_NEAR(f.rms_mm, 0.0f, 1e-4f);
}

TEST(AxisFit, ExactTurns) {
  // c is at right angles to d, so it is already the point of the axis nearest the origin.
  const Vec3d c{10, 0, 200}, d{0, -1, 0};
  const RigidD m20 = turn(c, d, 20), m40 = turn(c, d, 40);
  auto f = fit_motions({{20.0, m20}, {40.0, m40}});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pairs, 2u);
  expect_fit(*f, {0, -1, 0}, {10, 0, 200}, 1.0f);
  // Negative table angles for the same motions reverse the axis and leave the gain positive.
  // Halved angles, further down, give a gain of 20 / 10 = 2.
  f = fit_motions({{-20.0, m20}, {-40.0, m40}});
  ASSERT_TRUE(f);
  expect_fit(*f, {0, 1, 0}, {10, 0, 200}, 1.0f);
  f = fit_motions({{10.0, m20}, {20.0, m40}});
  ASSERT_TRUE(f);
  expect_fit(*f, {0, -1, 0}, {10, 0, 200}, 2.0f);
}

TEST(AxisFit, Refusals) {
  const struct {
    std::vector<Motion> motions;
    const char* text;
  } cases[] = {
      {{{20.0, turn({0, 0, 200}, {0, 1, 0}, 20)}}, "turntable calibration: too few rotations to fit the axis"},
      {{{20.0, RigidD{}}, {40.0, RigidD{}}}, "turntable calibration: the object did not turn"},
  };
  for (const auto& c : cases) {
    auto r = fit_motions(c.motions);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "calibration");
    EXPECT_EQ(r.error().message(), c.text);
  }
}

TEST(AxisFit, ViewsAndAngleAbout) {
  // Views of a model turned on a table: pose j carries view j into the model.
  const Vec3f c{5, 10, 190}, d{0, -0.8660254f, -0.5f};
  auto view = [&](float deg) { return std::pair{deg, about(c, d, deg).inverse()}; };
  const struct {
    std::vector<float> angles;
    bool fits;
  } cases[] = {{{0, 350}, false}, {{0, 180}, false}, {{0, 4.9f}, false}, {{0, 150, 30}, true}, {{0, 350, 20}, true}};
  for (const auto& k : cases) {
    std::vector<std::pair<float, Rigid>> views;
    for (float a : k.angles) views.push_back(view(a));
    auto f = fit_axis(views);
    EXPECT_EQ(f.has_value(), k.fits) << k.angles[1];
    if (!f) {
      EXPECT_EQ(f.error().message(), "turntable calibration: too few rotations to fit the axis");
      continue;
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f->dir[i], d[i], 1e-4f);
    EXPECT_NEAR(f->gain, 1.0f, 1e-4f);
    // The point of the axis nearest the origin.
    const float along = dot3(c, d);
    // Here along is about -103.7, so the expected point is about (5, -79.8, 138.2) and not c
    // itself.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f->point[i], c[i] - along * d[i], 2e-2f);
  }

  EXPECT_EQ(angle_about(RigidD{}.matrix, {0, 0, 1}), 0.0);
  const RigidD r30 = turn({0, 0, 0}, {0, 0, 1}, 30);
  EXPECT_NEAR(angle_about(r30.matrix, {0, 0, 1}), M_PI / 6, 1e-12);
  // Reversing the axis reverses the sign of the angle.
  EXPECT_NEAR(angle_about(r30.matrix, {0, 0, -1}), -M_PI / 6, 1e-12);
}

}  // namespace
}  // namespace qv_scanner::rig
