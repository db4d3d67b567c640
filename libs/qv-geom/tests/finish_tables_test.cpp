// Adjacency tables, face and vertex removal, and the vertex repairs of
// cleaning.
#include <cmath>

#include <gtest/gtest.h>

#include "qv_geom/finish.hpp"
#include "qv_geom/repair.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "scan_support.hpp"

using namespace qv_geom::finish;
using qv_geom::repair::fix_spikes;
using qv_geom::repair::split_nonmanifold_vertices;
using qv_mesh::Vec3f;

namespace {

// A closed surface: each of the six edges belongs to two faces, which run along it in opposite
// directions.
TriMesh tetrahedron() {
  return TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
}

// Six faces joining an apex at height t to a regular hexagon of radius 1.
TriMesh hexagon_spike(float t) {
  TriMesh m;
  m.vertices.push_back({0, 0, t});
  for (int i = 0; i < 6; ++i) {
    const double a = 3.14159265358979323846 / 3 * i;
    m.vertices.push_back({float(std::cos(a)), float(std::sin(a)), 0});
  }
  // The remainder closes the ring: for i = 5 the face is {0, 6, 1}. The apex is thus the one
  // vertex that is not on the border.
  for (uint32_t i = 0; i < 6; ++i) m.faces.push_back({0, 1 + i, 1 + (i + 1) % 6});
  return m;
}

}  // namespace

TEST(Tables, WorkedExamples) {
  const TriMesh one({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const VertexFaces vf = vertex_faces(one);
  // The faces around vertex v are faces[offsets[v]] up to, but not including, faces[offsets[v +
  // 1]], which is why there is one more offset than vertices.
  EXPECT_EQ(vf.offsets, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(vf.faces, (std::vector<uint32_t>{0, 0, 0}));
  const EdgeCounts ec = edge_counts(one.faces);
  // An edge's key holds the lower index in the high 32 bits and the higher index in the low ones:
  // (1, 2) is 4294967296 + 2. Keys are in rising order.
  EXPECT_EQ(ec.edges, (std::vector<EdgeCount>{{1, 1}, {2, 1}, {4294967298ull, 1}}));
  // Sides are taken as corners 0-1, 1-2, 2-0, so the second side, (1, 2), points to edge 2 and the
  // third, (2, 0), to edge 1.
  EXPECT_EQ(ec.face_edges[0], (std::array<uint32_t, 3>{0, 2, 1}));
  EXPECT_EQ(border_vertices(one), (std::vector<bool>{true, true, true}));

  const TriMesh two({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  const VertexFaces v2 = vertex_faces(two);
  EXPECT_EQ(v2.offsets, (std::vector<uint32_t>{0, 1, 3, 5, 6}));
  EXPECT_EQ(v2.faces, (std::vector<uint32_t>{0, 0, 1, 0, 1, 1}));

  // A face with a repeated index: a self-edge and a doubled side.
  const TriMesh rep({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}});
  const EdgeCounts er = edge_counts(rep.faces);
  EXPECT_EQ(er.edges, (std::vector<EdgeCount>{{0, 1}, {1, 2}}));
  EXPECT_EQ(er.face_edges[0], (std::array<uint32_t, 3>{0, 1, 1}));
  // Vertex 0 counts as border because its self-edge is used once; the side (0, 1) is used twice,
  // so vertex 1 does not.
  EXPECT_EQ(border_vertices(rep), (std::vector<bool>{true, false}));
  // Vertex 0 lists the face twice, once per corner.
  EXPECT_EQ(vertex_faces(rep).faces, (std::vector<uint32_t>{0, 0, 0}));

  const EdgeCounts et = edge_counts(tetrahedron().faces);
  ASSERT_EQ(et.edges.size(), 6u);
  for (const EdgeCount& e : et.edges) EXPECT_EQ(e.count, 2u);
  EXPECT_EQ(border_vertices(tetrahedron()), std::vector<bool>(4, false));

  const TriMesh none({{0, 0, 0}, {1, 1, 1}}, {});
  EXPECT_EQ(vertex_faces(none).offsets, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_TRUE(edge_counts(none.faces).edges.empty());
  // Even without vertices the closing offset is there.
  EXPECT_EQ(vertex_faces(TriMesh()).offsets, (std::vector<uint32_t>{0}));
}

TEST(Removal, RetainAndCompact) {
  TriMesh m = scan_test::flat_grid(2, 1);
  m.vertices.push_back({5, 5, 5});  // unused
  m.face_labels = std::vector<uint16_t>{10, 11, 12, 13};
  m.vertex_labels = std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6};
  m.normals = std::vector<Vec3f>(7, {0, 0, 1});
  TriMesh same = m;
  retain_faces(same, std::vector<bool>(4, true));
  EXPECT_EQ(same, m);
  retain_faces(m, {false, true, false, true});
  EXPECT_EQ(*m.face_labels, (std::vector<uint16_t>{11, 13}));
  // retain_faces drops faces and their labels but leaves the vertices alone, so the indices are
  // still the old ones until compact runs.
  EXPECT_EQ(m.faces[0], (Face{0, 4, 3}));
  compact(m);
  // Vertex 2 and the unused vertex 6 go; the others shift down.
  EXPECT_EQ(m.vertices.size(), 5u);
  EXPECT_EQ(*m.vertex_labels, (std::vector<uint16_t>{0, 1, 3, 4, 5}));
  // With vertex 2 gone, 4 becomes 3 and 3 becomes 2.
  EXPECT_EQ(m.faces[0], (Face{0, 3, 2}));
  EXPECT_EQ(m.normals->size(), 5u);
  TriMesh used = m;
  // Compacting again changes nothing once all vertices are used.
  compact(used);
  EXPECT_EQ(used, m);

  retain_faces(m, {false, false});
  EXPECT_TRUE(m.faces.empty() && m.face_labels->empty());
  compact(m);
  EXPECT_TRUE(m.vertices.empty());
  EXPECT_TRUE(m.vertex_labels && m.vertex_labels->empty());
}

TEST(Removal, RepeatedFaces) {
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}},
            {{0, 1, 2}, {1, 2, 0}, {7, 6, 5}, {0, 2, 1}, {5, 6, 7}, {0, 0, 1}, {1, 3, 2}, {7, 6, 5}});
  m.face_labels = std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7};
  // Faces count as repeated when they have the same three vertices, whatever the starting corner
  // or direction. The first of each set stays, so faces 1, 3, 4 and 7 go, along with face 5 for
  // its repeated index.
  EXPECT_EQ(remove_repeated_faces(m), 5u);
  EXPECT_EQ(m.faces, (std::vector<Face>{{0, 1, 2}, {7, 6, 5}, {1, 3, 2}}));
  EXPECT_EQ(*m.face_labels, (std::vector<uint16_t>{0, 2, 6}));
  // Vertices are not removed here, even when no remaining face uses them.
  EXPECT_EQ(m.vertices.size(), 8u);
  EXPECT_EQ(remove_repeated_faces(m), 0u);

  TriMesh all({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 1, 1}});
  EXPECT_EQ(remove_repeated_faces(all), 2u);
  EXPECT_TRUE(all.faces.empty());
}

TEST(Repair, SplitNonManifoldVertices) {
  // Three fans meet only at vertex 0; the second and third are also joined
  // through faces without vertex 0, which does not keep them together.
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, 1, 1}, {0, 2, 1}},
            {{0, 1, 2}, {0, 3, 4}, {0, 5, 6}, {4, 3, 5}, {5, 3, 6}});
  m.vertex_labels = std::vector<uint16_t>{9, 1, 2, 3, 4, 5, 6};
  m.vertex_colors = std::vector<qv_mesh::Rgba>(7, {1, 2, 3, 4});
  const auto runs = qv_jobs::under_thread_counts([&] {
    TriMesh c = m;
    const size_t n = split_nonmanifold_vertices(c);
    return std::make_pair(n, c);
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  const auto& [count, r] = runs[0];
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(r.vertices.size(), 9u);
  // The fan of the first face keeps vertex 0; the other two get copies 7 and 8, appended in face
  // order. Faces without vertex 0 are not changed.
  EXPECT_EQ(r.faces, (std::vector<Face>{{0, 1, 2}, {7, 3, 4}, {8, 5, 6}, {4, 3, 5}, {5, 3, 6}}));
  EXPECT_EQ(r.vertices[7], m.vertices[0]);
  // A copy takes over the attributes of its source, here label 9.
  EXPECT_EQ((*r.vertex_labels)[8], 9);
  EXPECT_EQ(r.vertex_colors->size(), 9u);

  // Closed fans, open fans and three faces on one edge at the vertex stay.
  TriMesh tet = tetrahedron();
  EXPECT_EQ(split_nonmanifold_vertices(tet), 0u);
  TriMesh book({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  EXPECT_EQ(split_nonmanifold_vertices(book), 0u);
}

TEST(Repair, SpikeHexagon) {
  TriMesh tall = hexagon_spike(2.0f);
  tall.vertex_labels = std::vector<uint16_t>(7, 3);
  EXPECT_EQ(fix_spikes(tall), 1u);
  // The apex moves to the mean of its six neighbours, the centre of the hexagon. x and y are only
  // near zero because the sines and cosines are rounded, while z is exact as the ring's heights
  // are all 0.
  EXPECT_NEAR(tall.vertices[0][0], 0.0f, 1e-6f);
  EXPECT_NEAR(tall.vertices[0][1], 0.0f, 1e-6f);
  EXPECT_EQ(tall.vertices[0][2], 0.0f);
  EXPECT_EQ(tall.faces, hexagon_spike(2.0f).faces);

  TriMesh low = hexagon_spike(1.4f);
  // At height 1.4 the apex is not yet a spike, and the mesh must come back unchanged.
  EXPECT_EQ(fix_spikes(low), 0u);
  EXPECT_EQ(low, hexagon_spike(1.4f));

  // The hexagon's corners are border vertices: never moved, however far out.
  TriMesh corner = hexagon_spike(0.0f);
  corner.vertices[1][2] = 50.0f;
  // A count of 0 covers the apex too: it now lies well below its neighbours' mean height of 50 /
  // 6, yet is not taken for a spike.
  EXPECT_EQ(fix_spikes(corner), 0u);

  // A spike on a closed surface, tested the same under any thread count.
  TriMesh sphere = geom_test::bumpy_sphere(20, 30, 5.0f, 1);
  // Moves one vertex to three times its distance from the origin.
  sphere.vertices[200] = {sphere.vertices[200][0] * 3, sphere.vertices[200][1] * 3, sphere.vertices[200][2] * 3};
  const auto runs = qv_jobs::under_thread_counts([&] {
    TriMesh c = sphere;
    const size_t n = fix_spikes(c);
    return std::make_pair(n, c.vertices);
  });
  // Exactly one vertex is moved: the neighbours, whose own surroundings the spike distorts, must
  // not be counted.
  EXPECT_EQ(runs[0].first, 1u);
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}
