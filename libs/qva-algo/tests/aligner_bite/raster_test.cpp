/*
 * Checks the height rasters and the aligner surfaces built on them, on grids small enough to work
 * out by hand. The raster tests size a grid, sample and shift cells, paint balls around points,
 * close grooves and fill labels. The surface tests then go from heights and labels to a base, from
 * the base to a surface of a chosen thickness, and on to overlap masks, contacts and interference.
 * Values are stored with j running inside i, and minus infinity marks a cell without surface. Each
 * test builds its own data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/aligner_bite/raster.hpp"
#include "qva_algo/aligner_bite/surface.hpp"

namespace ab = qva_algo::aligner_bite;
using ab::kInf;
using qva_algo::Vec3;

namespace {

ab::Mat4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

}  // namespace

TEST(AlignerRaster, GridCountsCellsAcrossTheSpan) {
  struct Case {
    double x0, x1, cell;
    size_t n;
  };
  // A span gives ceil(span / cell) + 1 cells: 1 / 0.25 = 4 gives 5, and 1.01 / 0.25 = 4.04 gives
  // 6. An empty, reversed or NaN span still gives one cell.
  for (const Case& c : {Case{0, 0, 0.25, 1}, Case{1, 0, 0.25, 1}, Case{0, 1, 0.25, 5}, Case{0, 1.01, 0.25, 6},
                        Case{0, std::nan(""), 0.25, 1}}) {
    const ab::Grid g = ab::Grid::make({c.x0, c.x0}, {c.x1, 0.0}, c.cell);
    EXPECT_EQ(g.nx, c.n) << c.x1;
    // y runs from x0 to 0, which is empty or reversed in every case.
    EXPECT_EQ(g.ny, 1u);
  }
}

TEST(AlignerRaster, SampleReadsCellsAndFillsAtEdgesHolesAndSteps) {
  const ab::Grid g = ab::Grid::make({0, 0}, {1, 1}, 0.25);  // 5 x 5
  ab::Raster<double> h = ab::Raster<double>::filled(5, 5, 1.0);
  h.set(2, 2, 1.5);
  h.set(0, 4, -kInf);
  // In cell units these are (2, 2), (4, 2), (0, 3.5), (0.5, 0.5), (1.5, 1.5) and a point off the
  // grid. No cell holds -7, so a filled result cannot be mistaken for a height.
  const std::vector<Vec3> pts{{0.5, 0.5, 0}, {1.0, 0.5, 0}, {0.0, 0.875, 0}, {0.125, 0.125, 0}, {0.375, 0.375, 0},
                              {-0.1, 0.2, 0}};
  const auto free = g.sample(h, pts, -7.0, std::nullopt);
  EXPECT_EQ(free[0], 1.5);    // on an interior centre
  EXPECT_EQ(free[1], -7.0);   // last row of cells
  EXPECT_EQ(free[2], -7.0);   // next to a cell without surface
  EXPECT_EQ(free[3], 1.0);
  // The mean of the four cells around (1.5, 1.5): (1 + 1 + 1 + 1.5) / 4.
  EXPECT_DOUBLE_EQ(free[4], 1.125);
  EXPECT_EQ(free[5], -7.0);
  // 0.5 mm step over 0.25 mm cells is steeper than 60° (limit 0.433).
  const auto limited = g.sample(h, pts, -7.0, 60.0);
  EXPECT_EQ(limited[4], 1.0);
  // A gap is the point's z less the sampled height, here 1.0. Off the grid it is plus infinity, so
  // a missing surface reads as far away.
  const auto gp = ab::gaps(g, h, std::vector<Vec3>{{0.125, 0.125, 1.0}, {0.125, 0.125, 1.5}, {1.1, 0.1, 3}});
  EXPECT_EQ(gp[0], 0.0);
  EXPECT_EQ(gp[1], 0.5);
  EXPECT_EQ(gp[2], kInf);
}

TEST(AlignerRaster, ShiftMovesCellsAndFillsTheRest) {
  // Three rows of i with two values each. Cell (i, j) of the result reads the source at (i + di, j
  // + dj), so a shift of +1 in i brings the row 3, 4 to the front.
  ab::Raster<int> r{{1, 2, 3, 4, 5, 6}, 3, 2};
  EXPECT_EQ(r.shifted(0, 0, 0), r);
  EXPECT_EQ(r.shifted(1, 0, 0).values, (std::vector<int>{3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(r.shifted(0, -1, 9).values, (std::vector<int>{9, 1, 9, 3, 9, 5}));
  EXPECT_EQ(r.shifted(3, 0, 7).values, std::vector<int>(6, 7));
}

TEST(AlignerRaster, EnvelopePaintsBallsAndLabels) {
  const ab::Grid g = ab::Grid::make({0, 0}, {2, 2}, 0.25);  // 9 x 9
  const std::vector<Vec3> one{{1.0, 1.0, 2.0}};
  const std::vector<ab::Label> lab{16};
  // A radius of 0 is still painted as a ball of 0.75 cell (0.1875 mm), lowered so that its top
  // stays at the point's own height.
  auto zero = ab::envelope(one, 0.0, g, std::span<const ab::Label>(lab), false);
  EXPECT_EQ(zero.heights.at(4, 4), 2.0);
  EXPECT_EQ(zero.heights.at(5, 4), -kInf);  // 0.25 mm off: beyond 0.75 cell
  // Off the centre the ball of 0.75 cell reaches the next cell lower down.
  const std::vector<Vec3> off{{1.1, 1.0, 2.0}};
  auto side = ab::envelope(off, 0.0, g, std::span<const ab::Label>(lab), false);
  EXPECT_LT(side.heights.at(4, 4), 2.0);
  EXPECT_LT(side.heights.at(5, 4), side.heights.at(4, 4));
  EXPECT_TRUE(std::isfinite(side.heights.at(5, 4)));
  EXPECT_EQ(side.labels.at(5, 4), 16);
  EXPECT_EQ(side.labels.at(6, 4), 0);
  EXPECT_EQ(ab::envelope(one, 0.5, g, std::nullopt, false).heights.at(4, 4), 2.5);
  // The ellipsoid keeps the horizontal radius of 0.5 but rises only 0.2 above the point.
  auto ell = ab::envelope(one, 0.5, g, std::nullopt, true, 0.2).heights;
  EXPECT_DOUBLE_EQ(ell.at(4, 4), 2.2);
  EXPECT_DOUBLE_EQ(ell.at(6, 4), 2.0);  // horizontal distance exactly r
  // Two points reaching one cell's height within 1e-9: the later one labels it.
  const std::vector<Vec3> two{{1.0, 1.0, 2.0}, {1.0, 1.0, 2.0 + 1e-12}};
  const std::vector<ab::Label> l2{16, 17};
  EXPECT_EQ(ab::envelope(two, 0.0, g, std::span<const ab::Label>(l2), false).labels.at(4, 4), 17);
  EXPECT_EQ(ab::envelope({}, 0.3, g, std::nullopt, false).heights.values, std::vector<double>(81, -kInf));
}

// Every cell against every point, by the ball's own formula: rows cut at
// the grid's edges, odd and even run lengths, a point off the grid and one
// at a saturated index must all give the same heights and labels.
TEST(AlignerRaster, EnvelopeMatchesEveryCellAgainstEveryPoint) {
  const ab::Grid g = ab::Grid::make({0, 0}, {1.9, 1.3}, 0.1);
  // The fifth and sixth points are equal but carry labels 5 and 6, so the cells they paint show
  // which of the two wins.
  const std::vector<Vec3> pts{{0.0, 0.0, 1.0},   {1.93, 0.61, 0.4}, {0.57, 1.31, -0.3}, {-0.45, 0.7, 2.0},
                              {0.95, 0.65, 0.8}, {0.95, 0.65, 0.8}, {1e300, 0.5, 9.0},  {0.33, -0.2, 0.1}};
  const std::vector<ab::Label> labels{1, 2, 3, 4, 5, 6, 7, 8};
  for (const double radius : {0.0, 0.27, 0.5})
    for (const bool ellipsoid : {false, true}) {
      const auto got = ab::envelope(pts, radius, g, std::span<const ab::Label>(labels), ellipsoid, 0.2);
      const double r = std::max(radius, 0.75 * g.cell);
      // At radius 0, r is 0.075 and flat becomes 1; at 0.5, flat is 0.2 / 0.5 = 0.4.
      const double flat = ellipsoid ? std::min(0.2, r) / r : 0.0;
      ab::Raster<double> h = ab::Raster<double>::filled(g.nx, g.ny, -kInf);
      auto each = [&](auto&& visit) {
        for (size_t n = 0; n < pts.size(); ++n)
          for (size_t i = 0; i < g.nx; ++i)
            for (size_t j = 0; j < g.ny; ++j) {
              const Vec3& p = pts[n];
              const double dx = g.origin[0] + double(i) * g.cell - p[0];
              const double dy = g.origin[1] + double(j) * g.cell - p[1];
              // For the point at 1e300 the square overflows to infinity and q to minus infinity,
              // so it paints nothing.
              const double q = r * r - dx * dx - dy * dy;
              if (q >= 0.0)
                visit(n, i, j, ellipsoid ? p[2] + std::sqrt(q) * flat : p[2] + std::sqrt(q) - (r - radius));
            }
      };
      each([&](size_t, size_t i, size_t j, double c) { h.set(i, j, std::max(h.at(i, j), c)); });
      ab::Raster<ab::Label> l = ab::Raster<ab::Label>::filled(g.nx, g.ny, 0);
      // Labels need a second pass because they are compared with the finished heights. Points are
      // visited in order, so the last one within 1e-9 of the top labels the cell.
      each([&](size_t n, size_t i, size_t j, double c) {
        if (c >= h.at(i, j) - 1e-9) l.set(i, j, labels[n]);
      });
      // The heights are compared exactly, so rearranging the arithmetic on either side can fail
      // this by a last bit.
      EXPECT_EQ(got.heights.values, h.values) << radius << " " << ellipsoid;
      EXPECT_EQ(got.labels.values, l.values) << radius << " " << ellipsoid;
    }
}

TEST(AlignerRaster, BallClosingRaisesNarrowGroovesOnly) {
  ab::Raster<double> h = ab::Raster<double>::filled(21, 5, 1.0);
  for (size_t j = 0; j < 5; ++j) h.set(10, j, 0.0);  // a groove one cell wide across
  h.set(0, 0, -kInf);
  const double cell = 0.25, r = 0.5;
  const auto c = ab::ball_closing(h, cell, r);
  // The ball rests on the walls one cell away: 1 + sqrt(0.25 - 0.0625) - 0.5 is about 0.933, so
  // the groove is nearly filled.
  EXPECT_NEAR(c.at(10, 2), 1.0 + std::sqrt(r * r - cell * cell) - r, 1e-12);
  EXPECT_EQ(c.at(5, 2), 1.0);
  EXPECT_EQ(c.at(0, 0), -kInf);
  EXPECT_EQ(ab::ball_closing(h, cell, 0.0), h);
  ab::Raster<double> peak = ab::Raster<double>::filled(9, 9, 0.0);
  peak.set(4, 4, 3.0);
  // Closing may raise cells but must not lower a lone peak.
  EXPECT_EQ(ab::ball_closing(peak, cell, r).at(4, 4), 3.0);
}

TEST(AlignerRaster, FillLabelsTakesTheNeighbourAtIPlusOneFirst) {
  // Cell 1 has 17 on one side and 16 on the other and must take 16. The last cell has no surface,
  // so it stays unlabelled although its neighbour has a label.
  ab::Raster<ab::Label> l{{17, 0, 16, 0}, 4, 1};
  const ab::Raster<double> h{{0, 0, 0, -kInf}, 4, 1};
  const auto f = ab::fill_labels(l, h, 8);
  EXPECT_EQ(f.values, (std::vector<ab::Label>{17, 16, 16, 0}));
}

TEST(AlignerSurface, BasesAndSurfacesOfAFlatTooth) {
  const ab::Grid g = ab::Grid::make({0, 0}, {4, 4}, 0.25);  // 17 x 17
  ab::Raster<double> h = ab::Raster<double>::filled(17, 17, -kInf);
  ab::Raster<ab::Label> l = ab::Raster<ab::Label>::filled(17, 17, 0);
  for (size_t i = 6; i <= 10; ++i)
    for (size_t j = 6; j <= 10; ++j) {
      h.set(i, j, 1.0);
      l.set(i, j, i < 8 ? 16 : 15);  // 15 not covered and standing next to 16
    }
  for (size_t j = 6; j <= 10; ++j) h.set(10, j, 3.0);
  const std::vector<ab::Label> covered{16};
  // Over the covered tooth the outer height is 1 + 0.1 + 0.75 = 1.85 and the capped one 1 + 0.1 +
  // 0.5 = 1.6. The ten points are the two rows of label 16.
  const ab::Base b = ab::base_from_heights(h, l, covered, 0.1, 0.75, 0.5, g);
  EXPECT_EQ(b.points.size(), 10u);
  EXPECT_DOUBLE_EQ(b.outer.at(6, 8), 1.85);
  EXPECT_EQ(b.outer_labels.at(6, 8), 16);
  EXPECT_DOUBLE_EQ(b.capped.at(6, 8), 1.6);
  EXPECT_EQ(b.others.at(6, 8), -kInf);
  EXPECT_EQ(b.others.at(10, 8), 3.0);

  // The requested 2.0 is cut to the full 0.75, so nothing is thinner than full and every limit
  // height is NaN.
  const ab::Surface full = ab::with_occlusal(b, 2.0);
  EXPECT_EQ(full.thickness, 0.75);
  EXPECT_EQ(full.top.at(6, 8), b.outer.at(6, 8));
  EXPECT_TRUE(full.mask.at(6, 8));
  EXPECT_FALSE(full.mask.at(10, 8));  // the uncovered 15 stands higher
  EXPECT_EQ(full.top.at(10, 8), 3.0);
  EXPECT_EQ(full.labels.at(10, 8), 15);
  for (double v : ab::limit_heights(full).values) EXPECT_TRUE(std::isnan(v));

  // 1 + 0.1 + 0.3 = 1.4. As 0.3 is under the minimum of 0.5, the floor cannot lie below the top
  // and comes to equal it.
  const ab::Surface thin = ab::with_occlusal(b, 0.3);
  EXPECT_DOUBLE_EQ(thin.top.at(6, 8), 1.4);
  EXPECT_EQ(thin.floor.at(6, 8), thin.top.at(6, 8));  // below the minimum
  EXPECT_DOUBLE_EQ(ab::limit_heights(thin).at(6, 8), 1.4);

  const ab::Surface bare = ab::bare_surface(b);
  EXPECT_EQ(bare.top, h);
  const auto sp = ab::surface_points(bare);
  ASSERT_EQ(sp.points.size(), 25u);
  EXPECT_EQ(sp.cells[1], (ab::Cell{6, 7}));  // j runs inside i

  // With no tooth covered, all of them count as others.
  const ab::Base none = ab::base_from_heights(h, l, {}, 0.1, 0.75, 0.5, g);
  EXPECT_TRUE(none.points.empty());
  EXPECT_EQ(none.others, h);
}

TEST(AlignerSurface, OverlapMaskClearsADiscThatFallsOffAtTheEdge) {
  const ab::Grid g = ab::Grid::make({0, 0}, {4, 4}, 0.25);
  ab::Base base;
  base.grid = g;
  base.heights = ab::Raster<double>::filled(17, 17, 0.0);
  base.labels = ab::Raster<ab::Label>::filled(17, 17, 0);
  const ab::Surface a = ab::bare_surface(base);
  ab::Surface b = a;
  b.top = ab::Raster<double>::filled(17, 17, 1.0);
  b.top.set(8, 8, -0.5);
  b.top.set(0, 8, -0.5);  // at the edge: its disc must not wrap round
  const ab::Raster<bool> m = ab::overlap_mask(a, b, identity(), 0.25, 0.5);
  size_t cleared = 0;
  for (bool f : m.values) cleared += !f;
  // A radius of 0.5 mm is two cells: a whole disc has 13 cells, and the one centred on the edge
  // keeps 5 + 3 + 1 = 9.
  EXPECT_EQ(cleared, 13u + 9u);
  EXPECT_TRUE(m.at(16, 8));
  EXPECT_FALSE(m.at(2, 8));
  b.top.set(8, 8, -0.25);  // exactly the threshold
  b.top.set(0, 8, 1.0);
  for (bool f : ab::overlap_mask(a, b, identity(), 0.25, 0.5).values) EXPECT_TRUE(f);
}

TEST(AlignerSurface, ContactTeethCountsBothArchesPerSide) {
  // Of the five gaps at 16 only 0.0 and 0.05 are within 0.1; infinity and NaN must not count as
  // contact.
  const std::vector<double> g{0.0, 0.05, 0.2, kInf, std::nan(""), 0.0, 0.0, 0.0};
  const std::vector<ab::Label> m{16, 16, 16, 16, 16, 55, 24, 0};
  const std::vector<ab::Label> f{46, 46, 46, 46, 46, 85, 34, 0};
  const auto c = ab::contact_teeth(g, m, f, 0.1, 2);
  EXPECT_EQ(c.first.at(16), 2u);
  EXPECT_EQ(c.sides.right, (std::vector<ab::Label>{16, 46}));
  EXPECT_TRUE(c.sides.left.empty());  // 24 and 34 have one point each
  EXPECT_EQ(ab::contact_teeth(g, m, f, 0.1, 1).sides.left, (std::vector<ab::Label>{24, 34}));
}

TEST(AlignerSurface, FrontMeasuresScaledInterference) {
  // Without fixed points the worst depth is minus infinity; without moving points there is no
  // value at all.
  const ab::Front empty = ab::Front::make({}, {}, {}, std::vector<Vec3>{{0, 0, 0}}, {11}, {0.5}, identity(), 1.0);
  EXPECT_EQ(empty.worst(true, 0.0, std::nullopt), -kInf);
  EXPECT_FALSE(ab::Front::make({{0, 0, 0}}, {31}, {0.2}, {}, {}, {}, identity(), 1.0).worst(true, 0, std::nullopt));
  // Depth is the sum of both radii less the distance, with z counted twice: 0.5 + 0.5 - 2 = -1.
  const ab::Front f = ab::Front::make({{0, 0, 0}}, {31}, {0.5}, std::vector<Vec3>{{0, 0, 1}}, {11}, {0.5}, identity(), 2.0);
  EXPECT_DOUBLE_EQ(f.interference(std::vector<Vec3>{{0, 0, 1}}).depth[0], -1.0);  // 1 mm below counts 2
  EXPECT_DOUBLE_EQ(f.interference(std::vector<Vec3>{{1, 0, 0}}).depth[0], 0.0);
  // Moving down by 0.75 leaves 0.25 mm, which counts 0.5, so the depth is 1 - 0.5.
  EXPECT_NEAR(*f.worst(true, -0.75, std::nullopt), 0.5, 1e-6);
  // A quarter turn about (0, 0) carries (x, 0, 1) to (x, -1, 0).
  const ab::Front h = ab::Front::make({{0, -1, 0}}, {31}, {0.0}, std::vector<Vec3>{{0, 0, 1}}, {11}, {0.0}, identity(), 1.0);
  EXPECT_NEAR(*h.worst(false, M_PI / 2, std::nullopt), 0.0, 1e-6);
}
