/*
 * Checks that a point cloud keeps its optional normals and colours in step with its points through
 * selection, joining and transforms. The clouds come from one small builder whose points, normals
 * and colours all differ, so a misplaced entry shows up. Size and bounding box are checked last.
 */
#include "qv_mesh/cloud.hpp"

#include <cmath>

#include <gtest/gtest.h>

using namespace qv_mesh;

namespace {

PointCloud three(bool normals, bool colors) {
  PointCloud c = PointCloud::from_points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  if (normals) c.normals = std::vector<Vec3f>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (colors) c.colors = std::vector<Rgb>{{10, 0, 0}, {11, 0, 0}, {12, 0, 0}};
  return c;
}

// The fourth row stays {0, 0, 0, 1}; tests write a translation into m[3].
Mat4f diag(float x, float y, float z) {
  Mat4f m{};
  m[0][0] = x;
  m[1][1] = y;
  m[2][2] = z;
  m[3][3] = 1;
  return m;
}

}  // namespace

TEST(PointCloud, Selection) {
  const PointCloud c = three(true, true);
  // Index 5 is past the end and ignored, and the repeated 1 removes a single point.
  const uint32_t rm[] = {5, 1, 1};
  const PointCloud r = c.remove_indices(rm);
  EXPECT_EQ(r.points, (std::vector<Vec3f>{{0, 0, 0}, {2, 0, 0}}));
  EXPECT_EQ(*r.normals, (std::vector<Vec3f>{{1, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(*r.colors, (std::vector<Rgb>{{10, 0, 0}, {12, 0, 0}}));

  // Retaining follows the list: order and repeats are kept, and 9 is skipped as out of range.
  const uint32_t keep[] = {2, 0, 2, 9};
  const PointCloud k = c.retain_indices(keep);
  EXPECT_EQ(k.points, (std::vector<Vec3f>{{2, 0, 0}, {0, 0, 0}, {2, 0, 0}}));
  EXPECT_EQ(*k.normals, (std::vector<Vec3f>{{0, 0, 1}, {1, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(*k.colors, (std::vector<Rgb>{{12, 0, 0}, {10, 0, 0}, {12, 0, 0}}));

  const PointCloud e = c.retain_indices({});
  EXPECT_TRUE(e.points.empty());
  // An empty selection leaves the attributes present but empty, not absent.
  ASSERT_TRUE(e.normals && e.colors);
  EXPECT_TRUE(e.normals->empty() && e.colors->empty());
  EXPECT_FALSE(three(false, false).retain_indices(keep).normals);
}

TEST(PointCloud, Extend) {
  PointCloud a = three(true, true);
  a.extend(three(false, true));
  EXPECT_EQ(a.points.size(), 6u);
  // Normals missing on one side would leave three points without any, so they are dropped; colours
  // exist on both sides and grow to 6.
  EXPECT_FALSE(a.normals);
  EXPECT_EQ(a.colors->size(), 6u);

  PointCloud b = three(true, false);
  b.extend(three(true, false));
  EXPECT_EQ((*b.normals)[4], (Vec3f{0, 1, 0}));

  PointCloud empty;
  empty.normals = std::vector<Vec3f>{};
  empty.extend(three(false, true));
  // An empty cloud takes on the attributes of the other, even though it held an empty normals list
  // itself.
  EXPECT_EQ(empty, three(false, true));

  PointCloud c = three(true, true);
  c.extend(PointCloud{});
  EXPECT_EQ(c, three(true, true));
}

TEST(PointCloud, Transformed) {
  const float s = 1.0f / std::sqrt(2.0f);
  PointCloud c = PointCloud::from_points({{1, 2, 3}});
  c.normals = std::vector<Vec3f>{{s, s, 0}};
  c.colors = std::vector<Rgb>{{1, 2, 3}};

  Mat4f m = diag(2, 2, 2);
  m[3] = {10, 20, 30, 1};
  const PointCloud t = c.transformed(m);
  // Scale comes before translation: 1 * 2 + 10 = 12.
  EXPECT_EQ(t.points[0], (Vec3f{12, 24, 36}));
  EXPECT_NEAR(std::hypot((*t.normals)[0][0], (*t.normals)[0][1]), 1.0f, 1e-6f);
  EXPECT_EQ(t.colors, c.colors);

  const PointCloud n = c.transformed(diag(2, 1, 1));
  // Normals scale by the inverse, so doubling x halves the normal's x before it is normalised
  // again.
  const Vec3f want = normalize_or_zero({0.5f, 1.0f, 0.0f});
  for (int k = 0; k < 3; ++k) EXPECT_NEAR((*n.normals)[0][k], want[k], 1e-6f);

  Mat4f zero{};
  zero[3] = {4, 5, 6, 1};
  const PointCloud z = c.transformed(zero);
  EXPECT_EQ(z.points[0], (Vec3f{4, 5, 6}));
  // A matrix that flattens everything leaves no direction, so the normal becomes zero, not NaN.
  EXPECT_EQ((*z.normals)[0], (Vec3f{0, 0, 0}));
  EXPECT_FALSE(PointCloud::from_points({{1, 1, 1}}).transformed(m).normals);
}

TEST(PointCloud, SizeAndBox) {
  PointCloud c = PointCloud::from_points(std::vector<Vec3f>(100));
  c.colors = std::vector<Rgb>(100);
  // 100 points of 12 bytes plus 100 colours of 3 bytes.
  EXPECT_EQ(c.approx_bytes(), 1500u);
  EXPECT_FALSE(PointCloud{}.aabb());
  EXPECT_EQ(three(false, false).aabb(), (Aabb{{0, 0, 0}, {2, 0, 0}}));
}
