/*
 * Measures how well fitting::detect finds the inner side of a generated shell whose true flags are
 * known, and checks the edge adjacency of faces. The flags must be the same on each thread count
 * tried, and there is one per face, so an empty mesh gives none.
 */
#include <gtest/gtest.h>

#include "../slice/shapes.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_print/orient/fitting.hpp"
#include "shell_fixture.hpp"

namespace {

using namespace qv_print::orient;

// Share of the surface area where both flag lists agree, so slivers weigh little. Needs a flag per
// face and a total area above zero.
double area_agreement(const qv_mesh::TriMesh& m, const std::vector<bool>& got, const std::vector<bool>& truth) {
  double agree = 0, all = 0;
  for (size_t i = 0; i < m.faces.size(); ++i) {
    const double a = m.face_area(i);
    all += a;
    if (got[i] == truth[i]) agree += a;
  }
  return agree / all;
}

TEST(FittingDetect, FindsTheInnerSideOfAShell) {
  const auto s = shell_fixture::tooth_shell(0.3f);
  const auto runs = qv_jobs::under_thread_counts([&] { return fitting::detect(s.mesh); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  ASSERT_EQ(runs[0].size(), s.mesh.faces.size());
  const double share = area_agreement(s.mesh, runs[0], s.truth);
  RecordProperty("area_agreement", std::to_string(share));
  EXPECT_GE(share, 0.97);
  EXPECT_TRUE(fitting::detect(qv_mesh::TriMesh{}).empty());
}

TEST(FittingDetect, EdgeNeighbours) {
  auto m = shapes::box({0, 0, 0}, {1, 1, 1});
  const auto nb = fitting::edge_neighbours(m);
  // A box has 12 triangles, and each of their three edges is shared with exactly one other.
  ASSERT_EQ(nb.size(), 12u);
  for (size_t f = 0; f < nb.size(); ++f) {
    EXPECT_EQ(nb[f].size(), 3u);
    EXPECT_TRUE(std::is_sorted(nb[f].begin(), nb[f].end()));
    EXPECT_EQ(std::count(nb[f].begin(), nb[f].end(), f), 0);
  }
  // A lone triangle: no neighbours, and an open mesh is processed as it is.
  qv_mesh::TriMesh t;
  t.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  t.faces = {{0, 1, 2}};
  EXPECT_TRUE(fitting::edge_neighbours(t)[0].empty());
  EXPECT_EQ(fitting::detect(t), std::vector<bool>({false}));
}

}  // namespace
