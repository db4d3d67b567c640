/*
 * Checks plan grid nodes, the window filters over height fields, the solid between a height field
 * and a flat level, and heights interpolated from scattered points. Fields are flat vectors
 * indexed i * ny + j, with y running fastest, and the expected cell numbers follow from that
 * order. Many comparisons use exact equality, so regrouping floating-point operations can fail
 * them even when the result is numerically close. The volume and closed helpers judge the slab
 * meshes independently of how slab_solid builds them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/trim/cut/cutter.hpp"
#include "qva_algo/trim/cut/grid.hpp"
#include "qva_algo/trim/cut/topology.hpp"

namespace qva_algo::trim {
namespace {

using grid::PlanGrid;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TrimPlanGrid, NodesTakeTheEndCoordinateOnTheLastNode) {
  const PlanGrid g{{0, 0}, {1, 1}, 3, 2};
  const std::vector<Vec2> want{{0, 0}, {0, 1}, {0.5, 0}, {0.5, 1}, {1, 0}, {1, 1}};
  EXPECT_EQ(g.nodes(), want);
  const PlanGrid one{{2, 3}, {7, 9}, 1, 3};
  for (const auto& p : one.nodes()) EXPECT_EQ(p[0], 2.0);
  // The last node is the end itself, not min + (n-1) * step.
  const PlanGrid odd{{0.1, 0}, {0.7, 0}, 4, 1};
  EXPECT_EQ(odd.node(3)[0], 0.7);
  // The step is divided out first and then multiplied by the index; another grouping may differ in
  // the last bit and fail this exact comparison.
  EXPECT_EQ(odd.node(1)[0], 0.1 + 1.0 * ((0.7 - 0.1) / 3.0));
}

TEST(TrimPlanGrid, FilterWindows) {
  const std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(grid::filter(v, 3, 3, 0, false), v);
  EXPECT_EQ(grid::filter(v, 3, 3, 0, true), v);
  // The sum is not divided by the window size: radius 2 reads the one cell 5 x 5 = 25 times
  // through clamping, and 25 * 1.5 = 37.5.
  EXPECT_EQ(grid::filter(std::vector<double>{1.5}, 1, 1, 2, true), std::vector<double>{37.5});
  EXPECT_EQ(grid::filter(v, 3, 3, 1, false), (std::vector<double>{5, 6, 6, 8, 9, 9, 8, 9, 9}));
  // Edge clamping repeats the border: cell 0 sums 1+1+2 / 1+1+2 / 4+4+5.
  EXPECT_EQ(grid::filter(v, 3, 3, 1, true)[0], 21.0);
  // A negative radius gives an empty window, which yields the neutral value of each kind: 0 for
  // the sum, -inf for the maximum.
  EXPECT_EQ(grid::filter(v, 3, 3, -1, true), std::vector<double>(9, 0.0));
  EXPECT_EQ(grid::filter(v, 3, 3, -1, false), std::vector<double>(9, -kInf));
  // One NaN spreads to every window that holds it, for both kinds.
  std::vector<double> n(25, 1.0);
  n[0] = kNaN;
  for (bool sum : {false, true}) {
    const auto r = grid::filter(n, 5, 5, 1, sum);
    for (size_t k = 0; k < 25; ++k) EXPECT_EQ(std::isnan(r[k]), k / 5 <= 1 && k % 5 <= 1) << k;
  }
  EXPECT_EQ(grid::smooth_above(std::vector<double>(12, 1.5), 3, 4, 2), std::vector<double>(12, 1.5));
}

TEST(TrimPlanGrid, ConeAboveLimitsTheSlope) {
  std::vector<double> v(49, 0.0);
  v[24] = 10.0;
  // The spike sits at (3, 3). Around it the cone falls by 1 per cell along an axis and by sqrt(2)
  // per diagonal step, so 9 stands beside it and 8 two cells away.
  const auto r = grid::cone_above(v, 7, 7, 1.0, 3);
  EXPECT_EQ(r[24], 10.0);
  for (size_t k : {17, 31, 23, 25}) EXPECT_EQ(r[k], 9.0);
  for (size_t k : {16, 18, 30, 32}) EXPECT_EQ(r[k], 10.0 - 1.4142135623730951);
  for (size_t k : {10, 38, 22, 26}) EXPECT_EQ(r[k], 8.0);
  EXPECT_EQ(grid::cone_above(v, 7, 7, 1.0, 0), v);
  // A NaN cell reaches its eight neighbours in the next sweep.
  std::vector<double> n(9, 0.0);
  n[0] = kNaN;
  const auto rn = grid::cone_above(n, 3, 3, 1.0, 1);
  for (size_t k = 0; k < 9; ++k) EXPECT_EQ(std::isnan(rn[k]), k / 3 <= 1 && k % 3 <= 1) << k;
}

TEST(TrimPlanGrid, DespikeRaisesMaskedPitsOnly) {
  std::vector<double> v(9, 5.0);
  v[4] = 4.0;
  std::vector<uint8_t> mask(9, 1);
  // The eight neighbours stand 1.0 above the pit, which passes both the 0.2 limit and the count of
  // six, so the pit rises to their level.
  EXPECT_EQ(grid::despike(v, 3, 3, 0.2, 6, mask)[4], 5.0);
  mask[4] = 0;
  EXPECT_EQ(grid::despike(v, 3, 3, 0.2, 6, mask)[4], 4.0);
  mask[4] = 1;
  // Only five neighbours above: stays with min_count 6.
  std::vector<double> five = v;
  five[0] = five[1] = five[2] = 4.0;
  EXPECT_EQ(grid::despike(five, 3, 3, 0.2, 6, mask)[4], 4.0);
  // Never lowers: a peak stays.
  std::vector<double> peak(9, 1.0);
  peak[4] = 9.0;
  // Cells beside the peak keep 1.0 as well: one high neighbour does not lift them, even with
  // min_count at 0.
  EXPECT_EQ(grid::despike(peak, 3, 3, 0.2, 0, mask), peak);
}

TEST(TrimPlanGrid, SmoothWithinHoldsTheBounds) {
  const std::vector<double> v{0, 3, kNaN, 9, kInf, 2, 7, 1, 4};
  const std::vector<double> b(9, 2.5);
  // Equal bounds pin finite cells to 2.5 whatever surrounds them. Cells that are NaN or infinite
  // on input come back unchanged and do not spread into finite ones.
  const auto pinned = grid::smooth_within(v, b, b, 3, 3, 3);
  for (size_t k = 0; k < 9; ++k) {
    if (std::isfinite(v[k]))
      EXPECT_EQ(pinned[k], 2.5);
    else
      EXPECT_TRUE(std::isnan(pinned[k]) ? std::isnan(v[k]) : pinned[k] == v[k]);
  }
  // An upper bound below the lower pins the cell to the lower.
  std::vector<double> lo(9, 0.0), hi(9, 100.0);
  lo[0] = 50.0;
  hi[0] = 10.0;
  EXPECT_EQ(grid::smooth_within(std::vector<double>(9, 1.0), lo, hi, 3, 3, 2)[0], 50.0);
  const std::vector<double> none{kNaN, kInf, -kInf};
  const auto same = grid::smooth_within(none, lo, hi, 3, 1, 4);
  EXPECT_TRUE(std::isnan(same[0]));
  EXPECT_EQ(same[1], kInf);
  // A NaN bound makes its cell NaN, and the neighbours follow.
  std::vector<double> nb(25, 100.0);
  nb[12] = kNaN;
  const std::vector<double> ones(25, 1.0), zeros(25, 0.0);
  // Cell 12 is (2, 2). With a last argument of 1 its NaN reaches the diagonal neighbour (1, 1),
  // cell 6, but not the corner; with 2 it reaches (0, 0). The bound must therefore act before the
  // averaging.
  const auto r1 = grid::smooth_within(ones, zeros, nb, 5, 5, 1);
  EXPECT_TRUE(std::isnan(r1[12]));
  EXPECT_TRUE(std::isnan(r1[6]));
  EXPECT_FALSE(std::isnan(r1[0]));
  const auto r2 = grid::smooth_within(ones, zeros, nb, 5, 5, 2);
  EXPECT_TRUE(std::isnan(r2[0]));
}

// Sums the signed tetrahedra from the origin to each face, a . (b x c) / 6. For a closed mesh the
// origin cancels out, and the result is positive when the faces wind outwards, so the sign also
// tests orientation. Widening to double before multiplying keeps float rounding out of the
// products.
double volume(const qv_mesh::TriMesh& m) {
  double s = 0.0;
  for (const auto& f : m.faces) {
    const auto &a = m.vertices[f[0]], &b = m.vertices[f[1]], &c = m.vertices[f[2]];
    s += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
         double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
         double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
  }
  return s / 6.0;
}

// An edge with an empty entry in pairs lacks its two faces, and one such edge makes the mesh count
// as open.
bool closed(const qv_mesh::TriMesh& m) {
  const std::vector<holes::Face> f(m.faces.begin(), m.faces.end());
  const auto e = holes::edges_two_faces(f, m.vertices.size());
  for (const auto& p : e.pairs)
    if (!p) return false;
  return true;
}

TEST(TrimSlab, ClosedAndPositiveEitherSideOfTheLevel) {
  const PlanGrid g{{0, 0}, {2, 3}, 2, 2};
  const std::vector<double> h(4, 0.0);
  // Four height nodes and four level nodes make 8 vertices. One cell gives 2 triangles on each
  // layer and the four sides give 2 each, 4 + 8 = 12; the volume is 2 * 3 * 1 = 6.
  const auto up = grid::slab_solid(g, h, 1.0);
  const auto down = grid::slab_solid(g, h, -1.0);
  ASSERT_EQ(up.vertices.size(), 8u);
  ASSERT_EQ(up.faces.size(), 12u);
  EXPECT_NEAR(volume(up), 6.0, 1e-9);
  EXPECT_NEAR(volume(down), 6.0, 1e-9);
  EXPECT_TRUE(closed(up));
  // With the level below the heights, the last two corners of each face swap, which keeps the
  // winding outward and the volume positive.
  for (size_t i = 0; i < 12; ++i)
    EXPECT_EQ(down.faces[i], (qv_mesh::Face{up.faces[i][0], up.faces[i][2], up.faces[i][1]}));
  // Heights are kept to the f32 conversion, the level layer is flat.
  const PlanGrid g3{{0, 0}, {1, 1.5}, 3, 4};
  std::vector<double> hs(12);
  for (size_t k = 0; k < 12; ++k) hs[k] = 0.1 * double(k) - 3.3;
  const auto s = grid::slab_solid(g3, hs, 5.0);
  for (size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(s.vertices[k][2], float(hs[k]));
    EXPECT_EQ(s.vertices[12 + k][2], 5.0f);
  }
  EXPECT_TRUE(closed(s));
  // The ring, read from the first corner of each side pair.
  const std::vector<uint32_t> ring{0, 4, 8, 9, 10, 11, 7, 3, 2, 1};
  // Four triangles per cell, two on each layer, come before the side faces; the 2 x 3 cells fill
  // the first 24 places, then the ring's pairs follow.
  const size_t cells = 4 * 2 * 3;
  ASSERT_EQ(s.faces.size(), cells + 2 * ring.size());
  for (size_t p = 0; p < ring.size(); ++p) EXPECT_EQ(s.faces[cells + 2 * p][0], ring[p]);
}

// A grid one node wide has no cells. Its ring runs out over 0, 1, 2, 3 and back over 2, 1, so 6
// sides give 12 triangles that cancel in volume.
TEST(TrimSlab, OneNodeWideRingEnclosesNothing) {
  const PlanGrid g{{0, 0}, {3, 0}, 4, 1};
  const auto s = grid::slab_solid(g, std::vector<double>(4, 0.0), 1.0);
  EXPECT_EQ(s.faces.size(), 2u * (2 * 4 + 2 * 1 - 4));
  EXPECT_NEAR(volume(s), 0.0, 1e-12);
}

TEST(TrimInterpolated, WeightsAndRise) {
  const PlanGrid g{{0, 0}, {0, 0}, 1, 1};
  // Without points the height is top - 1, here 10 - 1 = 9.
  EXPECT_EQ(cutter::interpolated(g, {}, 3, 40, 3, 10), std::vector<double>{9.0});
  const std::vector<Vec3> one{{0, 0, 2.0}};
  // A K of 0 still uses the nearest point.
  EXPECT_EQ(cutter::interpolated(g, one, 0, 40, 3, 10), std::vector<double>{2.0});
  // K = 2: weights 4 and 1/(0.25 + 0.25) = 2.
  const std::vector<Vec3> two{{0, 0, 1.0}, {0.5, 0, 4.0}, {9, 9, 100.0}};
  EXPECT_DOUBLE_EQ(cutter::interpolated(g, two, 2, 40, 3, 10)[0], (4.0 * 1.0 + 2.0 * 4.0) / 6.0);
  // A K beyond the number of points takes them all; the third lies at squared distance 81 + 81 =
  // 162, so its weight is 1 / 162.25.
  EXPECT_DOUBLE_EQ(cutter::interpolated(g, two, 9, 40, 3, 1000)[0],
                   (4.0 + 8.0 + 100.0 / (162.0 + 0.25)) / (6.0 + 1.0 / 162.25));
  // 41 mm from the nearest point: 3 mm above it, unless that passes top - 1.
  const std::vector<Vec3> far{{41, 0, 1.0}};
  EXPECT_DOUBLE_EQ(cutter::interpolated(g, far, 1, 40, 3, 10)[0], 4.0);
  EXPECT_DOUBLE_EQ(cutter::interpolated(g, far, 1, 40, 3, 4.5)[0], 3.5);
}

TEST(TrimInterpolated, SameBitsOnAnyThreadCount) {
  const PlanGrid g{{-30, -20}, {30, 25}, 181, 137};
  std::vector<Vec3> pts;
  for (int i = 0; i < 300; ++i) pts.push_back({30 * std::sin(i * 0.37), 25 * std::cos(i * 0.21), std::sin(i * 1.3)});
  // The runs are compared exactly, so the sum at a node must not depend on how nodes are shared
  // among threads.
  const auto runs = qv_jobs::under_thread_counts([&] { return cutter::interpolated(g, pts, 3, 40, 3, 20); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

}  // namespace
}  // namespace qva_algo::trim
