#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cut_fixture.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/trim/cut/flat.hpp"

namespace qva_algo::trim::flat {
namespace {

using qv_geom::sdf::SdfGrid;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using cut_test::box;

SdfGrid field_of(const std::vector<qv_mesh::TriMesh>& boxes) {
  SdfGrid g = *SdfGrid::from_mesh(boxes[0], 0.1f, 0.4f);
  for (size_t i = 1; i < boxes.size(); ++i) EXPECT_TRUE(g.union_(*SdfGrid::from_mesh(boxes[i], 0.1f, 0.4f)));
  return g;
}

// Pitch 0.4 from -2 to 2: nodes at -2 + 0.4 i.
const grid::PlanGrid kGrid{{-2.0, -2.0}, {2.0, 2.0}, 11, 11};

size_t lowered(const std::vector<double>& h, double from) {
  size_t n = 0;
  for (double x : h) n += x != from;
  return n;
}

TEST(TrimFlatWalls, FirstWallProbe) {
  const SdfGrid g = field_of({box({-1, -1, 0}, {1, 1, 0.8})});
  const auto w = first_wall(g, 0.0, 0.0, 5.0, -5.0, 1.2);
  ASSERT_TRUE(w);
  EXPECT_NEAR(w->first, 0.8, 0.02);
  ASSERT_TRUE(w->second);
  EXPECT_NEAR(*w->second, 0.0, 0.02);
  EXPECT_FALSE(first_wall(g, 0.0, 0.0, 0.4, -5.0, 1.2));  // starts inside
  EXPECT_FALSE(first_wall(g, 0.0, 0.0, 5.0, 1.0, 1.2));   // stops above the wall
  EXPECT_FALSE(first_wall(g, 5.0, 5.0, 5.0, -5.0, 1.2));  // nothing below
  const auto deep = first_wall(g, 0.0, 0.0, 5.0, -5.0, 0.5);
  ASSERT_TRUE(deep);
  EXPECT_FALSE(deep->second);
}

TEST(TrimFlatWalls, BottomlessMaterialEndsTheMarch) {
  // One stored block of outside values above a field that reads inside
  // everywhere else: the probe enters under the block and never leaves.
  SdfGrid g;
  g.voxel_size = 0.1f;
  g.band = -0.3f;
  std::vector<float> values(512, 0.3f);
  g.store = qv_geom::sdf::Store({{0, 0, 10}}, values, {});
  const auto w = first_wall(g, 0.35, 0.35, 8.4, -100.0, std::numeric_limits<double>::infinity());
  ASSERT_TRUE(w);
  EXPECT_NEAR(w->first, 7.95, 0.06);
  EXPECT_FALSE(w->second);
  // An enclosed open cell over it keeps its height.
  const grid::PlanGrid one{{0.35, 0.35}, {0.35, 0.35}, 1, 1};
  std::vector<double> h{9.0};
  EXPECT_EQ(under_flat_walls(one, h, g, 0.6, 8.4, -100.0), 0u);
  EXPECT_EQ(h[0], 9.0);
}

TEST(TrimFlatWalls, PatchesAreLoweredOnlyWhenWide) {
  const struct {
    const char* name;
    Vec3 lo, hi;
    size_t changed;
  } cases[] = {
      // 7 x 7 nodes over the plate, depth 4 at the centre.
      {"square", {-1.5, -1.5, 0}, {1.5, 1.5, 0.8}, 49},
      // Two nodes across (y 0 and 0.4): all seeds of depth 1.
      {"strip of two", {-1.5, -0.2, 0}, {1.5, 0.6, 0.8}, 0},
      // Five nodes across: depth 3, 3 x 0.4 = 1.2 within the allowance.
      {"strip of five", {-1.5, -1.0, 0}, {1.5, 1.0, 0.8}, 35},
      // Thicker than twice the wall: blocked.
      {"thick", {-1.5, -1.5, 0}, {1.5, 1.5, 1.5}, 0},
  };
  for (const auto& c : cases) {
    const SdfGrid g = field_of({box(c.lo, c.hi)});
    std::vector<double> h(kGrid.size(), 0.4);
    const size_t n = under_flat_walls(kGrid, h, g, 0.6, 5.0, -5.0);
    EXPECT_EQ(n, c.changed) << c.name;
    EXPECT_EQ(lowered(h, 0.4), c.changed) << c.name;
    for (double x : h)
      if (x != 0.4) {
        EXPECT_NEAR(x, -0.2, 0.03) << c.name;
      }
  }
  std::vector<double> none;
  EXPECT_EQ(under_flat_walls(grid::PlanGrid{}, none, field_of({box({0, 0, 0}, {1, 1, 1})}), 0.6, 5, -5), 0u);
}

TEST(TrimFlatWalls, EnclosedOpenCellsDropUnderTheWallBelow) {
  // A frame of thin wall around a hole over -0.5..0.5, a second plate lower down.
  const std::vector<qv_mesh::TriMesh> parts{
      box({-1.9, -1.9, 0}, {1.9, -0.5, 0.8}), box({-1.9, 0.5, 0}, {1.9, 1.9, 0.8}),
      box({-1.9, -0.5, 0}, {-0.5, 0.5, 0.8}), box({0.5, -0.5, 0}, {1.9, 0.5, 0.8}),
      box({-1, -1, -3}, {1, 1, -2.5})};
  const SdfGrid g = field_of(parts);
  const grid::PlanGrid inner{{-1.6, -1.6}, {1.6, 1.6}, 9, 9};
  std::vector<double> h(inner.size(), 0.4);
  h[0] = kNaN;  // blocked, never changed
  under_flat_walls(inner, h, g, 0.6, 5.0, -5.0);
  EXPECT_TRUE(std::isnan(h[0]));
  // The hole's nodes (-0.4, 0, 0.4 on both axes) drop under the lower plate.
  for (size_t i = 3; i <= 5; ++i)
    for (size_t j = 3; j <= 5; ++j) EXPECT_NEAR(h[i * 9 + j], -3.2, 0.03) << i << "," << j;
  // Without the lower plate they keep their height.
  const SdfGrid no_floor = field_of({parts[0], parts[1], parts[2], parts[3]});
  std::vector<double> h2(inner.size(), 0.4);
  under_flat_walls(inner, h2, no_floor, 0.6, 5.0, -5.0);
  EXPECT_EQ(h2[4 * 9 + 4], 0.4);
}

TEST(TrimFlatWalls, SameHeightsOnAnyThreadCount) {
  const SdfGrid g = field_of({box({-1.5, -1.5, 0}, {1.5, 1.5, 0.8}), box({-0.3, -0.3, 0.8}, {0.3, 0.3, 2.5})});
  const grid::PlanGrid fine{{-2, -2}, {2, 2}, 41, 41};
  const auto runs = qv_jobs::under_thread_counts([&] {
    std::vector<double> h(fine.size(), 0.4);
    under_flat_walls(fine, h, g, 0.6, 5.0, -5.0);
    return h;
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

}  // namespace
}  // namespace qva_algo::trim::flat
