#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/clearance.hpp"
#include "qva_algo/manual/delta.hpp"

namespace {

using namespace qva_algo;
using manual::ClinicalDelta;

void expect_near(const Vec3& a, const Vec3& b) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << k;
}

TEST(ClinicalDelta, PoseInTheToothFrame) {
  const auto id = ClinicalDelta{}.pose(1);
  EXPECT_EQ(id.t, (Vec3{0.0, 0.0, 0.0}));
  EXPECT_EQ(id.q, (qv_case::Quat{0.0, 0.0, 0.0, 1.0}));
  expect_near(ClinicalDelta{.mesial_mm = 1.0}.pose(-1).t, {-1.0, 0.0, 0.0});
  for (int8_t s : {int8_t{1}, int8_t{-1}}) {
    // Torque: -10 degrees about x for both signs.
    const auto p = ClinicalDelta{.torque_deg = 10.0}.pose(s);
    EXPECT_NEAR(p.q[0], std::sin(-5.0 * M_PI / 180.0), 1e-12);
    EXPECT_NEAR(p.q[3], std::cos(5.0 * M_PI / 180.0), 1e-12);
  }
  // The rotation about z acts first: x goes to +y, then the tip leaves it.
  const auto p = ClinicalDelta{.tip_deg = 90.0, .rotation_deg = 90.0}.pose(1);
  expect_near(p.apply_vector({1.0, 0.0, 0.0}), {0.0, 1.0, 0.0});
  // The translation is not rotated.
  expect_near(ClinicalDelta{.buccal_mm = 2.0, .rotation_deg = 30.0}.pose(1).apply_point({0, 0, 0}), {0.0, 2.0, 0.0});
}

TEST(ClinicalDelta, ZeroAndJson) {
  EXPECT_TRUE((ClinicalDelta{1e-13, -1e-13, 0, 0, 0, 1e-13}.is_zero()));
  EXPECT_FALSE((ClinicalDelta{0, 0, 0, 0, 1e-12, 0}.is_zero()));
  EXPECT_FALSE((ClinicalDelta{NAN, 0, 0, 0, 0, 0}.is_zero()));
  auto d = qv_json::from_text<ClinicalDelta>(R"({"tip_deg": 2.5})");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (ClinicalDelta{.tip_deg = 2.5}));
  EXPECT_FALSE(qv_json::from_text<ClinicalDelta>(R"({"tip_deg": "2"})"));
  const auto schema = manual::clinical_delta_schema();
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"].size(), 6u);
  EXPECT_EQ(schema["properties"]["mesial_mm"]["description"], "Mesial (+) or distal (-) translation (mm).");
}

// A box of points from x0 to x1 (x along the facing direction), 2 mm wide
// and `h` tall from z0.
std::vector<Vec3> block(double x0, double x1, double z0 = 0.0, double h = 3.0) {
  std::vector<Vec3> p;
  for (double x = x0; x <= x1 + 1e-9; x += 0.1)
    for (double y = -1.0; y <= 1.0 + 1e-9; y += 0.1)
      for (double z = z0; z <= z0 + h + 1e-9; z += 0.1) p.push_back({x, y, z});
  return p;
}

TEST(FacingClearance, GapsOverlapsAndDegenerateSets) {
  const auto a = block(0.0, 4.0);
  auto gap = clearance::facing_clearance(a, block(4.2, 8.2));
  ASSERT_TRUE(gap);
  EXPECT_NEAR(*gap, 0.2, 1e-9);
  EXPECT_EQ(manual::penetration(a, block(4.2, 8.2)), 0.0);
  EXPECT_NEAR(manual::penetration(a, block(3.7, 7.7)), 0.3, 1e-9);
  EXPECT_FALSE(clearance::facing_clearance({}, a));
  // Stacked with the same plan centroid: no facing direction.
  EXPECT_FALSE(clearance::facing_clearance(a, block(0.0, 4.0, 5.0)));
  EXPECT_EQ(manual::penetration(a, block(0.0, 4.0, 5.0)), 0.0);
  // Everything within 0.6 mm of the lowest point is dropped.
  EXPECT_EQ(manual::penetration(block(0.0, 4.0, 0.0, 0.5), block(3.7, 7.7)), 0.0);
}

}  // namespace
