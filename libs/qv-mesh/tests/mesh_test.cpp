/*
 * Covers the basic mesh type: its consistency check, normals and areas, memory estimate and
 * bounding box. The meshes are small enough to work out by hand, and several are changed step by
 * step within a test, so the order of statements matters there.
 */
#include "qv_mesh/mesh.hpp"

#include <gtest/gtest.h>

using namespace qv_mesh;

TEST(TriMesh, CheckReportsFirstProblem) {
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}}, {{0, 1, 5}});
  auto r = m.check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "triangle 0 references vertex 5, but the mesh has 5 vertices");
  m.faces = {{0, 1, 2}, {7, 1, 9}, {8, 0, 0}};
  m.normals = std::vector<Vec3f>(2);
  // Faces are checked before attributes, in order and corner by corner: vertex 7 is named, not 9,
  // 8 or the short normals.
  EXPECT_EQ(m.check().error().message(), "triangle 1 references vertex 7, but the mesh has 5 vertices");
  m.faces = {{0, 1, 2}};
  EXPECT_EQ(m.check().error().message(), "attribute `normals` has 2 entries, expected 5");
  // A list that is present but empty still has the wrong length; only an absent one is accepted.
  m.normals = std::vector<Vec3f>{};
  EXPECT_FALSE(m.check());
  m.normals.reset();
  // Face labels are measured against the single face, not the five vertices.
  m.face_labels = std::vector<uint16_t>(4);
  EXPECT_EQ(m.check().error().message(), "attribute `face_labels` has 4 entries, expected 1");
}

TEST(TriMesh, EmptyMesh) {
  TriMesh m;
  EXPECT_TRUE(m.check());
  EXPECT_FALSE(m.aabb());
  EXPECT_EQ(m.area(), 0.0f);
  EXPECT_TRUE(m.compute_vertex_normals().empty());
  EXPECT_EQ(m.approx_bytes(), 0u);
}

TEST(TriMesh, NormalsAndArea) {
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}});
  EXPECT_EQ(m.face_normal_raw(0), (Vec3f{0, 0, 1}));
  EXPECT_EQ(m.face_normal(0), (Vec3f{0, 0, 1}));
  EXPECT_EQ(m.face_area(0), 0.5f);
  m.faces = {{0, 2, 1}};
  EXPECT_EQ(m.face_normal(0), (Vec3f{0, 0, -1}));
  m.faces = {{0, 0, 1}};
  // A face without area has a zero normal instead of NaN.
  EXPECT_EQ(m.face_normal(0), (Vec3f{0, 0, 0}));
  EXPECT_EQ(m.face_area(0), 0.0f);
  m.faces = {{0, 1, 2}};
  auto n = m.compute_vertex_normals();
  // Vertex 3 belongs to no face, so its normal stays zero.
  EXPECT_EQ(n[3], (Vec3f{0, 0, 0}));
  EXPECT_EQ(n[0], (Vec3f{0, 0, 1}));
}

TEST(TriMesh, VertexNormalsLeaveOutFacesNamingMissingVertices) {
  // Each bad face names one index past the end in a different corner; the
  // good face alone decides the normals (no read or write past the buffers).
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {3, 1, 0}, {0, 7, 2}, {2, 1, 1000000}});
  const auto n = m.compute_vertex_normals();
  ASSERT_EQ(n.size(), 3u);
  for (const Vec3f& v : n) EXPECT_EQ(v, (Vec3f{0, 0, 1}));
  m.update_normals();
  ASSERT_TRUE(m.normals);
  EXPECT_EQ(m.normals->size(), 3u);
}

TEST(TriMesh, ApproxBytesAndBox) {
  TriMesh m(std::vector<Vec3f>(10), std::vector<Face>(16));
  m.normals = std::vector<Vec3f>(10);
  m.face_labels = std::vector<uint16_t>(16);
  // 10 * 12 + 16 * 12 + 10 * 12 + 16 * 2 = 464.
  EXPECT_EQ(m.approx_bytes(), 464u);
  Vec3f p{1, 2, 3};
  auto b = Aabb::from_points(std::span<const Vec3f>(&p, 1));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->min, p);
  EXPECT_EQ(b->max, p);
}
