#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/mesher.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/topology.hpp"
#include "sdf_support.hpp"

namespace {
using namespace qv_geom::sdf;
using sdf_test::grid_of;
using sdf_test::topology;

// Block (0, 0, 0) filled with `outside`, the listed voxels set to `inside`.
SdfGrid voxels(std::vector<IVec3> in, float inside = -0.5f, float outside = 0.5f) {
  std::vector<float> v(512, outside);
  for (const IVec3& p : in) v[slot_of(p)] = inside;
  return grid_of(1.0f, 1.5f, {{0, 0, 0}}, v);
}

TEST(SdfMesher, OneVoxelField) {
  const auto m = voxels({{3, 3, 3}}).to_mesh();
  ASSERT_EQ(m.vertices.size(), 6u);
  ASSERT_EQ(m.faces.size(), 8u);
  for (const Vec3f& p : m.vertices) {
    const float d = std::fabs(p[0] - 3) + std::fabs(p[1] - 3) + std::fabs(p[2] - 3);
    EXPECT_FLOAT_EQ(d, 0.5f);
  }
  for (size_t f = 0; f < m.faces.size(); ++f) {
    // Counter-clockwise from outside: the normal points away from the voxel.
    const Vec3f n = m.face_normal_raw(f);
    const auto t = m.triangle(f);
    const Vec3f c{(t[0][0] + t[1][0] + t[2][0]) / 3 - 3, (t[0][1] + t[1][1] + t[2][1]) / 3 - 3,
                  (t[0][2] + t[1][2] + t[2][2]) / 3 - 3};
    EXPECT_GT(qv_mesh::dot(n, c), 0.0f);
  }
  const auto topo = topology(m);
  EXPECT_TRUE(topo.closed_oriented());
  EXPECT_GT(topo.volume, 0.0);
}

TEST(SdfMesher, ZeroIsOutsideAndVerticesAvoidLatticePoints) {
  EXPECT_TRUE(voxels({{3, 3, 3}}, 0.0f).to_mesh().faces.empty());
  EXPECT_TRUE(voxels({{3, 3, 3}}, -0.0f).to_mesh().faces.empty());
  const auto m = voxels({{3, 3, 3}}, -1e-9f, 1.0f).to_mesh();
  ASSERT_EQ(m.vertices.size(), 6u);
  for (const Vec3f& p : m.vertices) {
    const float d = std::fabs(p[0] - 3) + std::fabs(p[1] - 3) + std::fabs(p[2] - 3);
    EXPECT_GE(d, 0.001f * 0.999f);
    EXPECT_LE(d, 0.0011f);
  }
}

TEST(SdfMesher, AmbiguousFaceWithEqualProductsSeparatesInsideCorners) {
  // Two inside voxels diagonal on one face: the products are equal, so the
  // two voxels stay two separate closed parts.
  const auto m = voxels({{3, 3, 3}, {4, 4, 3}}, -1.0f, 1.0f).to_mesh();
  EXPECT_EQ(m.vertices.size(), 12u);
  EXPECT_EQ(m.faces.size(), 16u);
  EXPECT_EQ(m.connected_components().size(), 2u);
  EXPECT_TRUE(topology(m).closed_oriented());
  // Strongly inside corners join across the face.
  const auto j = voxels({{3, 3, 3}, {4, 4, 3}}, -2.0f, 1.0f).to_mesh();
  EXPECT_EQ(j.connected_components().size(), 1u);
  EXPECT_TRUE(topology(j).closed_oriented());
}

TEST(SdfMesher, LevelsAndBlockBorders) {
  // A random field spread over several blocks, with an interior tile and
  // stored neighbours around it: every level gives a closed mesh.
  std::vector<IVec3> blocks;
  std::vector<float> vals;
  uint64_t s = 12345;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        if (x == 0 && y == 0 && z == 0) continue;
        blocks.push_back({x, y, z});
        for (int i = 0; i < 512; ++i) {
          s = s * 6364136223846793005ull + 1442695040888963407ull;
          vals.push_back(float(int((s >> 33) % 2001) - 1000) / 1000.0f * 1.2f);
        }
      }
  const SdfGrid g = grid_of(0.5f, 1.5f, blocks, vals, {{0, 0, 0}});
  const auto m0 = g.to_mesh();
  ASSERT_GT(m0.faces.size(), 1000u);
  // The stored region is bounded, so the surface is closed only where it stays
  // inside; check the manifold property and orientation of every edge.
  const auto t0 = topology(m0);
  EXPECT_EQ(t0.nonmanifold_edges, 0u);
  EXPECT_EQ(t0.misoriented_edges, 0u);
  EXPECT_EQ(t0.degenerate_faces, 0u);

  auto at = g.to_mesh_at(0.25f);
  ASSERT_TRUE(at);
  // Edge vertices sit where the interpolated field crosses the level.
  size_t on_level = 0;
  for (const Vec3f& p : at->vertices) on_level += std::fabs(g.sample(p) - 0.25f) < 2e-3f;
  EXPECT_GT(on_level, at->vertices.size() * 9 / 10);
  EXPECT_EQ(topology(*at).misoriented_edges, 0u);
  auto bad = g.to_mesh_at(std::numeric_limits<float>::quiet_NaN());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid input: iso level must be finite, got NaN");

  // Same output for any number of threads.
  auto runs = qv_jobs::under_thread_counts([&] { return g.to_mesh(); });
  for (const auto& r : runs) {
    EXPECT_EQ(r.faces, m0.faces);
    ASSERT_EQ(r.vertices.size(), m0.vertices.size());
    EXPECT_EQ(std::memcmp(r.vertices.data(), m0.vertices.data(), r.vertices.size() * 12), 0);
  }
}

// A block's cube is crossed by what it reads of one upper neighbour alone,
// stored or an interior tile, and holds the store's samples less the level;
// a cube wholly on one side is none.
TEST(SdfMesher, GatherReadsEveryUpperNeighbour) {
  const float band = 1.5f, level = 0.25f;
  for (int m = 1; m < 8; ++m)
    for (const bool tile : {false, true}) {
      const IVec3 nb{m & 1, (m >> 1) & 1, (m >> 2) & 1};
      std::vector<IVec3> blocks{{0, 0, 0}}, tiles;
      std::vector<float> vals(512, 0.5f);
      if (tile) {
        tiles.push_back(nb);
      } else {
        blocks.push_back(nb);
        vals.resize(1024, -0.5f);
      }
      const Store st(blocks, vals, tiles);
      const auto cube = mesher::gather(st, band, level, {0, 0, 0});
      ASSERT_TRUE(cube) << "neighbour " << m << (tile ? " tile" : " stored");
      for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 9; ++y)
          for (int x = 0; x < 9; ++x)
            ASSERT_EQ((*cube)[size_t(x + 9 * y + 81 * z)], st.value({x, y, z}, band) - level) << x << y << z;
    }
  const Store outside(std::vector<IVec3>{{0, 0, 0}}, std::vector<float>(512, 0.5f), {});
  EXPECT_FALSE(mesher::gather(outside, band, level, {0, 0, 0}));
  std::vector<IVec3> around;
  for (int m = 1; m < 8; ++m) around.push_back({m & 1, (m >> 1) & 1, (m >> 2) & 1});
  const Store inside(std::vector<IVec3>{{0, 0, 0}}, std::vector<float>(512, -0.5f), around);
  EXPECT_FALSE(mesher::gather(inside, band, level, {0, 0, 0}));
}

TEST(SdfMesher, GridWithoutStoredBlocksGivesNothing) {
  const SdfGrid g = grid_of(1.0f, 1.5f, {}, {}, {{0, 0, 0}, {1, 0, 0}});
  const auto m = g.to_mesh();
  EXPECT_TRUE(m.vertices.empty());
  EXPECT_TRUE(m.faces.empty());
}

}  // namespace
