/*
 * Checks the solids built for supports: pins from struts, and rafts made of pads joined by bars.
 * Vertex positions and face counts are pinned exactly, so the tests also fix the order in which
 * rings, pads and bars are appended. A raft is cut back into its parts by index, and each kind of
 * part is then tested as a closed solid.
 */
#include <gtest/gtest.h>

#include "../orient/admesh.hpp"
#include "qv_mesh/solid.hpp"
#include "qv_print/support/solid.hpp"

namespace {

using namespace qv_print::support::solid;
using qv_print::part::Strut;

TEST(SupportSolids, PinRingsAndClosedSolids) {
  const auto pin = strut_mesh(Strut{{10, 20, 8}, {10, 20, 0.5f}, 0.6f, 1.2f});
  ASSERT_EQ(pin.vertices.size(), 24u);
  // A closed triangle mesh without holes has 2V - 4 faces: 24 vertices give 44, a pad's 48 give 92
  // and a bar's 8 give 12.
  ASSERT_EQ(pin.faces.size(), 44u);
  // The first ring has radius 0.75 and starts at 22.5 degrees, 0.1 below the foot.
  EXPECT_EQ(pin.vertices[0], (qv_mesh::Vec3f{10.692909f, 20.287012f, 0.4f}));
  EXPECT_FLOAT_EQ(pin.vertices[8][2], 6.0f);
  EXPECT_FLOAT_EQ(pin.vertices[16][2], 8.2f);
  // The lowest ring stops at the plate, z = 0, where 0.1 below the foot would be -0.05.
  EXPECT_FLOAT_EQ(strut_mesh(Strut{{0, 0, 3}, {0, 0, 0.05f}, 0.35f, 1.0f}).vertices[0][2], 0.0f);
  // On a short strut the middle ring sits 0.6 below the tip, not 2 as on the long pin above.
  EXPECT_FLOAT_EQ(strut_mesh(Strut{{0, 0, 2}, {0, 0, 1}, 0.35f, 1.0f}).vertices[8][2], 1.4f);
  EXPECT_FLOAT_EQ(strut_mesh(Strut{{0, 0, 1}, {0, 0, 2}, 0.35f, 1.0f}).vertices[8][2], 1.0f);

  const auto pad = raft_mesh({{0, 0}}, 0.8f, 2.0f, 2.0f);
  EXPECT_EQ(pad.vertices.size(), 48u);
  EXPECT_EQ(pad.faces.size(), 92u);
  // The lower outline is wider than the top by the raft's thickness: 2.0 + 0.8 = 2.8.
  EXPECT_NEAR(pad.vertices[0][0], 2.8f, 1e-6);
  EXPECT_NEAR(pad.vertices[24][0], 2.0f, 1e-6);
  EXPECT_FLOAT_EQ(pad.vertices[24][2], 0.8f);

  // Every pin, pad and bar is its own closed, outward solid.
  qv_mesh::TriMesh bar;
  push_chamfered(bar, {{{0, 0}, {0, 1}}, {{5, 0}, {0, 1}}, {{5, 0}, {0, -1}}, {{0, 0}, {0, -1}}}, 1.0f, 1.0f);
  bar = qv_mesh::TriMesh({}, {});
  const auto raft = raft_mesh({{0, 0}, {6, 0}}, 1.0f, 2.75f, 2.0f);
  ASSERT_EQ(raft.faces.size(), 92u * 2 + 12);
  // Pads come before bars, so the bar starts after 2 * 48 vertices and 2 * 92 faces, and its
  // indices are shifted down by 96.
  qv_mesh::TriMesh the_bar(std::vector<qv_mesh::Vec3f>(raft.vertices.begin() + 96, raft.vertices.end()), {});
  for (size_t f = 184; f < raft.faces.size(); ++f)
    the_bar.faces.push_back({raft.faces[f][0] - 96, raft.faces[f][1] - 96, raft.faces[f][2] - 96});
  qv_mesh::TriMesh one_pad(std::vector<qv_mesh::Vec3f>(raft.vertices.begin(), raft.vertices.begin() + 48),
                           std::vector<qv_mesh::Face>(raft.faces.begin(), raft.faces.begin() + 92));
  EXPECT_NEAR(the_bar.vertices[4][1], -2.0f, 1e-6);  // half-width min(pad, bar) at the top
  for (const auto& [name, m] : std::vector<std::pair<std::string, qv_mesh::TriMesh>>{
           {"pin", pin}, {"pad", one_pad}, {"bar", the_bar}}) {
    const auto topo = qv_mesh::solid_topology(m);
    EXPECT_EQ(topo.genus, 0) << name;
    EXPECT_GT(topo.volume, 0.0) << name;
    EXPECT_EQ(admesh::problems(m, name), "") << name;
  }
}

// Tree edges are compared in order, as (pad already reached, new pad), so ties must break the same
// way each time. In the unit square, pad 3 is equally far from pads 1 and 2, and the edge from 1
// is expected.
TEST(SupportSolids, RaftTree) {
  EXPECT_TRUE(raft_mesh({}, 1, 2, 2).faces.empty());
  EXPECT_TRUE(raft_mesh({{0, 0}}, 0, 2, 2).vertices.empty());
  EXPECT_EQ(raft_mesh({{1, 1}, {1, 1}}, 1, 2, 2).faces.size(), 92u);
  // Pads 0.005 apart both stay but get no bar; at 0.02 the bar adds its 12 faces.
  EXPECT_EQ(raft_mesh({{0, 0}, {0.005f, 0}}, 1, 2, 2).faces.size(), 184u);
  EXPECT_EQ(raft_mesh({{0, 0}, {0.02f, 0}}, 1, 2, 2).faces.size(), 196u);
  using E = std::vector<std::pair<uint32_t, uint32_t>>;
  // Sorted pads (0,0), (0,1), (1,0), (1,1).
  EXPECT_EQ(spanning_tree({{0, 0}, {0, 1}, {1, 0}, {1, 1}}), (E{{0, 1}, {0, 2}, {1, 3}}));
  // (0,0), (0,10), (5,5), (10,0), (10,10).
  EXPECT_EQ(spanning_tree({{0, 0}, {0, 10}, {5, 5}, {10, 0}, {10, 10}}), (E{{0, 2}, {2, 1}, {2, 3}, {2, 4}}));
}

}  // namespace
