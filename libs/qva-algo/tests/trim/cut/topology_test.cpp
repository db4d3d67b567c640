/*
 * Checks how edges, pieces and handles are counted on small triangle meshes, and the mesh helpers
 * for bounds, piece selection and warped copies. Two genus functions are covered and follow
 * different rules: holes::genus allows for several pieces and ignores unused vertices, while genus
 * on a mesh assumes one piece and counts every vertex. The idea of a piece differs too:
 * holes::piece_count joins faces over an edge of exactly two faces, largest_piece over a shared
 * vertex.
 */
#include <gtest/gtest.h>

#include "cut_fixture.hpp"
#include "qva_algo/trim/cut/error.hpp"
#include "qva_algo/trim/cut/topology.hpp"

namespace qva_algo::trim {
namespace {

using namespace cut_test;

TEST(TrimHolesTopology, GenusOfClosedAndOpenSurfaces) {
  Surface two_spheres = sphere(1, 6, 8);
  Surface s2 = sphere(1, 6, 8);
  s2.shift(5);
  two_spheres.append(s2);
  Surface sphere_torus = sphere(1, 6, 8);
  Surface t = torus(3, 1, 12, 8);
  t.shift(10);
  sphere_torus.append(t);
  const Surface tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  // With C pieces the expected genus is C - (V - E + F) / 2 in whole numbers. Two spheres give 2 -
  // 4 / 2 = 0, sphere and torus 2 - 2 / 2 = 1. The open triangle has 3 - 3 + 1 = 1, which halves
  // to 0, so it gets 1.
  const struct {
    const char* name;
    Surface s;
    int64_t genus;
    size_t pieces;
  } cases[] = {
      {"empty", Surface{}, 0, 0},
      {"triangle", tri, 1, 1},
      {"tetrahedron", tetrahedron(), 0, 1},
      {"torus", torus(3, 1, 12, 8), 1, 1},
      {"cube frame torus", frame(3, 3, {{1, 1}}), 1, 1},
      {"genus two frame", frame(5, 3, {{1, 1}, {3, 1}}), 2, 1},
      {"two spheres", two_spheres, 0, 2},
      {"sphere and torus", sphere_torus, 1, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holes::genus(c.s.v.size(), c.s.f), c.genus) << c.name;
    EXPECT_EQ(holes::piece_count(c.s.f, c.s.v.size()), c.pieces) << c.name;
  }
  // Unused vertices never change it.
  Surface extra = torus(3, 1, 12, 8);
  extra.v.push_back({9, 9, 9});
  EXPECT_EQ(holes::genus(extra.v.size(), extra.f), 1);
}

TEST(TrimHolesTopology, EdgesPiecesAndComponents) {
  const std::vector<holes::Face> tri{{0, 1, 2}};
  EXPECT_EQ(holes::face_edges(tri), (std::vector<holes::HalfEdge>{{0, 1}, {1, 2}, {2, 0}}));
  // Edges come sorted with the lower vertex first. An edge of one face only has an empty pair, so
  // the open triangle has none set.
  const auto e = holes::edges_two_faces(tri, 3);
  EXPECT_EQ(e.edges, (std::vector<holes::Edge>{{0, 1}, {0, 2}, {1, 2}}));
  for (const auto& p : e.pairs) EXPECT_FALSE(p);
  const auto tet = tetrahedron();
  // A half-edge position is edge number * face count + face, so with 4 faces position 8 = 2 * 4 +
  // 0 is the third edge of face 0.
  const auto et = holes::edges_two_faces(tet.f, 4);
  ASSERT_EQ(et.edges.size(), 6u);
  for (const auto& p : et.pairs) EXPECT_TRUE(p);
  // Pairs follow half-edge positions: (0, 1) of face 1 is position 1, (1, 0)
  // of face 0 position 8.
  EXPECT_EQ(*et.pairs[0], (holes::FacePair{1, 0}));
  EXPECT_TRUE(holes::face_edges({}).empty());
  EXPECT_EQ(holes::piece_count({}, 0), 0u);
  // Sharing a vertex only, or an edge of three faces, does not join.
  const std::vector<holes::Face> bow{{0, 1, 2}, {0, 3, 4}};
  EXPECT_EQ(holes::piece_count(bow, 5), 2u);
  // Edge 0-1 lies in all three faces, so its pair stays empty and none of them join.
  const std::vector<holes::Face> fin{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  EXPECT_EQ(holes::piece_count(fin, 5), 3u);
  EXPECT_FALSE(holes::edges_two_faces(fin, 5).pairs[0]);
  const std::vector<std::array<uint32_t, 2>> pairs{{3, 1}, {1, 0}};
  // Each label is the lowest index of its group and is not renumbered: 0, 1 and 3 are linked
  // through 1 and get 0, the lone 2 keeps 2.
  EXPECT_EQ(holes::components(4, pairs), (std::vector<size_t>{0, 0, 2, 0}));
}

TEST(TrimMeshHelpers, ClosedMeshGenusTruncates) {
  const auto sph = sphere(1, 6, 8).mesh();
  auto with_unused = sph;
  // The mesh version gives (2 - (V - E + F)) / 2, truncated toward zero. One unused vertex makes
  // it (2 - 3) / 2, which becomes 0; a second makes it (2 - 4) / 2 = -1. Two spheres also reach 4
  // and give -1.
  with_unused.vertices.push_back({5, 5, 5});
  auto with_two = with_unused;
  with_two.vertices.push_back({6, 5, 5});
  Surface two = sphere(1, 6, 8);
  Surface b = sphere(1, 6, 8);
  b.shift(4);
  two.append(b);
  // An open tube: a torus ring of quads without closing one direction.
  Surface tube;
  for (uint32_t i = 0; i < 8; ++i)
    for (uint32_t j = 0; j < 2; ++j) tube.v.push_back({std::cos(i * 0.785), std::sin(i * 0.785), double(j)});
  // The next column wraps at 8, so the ring closes and only the two end rims stay open. V - E + F
  // = 16 - 32 + 16 = 0 gives genus 1, the same as a torus.
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t a = i * 2, c = ((i + 1) % 8) * 2;
    tube.f.push_back({a, c, c + 1});
    tube.f.push_back({a, c + 1, a + 1});
  }
  const Surface disc{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  EXPECT_EQ(genus(sph), 0);
  EXPECT_EQ(genus(torus(3, 1, 12, 8).mesh()), 1);
  EXPECT_EQ(genus(disc.mesh()), 0);
  EXPECT_EQ(genus(tube.mesh()), 1);
  EXPECT_EQ(genus(two.mesh()), -1);
  EXPECT_EQ(genus(with_unused), 0);
  EXPECT_EQ(genus(with_two), -1);
}

TEST(TrimMeshHelpers, LargestPieceKeepsTheLowerOfEqualPieces) {
  auto one = tetrahedron().mesh();
  one.normals = one.compute_vertex_normals();
  auto [same, dropped] = largest_piece(one);
  EXPECT_EQ(dropped, 0u);
  EXPECT_TRUE(same.normals.has_value());
  EXPECT_EQ(same.faces, one.faces);
  EXPECT_EQ(largest_piece(qv_mesh::TriMesh{}).second, 0u);
  // Two triangles, the second holding face 0; vertex 0 unused.
  qv_mesh::TriMesh two({{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                       {{6, 5, 4}, {1, 2, 3}});
  two.normals = std::vector<qv_mesh::Vec3f>(7, {0, 0, 1});
  // The kept piece is rebuilt with vertices numbered by first use in its faces, so {6, 5, 4}
  // becomes {0, 1, 2}, and the normals are dropped. A mesh of one piece, as above, keeps them.
  auto [kept, n] = largest_piece(two);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(kept.vertices, (std::vector<qv_mesh::Vec3f>{{5, 1, 0}, {6, 0, 0}, {5, 0, 0}}));
  EXPECT_EQ(kept.faces, (std::vector<qv_mesh::Face>{{0, 1, 2}}));
  EXPECT_FALSE(kept.normals.has_value());
  // Two closed surfaces touching at one vertex are one piece.
  qv_mesh::TriMesh touch({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
  EXPECT_EQ(largest_piece(touch).second, 0u);
}

TEST(TrimMeshHelpers, BoundsFacesOfAndErrors) {
  const qv_mesh::TriMesh empty;
  const qv_mesh::TriMesh b({{1, -2, 3}, {-1, 5, 0}}, {});
  EXPECT_FALSE(bounds(empty, empty));
  // The second mesh has vertices but no faces, so the box must come from the vertices; the empty
  // mesh adds nothing to it.
  EXPECT_EQ(*bounds(empty, b), (Box{{-1, -2, 0}, {1, 5, 3}}));
  EXPECT_TRUE(faces_of(b, {}).vertices.empty());
  const auto tet = tetrahedron().mesh();
  const std::vector<qv_mesh::Face> pick{{3, 1, 0}};
  EXPECT_EQ(faces_of(tet, pick).vertices, (std::vector<qv_mesh::Vec3f>{{0, 0, 1}, {1, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(geom(qv_geom::GeomError::invalid("bad")).message(), "distance field: " +
                                                                    qv_geom::GeomError::invalid("bad").message());
  EXPECT_EQ(TrimError::comes_apart({*qv_case::Fdi::try_from(11), *qv_case::Fdi::try_from(21)}).message(),
            "the aligner comes apart: the caps of [Fdi(11), Fdi(21)] are not joined to the rest");
  EXPECT_EQ(TrimError::invalid_input("x").message(), "invalid input: x");
  // Warped copies: attributes only survive without a warp.
  auto labelled = tet;
  labelled.vertex_labels = std::vector<uint16_t>(4, 11);
  EXPECT_TRUE(warped_mesh(nullptr, labelled).vertex_labels.has_value());
  warp::PathWarp w;
  w.centres = {{0, 0}};
  w.shears = {{1.0, 0.0}};
  w.sigma_mm = 100.0;
  w.max_z = 10.0;
  // The shear moves a point in plan and leaves its height alone, so vertex 3 at (0, 0, 1) leaves x
  // = 0 but keeps z = 1.
  const auto m = warped_mesh(&w, labelled);
  EXPECT_FALSE(m.vertex_labels.has_value());
  EXPECT_EQ(m.faces, labelled.faces);
  EXPECT_EQ(m.vertices[3][2], 1.0f);
  EXPECT_NE(m.vertices[3][0], 0.0f);  // sheared at height 1
  EXPECT_TRUE(warped_mesh(&w, qv_mesh::TriMesh{}).vertices.empty());
}

}  // namespace
}  // namespace qva_algo::trim
