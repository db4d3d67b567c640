#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "fixtures.hpp"
#include "qva_algo/segmentation/refine.hpp"

namespace {

using namespace qva_algo::segmentation;
using refine::refine_boundaries;
using refine::RefineParams;

// Flat gum for x < 0 rising as a tooth wall for x > 0: a valley along x = 0.
seg_fixtures::Grid crease() {
  return seg_fixtures::height_grid(60, 20, -3.0, 0.0, 0.1, [](double x, double) { return x > 0 ? 0.8 * x : 0.0; });
}

std::vector<uint16_t> split_at(const seg_fixtures::Grid& g, double border, uint16_t left, uint16_t right) {
  std::vector<uint16_t> l;
  for (const Vec3& p : g.v) l.push_back(p[0] < border ? left : right);
  return l;
}

// Largest |x| of a vertex whose label differs from the side of the crease
// it lies on (0 when every vertex agrees).
double misplaced(const seg_fixtures::Grid& g, const std::vector<uint16_t>& labels, uint16_t left, uint16_t right,
                 double at = 0.0) {
  double worst = 0.0;
  for (size_t v = 0; v < g.v.size(); ++v) {
    const double x = g.v[v][0] - at;
    const uint16_t want = x < 0 ? left : right;
    if (labels[v] != want) worst = std::max(worst, std::fabs(x));
  }
  return worst;
}

TEST(SegRefine, MovesTheBorderOntoTheFold) {
  const auto g = crease();
  // The tooth spills 0.6 mm onto the flat gum: tooth triangles have no
  // reach limit and fall back to gum.
  const auto spilled = split_at(g, -0.6, 0, 11);
  auto out = refine_boundaries(g.v, g.t, spilled, RefineParams{});
  ASSERT_TRUE(out);
  EXPECT_GT(misplaced(g, spilled, 0, 11), 0.5);
  EXPECT_LE(misplaced(g, *out, 0, 11), 0.15);

  // Two teeth: the same redrawing between tooth labels.
  const auto teeth = split_at(g, 0.5, 11, 21);
  auto t = refine_boundaries(g.v, g.t, teeth, RefineParams{});
  EXPECT_LE(misplaced(g, *t, 11, 21), 0.15);
}

TEST(SegRefine, TheBorderBetweenTwoCrownsIgnoresTheirNumbers) {
  // The fold at x = 0 runs along a vertex column, three triangles of a
  // vertex on each side: which crown has the lower number must not decide
  // on which side a vertex ends.
  const auto g = crease();
  std::vector<std::vector<bool>> on_left;
  for (const auto& [left, right] : {std::pair<uint16_t, uint16_t>{11, 21}, {21, 11}}) {
    auto out = refine_boundaries(g.v, g.t, split_at(g, 0.5, left, right), RefineParams{});
    ASSERT_TRUE(out);
    EXPECT_LE(misplaced(g, *out, left, right), 0.15) << left;
    on_left.emplace_back();
    for (uint16_t l : *out) on_left.back().push_back(l == left);
  }
  EXPECT_EQ(on_left[0], on_left[1]);
}

TEST(SegRefine, SameBordersWhereverTheOtherFacesLie) {
  // A gum triangle a million kilometres off spreads the faces too thin for
  // the grid of centres, so every pair scans all faces: the borders of the
  // crease come out the same as without it.
  const auto g = crease();
  for (const auto& [left, right, at] : {std::tuple{0, 11, -0.6}, std::tuple{11, 21, 0.5}}) {
    const auto labels = split_at(g, at, uint16_t(left), uint16_t(right));
    auto near = refine_boundaries(g.v, g.t, labels, RefineParams{});
    ASSERT_TRUE(near);
    auto far = g;
    const uint32_t base = uint32_t(far.v.size());
    for (const Vec3& p : std::vector<Vec3>{{1e12, 0, 0}, {1e12 + 1, 0, 0}, {1e12, 1, 0}}) far.v.push_back(p);
    far.t.push_back({base, base + 1, base + 2});
    auto far_labels = labels;
    far_labels.insert(far_labels.end(), 3, 0);
    auto spread = refine_boundaries(far.v, far.t, far_labels, RefineParams{});
    ASSERT_TRUE(spread);
    EXPECT_EQ(std::vector<uint16_t>(spread->begin(), spread->begin() + base), *near);
    EXPECT_NE(*near, labels);
  }
}

TEST(SegRefine, GumFarFromTheBorderStaysGum) {
  const auto g = crease();
  // Gum reaches 1.0 mm up the wall. Gum triangles more than 0.8 mm from
  // the old border may not turn tooth, so the border stops near x = 0.2;
  // without the limit it reaches the fold.
  const auto high = split_at(g, 1.0, 0, 11);
  auto limited = refine_boundaries(g.v, g.t, high, RefineParams{});
  ASSERT_TRUE(limited);
  EXPECT_LE(misplaced(g, *limited, 0, 11, 0.2), 0.15);
  EXPECT_GT(misplaced(g, *limited, 0, 11), 0.1);
  RefineParams free;
  free.gum_reach_mm.reset();
  auto unlimited = refine_boundaries(g.v, g.t, high, free);
  EXPECT_LE(misplaced(g, *unlimited, 0, 11), 0.15);
}

TEST(SegRefine, ShortBordersAndVertexVotes) {
  // Two triangles of different labels share one edge: a border of two
  // triangles is left alone; the corner votes settle the vertices.
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}};
  const std::vector<Tri> t{{0, 1, 2}, {2, 1, 3}};
  // Face labels by the corner rule: (11, 11, 11) -> 11 and (11, 11, 21) -> 11.
  const std::vector<uint16_t> labels{11, 11, 11, 21, 7};
  auto out = refine_boundaries(v, t, labels, RefineParams{});
  ASSERT_TRUE(out);
  // Vertex 4 belongs to no triangle and keeps its label.
  EXPECT_EQ(*out, (std::vector<uint16_t>{11, 11, 11, 11, 7}));

  // A vertex whose triangles carry 11, 11, 21, 21 takes 11: a fan around
  // vertex 0 with two sectors of each label, not adjacent to each other,
  // so that no border is refined.
  std::vector<Vec3> fan{{0, 0, 0}};
  for (int k = 0; k < 6; ++k) fan.push_back({std::cos(k * M_PI / 3), std::sin(k * M_PI / 3), 0});
  const std::vector<Tri> ft{{0, 1, 2}, {0, 2, 3}, {0, 4, 5}, {0, 5, 6}};
  // Corner rule with a distinct label at vertex 0: each face takes its
  // second corner's label.
  const std::vector<uint16_t> fl{5, 11, 11, 9, 21, 21, 9};
  auto f = refine_boundaries(fan, ft, fl, RefineParams{});
  EXPECT_EQ((*f)[0], 11);
  EXPECT_EQ((*f)[3], 11);
}

TEST(SegRefine, RefusesMismatchedLabels) {
  const auto g = crease();
  const std::vector<uint16_t> short_labels(g.v.size() - 1, 0);
  EXPECT_EQ(refine_boundaries(g.v, g.t, short_labels, RefineParams{}).error().kind,
            SegmentationErrorKind::InvalidInput);
  const std::vector<Tri> bad{{0, 1, uint32_t(g.v.size())}};
  EXPECT_FALSE(refine_boundaries(g.v, bad, split_at(g, 0, 0, 11), RefineParams{}));
}

TEST(SegRefine, WalkValuesLieBetweenTheHeldLabels) {
  // The crease plus a loose square far away whose two triangles are all in
  // the band: nothing holds them, so they keep the start value 0.5.
  auto g = crease();
  const uint32_t base = uint32_t(g.v.size());
  for (const Vec3& p : std::vector<Vec3>{{50, 50, 0}, {51, 50, 0}, {50, 51, 0}, {51, 51, 0}}) g.v.push_back(p);
  g.t.push_back({base, base + 1, base + 2});
  g.t.push_back({base + 2, base + 1, base + 3});
  const RefineParams p;
  auto fg = graph::face_graph(g.v, g.t, p.eta_convex, p.sigma, p.smooth_mm);
  ASSERT_TRUE(fg);
  std::vector<uint16_t> fl(g.t.size());
  std::vector<uint32_t> band;
  for (size_t f = 0; f < g.t.size(); ++f) {
    const double x = fg->centres[f][0];
    fl[f] = x < -0.6 || x > 40 ? 0 : 11;
    if (std::fabs(x + 0.6) < 1.0 || x > 40) band.push_back(uint32_t(f));
  }
  auto w = refine::pair_walk(*fg, fl, band, 0, 11, p);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->size(), band.size());
  for (size_t i = 0; i < band.size(); ++i) {
    const double x = fg->centres[band[i]][0];
    if (x > 40) {
      EXPECT_EQ((*w)[i], 0.5);
      continue;
    }
    // Held at 1 on the gum side and 0 on the tooth side; the step across
    // the fold at x = 0 leaves the flat side near 1.
    EXPECT_GE((*w)[i], 0.0);
    EXPECT_LE((*w)[i], 1.0);
    if (x < -1.0) {
      EXPECT_GT((*w)[i], 0.9) << x;
    }
    if (x > 0.2) {
      EXPECT_LT((*w)[i], 0.5) << x;
    }
  }
}

TEST(SegRefine, APapillaBetweenTwoCrownsIsHeldFromBothSides) {
  // A flat strip: crown 11 for x < 0, the band over 0 < x < 3, crown 12 for
  // x > 3. Against the gum, crown 12 holds its side as not-11, so the walk
  // falls from the gum value at 12 to the tooth value at 11 and leaves the
  // middle to the gum. Between two teeth a third label stays unheld.
  const auto g = seg_fixtures::height_grid(60, 10, -1.0, 0.0, 0.1, [](double, double) { return 0.0; });
  const RefineParams p;
  auto fg = graph::face_graph(g.v, g.t, p.eta_convex, p.sigma, p.smooth_mm);
  ASSERT_TRUE(fg);
  for (const auto& [lo, hi, side, far_side] : {std::tuple<uint16_t, uint16_t, uint16_t, double>{0, 11, 12, 0.9},
                                               {11, 13, 12, 0.0}}) {
    std::vector<uint16_t> fl(g.t.size());
    std::vector<uint32_t> band;
    for (size_t f = 0; f < g.t.size(); ++f) {
      const double x = fg->centres[f][0];
      fl[f] = x < 0 ? hi : (x > 3 ? side : lo);
      if (x > 0 && x < 3) band.push_back(uint32_t(f));
    }
    auto w = refine::pair_walk(*fg, fl, band, lo, hi, p);
    ASSERT_TRUE(w);
    double near = 1.0, far = 0.0;
    for (size_t i = 0; i < band.size(); ++i) {
      const double x = fg->centres[band[i]][0];
      if (x < 0.3) near = std::min(near, 1.0 - (*w)[i]);
      if (x > 2.7) far = std::max(far, (*w)[i]);
    }
    // Near crown 11 the walk is the tooth's; by crown 12 it is the gum's
    // (against the gum) or still the tooth's (between teeth).
    EXPECT_GT(near, 0.8) << lo;
    if (far_side > 0.0) EXPECT_GT(far, far_side) << lo;
    else EXPECT_LT(far, 0.05) << lo;
  }
}

TEST(SegRefine, DistancesWithinARadius) {
  const std::vector<Vec3> centres{{0, 0, 0}, {1, 0, 0}, {2.4, 0, 0}, {2.6, 0, 0}, {-100, 0, 0}};
  const std::vector<uint32_t> cand{0, 1, 2, 3, 4};
  const std::vector<Vec3> pts{{0, 0, 0}};
  const auto d = *refine::min_distances_within(centres, cand, pts, 2.5);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[1], (std::pair<uint32_t, double>{1, 1.0}));
  EXPECT_EQ(d[2].first, 2u);
  const std::vector<uint32_t> beyond{0, 5};
  EXPECT_FALSE(refine::min_distances_within(centres, beyond, pts, 2.5));
}

}  // namespace
