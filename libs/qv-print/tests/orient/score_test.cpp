/*
 * Checks the scoring of a mesh's orientation on inputs small enough to work out by hand. The angle
 * helpers come first, since the limit from down_z is then passed to score, which combines
 * overhang, height and largest cross-section into one total.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../slice/shapes.hpp"
#include "qv_print/orient/score.hpp"

namespace {

using namespace qv_print::orient;

TEST(OrientScore, SinCosAndLimit) {
  EXPECT_EQ(sin_cos(0.0), std::make_pair(0.0, 1.0));
  const auto [s, c] = sin_cos(1.5707963267948966);
  EXPECT_EQ(s, 1.0);
  EXPECT_NEAR(c, 0.0, 1e-16);
  const auto [s2, c2] = sin_cos(-1.5707963267948966);
  EXPECT_EQ(s2, -1.0);
  EXPECT_NEAR(c2, 0.0, 1e-16);
  for (double x : {0.3, 1.0, 2.5, -4.0, 10.0}) {
    EXPECT_NEAR(sin_cos(x).first, std::sin(x), 1e-15);
    EXPECT_NEAR(sin_cos(x).second, std::cos(x), 1e-15);
  }
  // The expected limits equal -cos(angle + 5°): 45 gives -cos 50° = -0.6428, and 85 gives -cos
  // 90°, expected as exactly zero.
  EXPECT_EQ(score::down_z(45.0f), -0.64278764f);
  EXPECT_EQ(score::down_z(85.0f), 0.0f);
  EXPECT_EQ(score::down_z(0.0f), -0.9961947f);
}

TEST(OrientScore, Cube) {
  const auto cube = shapes::box({0, 0, 0}, {10, 10, 10});
  std::vector<bool> flags(cube.faces.size(), false);
  const auto s = score::score(cube, flags, qv_print::part::kIdentity, score::down_z(45));
  EXPECT_DOUBLE_EQ(s.overhang_mm2, 100.0);
  EXPECT_DOUBLE_EQ(s.fitting_down_mm2, 0.0);
  EXPECT_DOUBLE_EQ(s.height_mm, 10.0);
  EXPECT_NEAR(s.max_section_mm2, 100.0, 1e-9);
  // Height weighs 4 per mm, so 10 mm adds 40 to the overhang and section areas of 100 each.
  EXPECT_NEAR(s.total, 100.0 + 40.0 + 100.0, 1e-9);
  EXPECT_EQ(score::section_areas(cube.vertices, cube.faces).size(), 20u);
  flags[0] = flags[1] = true;  // the bottom face
  EXPECT_DOUBLE_EQ(score::score(cube, flags, qv_print::part::kIdentity, score::down_z(45)).fitting_down_mm2, 100.0);
  auto inward = cube;
  shapes::flip(inward);
  EXPECT_EQ(score::score(inward, {}, qv_print::part::kIdentity, score::down_z(45)).max_section_mm2, 0.0);
  EXPECT_EQ(score::score(qv_mesh::TriMesh{}, {}, qv_print::part::kIdentity, 0.0f), score::PoseScore{});
  qv_mesh::TriMesh pts;
  pts.vertices = {{0, 0, 0}, {0, 0, 3}};
  // Without faces only height counts: 3 mm times 4 is 12.
  EXPECT_DOUBLE_EQ(score::score(pts, {}, qv_print::part::kIdentity, 0.0f).total, 12.0);
}

}  // namespace
