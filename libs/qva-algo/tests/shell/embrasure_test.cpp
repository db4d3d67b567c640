#include "qva_algo/shell/embrasure/fills.hpp"

#include <gtest/gtest.h>

#include "qva_algo/shell/bridge/prepared.hpp"
#include "shell_test_util.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::shell;
using namespace qva_algo::shell::embrasure;
using shell_test::box;
using shell_test::sphere;

TEST(ShellEmbrasure, HullClipPrismSection) {
  EXPECT_EQ(hull(std::vector<Vec2>{}), Polygon{});
  EXPECT_EQ(hull(std::vector<Vec2>{{1, 2}}), (Polygon{{1, 2}}));
  EXPECT_EQ(hull(std::vector<Vec2>{{2, 2}, {0, 0}, {1, 1}}), (Polygon{{0, 0}, {2, 2}}));
  EXPECT_EQ(hull(std::vector<Vec2>{{1, 1}, {0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}, {1, 0.5}, {0, 1 + 1e-7}}),
            (Polygon{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  const Polygon sq{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT_EQ(clip(sq, {1, 0}, 1.0), (Polygon{{0, 0}, {1, 0}, {1, 2}, {0, 2}}));
  EXPECT_EQ(clip(sq, {1, 0}, -1.0), Polygon{});
  const Solid p = prism(sq, 1.0, 1.5);
  EXPECT_EQ(p.faces.size(), 12u);
  EXPECT_EQ(shell_test::closed_fault(p), "");
  EXPECT_DOUBLE_EQ(bridge::signed_volume(p.vertices, p.faces), 2.0);
  const auto cube = box(11, {0, 0, 0}, {1, 1, 1});
  // A plane through the bottom face adds nothing from it; above, every
  // side edge that crosses counts once.
  EXPECT_EQ(section(cube.vertices, cube.faces, 0.0).size(), 0u);
  const auto mid = section(cube.vertices, cube.faces, 0.5);
  EXPECT_EQ(hull(mid), (Polygon{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
}

TEST(ShellEmbrasure, PairsAndArchOrder) {
  EXPECT_TRUE(fills_of({}, {}, 0.0, false).empty());
  const auto a = sphere(11, {0, 0, 5}, 3.0), b = sphere(21, {6.3, 0, 5}, 3.0), c = sphere(12, {-12, 0, 5}, 3.0);
  const std::vector<Tooth> one{a.view()};
  EXPECT_TRUE(fills(one, {}, 0.0).empty());
  const auto d1 = sphere(51, {0, 0, 5}, 3.0), d2 = sphere(61, {6.3, 0, 5}, 3.0);
  const std::vector<Tooth> deciduous{d1.view(), d2.view()};
  EXPECT_TRUE(fills(deciduous, {}, 0.0).empty());
  // 0.3 apart: a fill across the midline; the wide pair (12, 11) gets none.
  const std::vector<Tooth> teeth{b.view(), c.view(), a.view()};
  const auto f = fills(teeth, {}, 0.0);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], *pair_fill(a.view(), b.view(), {}, 0.0, false));
  // Slabs of 8 prism faces per outline corner at most; each one closed.
  const size_t per = f[0].vertices.size();
  EXPECT_GT(per, 0u);
  EXPECT_EQ(shell_test::closed_fault(f[0]), "");
  // A faulty index gives no fill rather than a read out of range.
  auto broken = a;
  broken.faces[0][0] = 1u << 30;
  EXPECT_FALSE(pair_fill(broken.view(), b.view(), {}, 0.0, false));
}

TEST(ShellEmbrasure, OutlineCarriesOnBelowTheShorterTooth) {
  // A ends at z = 4; below it the last outline goes on down to the bottom,
  // 2 under the lowest tooth vertex when there is no gum.
  const auto a = box(11, {-3, -3, 4}, {0, 3, 8}), b = box(21, {0.2, -3, 0}, {3.2, 3, 8});
  const auto f = pair_fill(a.view(), b.view(), {}, 0.0, false);
  ASSERT_TRUE(f);
  double zmin = 1e9;
  for (const Vec3& p : f->vertices) zmin = std::min(zmin, p[2]);
  EXPECT_LT(zmin, -2.0 + 0.15);
  EXPECT_GT(zmin, -2.0 - 0.15);
}

TEST(ShellEmbrasure, WholeModeReachesWiderGaps) {
  // Closest vertices 0.9 apart: only whole mode fills.
  const auto a = sphere(11, {0, 0, 5}, 3.0), b = sphere(21, {6.9, 0, 5}, 3.0);
  EXPECT_FALSE(pair_fill(a.view(), b.view(), {}, 0.0, false));
  EXPECT_TRUE(pair_fill(a.view(), b.view(), {}, 0.0, true));
}

TEST(ShellEmbrasure, FillStepsDownToTheGumWithOutlinesGrowing) {
  const auto a = box(11, {-3, -3, 0}, {0, 3, 8}), b = box(21, {0.2, -3, 0}, {3.2, 3, 8});
  // Gum 3 mm under the contact top: the fill ends 2 mm below the gum.
  std::vector<Vec3> gum;
  for (double x = -2.0; x <= 2.0; x += 0.25)
    for (double y = -3.5; y <= 3.5; y += 0.25) gum.push_back({x, y, 5.0});
  const auto f = pair_fill(a.view(), b.view(), gum, 0.0, false);
  ASSERT_TRUE(f);
  double zmin = 1e9, zmax = -1e9;
  for (const Vec3& p : f->vertices) zmin = std::min(zmin, p[2]), zmax = std::max(zmax, p[2]);
  EXPECT_NEAR(zmax, 8.0, 1e-9);
  EXPECT_GT(zmin, 3.0 - 0.15 - 1e-9);
  EXPECT_LT(zmin, 3.0 + 0.15);
  // Gum higher on the left of d (+y): below the left floor only the right
  // half of the outline is left.
  const auto sa = sphere(11, {0, 0, 5}, 3.0), sb = sphere(21, {6.3, 0, 5}, 3.0);
  std::vector<Vec3> sloped;
  for (double x = 2.75; x <= 3.6; x += 0.1) sloped.push_back({x, 1.5, 5.0}), sloped.push_back({x, -1.5, 3.0});
  const auto g = pair_fill(sa.view(), sb.view(), sloped, 0.0, false);
  ASSERT_TRUE(g);
  size_t low = 0;
  for (const Vec3& p : g->vertices)
    if (p[2] < 3.0 - 1e-9) {
      ++low;
      EXPECT_LE(p[1], 1e-9);
    }
  EXPECT_GT(low, 0u);
  // With an inset the side faces of the outline move in; faces towards the
  // teeth stay.
  const auto h = pair_fill(a.view(), b.view(), gum, 0.5, false);
  ASSERT_TRUE(h);
  double ymax = -1e9, xmax = -1e9;
  for (const Vec3& p : h->vertices) ymax = std::max(ymax, p[1]), xmax = std::max(xmax, p[0]);
  EXPECT_NEAR(ymax, 2.5, 1e-9);
  EXPECT_NEAR(xmax, 1.2, 1e-9);
}

}  // namespace
