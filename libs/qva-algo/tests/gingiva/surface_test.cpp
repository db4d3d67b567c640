// The gum surface record: its stored mesh form and its base.
#include <gtest/gtest.h>

#include <cmath>

#include "meshes.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/gingiva/surface.hpp"

namespace {

using namespace qva_algo::gingiva;
using qv_mesh::TriMesh;

// Makes one vertex per label, point i at (i, i % 2, 0). The zigzag keeps three successive points
// off one line, so face {0, 1, 2} has an area. The labels are the packed values that from_mesh
// takes apart, flag bits included.
TriMesh labelled(std::vector<uint16_t> labels, std::vector<Face> faces = {}) {
  std::vector<qv_mesh::Vec3f> v;
  for (size_t i = 0; i < labels.size(); ++i) v.push_back({float(i), float(i % 2), 0.0f});
  TriMesh m(std::move(v), std::move(faces));
  m.vertex_labels = std::move(labels);
  return m;
}

TEST(GumSurfaceMesh, RefusesBadStoredMeshes) {
  TriMesh no_labels = labelled({11, 11, 11});
  no_labels.vertex_labels.reset();
  TriMesh short_labels = labelled({11, 11, 11});
  short_labels.vertex_labels->pop_back();
  // An empty mesh is refused both ways: here the label count does not match its zero vertices, and
  // below there are no labels at all.
  TriMesh empty_with_label;
  empty_with_label.vertex_labels = std::vector<uint16_t>{0};
  TriMesh empty_without;
  // Index 3 is one past the last of three vertices, the smallest index that must be refused.
  TriMesh far_face = labelled({0, 0, 0}, {{0, 1, 3}});
  TriMesh nan_point = labelled({0, 0, 0}, {{0, 1, 2}});
  nan_point.vertices[1][2] = NAN;
  // This mesh has no faces, so a point must be finite even when no triangle uses it.
  TriMesh inf_point = labelled({0, 0, 0});
  inf_point.vertices[0][0] = INFINITY;
  const std::pair<const TriMesh*, const char*> rows[] = {
      {&no_labels, "invalid input: the gingiva mesh has no vertex flags"},
      {&short_labels, "invalid input: the gingiva mesh has no vertex flags"},
      {&empty_with_label, "invalid input: the gingiva mesh has no vertex flags"},
      {&empty_without, "invalid input: the gingiva mesh has no vertex flags"},
      {&far_face, "invalid input: a triangle refers to a missing vertex"},
      {&nan_point, "invalid input: the gingiva mesh has a point that is not finite"},
      {&inf_point, "invalid input: the gingiva mesh has a point that is not finite"},
  };
  for (const auto& [mesh, text] : rows) {
    auto r = GumSurface::from_mesh(*mesh);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), text);
  }
  // 4096 marks a base vertex. Index 3 is a scanned vertex after the base vertex at index 2, which
  // breaks the rule that the base is one run at the end. scanned_vertices() relies on that order:
  // it is the length of the front part, 3 for the next mesh.
  auto mixed = GumSurface::from_mesh(labelled({11, 11, 4096, 11, 4096}));
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "invalid input: the base of the gingiva is not after its other points");
  auto tail = GumSurface::from_mesh(labelled({11, 11, 11, 4096, 4096}));
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->scanned_vertices(), 3u);
  // A mesh of nothing but base keeps the order rule and is accepted, with no scanned vertices.
  auto all_base = GumSurface::from_mesh(labelled({4096, 4096}));
  ASSERT_TRUE(all_base);
  EXPECT_EQ(all_base->scanned_vertices(), 0u);
}

TEST(GumSurfaceMesh, FlagsPackAndRoundTrip) {
  // 32789 = 21 under the crown; bits 8 to 11 are not read.
  auto s = GumSurface::from_mesh(labelled({32789, 0x0F00 | 12, 16384 | 13, 8192 | 32768 | 14, 4096}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->labels, (std::vector<uint16_t>{21, 12, 13, 14, 0}));
  EXPECT_EQ(s->under_crown, (std::vector<bool>{true, false, false, true, false}));
  EXPECT_EQ(s->on_margin, (std::vector<bool>{false, false, true, false, false}));
  EXPECT_EQ(s->papilla, (std::vector<bool>{false, false, false, true, false}));
  EXPECT_EQ(s->base, (std::vector<bool>{false, false, false, false, true}));

  GumSurface g;
  // 0.1 and 1.0 / 3.0 have no exact float, so these points show the rounding of the stored form.
  g.vertices = {{0.1, 0.2, 0.3}, {1.0 / 3.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {7.0, 8.0, 9.0}};
  g.faces = {{0, 1, 2}, {1, 3, 2}};
  g.labels = {21, 0, 11, 0};
  g.under_crown = {true, false, false, false};
  g.on_margin = {false, false, true, false};
  g.papilla = {true, false, false, false};
  g.base = {false, false, false, true};
  const TriMesh m = g.to_mesh();
  EXPECT_EQ(*m.vertex_labels, (std::vector<uint16_t>{21 | 32768 | 8192, 0, 11 | 16384, 4096}));
  EXPECT_FALSE(m.normals || m.face_labels || m.vertex_colors);
  auto back = GumSurface::from_mesh(m);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->faces, g.faces);
  EXPECT_EQ(back->labels, g.labels);
  EXPECT_EQ(back->under_crown, g.under_crown);
  EXPECT_EQ(back->on_margin, g.on_margin);
  EXPECT_EQ(back->papilla, g.papilla);
  EXPECT_EQ(back->base, g.base);
  // The mesh stores floats, so points come back rounded once to float and not as the original
  // doubles; the flags, labels and faces above return exactly.
  for (size_t i = 0; i < g.vertices.size(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(back->vertices[i][c], double(float(g.vertices[i][c])));
}

TEST(GumSurfaceBase, WithoutBase) {
  auto plain = GumSurface::from_mesh(labelled({11, 0, 0}, {{0, 1, 2}}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->without_base(), *plain);
  auto all = GumSurface::from_mesh(labelled({4096, 4096, 4096}, {{0, 1, 2}}));
  ASSERT_TRUE(all);
  const GumSurface none = all->without_base();
  EXPECT_TRUE(none.vertices.empty() && none.faces.empty() && none.labels.empty() && none.base.empty());
  // Only vertex 4 is base. Face {1, 2, 4} touches it and goes, while {2, 3, 1} stays with its
  // indices unchanged, because removing a run at the end does not renumber the vertices before it.
  auto some = GumSurface::from_mesh(labelled({11, 0, 0, 0, 4096}, {{0, 1, 2}, {1, 2, 4}, {2, 3, 1}}));
  ASSERT_TRUE(some);
  const GumSurface cut = std::move(*some).without_base();
  EXPECT_EQ(cut.size(), 4u);
  EXPECT_EQ(cut.faces, (std::vector<Face>{{0, 1, 2}, {2, 3, 1}}));
  EXPECT_EQ(cut.labels, (std::vector<uint16_t>{11, 0, 0, 0}));
  EXPECT_EQ(cut.base, std::vector<bool>(4, false));
}

TEST(GumSurfaceBase, CloseWithBase) {
  // A bowl-like open sheet: a grid raised towards its middle.
  gingiva_test::Grid g = gingiva_test::grid(8, 6, 1.0);
  // The height is 2.0 in the middle and falls to 2.0 - 0.05 * 25 = 0.75 at the four corners, the
  // lowest points of the sheet.
  for (auto& p : g.v) p[2] = 2.0 - 0.05 * ((p[0] - 4) * (p[0] - 4) + (p[1] - 3) * (p[1] - 3));
  GumSurface s;
  s.vertices = g.v;
  s.faces = g.f;
  const size_t n = g.v.size();
  s.labels.assign(n, 0);
  // One vertex with a tooth and a flag, so that losing or shifting the per-vertex data would show
  // in the comparisons below.
  s.labels[30] = 21;
  s.under_crown.assign(n, false);
  s.under_crown[30] = true;
  s.on_margin.assign(n, false);
  s.papilla.assign(n, false);
  s.base.assign(n, false);
  const GumSurface before = s;

  auto low = s.close_with_base(0.4);
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().message(),
            "invalid input: the base of the gingiva: the base height must be between 0.5 and 20 mm (got 0.4)");
  // A refused height must leave the surface as it was, with no half-built base.
  EXPECT_EQ(s, before);

  auto closed = s.close_with_base(3.0);
  ASSERT_TRUE(closed) << closed.error().message();
  // The sheet is 8 by 6 cells, so its outline has 2 * (8 + 6) = 28 edges.
  EXPECT_EQ(*closed, 28u);  // the sheet's border edges
  EXPECT_EQ(s.scanned_vertices(), n);
  EXPECT_GT(s.size(), n);
  // The base is appended: scanned vertices keep their indices and exact coordinates, so data held
  // per vertex elsewhere still fits.
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(s.vertices[i], before.vertices[i]);
  for (size_t i = n; i < s.size(); ++i) {
    EXPECT_TRUE(s.base[i]);
    EXPECT_EQ(s.labels[i], 0);
    EXPECT_FALSE(s.under_crown[i] || s.on_margin[i] || s.papilla[i]);
    // The base is flat, measured down from the lowest point and not from each border vertex: 0.75
    // - 3.0 = -2.25 for each new vertex.
    EXPECT_NEAR(s.vertices[i][2], -3.0 + 2.0 - 0.05 * 25, 1e-5);  // 3 mm below the lowest corner
  }
  const auto topo = qv_mesh::solid_topology(s.to_mesh());
  EXPECT_EQ(topo.boundary_edges, 0u);
  EXPECT_EQ(topo.non_manifold_edges, 0u);
  EXPECT_GT(topo.volume, 0.0);
  // Taking the base off again gives back the scanned points and their data.
  const GumSurface open = s.without_base();
  EXPECT_EQ(open.vertices, before.vertices);
  EXPECT_EQ(open.labels, before.labels);
  EXPECT_EQ(open.under_crown, before.under_crown);

  // Closed already: nothing to do.
  const GumSurface solid = s;
  // With no border edge left the call succeeds with 0 and adds no second base.
  auto again = s.close_with_base(3.0);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(s, solid);
}

}  // namespace
