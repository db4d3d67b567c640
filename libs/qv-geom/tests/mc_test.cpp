#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "qv_geom/mc.hpp"
#include "non_finite.hpp"

namespace {

using namespace qv_geom::mc;
using geom_values::kNaN;

struct TestGrid {
  std::vector<Vec3i> keys;
  BlockIndex index;
  std::vector<Samples> samples;

  template <class F>
  void add(Vec3i b, F&& f) {
    index.insert(b, uint32_t(samples.size()));
    keys.push_back(b);
    Samples s;
    for (int i = 0; i < 512; ++i) s[i] = f(Vec3i{8 * b[0] + (i & 7), 8 * b[1] + ((i >> 3) & 7), 8 * b[2] + (i >> 6)});
    samples.push_back(s);
  }
  std::pair<std::vector<Vec3f>, std::vector<qv_mesh::Face>> run(float max_jump) {
    sort_keys(keys);
    BlockGrid g;
    g.keys = keys;
    g.index = &index;
    g.samples = samples;
    g.voxel = 1.0f;
    g.max_jump = max_jump;
    return extract(g);
  }
};

Vec3f face_normal(const std::vector<Vec3f>& v, const qv_mesh::Face& f) {
  return qv_mesh::cross(qv_mesh::sub(v[f[1]], v[f[0]]), qv_mesh::sub(v[f[2]], v[f[0]]));
}

// Every undirected edge used exactly twice, in opposite directions.
bool closed_and_consistent(const std::vector<qv_mesh::Face>& faces) {
  std::map<std::pair<uint32_t, uint32_t>, int> dir;
  for (const auto& f : faces)
    for (int c = 0; c < 3; ++c) ++dir[{f[c], f[(c + 1) % 3]}];
  for (const auto& [e, n] : dir)
    if (n != 1 || dir.count({e.second, e.first}) != 1) return false;
  return true;
}

// Single negative sample at `at`, value `neg`; everything else +0.5.
auto single(Vec3i at, float neg) {
  return [=](Vec3i v) { return v == at ? neg : 0.5f; };
}

TEST(MarchingCubes, OneNegativeSampleGivesClosedOctahedron) {
  TestGrid g;
  g.add({0, 0, 0}, single({3, 3, 3}, -0.5f));
  const auto [verts, faces] = g.run(10.0f);
  ASSERT_EQ(verts.size(), 6u);
  ASSERT_EQ(faces.size(), 8u);
  EXPECT_TRUE(closed_and_consistent(faces));
  for (const auto& v : verts) {
    const float d = std::fabs(v[0] - 3) + std::fabs(v[1] - 3) + std::fabs(v[2] - 3);
    EXPECT_FLOAT_EQ(d, 0.5f);
  }
  for (const auto& f : faces) {
    Vec3f c{0, 0, 0};
    for (uint32_t i : f)
      for (int a = 0; a < 3; ++a) c[a] += verts[i][a] / 3.0f;
    EXPECT_GT(qv_mesh::dot(face_normal(verts, f), qv_mesh::sub(c, {3, 3, 3})), 0.0f);
  }
}

TEST(MarchingCubes, JumpLimitAndClampedVertices) {
  // |(-0.5) - 0.5| = 1: equal to the limit passes, above it removes cells.
  for (auto [limit, n] : {std::pair{1.0f, 8u}, std::pair{0.999f, 0u}}) {
    TestGrid g;
    g.add({0, 0, 0}, single({3, 3, 3}, -0.5f));
    EXPECT_EQ(g.run(limit).second.size(), n) << limit;
  }
  // A zero sample counts as outside; the vertex stays 0.001 of the edge
  // away from it.
  TestGrid g;
  g.add({0, 0, 0}, [](Vec3i v) { return v == Vec3i{3, 3, 3} ? -0.5f : (v == Vec3i{4, 3, 3} ? 0.0f : 0.5f); });
  const auto [verts, faces] = g.run(10.0f);
  EXPECT_EQ(faces.size(), 8u);
  bool found = false;
  for (const auto& v : verts) found |= v[1] == 3.0f && v[2] == 3.0f && v[0] == 3.0f + 0.999f;
  EXPECT_TRUE(found);
}

TEST(MarchingCubes, FlatLevelAndWelding) {
  TestGrid g;
  auto level = [](Vec3i v) { return float(v[2]) - 3.5f; };
  g.add({1, 0, 0}, level);
  g.add({0, 0, 0}, level);
  const auto [verts, faces] = g.run(10.0f);
  // Cells x 0..14 and y 0..6 (the +y apron is missing): one quad each.
  EXPECT_EQ(faces.size(), 15u * 7u * 2u);
  EXPECT_EQ(verts.size(), 16u * 8u);  // each grid edge once across both blocks
  std::set<std::pair<float, float>> xy;
  for (const auto& v : verts) {
    EXPECT_FLOAT_EQ(v[2], 3.5f);
    xy.insert({v[0], v[1]});
  }
  EXPECT_EQ(xy.size(), verts.size());
  for (size_t f = 0; f < faces.size(); f += 2) {
    EXPECT_GT(face_normal(verts, faces[f])[2], 0.0f);
    // Equal diagonals: split along p0-p2, the lowest corner to the highest.
    std::set<uint32_t> a(faces[f].begin(), faces[f].end()), b(faces[f + 1].begin(), faces[f + 1].end()), shared;
    for (uint32_t i : a)
      if (b.count(i)) shared.insert(i);
    ASSERT_EQ(shared.size(), 2u);
    const Vec3f p = verts[*shared.begin()], q = verts[*shared.rbegin()];
    EXPECT_EQ(std::fabs(p[0] - q[0]), 1.0f);
    EXPECT_EQ(std::fabs(p[1] - q[1]), 1.0f);
    EXPECT_EQ((p[0] - q[0]) * (p[1] - q[1]), 1.0f);
  }
  // An unobserved sample removes the four cells around it in that layer.
  TestGrid h;
  h.add({0, 0, 0}, [&](Vec3i v) { return v == Vec3i{3, 3, 3} ? kNaN : level(v); });
  EXPECT_EQ(h.run(10.0f).second.size(), (7u * 7u - 4u) * 2u);
}

TEST(MarchingCubes, AmbiguousFaceWithEqualProductsJoinsOutside) {
  // Two negative samples diagonal across a face: the products tie, so the
  // non-negative corners are joined and the two stay separate octahedra.
  TestGrid g;
  g.add({0, 0, 0}, [](Vec3i v) { return (v == Vec3i{3, 3, 3} || v == Vec3i{4, 4, 3}) ? -0.5f : 0.5f; });
  const auto [verts, faces] = g.run(10.0f);
  EXPECT_EQ(verts.size(), 12u);
  EXPECT_EQ(faces.size(), 16u);
  EXPECT_TRUE(closed_and_consistent(faces));
  // Deeper negatives win the decider: one connected tube through the face.
  TestGrid h;
  h.add({0, 0, 0}, [](Vec3i v) { return (v == Vec3i{3, 3, 3} || v == Vec3i{4, 4, 3}) ? -0.9f : 0.5f; });
  const auto [v2, f2] = h.run(10.0f);
  EXPECT_TRUE(closed_and_consistent(f2));
  EXPECT_NE(f2.size(), 16u);
}

TEST(MarchingCubes, KeyOrderAndEmptyGrid) {
  std::vector<Vec3i> keys{{1, 0, 0}, {0, 0, 1}, {-1, 2, 0}, {0, 0, 0}, {5, -1, 0}};
  sort_keys(keys);
  EXPECT_EQ(keys, (std::vector<Vec3i>{{5, -1, 0}, {0, 0, 0}, {1, 0, 0}, {-1, 2, 0}, {0, 0, 1}}));
  TestGrid g;
  const auto [v, f] = g.run(1.0f);
  EXPECT_TRUE(v.empty() && f.empty());
  EXPECT_EQ(edge_key(0, 0, 0, 2), (0x80000ull << 42) | (0x80000ull << 22) | (0x80000ull << 2) | 2);
}

}  // namespace
