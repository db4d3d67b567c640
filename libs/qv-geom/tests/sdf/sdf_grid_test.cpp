#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv_geom/sdf/grid.hpp"
#include "sdf_support.hpp"
#include "../non_finite.hpp"

namespace {
using namespace qv_geom::sdf;
using sdf_test::grid_of;
using geom_values::kNaN;
using geom_values::kInf;

TEST(SdfGrid, EmptyValidatesParameters) {
  struct Case {
    float voxel, band;
    const char* message;
  } bad[] = {
      {0.0f, 1.0f, "invalid input: voxel size must be positive, got 0"},
      {-0.1f, 1.0f, "invalid input: voxel size must be positive, got -0.1"},
      {kNaN, kNaN, "invalid input: voxel size must be positive, got NaN"},
      {kInf, 1.0f, "invalid input: voxel size must be positive, got inf"},
      {0.2f, kInf, "invalid input: band must be finite and not negative, got inf"},
      {0.2f, -1.0f, "invalid input: band must be finite and not negative, got -1"},
  };
  for (const Case& c : bad) {
    auto g = SdfGrid::empty(c.voxel, c.band);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message(), c.message);
  }
  EXPECT_EQ(SdfGrid::empty(0.2f, -0.0f)->band, 1.5f * 0.2f);
  EXPECT_EQ(SdfGrid::empty(0.2f, 0.0f)->band, 1.5f * 0.2f);
  EXPECT_EQ(SdfGrid::empty(0.2f, 1.0f)->band, 1.0f);
  EXPECT_TRUE(SdfGrid::empty(1e-40f, 1.0f));  // subnormal voxel sizes pass
}

TEST(SdfGrid, EmptyGridQueries) {
  const SdfGrid g = *SdfGrid::empty(0.5f, 2.0f);
  EXPECT_TRUE(g.exact);
  EXPECT_EQ(g.sample({1.3f, -7.0f, 2.0f}), 2.0f);
  EXPECT_EQ(g.gradient({1.3f, -7.0f, 2.0f}), (Vec3f{0, 0, 0}));
  EXPECT_FALSE(g.contains({0, 0, 0}));
  EXPECT_EQ(g.band_voxel_count(), 0u);
  EXPECT_EQ(g.debug(), "SdfGrid { voxel_size: 0.5, origin: [0.0, 0.0, 0.0], band: 2.0, blocks: 0, tiles: 0 }");
}

TEST(SdfGrid, SampleInterpolatesAndRangeChecks) {
  std::vector<float> a(512), b(512, 1.0f);
  for (int s = 0; s < 512; ++s) a[s] = float(s & 7);  // value = x inside block 0
  b[7] = -1.0f;                                       // voxel (-1, 0, 0)
  std::vector<float> v = a;
  v.insert(v.end(), b.begin(), b.end());
  const SdfGrid g = grid_of(0.5f, 2.0f, {{0, 0, 0}, {-1, 0, 0}}, v, {{5, 5, 5}});
  EXPECT_EQ(g.sample({1.5f, 0.0f, 0.0f}), 3.0f);  // lattice point
  EXPECT_EQ(g.sample({1.25f, 0.0f, 0.0f}), 2.5f);
  // Voxel coordinate -0.25: voxels -1 and 0 with tx = 0.75.
  EXPECT_FLOAT_EQ(g.sample({-0.125f, 0.0f, 0.0f}), -1.0f + (0.0f - -1.0f) * 0.75f);
  EXPECT_TRUE(std::isnan(g.sample({kNaN, 0, 0})));
  EXPECT_TRUE(std::isnan(g.sample({0, 0, kInf})));
  EXPECT_FALSE(g.contains({0, kNaN, 0}));
  EXPECT_TRUE(std::isnan(g.gradient({kNaN, 0, 0})[0]));
  // Interior tile far from stored blocks.
  EXPECT_EQ(g.sample({22.0f, 22.0f, 22.0f}), -2.0f);
  EXPECT_TRUE(g.contains({22.0f, 22.0f, 22.0f}));
  // Voxel coordinates beyond the key range read +band, even where the packed
  // key of their block would equal that of block (0, 0, 0) or the tile.
  const float far = 8.0f * float(1 << 21) * 0.5f;
  EXPECT_EQ(g.sample({far + 1.5f, 0.0f, 0.0f}), 2.0f);
  EXPECT_EQ(g.sample({far + 22.0f, 22.0f, 22.0f}), 2.0f);
  EXPECT_EQ(g.sample({1e30f, 0.0f, 0.0f}), 2.0f);
  EXPECT_EQ(g.sample({-1e30f, 0.0f, 0.0f}), 2.0f);
  // Gradient of value = x per voxel of 0.5: 2 per unit length.
  EXPECT_EQ(g.gradient({1.5f, 1.0f, 1.0f}), (Vec3f{2.0f, 0.0f, 0.0f}));
  EXPECT_EQ(g.band_voxel_count(), size_t(128 + 512));  // x = 0, 1 of block 0; all of block -1
}

// At a voxel the lattice gradient reads the six face neighbours and nothing
// else: raising every other voxel leaves it unchanged, where the trilinear
// lookups of `gradient`, landing a rounding off the lattice, take some of
// the raised corners in. On an exact lattice both give the same bits.
TEST(SdfGrid, LatticeGradientReadsOnlyTheSixNeighbours) {
  std::vector<float> ramp(512);
  for (int s = 0; s < 512; ++s)
    ramp[s] = 0.37f * float(s & 7) - 0.21f * float((s >> 3) & 7) + 0.13f * float(s >> 6) - 0.9f;
  SdfGrid g = grid_of(0.1f, 2.0f, {{0, 0, 0}}, ramp);
  g.origin = {0.31f, -0.47f, 1.13f};
  size_t moved = 0;
  for (int32_t z = 1; z < 7; ++z)
    for (int32_t y = 1; y < 7; ++y)
      for (int32_t x = 1; x < 7; ++x) {
        const IVec3 c{x, y, z};
        std::vector<float> raised(512);
        for (int s = 0; s < 512; ++s) {
          const int dx = std::abs((s & 7) - x), dy = std::abs(((s >> 3) & 7) - y), dz = std::abs((s >> 6) - z);
          raised[s] = dx + dy + dz <= 1 ? ramp[s] : ramp[s] + 1.0f;
        }
        SdfGrid h = grid_of(0.1f, 2.0f, {{0, 0, 0}}, raised);
        h.origin = g.origin;
        const Vec3f a = g.lattice_gradient(c), b = h.lattice_gradient(c);
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(sdf_test::same_bits(a[k], b[k])) << x << " " << y << " " << z;
        EXPECT_NEAR(a[0], 3.7f, 1e-4f);
        EXPECT_NEAR(a[1], -2.1f, 1e-4f);
        EXPECT_NEAR(a[2], 1.3f, 1e-4f);
        const Vec3f p{g.origin[0] + g.voxel_size * float(x), g.origin[1] + g.voxel_size * float(y),
                      g.origin[2] + g.voxel_size * float(z)};
        moved += g.gradient(p) != h.gradient(p);
      }
  EXPECT_GT(moved, 0u);

  std::vector<float> v(512);
  for (int s = 0; s < 512; ++s) v[s] = float(s & 7) * float((s >> 3) & 7) - float(s >> 6);
  const SdfGrid e = grid_of(0.5f, 2.0f, {{0, 0, 0}}, v);
  for (const IVec3& c : {IVec3{1, 1, 1}, IVec3{3, 5, 2}, IVec3{6, 6, 6}, IVec3{0, 0, 0}, IVec3{7, 3, 7}}) {
    const Vec3f a = e.lattice_gradient(c), b = e.gradient({0.5f * float(c[0]), 0.5f * float(c[1]), 0.5f * float(c[2])});
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(sdf_test::same_bits(a[k], b[k])) << c[0] << " " << c[1] << " " << c[2];
  }
}

}  // namespace
