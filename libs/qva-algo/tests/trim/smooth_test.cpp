/*
 * Checks the steps towards a smooth border along a dental arch, from single helpers up to whole
 * runs. Sampling, blending, the zenith limit and the papilla lift are tried on short rows with
 * values worked out by hand. smooth_border then runs on a made-up arch and smooth_border_at on a
 * fixture mesh, where only counts and height bounds are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qva_algo/trim/smooth.hpp"
#include "trim_fixture.hpp"

namespace qva_algo::trim::smooth {
namespace {

constexpr double kPi = 3.141592653589793;
const double kInf = std::numeric_limits<double>::infinity();
Fdi fdi(unsigned n) { return *Fdi::try_from(static_cast<uint8_t>(n)); }

TEST(TrimSmooth, ArchLineAndSampling) {
  const std::vector<Vec2> two{{0, 0}, {10, 0}};
  // The line is extended by 8 at both ends, so it is 8 + 10 + 8 = 26 long and has 26 / 0.25 + 1 =
  // 105 samples. Station 0 is the extended start, which makes x = station - 8.
  const BorderArch a = arch_line(two, 0.25, 8.0);
  ASSERT_EQ(a.points.size(), 105u);
  EXPECT_EQ(a.stations.back(), 26.0);
  EXPECT_DOUBLE_EQ(a.points.front()[0], -8.0);
  EXPECT_DOUBLE_EQ(a.points.back()[0], 18.0);
  for (const Vec2& t : a.tangents) EXPECT_EQ(t, (Vec2{1, 0}));
  const BorderArch b = arch_line(std::vector<Vec2>{{0, 0}, {0, 5}, {0, 10}}, 0.25, 8.0);
  for (const Vec2& p : b.points) EXPECT_NEAR(p[0], 0.0, 1e-12);
  // Beyond the end: straight on; inside: the later sample.
  const auto [p, v] = along(a.points, a.tangents, a.stations, 28.0);
  EXPECT_DOUBLE_EQ(p[0], 20.0);
  EXPECT_EQ(v, a.tangents.back());
  // Samples are 0.25 apart, so 1.1 falls between samples 4 and 5, and sample 5 at station 1.25 is
  // returned without interpolation.
  EXPECT_EQ(along(a.points, a.tangents, a.stations, 1.1).first, a.points[5]);
  // Knot 1 occurs twice, and the later value wins there. Outside the knots the end values hold.
  const std::vector<double> k{0, 1, 1, 2}, val{0, 1, 5, 6};
  EXPECT_EQ(interp(1.0, k, val), 5.0);
  EXPECT_EQ(interp(-1.0, k, val), 0.0);
  EXPECT_EQ(interp(3.0, k, val), 6.0);
  EXPECT_EQ(interp(0.5, k, val), 0.5);
  // A tie goes to the first point. An empty list also gives 0, so the result alone does not show
  // that a point exists.
  EXPECT_EQ(nearest(std::vector<Vec2>{{1, 0}, {-1, 0}}, 0, 0), 0u);
  EXPECT_EQ(nearest({}, 0, 0), 0u);
  const std::vector<double> row{1, 2, 2, 3};
  // The result is the first position whose value is not below the one searched for: the row length
  // if there is none, and 0 for NaN.
  EXPECT_EQ(searchsorted(row, 2), 1u);
  EXPECT_EQ(searchsorted(row, 4), 4u);
  EXPECT_EQ(searchsorted(row, 0), 0u);
  EXPECT_EQ(searchsorted(row, NAN), 0u);
  const std::vector<double> flat(20, 3.25);
  for (double x : gauss_rows(flat, 5.0)) EXPECT_NEAR(x, 3.25, 1e-12);
  EXPECT_EQ(gauss_rows(std::vector<double>{7.0}, 0.0), std::vector<double>{7.0});
}

TEST(TrimSmooth, SmoothMinMaxAndNotches) {
  // Equal inputs are pushed 0.125 past the plain minimum or maximum. The blend fades with
  // distance: smin is exact again at 1 apart.
  EXPECT_EQ(smin(1, 1), 0.875);
  EXPECT_EQ(smax(1, 1), 1.125);
  EXPECT_EQ(smin(0, 1), 0.0);
  EXPECT_EQ(smax(0, 2), 2.0);
  // The weights follow (1 - (k * step / 2.5)^2)^2 and reach 0 at 2.5 mm, which is k = 5 for a step
  // of 0.5. For k = 1 that is 0.96^2 = 0.9216.
  const auto w = notch_weights(0.5);
  const std::vector<double> want{1, 0.9216, 0.7056, 0.4096, 0.1296, 0};
  ASSERT_EQ(w.size(), want.size());
  for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], want[i], 1e-15);
  // A step wider than 2.5 still yields one neighbour, with weight 0.
  EXPECT_EQ(notch_weights(3.0), (std::vector<double>{1, 0}));
  // A zero step must not divide by zero or grow without end: the length is 2.5 / 0.001 + 1 = 2501,
  // and each weight stays 1 because the distance k * 0 is 0.
  const auto z = notch_weights(0.0);
  EXPECT_EQ(z.size(), 2501u);
  for (double x : z) EXPECT_EQ(x, 1.0);
}

TEST(TrimSmooth, ZenithLine) {
  std::vector<double> st;
  for (int i = -20; i <= 60; ++i) st.push_back(0.5 * i);
  const std::vector<Zenith> zs{{0, 1}, {10, 3}};
  // A single zenith sets no limit, and neither do stations in the third argument that coincide
  // with the two zeniths, so the line is +inf throughout.
  for (double v : zenith_line(std::vector<Zenith>{{0, 1}}, st, std::vector<double>{5}, 0.5, 0.5)) EXPECT_EQ(v, kInf);
  for (double v : zenith_line(zs, st, std::vector<double>{0.0, 10.0}, 0.5, 0.5)) EXPECT_EQ(v, kInf);
  // Index i is station -10 + 0.5 * i. The zenith heights 1 and 3 are raised by 0.5 and joined by a
  // straight line; past either end the limit climbs 1 mm per mm.
  const auto z = zenith_line(zs, st, std::vector<double>{5}, 0.5, 0.5);
  EXPECT_NEAR(z[30], 2.5, 1e-9);    // station 5 on the line 1.5 .. 3.5
  EXPECT_NEAR(z[44], 5.5, 0.02);  // station 12: 3.5 + 2, smoothed near the kink
  EXPECT_NEAR(z[16], 3.5, 0.02);  // station -2: 1.5 + 2
}

TEST(TrimSmooth, PapillaLift) {
  const std::vector<double> base(21, 1.0), far(21, 100.0);
  const auto kern = notch_weights(0.5);
  std::vector<double> low(21, 0.5);
  // The base comes back unchanged if the target lies below it, if the row lengths differ, or if
  // the kernel is empty.
  EXPECT_EQ(papilla_lift(base, low, far, kern), base);
  EXPECT_EQ(papilla_lift(base, std::vector<double>(20, 9.0), far, kern), base);
  EXPECT_EQ(papilla_lift(base, far, far, {}), base);
  std::vector<double> one(21, -kInf);
  one[10] = 3.0;
  // A single peak 2 above the base is spread by the kernel: one step away the row is 1 + 2 *
  // 0.9216 = 2.8432, and five steps away it is back at 1. The -inf entries add nothing.
  const auto out = papilla_lift(base, one, far, kern);
  EXPECT_DOUBLE_EQ(out[10], 3.0);
  for (int k = 1; k <= 5; ++k) {
    EXPECT_DOUBLE_EQ(out[10 + k], 1.0 + 2.0 * kern[k]);
    EXPECT_DOUBLE_EQ(out[10 - k], 1.0 + 2.0 * kern[k]);
  }
  // Under a cap 0.2 above the target the smooth minimum bites.
  std::vector<double> cap(21, 3.2);
  EXPECT_LT(papilla_lift(base, one, cap, kern)[10], 3.0);
}

// A U-shaped synthetic arch: crowns as rings, margins scalloped rings below.
struct SynthArch {
  // The list carries the order of the teeth along the arch; the map and the set serve for lookup
  // by tooth.
  MarginList teeth;
  CrownMap crowns;
  std::set<Fdi> covered;
};

SynthArch synth(size_t count, double gap_mm) {
  SynthArch a;
  // There are 12 numbers, so count must not exceed 12.
  const unsigned nums[] = {16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26};
  const double r = 3.0;
  for (size_t t = 0; t < count; ++t) {
    const double x = static_cast<double>(t) * (2 * r + gap_mm);
    const double y = -0.02 * (x - 30) * (x - 30);
    std::vector<Vec3> crown, margin;
    for (int ring = 0; ring < 6; ++ring)
      for (int k = 0; k < 36; ++k) {
        const double ang = 2 * kPi * k / 36;
        crown.push_back({x + r * std::cos(ang), y + r * std::sin(ang), 1.0 + ring});
      }
    for (int k = 0; k < 72; ++k) {
      const double ang = 2 * kPi * k / 72;
      // The margin is highest, 1.3, on the sides facing the neighbours and lowest, 0.5, across the
      // arch. Its radius of 3.15 makes neighbouring rings just touch at a gap of 0.3, since 2 *
      // 3.15 = 6 + 0.3.
      margin.push_back({x + 1.05 * r * std::cos(ang), y + 1.05 * r * std::sin(ang), 0.5 + 0.8 * std::fabs(std::cos(ang))});
    }
    const Fdi f = fdi(nums[t]);
    a.crowns[f] = crown;
    a.teeth.emplace_back(f, margin);
    a.covered.insert(f);
  }
  return a;
}

TEST(TrimSmooth, BorderRowsAndRaisedPoints) {
  SynthArch a = synth(6, 0.3);
  BorderParams p;
  p.end_reach_mm = 1.0;
  EXPECT_FALSE(smooth_border(MarginList{a.teeth[0]}, a.crowns, a.covered, p));
  // One uncovered crown beyond the end: its points are raised.
  SynthArch b = synth(7, 0.3);
  const Fdi extra = b.teeth.back().first;
  b.teeth.pop_back();
  b.covered.erase(extra);
  const auto res = smooth_border(b.teeth, b.crowns, b.covered, p);
  ASSERT_TRUE(res);
  // The removed tooth is still in the crown map, so its 6 * 36 = 216 points join the 400 that the
  // border adds by itself. They all move to one height, 10 above the highest covered crown.
  EXPECT_EQ(res->raised.size(), 2u * 8 * 25 + b.crowns.at(extra).size());
  double ztop = -kInf;
  for (const auto& [f, m] : b.teeth)
    for (const Vec3& q : b.crowns.at(f)) ztop = std::max(ztop, q[2]);
  for (const Vec3& q : res->raised) EXPECT_EQ(q[2], ztop + 10.0);
  // Heights stay near the margin plus the gap, limited by the scallops.
  for (const Vec3& q : res->border) {
    EXPECT_GT(q[2], 0.5 + 1.5 - 1.0);
    EXPECT_LT(q[2], 1.3 + 1.5 + 2.0);
  }
  // Papilla relief 0 and scallop 0: the rows are the smoothed medians plus the gap.
  BorderParams flat = p;
  flat.papilla_relief_mm = 0.0;
  flat.scallop_mm = 0.0;
  const auto f = smooth_border(a.teeth, a.crowns, a.covered, flat);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->border.empty());
}

// Border rows on the fixture arch: margin points from the crown vertices
// that share a face with the gum.
TEST(TrimSmooth, FixtureArchBorder) {
  const auto& fx = qva_testkit::test_arch(qva_testkit::Arch::Lower);
  const CrownMap crowns = testing::crown_points(fx);
  const auto& lab = *fx.mesh.vertex_labels;
  std::map<Fdi, std::vector<Vec3>> margin;
  // Several gum faces can share a crown vertex; the flags make it enter the margin once.
  std::vector<char> seen(fx.mesh.vertices.size(), 0);
  for (const auto& face : fx.mesh.faces) {
    bool gum = false;
    for (uint32_t v : face) gum = gum || lab[v] == 0;
    if (!gum) continue;
    for (uint32_t v : face) {
      if (lab[v] == 0 || seen[v]) continue;
      seen[v] = 1;
      const auto& p = fx.mesh.vertices[v];
      margin[*Fdi::try_from(static_cast<uint8_t>(lab[v]))].push_back({p[0], p[1], p[2]});
    }
  }
  MarginList teeth;
  std::set<Fdi> covered;
  for (const Fdi f : testing::arch_order(fx)) {
    if (margin[f].size() < 3) continue;
    teeth.emplace_back(f, margin[f]);
    covered.insert(f);
  }
  BorderParams p;
  p.end_reach_mm = 0.8;
  p.tight_contacts = true;
  const auto res = smooth_border_at(teeth, crowns, covered, p, nullptr);
  ASSERT_TRUE(res);
  EXPECT_GT(res->border.size(), 400u);
  // Exactly 400 means that no uncovered crown beyond the ends added points of its own.
  EXPECT_EQ(res->raised.size(), 400u);
  RecordProperty("border_points", static_cast<int>(res->border.size()));
  double mlo = kInf, chi = -kInf;
  for (const auto& [f, m] : teeth) {
    for (const Vec3& q : m) mlo = std::min(mlo, q[2]);
    for (const Vec3& q : crowns.at(f)) chi = std::max(chi, q[2]);
  }
  for (const Vec3& q : res->border) {
    EXPECT_GT(q[2], mlo);
    EXPECT_LT(q[2], chi);
  }
  const auto ct = contacts(teeth, crowns);
  EXPECT_GE(ct.size(), teeth.size() / 2);
}

TEST(TrimSmooth, ContactsAndGumEnds) {
  CrownMap crowns;
  const std::vector<Vec3> a{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
  // A gap of exactly 2.0 still counts as a contact. The margins can stay empty because the crowns
  // alone decide it.
  for (const auto& [gap, has] : {std::pair{2.0, true}, std::pair{2.05, false}}) {
    crowns[fdi(11)] = a;
    crowns[fdi(21)] = {{gap, 0, 0}, {gap, 0, 1}, {gap, 0, 2}};
    const MarginList t{{fdi(11), {}}, {fdi(21), {}}};
    const auto c = contacts(t, crowns);
    EXPECT_EQ(c.size(), has ? 1u : 0u) << gap;
    if (has) {
      EXPECT_EQ(c[0].gap, 2.0);
      EXPECT_EQ(c[0].point, (Vec3{1.0, 0, 2}));  // the highest midpoint
    }
  }
  const BorderArch arch = arch_line(std::vector<Vec2>{{0, 0}, {10, 0}}, 0.25, 8.0);
  const std::vector<Vec3> low{{0, 0, 0}, {1, 0, 2.5}, {2, 0, 1}};
  // Station 8 is x = 0, and -1 selects the side before it. In the second set the point at x = -1
  // is removed, while the equally high one at x = 3 stays, so height alone does not remove a
  // point.
  EXPECT_EQ(gum_ends(low, arch, 8.0, -1), low);
  const std::vector<Vec3> high{{0, 0, 0}, {-1, 0, 5}, {3, 0, 5}};
  EXPECT_EQ(gum_ends(high, arch, 8.0, -1), (std::vector<Vec3>{{0, 0, 0}, {3, 0, 5}}));
}

}  // namespace
}  // namespace qva_algo::trim::smooth
