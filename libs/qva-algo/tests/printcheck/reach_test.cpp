#include <gtest/gtest.h>

#include "meshes.hpp"
#include "qva_algo/printcheck/check.hpp"

namespace qva_algo::printcheck {
namespace {

using namespace printcheck_test;

// A flat tooth surface: a large square at z = 0, its two faces of tooth 31.
TriMesh floor_mesh() {
  return TriMesh({{-100, -100, 0}, {100, -100, 0}, {100, 100, 0}, {-100, 100, 0}}, {{0, 1, 2}, {0, 2, 3}});
}
const std::vector<qv_case::Fdi> kTeeth = {*qv_case::Fdi::try_from(31), *qv_case::Fdi::try_from(31)};

TEST(ShellReach, StatisticsAndFarLimit) {
  // Wall 0.4: far limit 1.0. A vertex exactly at the limit is not far.
  const std::vector<Vec3f> shell = {{0, 0, 1.0f}, {5, 0, 3.0f}};
  const auto r = shell_reach(shell, floor_mesh(), kTeeth, 0.4, {});
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->limit_mm, 0.4 + 0.6);
  EXPECT_EQ(r->n_far, 1u);
  EXPECT_DOUBLE_EQ(r->median_mm, 2.0);
  EXPECT_NEAR(r->p9999_mm, 1.0 + 2.0 * 0.9999, 1e-12);
  EXPECT_DOUBLE_EQ(r->max_mm, 3.0);
  ASSERT_EQ(r->fins.size(), 1u);
  EXPECT_EQ(r->fins[0].fdi, kTeeth[0]);
  // Nothing within 10 mm counts as 10; no teeth faces gives 10 for all.
  const auto none = shell_reach(shell, TriMesh{}, {}, 0.4, {});
  ASSERT_TRUE(none);
  EXPECT_DOUBLE_EQ(none->max_mm, 10.0);
  EXPECT_EQ(none->n_far, 2u);
  EXPECT_FALSE(none->fins[0].fdi);
}

TEST(ShellReach, FinsGatherWithinThreeMillimetres) {
  // Seeds: the farthest first, the lower index among equals; 2.9 mm apart is
  // one fin, 3.0 mm two.
  const std::vector<Vec3f> near = {{0.25f, 0, 2.0f}, {3.15f, 0, 2.0f}};
  auto r = shell_reach(near, floor_mesh(), kTeeth, 0.0, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->fins.size(), 1u);
  EXPECT_EQ(r->fins[0].vertices, 2u);
  EXPECT_DOUBLE_EQ(r->fins[0].at[0], 0.2);  // 0.25 reported as 0.2
  const std::vector<Vec3f> apart = {{0, 0, 2.0f}, {3.0f, 0, 2.0f}};
  r = shell_reach(apart, floor_mesh(), kTeeth, 0.0, {});
  ASSERT_EQ(r->fins.size(), 2u);
  const std::vector<Vec3f> rounded = {{0, 0, 1.125f}};
  EXPECT_DOUBLE_EQ(shell_reach(rounded, floor_mesh(), kTeeth, 0.0, {})->fins[0].max_mm, 1.12);
  // Eight clusters: five fins, every far vertex counted.
  std::vector<Vec3f> eight;
  for (int i = 0; i < 8; ++i) eight.push_back({10.0f * i, 0, 2.0f});
  r = shell_reach(eight, floor_mesh(), kTeeth, 0.0, {});
  EXPECT_EQ(r->fins.size(), 5u);
  EXPECT_EQ(r->n_far, 8u);
}

TEST(ShellReach, BarVerticesLeaveTheStatistics) {
  TriMesh bar;
  add_box(bar, {-1, -1, 2.5f}, {1, 1, 3.5f});
  const std::vector<Vec3f> shell = {{0, 0, 0.5f}, {0, 0, 3.0f}, {50, 0, 3.0f}};
  const auto r = shell_reach(shell, floor_mesh(), kTeeth, 0.4, std::vector<TriMesh>{bar});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n_bar, 1u);
  EXPECT_EQ(r->n_far, 1u);
  EXPECT_DOUBLE_EQ(r->max_mm, 3.0);
  const TriMesh broken({{0, 0, 0}}, {{0, 1, 2}});
  EXPECT_FALSE(shell_reach(shell, broken, {}, 0.4, {}));
}

TEST(JoinedNear, StartTargetAndRadius) {
  const TriMesh m = cube();
  const auto t = VertexFaces::build(m.vertices.size(), m.faces);
  const Vec3f p{5, 5, 0};
  EXPECT_TRUE(joined_near(m.vertices, m.faces, t, 0, 0, p, 0.0f));
  // The top face (2) shares no vertex with the bottom, and lies 10 mm off.
  EXPECT_FALSE(joined_near(m.vertices, m.faces, t, 0, 2, p, 5.0f));
  EXPECT_TRUE(joined_near(m.vertices, m.faces, t, 0, 2, p, 12.0f));
  // A face whose closest point lies exactly at the radius is entered: the
  // side faces touch the bottom's edge 5 mm from its centre.
  EXPECT_TRUE(joined_near(m.vertices, m.faces, t, 0, 4, p, 5.0f));
  EXPECT_FALSE(joined_near(m.vertices, m.faces, t, 0, 4, p, 4.99f));
}

}  // namespace
}  // namespace qva_algo::printcheck
