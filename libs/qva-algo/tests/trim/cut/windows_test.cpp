/*
 * Checks how slots are planned and applied, which teeth a shell leaves uncovered, and how volume
 * is measured. apply_slots writes slot levels into a height grid, and window_cuts derives slots
 * from a plate with a hole over a flat model. The two are tested apart, so no case feeds planned
 * slots into a grid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/trim/cut/windows.hpp"
#include "qva_testkit/solids.hpp"

namespace qva_algo::trim::holes {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TrimWindowSlots, ApplySlotsRaisesInsideTheStrip) {
  const grid::PlanGrid g{{0, 0}, {4, 0}, 5, 1};  // x = 0 .. 4
  // A slot lists start, end, level and half width. A node counts when its distance to the segment
  // is at most the half width: the point slot at x = 2 with half width 1 reaches x = 1, 2 and 3.
  // Levels are capped at 10 - 1 = 9, and a level below the current height leaves it as it is.
  const struct {
    const char* name;
    Slot slot;
    std::vector<double> want;
  } cases[] = {
      {"point slot", {{2, 0}, {2, 0}, 5.0, 1.0}, {0, 5, 5, 5, 0}},
      {"exactly at half width", {{0, 0}, {1, 0}, 3.0, 1.0}, {3, 3, 3, 0, 0}},
      {"capped at top - 1", {{0, 0}, {4, 0}, 50.0, 0.1}, {9, 9, 9, 9, 9}},
      {"below the heights", {{0, 0}, {4, 0}, -1.0, 0.1}, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<double> h(5, 0.0);
    const Slot s[] = {c.slot};
    apply_slots(g, h, s, 10.0);
    EXPECT_EQ(h, c.want) << c.name;
  }
  std::vector<double> h{kNaN, 1, 1, 1, 1};
  // A NaN level must leave the heights under its strip unchanged and must not stop the slot after
  // it.
  const Slot nan_level[] = {{{0, 0}, {1, 0}, kNaN, 0.5}, {{4, 0}, {4, 0}, 2.0, 0.5}};
  apply_slots(g, h, nan_level, 10.0);
  EXPECT_TRUE(std::isnan(h[0]));
  EXPECT_EQ(h[1], 1.0);
  EXPECT_EQ(h[4], 2.0);
}

TEST(TrimWindowSlots, UncoveredTeethAndVolume) {
  // The shell covers the plane z = 0 near the origin only.
  std::vector<qv_mesh::Vec3f> v;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) v.push_back({i * 0.1f, j * 0.1f, 0.0f});
  const qv_mesh::TriMesh shell(v, {});
  auto tooth = [](uint8_t n, size_t count, double z0, double x0) {
    Tooth t;
    t.fdi = *qv_case::Fdi::try_from(n);
    t.selected = true;
    for (size_t i = 0; i < count; ++i) t.crown.push_back({x0, 0.5, z0 + 0.001 * double(i)});
    return t;
  };
  // Tooth 11 stands 5 mm off the shell yet is not reported, because 19 crown points are too few to
  // judge; the 25 of tooth 12 are enough.
  std::vector<Tooth> teeth{tooth(11, 19, 5.0, 0.5), tooth(12, 25, 5.0, 0.5), tooth(13, 100, -10.0, 0.5),
                           tooth(14, 30, 0.0, 0.5)};
  // 13's 30 highest points stand near z = -9.9; 14 lies on the shell.
  teeth[2].crown[0] = {0.5, 0.5, 40.0};
  const auto out = uncovered_teeth(shell, teeth, 1.0);
  EXPECT_EQ(out, (std::vector<qv_case::Fdi>{teeth[1].fdi, teeth[2].fdi}));
  teeth[1].selected = false;
  EXPECT_EQ(uncovered_teeth(shell, teeth, 1.0).size(), 1u);
  // No vertices: every distance is +inf; a NaN vertex: the index fails.
  EXPECT_EQ(uncovered_teeth(qv_mesh::TriMesh{}, teeth, 1.0).size(), 2u);
  const qv_mesh::TriMesh bad({{kNaN, 0, 0}}, {});
  EXPECT_TRUE(uncovered_teeth(bad, teeth, 1.0).empty());

  qv_mesh::TriMesh cube = qva_testkit::box({0, 0, 0}, {1, 1, 1});
  EXPECT_DOUBLE_EQ(volume(cube), 1.0);
  // Swapping two corners turns every face inside out, and the volume must still come out positive.
  for (auto& f : cube.faces) std::swap(f[1], f[2]);
  EXPECT_DOUBLE_EQ(volume(cube), 1.0);
  // An open mesh gets a value as well: this triangle and the origin span a tetrahedron of volume
  // 1/6.
  EXPECT_DOUBLE_EQ(volume(qv_mesh::TriMesh({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}})), 1.0 / 6.0);
}

// A plate 0.6 mm above a model box, 6 x 6 mm at 0.1 mm, with a 1 mm hole.
qv_mesh::TriMesh plate(int hx, int hy) {
  // There are 61 x 61 vertices, numbered i * 61 + j. Skipped cells leave the inner vertices of the
  // hole in the list, unused by any face.
  std::vector<qv_mesh::Vec3f> v;
  for (int i = 0; i <= 60; ++i)
    for (int j = 0; j <= 60; ++j) v.push_back({i * 0.1f, j * 0.1f, 0.6f});
  std::vector<qv_mesh::Face> f;
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 60; ++j) {
      if (i >= hx && i < hx + 10 && j >= hy && j < hy + 10) continue;
      const auto a = uint32_t(i * 61 + j), b = a + 1, c = a + 61, d = c + 1;
      f.push_back({a, c, d});
      f.push_back({a, d, b});
    }
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

TEST(TrimWindowCuts, SlotsFromHolesNearTheRim) {
  const qv_mesh::TriMesh ground({{-10, -10, 0}, {16, -10, 0}, {16, 16, 0}, {-10, 16, 0}}, {{0, 1, 2}, {0, 2, 3}});
  const qv_mesh::TriMesh* meshes[] = {&ground};
  const auto model = *Model::make(meshes);
  const WallSpec walls{0.6, 0.2, 0.0, 0.1};
  const double lift = 0.3 * 0.4 + 0.2;

  // The hole spans x = 1 to 2, so the slot runs from its near edge at 1 to the rim at 0, plus 0.5
  // at both ends. Results are rounded to 1e-4, which removes the float error of the plate and
  // permits the 1e-9 bound.
  const auto across = window_cuts(plate(10, 25), model, walls, nullptr, 0.5);
  ASSERT_EQ(across.size(), 1u);
  EXPECT_NEAR(across[0].start[0], 1.0 + 0.5, 1e-9);
  EXPECT_NEAR(across[0].end[0], 0.0 - 0.5, 1e-9);
  EXPECT_EQ(across[0].start[1], across[0].end[1]);
  EXPECT_NEAR(across[0].level, 0.6 + lift, 1e-4);
  for (double c : {across[0].start[0], across[0].start[1], across[0].level})
    EXPECT_EQ(c, std::nearbyint(c * 1e4) / 1e4);

  // Here only 0.1 mm of plate separates hole and rim. The slots then form a closed chain, each
  // starting exactly where the previous one ended.
  const auto chain = window_cuts(plate(1, 25), model, walls, nullptr, 0.5);
  ASSERT_GT(chain.size(), 1u);
  for (size_t i = 0; i + 1 < chain.size(); ++i) EXPECT_EQ(chain[i].end, chain[i + 1].start);
  EXPECT_EQ(chain.back().end, chain.front().start);

  // This hole lies 2.5 mm from the nearest rim, too far in to get a slot.
  EXPECT_TRUE(window_cuts(plate(25, 25), model, walls, nullptr, 0.5).empty());
  EXPECT_TRUE(window_cuts(qv_mesh::TriMesh{}, model, walls, nullptr, 0.5).empty());
  // Off the outer band: nothing.
  EXPECT_TRUE(window_cuts(plate(10, 25), model, WallSpec{1.5, 0.2, 0.0, 0.1}, nullptr, 0.5).empty());
  // A warp shifts the plan positions the slot is planned in.
  warp::PathWarp shift;
  shift.centres = {{3, 3}};
  shift.shears = {{0.5, 0.0}};
  shift.sigma_mm = 100.0;
  shift.min_z = -10.0;
  shift.max_z = 10.0;
  const auto warped = window_cuts(plate(10, 25), model, walls, &shift, 0.5);
  ASSERT_EQ(warped.size(), 1u);
  // Slots come back in warped coordinates, so the hole edge at x = 1 is mapped first and the 0.5
  // is added afterwards.
  const Vec3 p = shift.to_warp({1.0, 3.0, 0.6});
  EXPECT_NEAR(warped[0].start[0], p[0] + 0.5, 2e-4);
}

}  // namespace
}  // namespace qva_algo::trim::holes
