#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/trim/cut/cutter.hpp"

namespace qva_algo::trim::cutter {
namespace {

using qv_geom::bvh::Bvh;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A ground plane at z 0 over [-5, 5]^2, and a ramp face tilted 60 degrees.
qv_mesh::TriMesh ground() {
  const float s = std::sqrt(3.0f);
  return qv_mesh::TriMesh({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}, {6, -5, 0}, {8, -5, 2 * s}, {8, 5, 2 * s}},
                          {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}});
}

TEST(TrimCutterSampling, ColumnsOfGumAndCrowns) {
  const auto gum = ground();
  const auto bvh = *Bvh::build(gum);
  const auto normals = face_normals(gum);
  EXPECT_NEAR(normals[0][2], 1.0, 1e-12);
  // A crown: two stacked plates, crossed four times; the ray keeps three.
  const qv_mesh::TriMesh crown({{-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, -1, 3}, {1, -1, 3}, {1, 1, 3}, {-1, -1, 4}, {1, -1, 4}, {1, 1, 4}},
                               {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
  const auto teeth = *Bvh::build(crown);
  const grid::PlanGrid g{{0.5, -0.5}, {7.0, -0.5}, 3, 1};  // x = 0.5, 3.75, 7
  const std::vector<uint8_t> near{1, 0, 1}, inside{1, 0, 1};
  const auto c = columns(g, near, inside, &bvh, &teeth, normals, 10.0);
  EXPECT_EQ(c[0].gum, 10.0 - (10.0 - 0.0));
  EXPECT_EQ(c[0].hits[0], 4.0);
  EXPECT_EQ(c[0].hits[1], 3.0);
  EXPECT_EQ(c[0].hits[2], 2.0);
  EXPECT_EQ(c[1].gum, -kInf);  // not near, even over the gum
  EXPECT_TRUE(std::isnan(c[1].hits[0]));
  // The 60-degree ramp adds the full 0.1 mm.
  const double ramp = std::sqrt(3.0) * (7.0 - 6.0);
  EXPECT_NEAR(c[2].gum, ramp + 0.1, 1e-5);
  EXPECT_TRUE(std::isnan(c[2].hits[0]));
  // Crossed twice: the third entry stays NaN.
  const qv_mesh::TriMesh two({{-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, -1, 3}, {1, -1, 3}, {1, 1, 3}}, {{0, 1, 2}, {3, 4, 5}});
  const auto tb = *Bvh::build(two);
  const auto c2 = columns(grid::PlanGrid{{0.5, -0.5}, {0.5, -0.5}, 1, 1}, near, inside, nullptr, &tb, {}, 10.0);
  EXPECT_EQ(c2[0].hits[1], 2.0);
  EXPECT_TRUE(std::isnan(c2[0].hits[2]));
  EXPECT_EQ(c2[0].gum, -kInf);
}

TEST(TrimCutterSampling, GumCellMaxLiftsTheCorners) {
  const grid::PlanGrid g{{0, 0}, {2, 2}, 3, 3};
  const std::vector<double> base(9, 1.0);
  // A vertex exactly on node (1, 1), 0.5 above: cell (1, 1) corners rise.
  const qv_mesh::TriMesh on_node({{1, 1, 1.5}, {9, 9, 0}, {9, 8, 0}}, {{0, 1, 2}});
  const auto r = gum_cell_max(on_node, g, base, nullptr);
  EXPECT_EQ(r, (std::vector<double>{1, 1, 1, 1, 1.5, 1.5, 1, 1.5, 1.5}));
  // At or beyond the last column it is ignored; one row returns base.
  const qv_mesh::TriMesh edge({{2, 1, 5}, {2, 0.5, 5}, {2, 0.2, 5}}, {{0, 1, 2}});
  EXPECT_EQ(gum_cell_max(edge, g, base, nullptr), base);
  EXPECT_EQ(gum_cell_max(on_node, grid::PlanGrid{{0, 0}, {2, 0}, 3, 1}, std::vector<double>(3, 1.0), nullptr),
            std::vector<double>(3, 1.0));
  // Under heights hide the vertex: the surface there is the crown top.
  const std::vector<double> under(9, 2.0);
  EXPECT_EQ(gum_cell_max(on_node, g, base, &under), base);
}

TEST(TrimCutterSampling, GridDistanceToTheMaskBorder) {
  const grid::PlanGrid g{{0, 0}, {4, 4}, 5, 5};
  const auto nodes = g.nodes();
  std::vector<uint8_t> mask(25, 0);
  for (size_t k : {0, 1, 5, 6}) mask[k] = 1;  // touches the grid edge
  const std::vector<size_t> idx{0, 6, 24, 12};
  const auto d = grid_distance(nodes, mask, idx, 5, 5);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[2], double(std::sqrt(18.0f)));
  EXPECT_EQ(d[3], double(std::sqrt(2.0f)));
  EXPECT_EQ(grid_distance(nodes, std::vector<uint8_t>(25, 0), idx, 5, 5), std::vector<double>(4, kInf));
}

TEST(TrimCutterSampling, ColumnsSameOnAnyThreadCount) {
  const auto gum = ground();
  const auto bvh = *Bvh::build(gum);
  const auto normals = face_normals(gum);
  const grid::PlanGrid g{{-5, -5}, {8, 5}, 131, 101};
  const std::vector<uint8_t> all(g.size(), 1);
  const auto runs = qv_jobs::under_thread_counts([&] {
    std::vector<double> out;
    for (const auto& c : columns(g, all, all, &bvh, &bvh, normals, 10.0)) {
      out.push_back(c.gum);
      out.push_back(c.hits[0]);
    }
    return out;
  });
  // NaN entries compare by bits.
  for (size_t r = 1; r < runs.size(); ++r)
    EXPECT_EQ(0, std::memcmp(runs[0].data(), runs[r].data(), runs[0].size() * sizeof(double)));
}

}  // namespace
}  // namespace qva_algo::trim::cutter
