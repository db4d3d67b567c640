#include <gtest/gtest.h>

#include <limits>

#include "qva_algo/autoseed/ends.hpp"

namespace qva_algo::autoseed {
namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
Fdi F(unsigned n) { return *Fdi::try_from(static_cast<uint8_t>(n)); }

// A height map over x 0 .. 30, y -10 .. 10 of flat ground at z = 0 with one
// raised block of height h over |y| <= w and x in [x0, x1).
ends::HeightMap block_map(double h, double w, double x0, double x1) {
  ends::HeightMap m;
  m.origin = {0.0, -10.0};
  m.nx = 60;
  m.ny = 40;
  m.cells.assign(m.nx * m.ny, 0.0);
  for (size_t i = 0; i < m.nx; ++i)
    for (size_t j = 0; j < m.ny; ++j) {
      const double x = 0.5 * i + 0.25, y = -10.0 + 0.5 * j + 0.25;
      if (x >= x0 && x < x1 && std::abs(y) <= w) m.cells[i * m.ny + j] = h;
    }
  return m;
}

// Profiles of points along y = 0 at 4 points per bin; tops as given.
Profiles line_profiles(const std::vector<double>& tops) {
  Profiles p;
  p.bins = tops.size();
  p.top = tops;
  p.score.assign(tops.size(), 1.0);
  p.from = 0.0;
  for (size_t b = 0; b < tops.size(); ++b)
    for (int k = 0; k < 4; ++k) {
      p.bin.push_back(b);
      p.points.push_back({0.25 * b + 0.05 * k, 0.0, tops[b]});
    }
  return p;
}

TEST(AutoseedEnds, WallAndCrown) {
  // The block stands 5 mm above the ground across |y| <= 3 (cell centres):
  // walking across from its top the scan falls away 3 mm out.
  const auto m = block_map(5.0, 3.0, 10.0, 20.0);
  auto w = ends::wall(m, {15.0, 0.0}, 5.0, {1, 0}, {0, 1});
  EXPECT_TRUE(w.found);
  EXPECT_DOUBLE_EQ(w.distance, 3.0);
  // No drop at all within 7.5 mm.
  const auto high = block_map(5.0, 9.5, 0.0, 30.0);
  w = ends::wall(high, {15.0, 0.0}, 5.0, {1, 0}, {0, 1});
  EXPECT_FALSE(w.found);
  EXPECT_EQ(w.distance, 7.5);
  // A strip off the map has no height and is no drop.
  EXPECT_FALSE(ends::strip(m, {100.0, 100.0}, {1, 0}));
  EXPECT_TRUE(ends::strip(m, {15.0, 0.0}, {1, 0}));
  EXPECT_FALSE(ends::height_at(m, {-0.1, 0.0}));

  // Crown test along the x axis: a tooth on the block (falls away on both
  // sides within 12.5 mm) and one on the wide plateau (does not).
  std::vector<double> tops(120, 5.0);
  const Profiles p = line_profiles(tops);
  EXPECT_TRUE(ends::is_crown(p, m, {60, 70}, {80, 90}));
  EXPECT_FALSE(ends::is_crown(p, high, {60, 70}, {80, 90}));
  // Fewer than 5 points, or centres that coincide: counted as a crown.
  EXPECT_TRUE(ends::is_crown(p, high, {60, 61}, {80, 90}));
  EXPECT_TRUE(ends::is_crown(p, high, {60, 70}, {60, 70}));
  EXPECT_FALSE(ends::crown_top(p, 60, 61));
  const auto ct = ends::crown_top(p, 60, 62);
  ASSERT_TRUE(ct);
  EXPECT_EQ(ct->top, 5.0);

  // Counting non-crown ends against the tooth 3 places in (fewer on short lists).
  const ToothSpans one{{F(17), {60, 70}}};
  EXPECT_EQ(ends::non_crowns(p, high, one), (std::pair<size_t, size_t>{0, 0}));
  const ToothSpans four{{F(17), {0, 10}}, {F(16), {20, 30}}, {F(15), {40, 50}}, {F(14), {60, 70}}};
  EXPECT_EQ(ends::non_crowns(p, high, four), (std::pair<size_t, size_t>{1, 1}));
  EXPECT_EQ(ends::end_crowns(p, m, four), (std::pair<bool, bool>{true, true}));
  // The non-crown teeth, each once.
  EXPECT_EQ(ends::non_crown_teeth(four, 1, 1), (std::vector<Fdi>{F(17), F(14)}));
  EXPECT_EQ(ends::non_crown_teeth(four, 3, 3), (std::vector<Fdi>{F(17), F(16), F(15), F(14)}));
  EXPECT_TRUE(ends::non_crown_teeth({}, 2, 2).empty());
}

TEST(AutoseedEnds, SlopesContactsAndBoundaries) {
  // The first tooth [10, 20) rises towards the arch's end and beyond it the
  // profile rises higher still: on a slope.
  std::vector<double> t(40, 1.0);
  for (int i = 0; i < 10; ++i) t[i] = 6.0;
  for (int i = 10; i < 20; ++i) t[i] = 4.0 - 0.1 * (i - 10);
  Profiles p = line_profiles(t);
  EXPECT_TRUE(ends::on_slope(p, 10, 20, true));
  EXPECT_FALSE(ends::on_slope(p, 20, 20, true));
  EXPECT_FALSE(ends::on_slope(p, 0, 10, true));  // nothing beyond bin 0
  EXPECT_FALSE(ends::on_slope(p, 10, 20, false));
  // Valley: between the two highest bins of the halves, the lowest; equal
  // maxima start from the later one.
  const std::vector<double> v{1, 5, 2, 5, 0.5, 3, 4, 4, 1, 2};
  EXPECT_EQ(ends::slope_valley(v, 0, 10), 4u);
  EXPECT_EQ(ends::slope_valley(v, 3, 3), 3u);

  // Contacts: notches of 1.0 mm are kept, of 0.7 mm dropped; the e first and
  // n last teeth and teeth that do not touch give none.
  std::vector<double> c(60, 3.0);
  c[20] = 2.0;   // depth 1.0
  c[40] = 2.3;   // depth 0.7
  const Profiles q = line_profiles(c);
  const ToothSpans spans{{F(13), {5, 20}}, {F(12), {20, 40}}, {F(11), {40, 55}}};
  EXPECT_EQ(ends::contacts(0, 0, spans, q), (std::vector<double>{5.0}));
  EXPECT_TRUE(ends::contacts(1, 0, spans, q).empty());
  const ToothSpans apart{{F(13), {5, 19}}, {F(12), {20, 40}}};
  EXPECT_TRUE(ends::contacts(0, 0, apart, q).empty());
  // Boundaries within 1 mm of every contact.
  const ToothSpans refined{{F(13), {2, 23}}};
  EXPECT_TRUE(ends::no_worse(refined, q, std::vector<double>{5.5}));
  EXPECT_FALSE(ends::no_worse(refined, q, std::vector<double>{4.0}));
  EXPECT_TRUE(ends::no_worse({}, q, {}));
  EXPECT_FALSE(ends::no_worse({}, q, std::vector<double>{4.0}));
}

TEST(AutoseedRidges, RunsAndStretches) {
  // A 4 mm (16-bin) stretch 2.6 mm below crowns on both sides, flat along
  // the arch, and a 15-bin one: only the first can be a stretch.
  std::vector<double> t(120, 5.0);
  for (int i = 30; i < 46; ++i) t[i] = 2.4;
  for (int i = 80; i < 95; ++i) t[i] = 2.4;
  EXPECT_EQ(ridges::runs_under(t, 2.5), (std::vector<Stretch>{{30, 46}, {80, 95}}));
  std::vector<double> edge(10, 5.0);
  edge[0] = edge[9] = 0.0;
  EXPECT_TRUE(ridges::runs_under(edge, 1.0).empty());

  // The ground falls gently across the ridge: a gum stretch.
  ends::HeightMap gentle;
  gentle.origin = {-10.0, -10.0};
  gentle.nx = 100;
  gentle.ny = 40;
  gentle.cells.assign(gentle.nx * gentle.ny, 0.0);
  for (size_t i = 0; i < gentle.nx; ++i)
    for (size_t j = 0; j < gentle.ny; ++j) gentle.cells[i * gentle.ny + j] = 2.4 - 0.2 * std::abs(-10.0 + 0.5 * j);
  Profiles p = line_profiles(t);
  auto ls = ridges::low_stretches(p, gentle);
  EXPECT_EQ(ls.gum, (std::vector<Stretch>{{30, 46}}));
  EXPECT_TRUE(ls.low.empty());
  const Profiles g = ridges::gum_stretches(p, gentle);
  EXPECT_EQ(g.score[35], 0.0);
  EXPECT_EQ(g.score[50], 1.0);
  EXPECT_NEAR(ridges::steepest_fall(gentle, {0.0, 0.0}, {0, 1}, {1, 0}).value_or(kNegInf), 0.2, 1e-12);
  EXPECT_FALSE(ridges::steepest_fall(gentle, {500.0, 0.0}, {0, 1}, {1, 0}));
  // A steep fall across (a crown): dropped.
  ends::HeightMap steep = gentle;
  for (size_t i = 0; i < steep.nx; ++i)
    for (size_t j = 0; j < steep.ny; ++j) steep.cells[i * steep.ny + j] = std::abs(-10.0 + 0.5 * j) < 2.0 ? 2.4 : -6.0;
  ls = ridges::low_stretches(p, steep);
  EXPECT_TRUE(ls.gum.empty() && ls.low.empty());
  // Without crown tops beside it (no points there), a flat stretch is low.
  Profiles bare = p;
  std::vector<size_t> bins;
  std::vector<Vec3> pts;
  for (size_t k = 0; k < p.bin.size(); ++k)
    if (p.bin[k] >= 30 && p.bin[k] < 46) {
      bins.push_back(p.bin[k]);
      pts.push_back(p.points[k]);
    }
  bare.bin = bins;
  bare.points = pts;
  ls = ridges::low_stretches(bare, gentle);
  EXPECT_TRUE(ls.gum.empty());
  EXPECT_EQ(ls.low, (std::vector<Stretch>{{30, 46}}));
  // No gum stretch: the score is left alone.
  const Profiles none = ridges::gum_stretches(line_profiles(std::vector<double>(50, 5.0)), gentle);
  EXPECT_EQ(none.score, std::vector<double>(50, 1.0));
}

}  // namespace
}  // namespace qva_algo::autoseed
