// Margin distances, cotangent tooth weights and the gum skinning weights.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "meshes.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/gingiva/weights.hpp"

namespace {

using namespace qva_algo::gingiva;
using gingiva_test::Point;
using gingiva_test::points;
using qva_algo::Vec3;

const double inf = INFINITY;
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

TEST(MarginVertices, ToothSideOfTheGumBorder) {
  // 0 gum; 1, 2 tooth 11; 3 tooth 21; 4 tooth 21 away from the gum.
  const std::vector<uint16_t> labels = {0, 11, 11, 21, 21};
  const std::vector<Edge> e = {{0, 1}, {0, 2}, {1, 2}, {2, 3}, {0, 3}, {3, 4}, {1, 0}, {0, 9}};
  const MarginMap m = margin_vertices(labels, e, 200);
  EXPECT_EQ(m, (MarginMap{{11, {1, 2}}, {21, {3}}}));
  EXPECT_EQ(margin_vertices(labels, e, 0), (MarginMap{{11, {}}, {21, {}}}));
  EXPECT_EQ(margin_vertices(labels, e, 1), (MarginMap{{11, {1}}, {21, {3}}}));
  EXPECT_TRUE(margin_vertices(std::vector<uint16_t>(3, 0), e, 5).empty());
  EXPECT_TRUE(margin_vertices(std::vector<uint16_t>(5, 11), e, 5).empty());

  // 500 margin vertices thinned to 200: positions floor(i * 499 / 199), then the last.
  std::vector<uint16_t> many(1001, 0);
  std::vector<Edge> spokes;
  for (uint32_t i = 1; i <= 500; ++i) {
    many[2 * i] = 31;
    spokes.push_back({2 * i - 1, 2 * i});
  }
  const auto thin = margin_vertices(many, spokes, 200).at(31);
  ASSERT_EQ(thin.size(), 200u);
  for (size_t i = 0; i < 199; ++i) EXPECT_EQ(thin[i], 2 * (1 + size_t(double(i) * (499.0 / 199.0))));
  EXPECT_EQ(thin.back(), 1000u);
}

TEST(DistanceMatrix, MeasuredInsideTheGrownBox) {
  const std::vector<std::vector<Vec3>> sets = {{{0, 0, 0}, {1, 0, 0}}, {}, {{0, 0, 0}}};
  const std::vector<Vec3> pts = {{3, 0, 0}, {3.0000001, 0, 0}, {2.5, 2, 2}, {0.5, 0, 1}, {NAN, 0, 0}};
  const auto d = distance_matrix(pts, sets, 2.0);
  ASSERT_EQ(d.size(), 15u);
  EXPECT_EQ(d[0], 2.0);  // x exactly max_x + r
  EXPECT_EQ(d[1], inf);
  EXPECT_EQ(d[2], inf);  // beyond the third set's box
  EXPECT_EQ(d[3 * 1 + 0], inf);
  EXPECT_DOUBLE_EQ(d[3 * 2 + 0], std::sqrt(1.5 * 1.5 + 8));  // inside the box, beyond r
  EXPECT_DOUBLE_EQ(d[3 * 3 + 0], std::sqrt(0.25 + 1));
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(d[3 * i + 1], inf);
  for (size_t t = 0; t < 3; ++t) EXPECT_EQ(d[3 * 4 + t], inf);
  EXPECT_TRUE(distance_matrix({}, sets, 1.0).empty());
  EXPECT_TRUE(distance_matrix(pts, {}, 1.0).empty());
}

TEST(CotanWeights, ClampedHalfCotangents) {
  // Edge (1, 2) opposite vertex 0 and vertex 3.
  auto weight = [](const Vec3& a, const Vec3& b) {
    const std::vector<Vec3> v = {a, {1, 0, 0}, {-1, 0, 0}, b};
    const std::vector<Face> f = {{0, 1, 2}, {3, 2, 1}};
    const std::vector<Edge> e = {{1, 2}};
    return cotan_weights(v, f, e, 0.05, 10.0)[0];
  };
  EXPECT_EQ(weight({0, 1, 0}, {0, -1, 0}), 0.05);  // two right angles
  const double t60 = std::tan(M_PI / 6);                            // 120° at the apex
  EXPECT_EQ(weight({0, t60, 0}, {0, -t60, 0}), 0.05);
  const double t1 = 1.0 / std::tan(0.5 * M_PI / 180.0);  // 1° at the apex
  EXPECT_EQ(weight({0, t1, 0}, {0, -t1, 0}), 10.0);
  // A border edge opposite 45°: half its cotangent.
  const std::vector<Vec3> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  const std::vector<Face> f = {{0, 1, 2}};
  const auto e = qva_algo::reconstruct::geom::unique_edges(f);  // (0,1) (0,2) (1,2)
  const auto w = cotan_weights(v, f, e, 0.05, 10.0);
  EXPECT_NEAR(w[2], 0.5, 1e-15);  // (1, 2) faces the 45° at 0
  EXPECT_NEAR(w[0], 0.5, 1e-15);  // (0, 1) faces the 45° at 2
  EXPECT_EQ(w[1], 0.05);          // (0, 2) faces the right angle
  // An edge list without the opposite edges gets nothing.
  EXPECT_EQ(cotan_weights(v, f, std::vector<Edge>{{5, 6}}, 0.0, 10.0), std::vector<double>{0.0});
}

TEST(ToothWeights, HarmonicMeanOfTheFixed) {
  // Vertex 0 free, joined to 1, 2, 3 (a fan with equal weights).
  EdgeSystem es;
  es.edges = {{0, 1}, {0, 2}, {0, 3}};
  es.weight = {2.0, 2.0, 2.0};
  es.degree = {6.0, 2.0, 2.0, 2.0};
  const std::vector<bool> free = {true, false, false, false};
  auto all_one = solve_tooth_weights(4, es, free, std::vector<double>{0, 1, 1, 1});
  ASSERT_TRUE(all_one);
  EXPECT_EQ(all_one->tooth, 4u);
  EXPECT_EQ(all_one->free, std::vector<uint32_t>{0});
  EXPECT_NEAR(all_one->values[0], 1.0, 1e-12);
  es.edges = {{0, 1}, {0, 2}};
  es.weight = {2.0, 2.0};
  es.degree = {4.0, 2.0, 2.0, 0.0};
  auto half = solve_tooth_weights(0, es, free, std::vector<double>{0.3, 0, 1, 0});
  ASSERT_TRUE(half);
  EXPECT_NEAR(half->values[0], 0.5, 1e-12);
  EXPECT_FALSE(solve_tooth_weights(0, es, std::vector<bool>(4, false), std::vector<double>(4, 0.0)));
}

double row_sum(const GumWeights& w, size_t v) {
  const size_t T = w.teeth.size();
  return std::accumulate(w.weights.begin() + ptrdiff_t(v * T), w.weights.begin() + ptrdiff_t(v * T + T), 0.0);
}
std::vector<float> row(const GumWeights& w, size_t v) {
  const size_t T = w.teeth.size();
  return {w.weights.begin() + ptrdiff_t(v * T), w.weights.begin() + ptrdiff_t(v * T + T)};
}

TEST(GumWeights, MarginRowsAndPapillae) {
  const std::vector<Fdi> teeth = {fdi(11), fdi(21), fdi(12), fdi(22)};
  const Params p = Params::defaults();
  // 0: tooth 11 alone; 1, 2: 21 and 12 on one spot; 3, 4, 5: 11, 21, 12 on
  // one spot; 6 to 9: four teeth on one spot; 10, 11: 11 and 21 almost
  // papilla_mm apart (weight below 0.001).
  std::vector<Point> pts = {{{0, 0, 0}, 11, true},    {{50, 0, 0}, 21, true},   {{50, 0, 0}, 12, true},
                            {{100, 0, 0}, 11, true},  {{100, 0, 0}, 21, true},  {{100, 0, 0}, 12, true},
                            {{150, 0, 0}, 11, true},  {{150, 0, 0}, 21, true},  {{150, 0, 0}, 12, true},
                            {{150, 0, 0}, 22, true},  {{200, 0, 0}, 11, true},  {{202.93, 0, 0}, 21, true}};
  const GumWeights w = gum_weights(points(pts), teeth, p);
  ASSERT_EQ(w.teeth, teeth);
  EXPECT_EQ(row(w, 0), (std::vector<float>{1, 0, 0, 0}));
  EXPECT_EQ(row(w, 1), (std::vector<float>{0, 0.5f, 0.5f, 0}));
  EXPECT_EQ(row(w, 2), (std::vector<float>{0, 0.5f, 0.5f, 0}));
  EXPECT_EQ(row(w, 3), (std::vector<float>{0, 0.5f, 0.5f, 0}));  // the neighbours take it all
  for (size_t v = 6; v <= 9; ++v) {
    const auto r = row(w, v);
    for (size_t t = 0; t < 4; ++t) EXPECT_FLOAT_EQ(r[t], t == v - 6 ? 0.0f : 1.0f / 3.0f) << v;
  }
  EXPECT_EQ(row(w, 10), (std::vector<float>{1, 0, 0, 0}));
  EXPECT_EQ(row(w, 11), (std::vector<float>{0, 1, 0, 0}));

  // No papilla width: nothing blends and nothing is undefined.
  for (double width : {0.0, -1.0, double(NAN)}) {
    Params z = p;
    z.papilla_mm = width;
    const GumWeights wz = gum_weights(points(pts), teeth, z);
    EXPECT_EQ(row(wz, 1), (std::vector<float>{0, 1, 0, 0})) << width;
    EXPECT_EQ(row(wz, 3), (std::vector<float>{1, 0, 0, 0})) << width;
  }
  EXPECT_TRUE(gum_weights(points(pts), {}, p).weights.empty());
  EXPECT_TRUE(gum_weights(points(pts), {}, p).teeth.empty());
}

TEST(GumWeights, RigidCollarAndReach) {
  Params p = Params::defaults();
  p.collar_mm = 2.0;
  p.collar_gap_mm = 6.0;
  p.radius_mm = 8.0;  // reach 10
  const std::vector<Fdi> teeth = {fdi(11), fdi(21)};
  // Margins of 11 at x = 0 and of 21 at x = 10, 20 or 20.5; a gum vertex at x = 2.
  auto at = [&](double other, bool crown) {
    return gum_weights(points({{{0, 0, 0}, 11, true}, {{other, 0, 0}, 21, true}, {{2, 0, 0}, 0, false, crown}}), teeth,
                       p);
  };
  EXPECT_EQ(row(at(10.5, false), 2), (std::vector<float>{1, 0}));  // d2 8.5 > 2 + 6: rigid
  EXPECT_EQ(row(at(10.0, false), 2), (std::vector<float>{0, 0}));  // d2 exactly 8: not rigid, free, no edges
  EXPECT_EQ(row(at(10.5, true), 2), (std::vector<float>{0, 0}));   // under a crown: never rigid
  // A vertex exactly reach from its nearest margin is held with a zero row.
  const GumWeights far = gum_weights(points({{{0, 0, 0}, 11, true}, {{10, 0, 0}, 0}}), {teeth.data(), 1}, p);
  EXPECT_EQ(row(far, 1), std::vector<float>{0});
  // Invariants broken: all zero.
  GumSurface bad = points({{{0, 0, 0}, 11, true}});
  bad.faces = {{0, 0, 3}};
  EXPECT_EQ(gum_weights(bad, teeth, p).weights, std::vector<float>(2, 0.0f));
}

// A 30 x 6 mm strip of 0.5 mm cells, the margin of 11 along x = 0 and of
// 21 along x = 30 (x = 30 labelled `right`).
GumSurface strip(uint16_t right) {
  const gingiva_test::Grid g = gingiva_test::grid(60, 12, 0.5);
  GumSurface s;
  s.vertices = g.v;
  s.faces = g.f;
  const size_t n = g.v.size();
  s.labels.assign(n, 0);
  s.on_margin.assign(n, false);
  s.under_crown.assign(n, false);
  s.papilla.assign(n, false);
  s.base.assign(n, false);
  for (size_t j = 0; j <= 12; ++j) {
    s.labels[g.at(0, j)] = 11;
    s.on_margin[g.at(0, j)] = true;
    s.labels[g.at(60, j)] = right;
    s.on_margin[g.at(60, j)] = true;
  }
  return s;
}

TEST(GumWeights, SmoothWeightsAndRootZone) {
  const std::vector<Fdi> teeth = {fdi(11), fdi(21)};
  const GumSurface s = strip(21);
  const size_t n = s.size();
  const Params p = Params::defaults();
  Params no_root = p;
  no_root.root_mm = -100.0;
  no_root.root_fade_mm = 0.0;
  const GumWeights smooth = gum_weights(s, teeth, no_root);
  const auto runs = qv_jobs::under_thread_counts([&] { return gum_weights(s, teeth, p); });
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
  const GumWeights& w = runs[0];
  const double reach = p.radius_mm + p.collar_mm;
  for (size_t v = 0; v < n; ++v) {
    const double x = s.vertices[v][0], d = std::min(x, 30.0 - x);
    const auto r = row(w, v), sm = row(smooth, v);
    const double sum = row_sum(w, v), smooth_sum = row_sum(smooth, v);
    for (float f : r) ASSERT_TRUE(f >= 0.0f && f <= 1.0f) << v;
    ASSERT_LE(sum, 1.0 + 1e-6);
    if (d >= reach) {
      ASSERT_EQ(sum, 0.0) << x;
      continue;
    }
    if (d <= p.collar_mm) continue;  // rigid collar
    // Falling away from each margin; lifted to one within root_mm, as they
    // were beyond root_mm + root_fade_mm.
    if (x < 15.0) {
      EXPECT_GT(sm[0], sm[1]) << x;
    }
    if (d <= p.root_mm && smooth_sum > 0) {
      EXPECT_NEAR(sum, 1.0, 1e-6) << x;
      for (size_t t = 0; t < 2; ++t) EXPECT_NEAR(r[t], sm[t] / smooth_sum, 1e-6) << x;
    }
    if (d >= p.root_mm + p.root_fade_mm) {
      EXPECT_EQ(r, sm) << x;
    }
  }
  // Collar rows, margin rows, and the smooth ones in between.
  EXPECT_EQ(row(w, 2), (std::vector<float>{1, 0}));  // x = 1
  EXPECT_EQ(row(w, 0), (std::vector<float>{1, 0}));
  EXPECT_GT(row(smooth, 10)[0], row(smooth, 14)[0]);

  // A margin of a tooth that is not listed is not held: it takes the smooth
  // weights of the listed tooth within reach.
  const GumWeights unlisted = gum_weights(strip(31), {teeth.data(), 1}, p);
  EXPECT_EQ(row(unlisted, 60), std::vector<float>{0});
  Params wide = p;
  wide.radius_mm = 40.0;
  const GumWeights reached = gum_weights(strip(31), {teeth.data(), 1}, wide);
  EXPECT_GT(row(reached, 60)[0], 0.0f);
}

TEST(GumWeights, BaseRowsAreZero) {
  GumSurface s = strip(21);
  const size_t n = s.size();
  s.vertices.push_back({0, 0, -3});
  s.labels.push_back(0);
  s.on_margin.push_back(false);
  s.under_crown.push_back(false);
  s.papilla.push_back(false);
  s.base.push_back(true);
  s.faces.push_back({0, 1, uint32_t(n)});
  const std::vector<Fdi> teeth = {fdi(11), fdi(21)};
  const GumWeights with = gum_weights(s, teeth, Params::defaults());
  const GumWeights open = gum_weights(strip(21), teeth, Params::defaults());
  ASSERT_EQ(with.weights.size(), (n + 1) * 2);
  EXPECT_TRUE(std::equal(open.weights.begin(), open.weights.end(), with.weights.begin()));
  EXPECT_EQ(row(with, n), (std::vector<float>{0, 0}));
}

}  // namespace
