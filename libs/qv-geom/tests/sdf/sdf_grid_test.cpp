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

}  // namespace
