#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "meshes.hpp"

namespace {

using namespace qva_algo;
using manual::Scan;
using manual_meshes::Mesh;

TEST(ManualScan, RefusesUnusableMeshes) {
  const std::vector<Vec3> none;
  const std::vector<Vec3> three{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Vec3> nan{{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}};
  const std::vector<manual::Tri> ok{{0, 1, 2}}, missing{{0, 1, 3}};
  EXPECT_EQ(Scan::make(none, {}).error().message(), "the scan has no vertices");
  EXPECT_EQ(Scan::make(three, missing).error().message(), "a triangle refers to a missing vertex");
  EXPECT_EQ(Scan::make(nan, ok).error().message().rfind("scan: ", 0), 0u);
  auto s = Scan::make(three, ok);
  ASSERT_TRUE(s);
  EXPECT_EQ(std::vector<uint32_t>(s->adjacency.neighbors_of(0).begin(), s->adjacency.neighbors_of(0).end()),
            (std::vector<uint32_t>{1, 2}));
  EXPECT_DOUBLE_EQ(s->normals[0][2], 1.0);
  EXPECT_FALSE(s->nearest({NAN, 0, 0}));
  EXPECT_TRUE(s->within({0, 0, 0}, -1.0).empty());
}

// A thin wall: two sheets 0.3 mm apart joined along their top edge. With the
// view direction the far side is dropped, without it the dab runs over the
// rim; a wall joined only far outside the ball is never crossed.
TEST(ManualBrush, NeverCrossesAThinWall) {
  Mesh m;
  const double gap = 0.3;
  m.grid(20, 10, 0.2, [](double x, double z) { return Vec3{x, 0.0, z}; }, true);  // front, normals -y
  const uint32_t front = 0, front_n = static_cast<uint32_t>(m.v.size());
  m.grid(20, 10, 0.2, [&](double x, double z) { return Vec3{x, gap, z}; });  // back, normals +y
  // The rim: one strip of triangles across the top.
  for (size_t i = 0; i < 20; ++i) {
    const uint32_t a = static_cast<uint32_t>(10 * 21 + i), b = a + 1;
    const uint32_t c = front_n + b, d = front_n + a;
    m.t.push_back({a, b, c}), m.t.push_back({a, c, d});
  }
  const auto scan = Scan::make(m.v, m.t).value();
  const Vec3 hit{2.0, 0.0, 1.9};
  const auto seen = scan.brush(hit, 0.8, Vec3{0.0, 1.0, 0.0});
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](uint32_t v) { return v < front_n; }));
  const auto all = scan.brush(hit, 0.8, Vec3{0.0, 0.0, 0.0});
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](uint32_t v) { return v >= front_n; }));
  // Inverted normals mirror the test: the hit side is still painted.
  EXPECT_EQ(scan.brush(hit, 0.8, Vec3{0.0, -1.0, 0.0}).empty(), false);
  // Low on the wall the rim is outside the ball: the far side is never reached.
  const auto low = scan.brush({2.0, 0.0, 0.5}, 0.8, std::nullopt);
  ASSERT_FALSE(low.empty());
  EXPECT_TRUE(std::all_of(low.begin(), low.end(), [&](uint32_t v) { return v - front < front_n - front; }));
}

// Two teeth side by side, not joined inside the ball: a dab takes only the
// piece holding the vertex nearest to the centre.
TEST(ManualBrush, StaysOnOneOfTwoPieces) {
  Mesh m;
  m.grid(10, 10, 0.2, [](double x, double y) { return Vec3{x, y, 0.0}; });
  const uint32_t second = static_cast<uint32_t>(m.v.size());
  m.grid(10, 10, 0.2, [](double x, double y) { return Vec3{x + 2.3, y, 0.1}; });
  const auto scan = Scan::make(m.v, m.t).value();
  for (const Vec3& c : {Vec3{1.9, 1.0, 0.0}, Vec3{2.4, 1.0, 0.1}}) {
    const auto d = scan.brush(c, 1.0, std::nullopt);
    ASSERT_FALSE(d.empty());
    const bool on_second = d.front() >= second;
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [&](uint32_t v) { return (v >= second) == on_second; }));
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()) && std::adjacent_find(d.begin(), d.end()) == d.end());
  }
}

std::vector<uint32_t> union_of_dabs(const Scan& s, std::span<const Vec3> centres, double r) {
  std::set<uint32_t> u;
  for (const Vec3& c : centres)
    for (uint32_t v : s.brush(c, r, std::nullopt)) u.insert(v);
  return {u.begin(), u.end()};
}

TEST(ManualStroke, DabsEveryHalfRadiusAndClipsFarPoints) {
  const Mesh m = manual_meshes::plane(60, 0.2);  // 12 mm square
  const auto scan = Scan::make(m.v, m.t).value();
  const Vec3 a{1.0, 6.0, 0.1};
  // One point is one dab; a repeated point the same dab.
  EXPECT_EQ(scan.stroke(std::vector<Vec3>{a}, 0.5, std::nullopt), scan.brush(a, 0.5, std::nullopt));
  EXPECT_EQ(scan.stroke(std::vector<Vec3>{a, a}, 0.5, std::nullopt), scan.brush(a, 0.5, std::nullopt));
  // Radius 0.5 along 10 mm: dabs at i / 40 of the way for i = 0 .. 40.
  const Vec3 b{11.0, 6.0, 0.1};
  std::vector<Vec3> centres;
  for (int i = 0; i <= 40; ++i) centres.push_back(add(a, scale(sub(b, a), double(i) / 40.0)));
  EXPECT_EQ(scan.stroke(std::vector<Vec3>{a, b}, 0.5, std::nullopt), union_of_dabs(scan, centres, 0.5));
  // A far end changes nothing but the time: the same dab positions as the
  // whole segment has, only those near the scan taken.
  const Vec3 far{401.0, 6.0, 0.1};
  centres.clear();
  const int n = static_cast<int>(std::ceil(400.0 / 0.25));
  for (int i = 0; i <= n; ++i) centres.push_back(add(a, scale(sub(far, a), double(i) / double(n))));
  EXPECT_EQ(scan.stroke(std::vector<Vec3>{a, far}, 0.5, std::nullopt), union_of_dabs(scan, centres, 0.5));
  // Absurd points end at once; non-finite ones are refused.
  const auto huge = scan.stroke(std::vector<Vec3>{a, {1e300, 6.0, 0.1}, {-1e308, -1e308, 1e308}}, 0.5, std::nullopt);
  EXPECT_TRUE(std::all_of(huge.begin(), huge.end(), [&](uint32_t v) { return std::abs(m.v[v][1] - 6.0) <= 0.51; }));
  EXPECT_TRUE(std::binary_search(huge.begin(), huge.end(), scan.nearest({11.9, 6.0, 0.0}).value()));
  const auto first = scan.brush(a, 0.5, std::nullopt);
  EXPECT_TRUE(std::includes(huge.begin(), huge.end(), first.begin(), first.end()));
  EXPECT_TRUE(scan.stroke(std::vector<Vec3>{a, {NAN, 0, 0}}, 0.5, std::nullopt).empty());
  EXPECT_TRUE(scan.stroke(std::vector<Vec3>{a, {INFINITY, 0, 0}}, 0.5, std::nullopt).empty());
  EXPECT_TRUE(scan.stroke(std::vector<Vec3>{a, b}, NAN, std::nullopt).empty());
  EXPECT_TRUE(scan.stroke({}, 0.5, std::nullopt).empty());
}

// The dab count the brush budgets by, and a stop asked inside the stroke.
TEST(ManualStroke, DabsAreCountedAndAStopEndsTheStroke) {
  const Mesh m = manual_meshes::plane(60, 0.2);
  const auto scan = Scan::make(m.v, m.t).value();
  const Vec3 a{1.0, 6.0, 0.1}, b{11.0, 6.0, 0.1}, far{401.0, 6.0, 0.1};
  EXPECT_EQ(scan.stroke_dabs(std::vector<Vec3>{a}, 0.5), 1.0);
  EXPECT_EQ(scan.stroke_dabs(std::vector<Vec3>{a, b}, 0.5), 41.0);
  // Only the dabs near the scan count: about 11.5 mm of 400 at 0.25 mm.
  const double clipped = scan.stroke_dabs(std::vector<Vec3>{a, far}, 0.5);
  EXPECT_GT(clipped, 40.0);
  EXPECT_LT(clipped, 60.0);
  // A micrometre brush across the scan, in its plane: ten million dabs,
  // counted at once; 0.1 mm above the plane none can reach it.
  const Vec3 a0{1.0, 6.0, 0.0}, b0{11.0, 6.0, 0.0};
  EXPECT_NEAR(scan.stroke_dabs(std::vector<Vec3>{a0, b0}, 1e-6), 1e7, 2.0);
  EXPECT_EQ(scan.stroke_dabs(std::vector<Vec3>{a, b}, 1e-6), 1.0);

  int asked = 0;
  const auto stopped = scan.stroke(std::vector<Vec3>{a0, b0}, 1e-6, std::nullopt, [&] { return ++asked == 3; });
  EXPECT_TRUE(stopped.empty());
  EXPECT_EQ(asked, 3);
  // A stop that never fires changes nothing.
  EXPECT_EQ(scan.stroke(std::vector<Vec3>{a, b}, 0.05, std::nullopt, [] { return false; }),
            scan.stroke(std::vector<Vec3>{a, b}, 0.05, std::nullopt));
}

}  // namespace
