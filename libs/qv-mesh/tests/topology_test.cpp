/*
 * Pins edge adjacency, boundary loops and connected components on small hand-written face lists.
 * Apart from the cube and the empty mesh, meshes come from a helper that gives all vertices the
 * same position, so the expected results follow from indices alone. Lists are compared exactly,
 * which makes the order of faces, half-edges, loops and components part of the contract. One test
 * fills the boundary by hand and sorts it before asking for loops.
 */
#include "qv_mesh/topology.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace qv_mesh;
using Loops = std::vector<std::vector<uint32_t>>;

namespace {

// The default of 12 vertices covers the highest index used below, 11; a face with a larger index
// needs a larger `nv`.
TriMesh faces_only(std::vector<Face> faces, uint32_t nv = 12) {
  return TriMesh(std::vector<Vec3f>(nv), std::move(faces));
}

std::vector<uint32_t> list(std::span<const uint32_t> s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(EdgeAdjacency, SingleTriangle) {
  const auto adj = faces_only({{0, 1, 2}}).edge_adjacency();
  EXPECT_EQ(adj.edge_faces.size(), 3u);
  for (const auto& [key, faces] : adj.iter()) EXPECT_EQ(list(faces), std::vector<uint32_t>{0});
  EXPECT_EQ(adj.boundary, (std::vector<HalfEdge>{{0, 1}, {1, 2}, {2, 0}}));
  EXPECT_EQ(adj.boundary_loops(), (Loops{{0, 1, 2}}));
}

TEST(EdgeAdjacency, SharedEdgeLeavesBoundary) {
  const TriMesh m = faces_only({{0, 1, 2}, {0, 2, 3}});
  const auto adj = m.edge_adjacency();
  // Face 0 runs this edge as 2 to 0 and face 1 as 0 to 2; the lookup must ignore direction.
  EXPECT_EQ(list(adj.faces_of(0, 2)), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(list(adj.faces_of(2, 0)), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(adj.faces_of(3, 3).empty());
  EXPECT_TRUE(adj.faces_of(1, 3).empty());
  EXPECT_EQ(adj.boundary, (std::vector<HalfEdge>{{0, 1}, {1, 2}, {2, 3}, {3, 0}}));
  EXPECT_EQ(m.boundary_loops(), (Loops{{0, 1, 2, 3}}));
}

TEST(EdgeAdjacency, ClosedSurfaces) {
  const TriMesh tet = faces_only({{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, 4);
  const auto adj = tet.edge_adjacency();
  EXPECT_EQ(adj.edge_faces.size(), 6u);
  for (const auto& [key, faces] : adj.iter()) EXPECT_EQ(faces.size(), 2u);
  EXPECT_TRUE(adj.boundary.empty());
  EXPECT_TRUE(adj.boundary_loops().empty());
  EXPECT_EQ(adj.non_manifold_edge_count(), 0u);
  EXPECT_EQ(tet.connected_components(), (Loops{{0, 1, 2, 3}}));
  EXPECT_TRUE(test::cube().edge_adjacency().boundary.empty());
}

TEST(EdgeAdjacency, NonManifoldAndRepeatedIndex) {
  // Three faces share edge 0-1, so of the nine half-edges three drop out and six stay on the
  // boundary.
  const auto fan = faces_only({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}).edge_adjacency();
  EXPECT_EQ(fan.non_manifold_edge_count(), 1u);
  EXPECT_EQ(list(fan.faces_of(1, 0)), (std::vector<uint32_t>{0, 1, 2}));
  for (auto [u, v] : fan.boundary) EXPECT_NE(EdgeKey::of(u, v), EdgeKey::of(0, 1));
  EXPECT_EQ(fan.boundary.size(), 6u);

  // The 0-0 side gets no entry, while 0 to 1 and 1 to 0 both belong to face 0, which is therefore
  // listed twice.
  const auto rep = faces_only({{0, 0, 1}}).edge_adjacency();
  EXPECT_EQ(rep.edge_faces.size(), 1u);
  EXPECT_EQ(list(rep.faces_of(0, 1)), (std::vector<uint32_t>{0, 0}));
  EXPECT_TRUE(rep.boundary.empty());
}

TEST(EdgeAdjacency, LoopsThroughTouchingHoles) {
  EdgeAdjacency adj;
  // Two half-edges leave vertex 5. The walk takes 8 before 7, so both holes join into one loop
  // that visits 5 twice.
  adj.boundary = {{1, 5}, {5, 7}, {7, 1}, {5, 8}, {8, 9}, {9, 5}};
  std::sort(adj.boundary.begin(), adj.boundary.end());
  EXPECT_EQ(adj.boundary_loops(), (Loops{{1, 5, 8, 9, 5, 7}}));

  // Two separate holes come out by ascending start vertex; an open chain
  // (inconsistent winding) is still returned.
  adj.boundary = {{4, 6}, {6, 5}, {5, 4}, {0, 1}, {1, 2}, {2, 0}, {8, 9}};
  std::sort(adj.boundary.begin(), adj.boundary.end());
  EXPECT_EQ(adj.boundary_loops(), (Loops{{0, 1, 2}, {4, 6, 5}, {8, 9}}));
}

TEST(EdgeAdjacency, EmptyMesh) {
  const TriMesh m;
  const auto adj = m.edge_adjacency();
  EXPECT_TRUE(adj.boundary.empty());
  EXPECT_TRUE(adj.edge_faces.empty());
  EXPECT_TRUE(m.boundary_loops().empty());
  EXPECT_TRUE(m.connected_components().empty());
}

TEST(ConnectedComponents, OrderAndVertexContact) {
  struct Case {
    std::vector<Face> faces;
    Loops expected;
  };
  // Expected values are face indices, ascending within a component. In the last row faces 0, 2 and
  // 4 chain through vertices 2 and 4, and faces 1 and 3 through 7.
  const Case cases[] = {
      {{{0, 1, 2}, {2, 3, 4}}, {{0, 1}}},                     // touch at one vertex
      {{{0, 1, 2}, {3, 4, 5}, {4, 6, 5}}, {{1, 2}, {0}}},     // larger component first
      {{{0, 1, 2}, {3, 4, 5}}, {{0}, {1}}},                   // ties by first face
      {{{9, 10, 11}, {0, 1, 2}, {3, 4, 5}}, {{0}, {1}, {2}}},  // ... whatever the roots
      {{{0, 1, 2}, {5, 6, 7}, {2, 3, 4}, {7, 8, 9}, {4, 10, 0}}, {{0, 2, 4}, {1, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(faces_only(c.faces).connected_components(), c.expected);
}
