/*
 * Pins down how bad faces are removed, how a mesh is turned from Y-up to Z-up, and what the two
 * mesh reports count. Most cases start from the shared cube, soup or torus and change one thing,
 * so a wrong count points at one rule. The validation report works on indices as given, while the
 * solid report joins vertices by position first.
 */
#include "qv_mesh/cleanup.hpp"

#include <bit>

#include <gtest/gtest.h>

#include "qv_mesh/solid.hpp"
#include "qv_mesh/validate.hpp"
#include "fixtures.hpp"

using namespace qv_mesh;

TEST(RemoveBadFaces, DegenerateAndDuplicates) {
  // The pair is {repeated-index faces, duplicates}. {2, 1, 0} and {1, 2, 0} both repeat {0, 1, 2},
  // so neither winding nor starting corner matters. All four vertices coincide, yet two faces
  // survive: area plays no part.
  TriMesh m(std::vector<Vec3f>(4), {{0, 1, 2}, {2, 1, 0}, {0, 0, 1}, {1, 2, 0}, {1, 2, 3}});
  m.face_labels = std::vector<uint16_t>{10, 11, 12, 13, 14};
  m.normals = std::vector<Vec3f>(4, Vec3f{0, 0, 1});
  const TriMesh before = m;
  EXPECT_EQ(remove_bad_faces(m), (std::pair<uint64_t, uint64_t>{1, 2}));
  EXPECT_EQ(m.faces, (std::vector<Face>{{0, 1, 2}, {1, 2, 3}}));
  EXPECT_EQ(*m.face_labels, (std::vector<uint16_t>{10, 14}));
  EXPECT_EQ(m.vertices, before.vertices);
  EXPECT_EQ(m.normals, before.normals);

  // Labels of another length are not touched.
  m = before;
  m.face_labels = std::vector<uint16_t>{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(remove_bad_faces(m), (std::pair<uint64_t, uint64_t>{1, 2}));
  EXPECT_EQ(m.faces.size(), 2u);
  EXPECT_EQ(m.face_labels->size(), 6u);
}

TEST(RemoveBadFaces, CleanMeshAndTinyFacesUntouched) {
  TriMesh m = test::cube();
  m.vertices.push_back({0, 0, 0});
  m.vertices.push_back({1e-7f, 0, 0});
  m.faces.push_back({0, 8, 9});  // distinct indices, zero area: stays
  const TriMesh before = m;
  EXPECT_EQ(remove_bad_faces(m), (std::pair<uint64_t, uint64_t>{0, 0}));
  EXPECT_EQ(m, before);
}

TEST(RotateYUpToZUp, PositionsAndNormals) {
  TriMesh m({{1, 2, 3}, {1, 2, 0}}, {{0, 1, 0}});
  m.normals = std::vector<Vec3f>{{0, 1, 0}, {0, 0, 0}};
  m.face_labels = std::vector<uint16_t>{7};
  rotate_y_up_to_z_up(m);
  // The mapping is (x, y, z) to (x, -z, y), so (1, 2, 3) becomes (1, -3, 2).
  EXPECT_EQ(m.vertices[0], (Vec3f{1, -3, 2}));
  // Negating z = 0 gives -0, which == cannot tell from +0, hence the sign check.
  EXPECT_TRUE(std::signbit(m.vertices[1][1]));
  EXPECT_EQ(m.vertices[1], (Vec3f{1, 0, 2}));
  EXPECT_EQ((*m.normals)[0], (Vec3f{0, 0, 1}));
  EXPECT_EQ(m.faces, (std::vector<Face>{{0, 1, 0}}));
  EXPECT_EQ(*m.face_labels, (std::vector<uint16_t>{7}));
}

TEST(ValidationReport, Counts) {
  const TriMesh tri({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  EXPECT_EQ(tri.validate(), (ValidationReport{3, 1, 0, 0, 0, 3, 0, 1, 1}));
  EXPECT_EQ(ValidationReport::of(TriMesh{}), ValidationReport{});
  EXPECT_EQ(test::cube().validate(), (ValidationReport{8, 12, 0, 0, 0, 0, 0, 0, 1}));

  // Out-of-range face takes no part; its in-range corners stay unreferenced.
  const TriMesh oor({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}}, {{0, 1, 7}, {1, 2, 3}});
  const auto r = oor.validate();
  EXPECT_EQ(r.out_of_range_faces, 1u);
  EXPECT_EQ(r.unreferenced_vertices, 1u);
  EXPECT_EQ(r.boundary_edges, 3u);
  EXPECT_EQ(r.components, 1u);

  // Tiny area counts as degenerate here; repeated index too, and both still
  // join the topology counts. NaN area does not count.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TriMesh bad({{0, 0, 0}, {1e-7f, 0, 0}, {0, 1e-6f, 0}, {nan, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                    {{0, 1, 2}, {0, 0, 4}, {3, 4, 5}});
  const auto b = bad.validate();
  EXPECT_EQ(b.degenerate_faces, 2u);
  EXPECT_EQ(b.unreferenced_vertices, 0u);
  // {0, 0, 4} links vertex 0 of the first face to vertex 4 of the last, so a shared vertex is
  // enough to join components.
  EXPECT_EQ(b.components, 1u);
}

TEST(SolidTopology, Cube) {
  SolidTopology want;
  // 12 triangles with each edge shared by two give 12 * 3 / 2 = 18 edges, and 8 - 18 + 12 = 2
  // means genus 0.
  want.genus = 0;
  want.vertices = 8;
  want.edges = 18;
  want.faces = 12;
  want.components = 1;
  want.volume = 1.0;
  EXPECT_EQ(solid_topology(test::cube()), want);
  // The soup has 36 separate corners; the same result requires welding them back to 8.
  EXPECT_EQ(solid_topology(test::soup(test::cube())), want);

  TriMesh flipped = test::cube();
  // Reversing one face makes each of its three edges run the same way as in the neighbour.
  std::swap(flipped.faces[5][1], flipped.faces[5][2]);
  const auto f = solid_topology(flipped);
  EXPECT_EQ(f.flipped_edges, 3u);
  EXPECT_EQ(f.boundary_edges, 0u);
  EXPECT_EQ(f.non_manifold_edges, 0u);
  EXPECT_EQ(f.genus, 0);

  TriMesh open = test::cube();
  // Without the top, its four outer edges have one face each and the diagonal is gone; an open
  // surface has no genus.
  open.faces.erase(open.faces.begin() + 2, open.faces.begin() + 4);
  const auto o = solid_topology(open);
  EXPECT_EQ(o.boundary_edges, 4u);
  EXPECT_FALSE(o.genus);

  TriMesh inside_out = test::cube();
  for (Face& face : inside_out.faces) std::swap(face[1], face[2]);
  EXPECT_EQ(solid_topology(inside_out).volume, -1.0);
}

TEST(SolidTopology, ComponentsGenusAndEmpty) {
  TriMesh two = test::cube();
  const TriMesh other = test::cube(3.0f);
  for (const Face& f : other.faces) two.faces.push_back({f[0] + 8, f[1] + 8, f[2] + 8});
  two.vertices.insert(two.vertices.end(), other.vertices.begin(), other.vertices.end());
  const auto t = solid_topology(two);
  EXPECT_EQ(t.components, 2u);
  // Each closed part adds 2 to the Euler sum: 16 - 36 + 24 = 4 for two parts still gives genus 0.
  EXPECT_EQ(t.genus, 0);
  EXPECT_EQ(t.volume, 2.0);

  // 24 vertices, 72 edges and 48 faces sum to 0, hence genus 1.
  EXPECT_EQ(solid_topology(test::torus()).genus, 1);
  EXPECT_EQ(solid_topology(test::torus()).components, 1u);
  EXPECT_EQ(solid_topology(TriMesh{}), SolidTopology{});
}

TEST(SolidTopology, WeldAndDroppedFaces) {
  // -0 and +0 weld; a face collapsing under the weld or with a bad index is
  // dropped, yet in-range dropped faces still add to the volume.
  TriMesh m = test::cube();
  m.vertices.push_back({-0.0f, 0, 0});
  m.faces[0] = {8, 2, 1};
  m.faces.push_back({0, 8, 3});
  m.faces.push_back({0, 1, 99});
  const auto t = solid_topology(m);
  EXPECT_EQ(t.degenerate_faces, 2u);
  EXPECT_EQ(t.faces, 12u);
  EXPECT_EQ(t.vertices, 8u);
  EXPECT_EQ(t.genus, 0);
  EXPECT_EQ(t.volume, 1.0);

  // An edge used twice in one direction only: manifold, one flipped edge.
  const TriMesh twice({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 1, 3}});
  const auto w = solid_topology(twice);
  // The edges are 01, 12, 20, 13 and 30; both faces run 01 from 0 to 1.
  EXPECT_EQ(w.edges, 5u);
  EXPECT_EQ(w.flipped_edges, 1u);
  EXPECT_EQ(w.boundary_edges, 4u);
  EXPECT_EQ(w.non_manifold_edges, 0u);
}
