#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fixture_support.hpp"
#include "qva_algo/autoseed/arch_data.hpp"
#include "qva_algo/autoseed/profile.hpp"

namespace qva_algo::autoseed {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

archform::ArchCurve straight(double a, double b) { return archform::ArchCurve(std::vector<Vec2>{{a, 0}, {b, 0}}); }

TEST(AutoseedProfile, ScoresAndProjection) {
  EXPECT_EQ(crown_score(0.17, -4.0), 1.0);
  EXPECT_DOUBLE_EQ(crown_score(0.17, -4.75), 0.5);
  EXPECT_EQ(crown_score(0.1, 0.0), 0.0);
  EXPECT_EQ(crown_score(0.2, -6.0), 0.0);
  EXPECT_TRUE(std::isnan(crown_score(kNaN, 0.0)));

  const std::vector<Vec2> q{{3.0, 1.0}, {-7.0, 0.0}, {20.0, -1.0}};
  const auto s = project_s(straight(-10, 10), q, 0.05);
  EXPECT_NEAR(s[0], 3.0, 1e-9);
  EXPECT_NEAR(s[1], -7.0, 1e-9);
  EXPECT_NEAR(s[2], 9.95, 1e-9);  // the last sample: the end itself is no grid value
  // Shorter than one step: one sample; zero length: every point at s_lo.
  const auto one = project_s(straight(0.0, 0.01), q, 0.05);
  for (double v : one) EXPECT_EQ(v, one[0]);
  const archform::ArchCurve dot(std::vector<Vec2>{{2.0, 2.0}});
  for (double v : project_s(dot, q, 0.05)) EXPECT_EQ(v, dot.s().front());
}

TEST(AutoseedProfile, ArchPoints) {
  // Band: 7.0 from the curve is out, 6.99 in.
  std::vector<Vec3> v{{0, 6.99, 1}, {1, 7.0, 1}, {2, -6.99, 1}, {3, -7.5, 1}};
  std::vector<Vec3> n(v.size(), Vec3{0, 0, 1});
  auto a = arch_points(v, n, straight(-20, 20), 7.0, 150000);
  EXPECT_EQ(a.index, (std::vector<size_t>{0, 2}));
  EXPECT_NEAR(a.offset[0], 6.99, 1e-9);
  EXPECT_NEAR(a.offset[1], -6.99, 1e-9);
  // Below twice max_points every vertex in vertex order; from there every
  // stride-th of the sorted order.
  std::vector<Vec3> w;
  for (int i = 0; i < 20; ++i) w.push_back({double(19 - i) * 0.5, 0.0, 0.0});
  std::vector<Vec3> wn(w.size(), Vec3{0, 0, 1});
  a = arch_points(std::span(w).subspan(0, 19), wn, straight(-20, 20), 7.0, 10);
  EXPECT_EQ(a.index.size(), 19u);
  EXPECT_EQ(a.index[0], 0u);
  a = arch_points(w, wn, straight(-20, 20), 7.0, 10);
  ASSERT_EQ(a.index.size(), 10u);
  EXPECT_EQ(a.index[0], 19u);  // smallest x first
  EXPECT_EQ(a.index[1], 17u);
}

ArchPoints points_at(const std::vector<std::pair<double, double>>& s_z) {
  ArchPoints a;
  for (size_t i = 0; i < s_z.size(); ++i) {
    a.points.push_back({s_z[i].first, 0.0, s_z[i].second});
    a.normals.push_back({0, 0, 1});
    a.s.push_back(s_z[i].first);
    a.offset.push_back(static_cast<double>(i % 7) - 3.0);
    a.index.push_back(i);
  }
  return a;
}

TEST(AutoseedProfile, RawProfileSpan) {
  // One point: one bin, the span 0 .. 0, height and tooth score 0.
  auto r = RawProfile::create({}, {}, straight(-20, 20), 0.25, points_at({{1.0, 2.0}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bins(), 1u);
  EXPECT_EQ(r->span_start, 0u);
  EXPECT_EQ(r->span_end, 0u);
  EXPECT_FALSE(RawProfile::create({}, {}, straight(-20, 20), 0.25, ArchPoints{}));
  // A gap (empty bins) scores 0.
  r = RawProfile::create({}, {}, straight(-20, 20), 0.25, points_at({{-5.0, 1.0}, {5.0, 1.0}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bins(), 41u);
  EXPECT_EQ(r->tooth[20], 0.0);
  EXPECT_EQ(r->height[20], 0.0);
}

TEST(AutoseedProfile, Between) {
  RawProfile r;
  r.ds = 0.25;
  r.s0 = 0.0;
  // Bin 0: 6 members; bin 4: 5; bins 1 to 3 empty; s = 10 lands in bin 40.
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 6; ++i) pts.push_back({0.1, 1.0 + 0.01 * i});
  for (int i = 0; i < 5; ++i) pts.push_back({1.1, 3.0});
  pts.push_back({10.0, 2.0});
  pts.push_back({10.0, 2.0});
  r.points = points_at(pts);
  r.tooth.assign(41, 0.3);
  r.height.assign(41, 0.9);
  auto p = r.between(0.0, 10.0, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bins, 41u);
  EXPECT_EQ(p->bin.front(), 0u);
  EXPECT_EQ(p->bin.back(), 40u);
  EXPECT_FALSE(std::isnan(p->side_step[0]));
  EXPECT_TRUE(std::isnan(p->side_step[4]));
  EXPECT_TRUE(std::isnan(p->top_offset[2]));
  // Two points of equal top height: the later one's offset.
  EXPECT_EQ(p->top_offset[40], r.points.offset.back());
  EXPECT_EQ(p->score[3], 0.3);
  EXPECT_EQ(r.between(0.0, 10.0, true)->score[3], 0.9);
  for (double d : p->dip) EXPECT_GE(d, 0.0);
  // f = t on a point: one bin; nothing between the limits: arch not found.
  p = r.between(10.0, 10.0, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bins, 1u);
  EXPECT_EQ(r.between(5.0, 6.0, false).error(), AutoseedError::arch_not_found());
  EXPECT_EQ(r.between(6.0, 5.0, false).error(), AutoseedError::arch_not_found());
  EXPECT_EQ(r.between(kNaN, 5.0, false).error(), AutoseedError::arch_not_found());
  // The empty bins between two filled ones are interpolated before smoothing.
  std::vector<std::pair<double, double>> two{{0.0, 1.0}, {0.75, 4.0}};
  r.points = points_at(two);
  p = r.between(0.0, 0.75, false);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->bins, 4u);
  // Raw tops 1, NaN, NaN, 4 fill to 1, 2, 3, 4; the five-bin average of bin 1
  // is (1 + 1 + 2 + 3 + 4) / 5.
  EXPECT_DOUBLE_EQ(p->top[1], 2.2);
}

// A thin ridge with a vertex only at its ends, above a floor sampled
// densely: the bins between the two vertices are read at the ridge's
// height along its edge, not at the floor's.
TEST(AutoseedProfile, RimReadsTheSurfaceBetweenVertices) {
  std::vector<Vec3> v{{-2.0, 0.0, 1.0}, {2.0, 0.0, 1.0}, {0.0, 1.0, 1.0}};
  std::vector<Tri> f{{0, 1, 2}};
  for (int i = 0; i <= 40; ++i) v.push_back({-5.0 + 0.25 * i, -1.0, -3.0});
  std::vector<Vec3> n(v.size(), Vec3{0, 0, 1});
  const auto curve = straight(-20, 20);
  ArchPoints a = arch_points(v, n, curve, 7.0, 150000);
  RawProfile r;
  r.ds = 0.25;
  r.s0 = -5.0;
  r.tooth.assign(41, 1.0);
  r.height.assign(41, 1.0);
  r.points = a;
  const auto bare = r.between(-5.0, 5.0, false);
  ASSERT_TRUE(bare);
  EXPECT_LT(bare->top[20], 0.0);  // only the floor and interpolation between the ends
  // Edges below the crowns add nothing.
  ASSERT_FALSE(add_rim(a, v, f, curve, 7.0, 0.25, 1.5));
  EXPECT_TRUE(a.rim_s.empty());
  ASSERT_FALSE(add_rim(a, v, f, curve, 7.0, 0.25, -10.0));
  EXPECT_FALSE(a.rim_s.empty());
  EXPECT_EQ(a.rim_s.size(), a.rim_z.size());
  r.points = a;
  const auto rim = r.between(-5.0, 5.0, false);
  ASSERT_TRUE(rim);
  for (size_t b = 14; b <= 26; ++b) EXPECT_NEAR(rim->top[b], 1.0, 1e-9) << b;
  // Only the vertices count for everything else.
  EXPECT_EQ(rim->points, bare->points);
  // Edges of a damaged scan a kilometre long are refused, not sampled.
  const std::vector<Vec3> far{{0.0, 0.0, 0.0}, {4.0e6, 0.0, 0.0}, {0.0, 1.0, 0.0}};
  ArchPoints b;
  EXPECT_EQ(add_rim(b, far, f, curve, 7.0, 0.25, -10.0), AutoseedError::degenerate());
}

TEST(AutoseedArchData, PolylineAndHeightMap) {
  // Points on a half ring about (0, 0): one sector of 2 degrees per 8
  // points; 9 sectors fail, 10 succeed, 7 points make no sector.
  const auto ring = [](int sectors, int per) {
    std::vector<Vec2> p;
    for (int k = 0; k < sectors; ++k)
      for (int j = 0; j < per; ++j) {
        const double th = (-9.0 + 2.0 * k) * M_PI / 180.0 + j * 1e-4;
        p.push_back({30.0 * std::sin(th), 30.0 * std::cos(th)});
      }
    return p;
  };
  EXPECT_EQ(arch_polyline(ring(9, 8)).error(), AutoseedError::arch_not_found());
  EXPECT_EQ(arch_polyline(ring(12, 7)).error(), AutoseedError::arch_not_found());
  EXPECT_EQ(arch_polyline({}).error(), AutoseedError::arch_not_found());
  const auto c = arch_polyline(ring(10, 8));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->points().size(), 90u);
  // Extensions of 8 mm, or none where the end direction is undefined.
  const std::vector<Vec2> same(6, Vec2{1.0, 2.0});
  const auto ext = extend(same);
  ASSERT_EQ(ext.size(), 86u);
  EXPECT_EQ(ext.front(), (Vec2{1.0, 2.0}));
  const std::vector<Vec2> line{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
  EXPECT_NEAR(extend(line).front()[0], -8.0, 1e-12);
  EXPECT_NEAR(extend(line).back()[0], 13.0, 1e-12);

  const std::vector<Vec3> pts{{0, 0, 1}, {1.0, 0.4, 3}, {1.0, 0.0, kNaN}, {0.2, 0.2, 5}};
  const auto m = ends::HeightMap::create(pts);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->nx, 3u);  // x 0 .. 1: the largest x in the last column
  EXPECT_EQ(m->ny, 1u);
  EXPECT_EQ(m->cells[0], 5.0);
  EXPECT_EQ(m->cells[2], 3.0);
  EXPECT_EQ(m->cells[1], -std::numeric_limits<double>::infinity());
  const std::vector<Vec3> bad{{kNaN, 0, 0}};
  EXPECT_EQ(*ends::HeightMap::create(bad), ends::HeightMap{});
  const std::vector<Vec3> far{{0, 0, 0}, {2000.0, 2000.0, 0}};
  EXPECT_EQ(ends::HeightMap::create(far).error(), AutoseedError::degenerate());
}

// Equal bit for bit, NaNs included.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
bool same(const Profiles& a, const Profiles& b) {
  return a.bin == b.bin && a.points == b.points && a.index == b.index && same_bits(a.top, b.top) &&
         same_bits(a.dip, b.dip) && same_bits(a.width, b.width) && same_bits(a.score, b.score) &&
         same_bits(a.top_offset, b.top_offset) && same_bits(a.side_step, b.side_step) && a.from == b.from &&
         a.to == b.to && a.bins == b.bins;
}

TEST(AutoseedArchData, FlipAndLimits) {
  const auto s = fixture::from_mesh(qva_testkit::test_arch(Arch::Lower).mesh);
  const auto a = arch_data(s.v, s.f);
  const auto b = arch_data_oriented(s.v, s.f, false);
  const auto f = arch_data_oriented(s.v, s.f, true);
  ASSERT_TRUE(a && b && f);
  EXPECT_EQ(a->arch_to_case, b->arch_to_case);
  EXPECT_TRUE(same(a->profiles, b->profiles));
  EXPECT_EQ(a->raw, b->raw);
  EXPECT_EQ(a->heights, b->heights);
  EXPECT_EQ(a->curve.points(), b->curve.points());
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(f->arch_to_case[r], -a->arch_to_case[r]);
    EXPECT_EQ(f->arch_to_case[4 + r], a->arch_to_case[4 + r]);
    EXPECT_EQ(f->arch_to_case[8 + r], -a->arch_to_case[8 + r]);
    EXPECT_EQ(f->arch_to_case[12 + r], a->arch_to_case[12 + r]);
  }
  const auto& raw = a->raw;
  EXPECT_GE(a->profiles.from, raw.s0);
  EXPECT_LE(a->profiles.to, raw.s0 + static_cast<double>(raw.bins() - 1) * raw.ds);
  EXPECT_LE(raw.span_start, raw.span_end);
}

}  // namespace
}  // namespace qva_algo::autoseed
