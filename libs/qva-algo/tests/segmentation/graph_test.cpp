#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "qva_algo/segmentation/graph.hpp"
#include "qva_algo/segmentation/mesh.hpp"

namespace {

using namespace qva_algo::segmentation;
using graph::kNoNeighbour;

TEST(SegGraph, SingleTriangleHasNoLinks) {
  const std::vector<Vec3> v{{0, 0, 0}, {3, 0, 0}, {0, 4, 0}};
  const std::vector<Tri> t{{0, 1, 2}};
  auto g = graph::face_graph(v, t, 0.2, 1.0, 0.0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->adjacency[0], (std::array<uint32_t, 3>{kNoNeighbour, kNoNeighbour, kNoNeighbour}));
  EXPECT_EQ(g->weights[0], (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(g->folds[0], (std::array<double, 3>{0, 0, 0}));
  EXPECT_DOUBLE_EQ(g->centres[0][0], 1.0);
  EXPECT_DOUBLE_EQ(g->centres[0][1], 4.0 / 3.0);
}

TEST(SegGraph, FlatHingeWeighsByEdgeLength) {
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<Tri> t{{0, 1, 2}, {2, 1, 3}};
  auto g = graph::face_graph(v, t, 0.2, 1.0, 0.0);
  ASSERT_TRUE(g);
  // Edge 1-2 is corner 1 of face 0 and corner 0 of face 1.
  EXPECT_EQ(g->adjacency[0], (std::array<uint32_t, 3>{kNoNeighbour, 1, kNoNeighbour}));
  EXPECT_EQ(g->adjacency[1], (std::array<uint32_t, 3>{0, kNoNeighbour, kNoNeighbour}));
  EXPECT_EQ(g->folds[0][1], 0.0);
  EXPECT_EQ(g->weights[0][1], std::sqrt(2.0));  // J raised to 1e-12, exp(0)
  EXPECT_EQ(g->weights[1][0], g->weights[0][1]);
  EXPECT_EQ(g->weights[0][0], 0.0);
}

TEST(SegGraph, RightAngleFoldsBothWays) {
  // The second face stands upright on the hinge: a valley when its free
  // corner is above the first face, a ridge when below. With one link J is
  // that link's d, so the normalised fold is 1 either way.
  for (double z : {1.0, -1.0}) {
    const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.5, z}};
    const std::vector<Tri> t{{0, 1, 2}, {2, 1, 3}};
    auto g = graph::face_graph(v, t, 0.2, 1.0, 0.0);
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->folds[0][1], 1.0);
    EXPECT_EQ(g->folds[1][0], g->folds[0][1]);
    EXPECT_DOUBLE_EQ(g->weights[0][1], std::sqrt(2.0) * std::exp(-1.0));
  }
}

TEST(SegGraph, ValleysCutHarderThanRidges) {
  // Face 0 flat; face 1 rises across edge 1-2 (a valley), face 2 drops
  // across edge 2-0 (a ridge).
  const double lift = 0.7;
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, lift}, {-1, 0, -lift}};
  const std::vector<Tri> t{{0, 1, 2}, {2, 1, 3}, {0, 2, 4}};
  auto g = graph::face_graph(v, t, 0.2, 1.0, 0.0);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->adjacency[0][1], 1u);
  ASSERT_EQ(g->adjacency[0][2], 2u);
  const double t_valley = 1.0 / std::sqrt(1.0 + 2.0 * lift * lift), t_ridge = 1.0 / std::sqrt(1.0 + lift * lift);
  EXPECT_NEAR(g->folds[0][1] / g->folds[0][2], (1.0 - t_valley) / (0.2 * (1.0 - t_ridge)), 1e-9);
  const double d_valley = 1.0 - t_valley, d_ridge = 0.2 * (1.0 - t_ridge);
  const double j = (2 * d_valley + 2 * d_ridge) / 4.0;
  EXPECT_NEAR(g->folds[0][1], d_valley / j, 1e-12);
  EXPECT_NEAR(g->weights[0][2], std::sqrt(1.0) * std::exp(-d_ridge / j), 1e-12);
  EXPECT_LT(g->weights[0][1] / std::sqrt(2.0), g->weights[0][2]);
}

TEST(SegGraph, NonManifoldEdgeLinksNothing) {
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  const std::vector<Tri> t{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  auto g = graph::face_graph(v, t, 0.2, 1.0, 0.0);
  ASSERT_TRUE(g);
  for (const auto& a : g->adjacency) EXPECT_EQ(a, (std::array<uint32_t, 3>{kNoNeighbour, kNoNeighbour, kNoNeighbour}));
}

TEST(SegGraph, SmoothingPassesFollowTheRadius) {
  // A strip of faces with one fold: smoothing spreads the fold over more
  // links the larger the radius, and radius 0 leaves it on one link.
  std::vector<Vec3> v;
  std::vector<Tri> t;
  for (int i = 0; i <= 20; ++i) {
    const double x = 0.15 * i, z = i > 10 ? 0.15 * (i - 10) : 0.0;
    v.push_back({x, 0, z});
    v.push_back({x, 0.15, z});
  }
  for (uint32_t i = 0; i < 20; ++i) {
    t.push_back({2 * i, 2 * i + 2, 2 * i + 3});
    t.push_back({2 * i, 2 * i + 3, 2 * i + 1});
  }
  auto count_folded = [&](double radius) {
    auto g = graph::face_graph(v, t, 0.2, 1.0, radius);
    size_t n = 0;
    for (const auto& f : g->folds)
      for (double d : f) n += d > 1e-9;
    return n;
  };
  EXPECT_EQ(count_folded(0.0), 2u);  // the one folded link, seen from both faces
  EXPECT_GT(count_folded(0.3), 2u);
}

TEST(SegGraph, RefusesMissingVertices) {
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Tri> t{{0, 1, 3}};
  EXPECT_EQ(graph::face_graph(v, t, 0.2, 1.0, 0.0).error().kind, SegmentationErrorKind::InvalidInput);
  EXPECT_FALSE(graph::tri_normals(v, t));
  const std::vector<Vec3> n{{0, 0, 1}};
  const std::vector<double> a{1.0};
  const std::vector<std::array<uint32_t, 3>> adj{{1, kNoNeighbour, kNoNeighbour}};
  EXPECT_FALSE(graph::smooth_face_normals(n, a, adj));
}

TEST(SegMesh, EdgesNeighboursComponents) {
  const std::vector<Tri> t{{0, 1, 2}, {2, 1, 3}};
  const auto e = mesh::unique_edges(t);
  EXPECT_EQ(e, (std::vector<Edge>{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}));
  auto nb = mesh::vertex_neighbours(4, e);
  ASSERT_TRUE(nb);
  EXPECT_EQ(nb->offsets, (std::vector<size_t>{0, 2, 5, 8, 10}));
  EXPECT_EQ(nb->neighbours, (std::vector<uint32_t>{1, 2, 0, 2, 3, 0, 1, 3, 1, 2}));
  EXPECT_FALSE(mesh::vertex_neighbours(3, e));

  const std::vector<Tri> degenerate{{4, 4, 5}};
  EXPECT_EQ(mesh::unique_edges(degenerate), (std::vector<Edge>{{4, 4}, {4, 5}}));

  const std::vector<std::pair<uint32_t, uint32_t>> pairs{{3, 1}, {1, 2}};
  EXPECT_EQ(*mesh::components(4, pairs), (std::vector<size_t>{0, 1, 1, 1}));
  EXPECT_FALSE(mesh::components(3, pairs));
}

TEST(SegMesh, WeldsCoincidentPositions) {
  // Two triangles stored apart along their shared edge, a third that the
  // merge collapses (corners 6 and 7 lie on 1 and 2) and a vertex of its own
  // position; a triangle degenerate before the merge stays.
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                            {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
  const std::vector<Tri> t{{0, 1, 2}, {3, 4, 5}, {6, 7, 3}, {8, 8, 0}};
  auto w = mesh::weld_coincident(v, t);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->merged, 4u);
  EXPECT_EQ(w->to_welded, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 1, 2, 4}));
  EXPECT_EQ(w->vertices, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}}));
  EXPECT_EQ(w->faces, (std::vector<Tri>{{0, 1, 2}, {1, 3, 2}, {4, 4, 0}}));
  // Nothing to weld: nothing returned; -0 and 0 are one position.
  EXPECT_FALSE(mesh::weld_coincident(std::span(v).first(3), std::span(t).first(1)));
  const std::vector<Vec3> signed_zero{{0, 0, 0}, {-0.0, 0, 0}};
  EXPECT_EQ(mesh::weld_coincident(signed_zero, {})->merged, 1u);
}

TEST(SegMesh, PairwiseSum) {
  std::vector<double> v(300);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 1.0 / double(i + 1) * (i % 2 ? -1e10 : 1.0);
  // Below 8: left to right from zero.
  std::vector<double> seven(v.begin(), v.begin() + 7);
  double s = 0.0;
  for (double x : seven) s += x;
  EXPECT_EQ(mesh::np_sum(seven), s);
  // Nine: eight partial sums combined, then the ninth.
  std::vector<double> nine(v.begin(), v.begin() + 9);
  const double r = ((nine[0] + nine[1]) + (nine[2] + nine[3])) + ((nine[4] + nine[5]) + (nine[6] + nine[7]));
  EXPECT_EQ(mesh::np_sum(nine), r + nine[8]);
  // Above 128: split at a multiple of 8 below the half.
  EXPECT_EQ(mesh::np_sum(v), mesh::np_sum(std::span(v).first(144)) + mesh::np_sum(std::span(v).subspan(144)));
  EXPECT_EQ(mesh::np_sum({}), 0.0);
}

}  // namespace
