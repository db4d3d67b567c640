#include <gtest/gtest.h>

#include <vector>

#include "qva_algo/trim/bars.hpp"

namespace qva_algo::trim::bars {
namespace {

Fdi fdi(unsigned n) { return *Fdi::try_from(static_cast<uint8_t>(n)); }

// A closed box, outward faces, cut into slices 0.5 mm long along x so that
// vertices lie near any window across it. Appended to `m`.
void box(qv_mesh::TriMesh& m, float x0, float x1, float y0, float y1, float z0, float z1) {
  const auto base = static_cast<uint32_t>(m.vertices.size());
  const int nx = std::max(1, static_cast<int>((x1 - x0) / 0.5f + 0.5f));
  for (int i = 0; i <= nx; ++i) {
    const float x = x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(nx);
    m.vertices.push_back({x, y0, z0});
    m.vertices.push_back({x, y1, z0});
    m.vertices.push_back({x, y1, z1});
    m.vertices.push_back({x, y0, z1});
  }
  const auto v = [&](int i, int k) { return base + static_cast<uint32_t>(4 * i + k); };
  for (int i = 0; i < nx; ++i)
    for (int k = 0; k < 4; ++k) {
      const int k1 = (k + 1) % 4;
      m.faces.push_back({v(i, k), v(i + 1, k1), v(i + 1, k)});
      m.faces.push_back({v(i, k), v(i, k1), v(i + 1, k1)});
    }
  m.faces.push_back({v(0, 0), v(0, 1), v(0, 2)});
  m.faces.push_back({v(0, 0), v(0, 2), v(0, 3)});
  m.faces.push_back({v(nx, 0), v(nx, 2), v(nx, 1)});
  m.faces.push_back({v(nx, 0), v(nx, 3), v(nx, 2)});
}

Tooth tooth(unsigned n, double x0, double x1) {
  Tooth t;
  t.fdi = fdi(n);
  t.selected = true;
  for (double x = x0; x <= x1 + 1e-9; x += 0.5)
    for (double y = -2.5; y <= 2.5 + 1e-9; y += 0.5) t.crown.push_back({x, y, 5.0});
  // The contact point: the closest pair of the two teeth lies on y = 0.
  t.crown.push_back({x0 < 0 ? x1 + 0.1 : x0 - 0.1, 0.0, 5.0});
  return t;
}

TEST(TrimBars, WeakJoinBySection) {
  const std::vector<Tooth> teeth{tooth(11, -6, -1), tooth(21, 1, 6)};
  struct Case {
    float floor;
    bool weak;
  };
  // A sheet over both teeth, 6 mm across: 0.4 mm thick is 2.4 mm^2 (< 3),
  // 1.4 mm thick is 8.4 mm^2.
  for (const Case c : {Case{5.05f, true}, Case{4.05f, false}}) {
    qv_mesh::TriMesh m;
    box(m, -6.25f, 6.25f, -3.0f, 3.0f, c.floor, 5.45f);
    const Joins j = weak_pairs(m, teeth, 1.0, 0.6);
    EXPECT_TRUE(j.detached.empty());
    ASSERT_EQ(j.weak.size(), c.weak ? 1u : 0u) << c.floor;
    if (c.weak) {
      EXPECT_EQ(j.weak[0].a, fdi(11));
      EXPECT_EQ(j.weak[0].b, fdi(21));
      EXPECT_NEAR(j.weak[0].mm2, 2.4, 0.05);
      EXPECT_FALSE(j.weak[0].split);
    }
  }
}

TEST(TrimBars, SplitAlignerAndDetachedTooth) {
  const std::vector<Tooth> teeth{tooth(11, -6, -1), tooth(21, 1, 6)};
  qv_mesh::TriMesh m;
  box(m, -6.5f, -0.5f, -3.0f, 3.0f, 4.0f, 5.5f);
  box(m, 0.5f, 6.5f, -3.0f, 3.0f, 4.0f, 5.5f);
  const Joins j = weak_pairs(m, teeth, 0.7, 0.6);
  ASSERT_EQ(j.weak.size(), 1u);
  EXPECT_EQ(j.weak[0], (Weak{fdi(11), fdi(21), 0.0, true}));
  EXPECT_EQ(j.detached, std::vector<Fdi>{fdi(21)});  // equal pieces: the first is the main one
  EXPECT_EQ(*qv_json::to_text(j.weak[0]), R"({"a":11,"b":21,"mm2":0.0,"split":true})");
  // One covered tooth, or no triangles: nothing to report.
  EXPECT_EQ(weak_pairs(m, std::span(teeth).first(1), 0.7, 0.6), Joins{});
  EXPECT_EQ(weak_pairs(qv_mesh::TriMesh{}, teeth, 0.7, 0.6), Joins{});
}

TEST(TrimBars, CapPiecesAndHelpers) {
  qv_mesh::TriMesh m;
  box(m, -6.5f, 6.5f, -3.0f, 3.0f, 4.0f, 5.5f);
  const size_t big = m.faces.size();
  // A fragment below 1 % of the faces is no piece.
  m.vertices.push_back({10.0f, 0.0f, 5.5f});
  m.vertices.push_back({10.1f, 0.0f, 5.5f});
  m.vertices.push_back({10.0f, 0.1f, 5.5f});
  const auto n = static_cast<uint32_t>(m.vertices.size());
  m.faces.push_back({n - 3, n - 2, n - 1});
  ASSERT_LT(1.0, 0.01 * static_cast<double>(big) + 1.0);
  const std::vector<Vec3> near_fragment{{10.0, 0.0, 5.6}};
  const std::vector<Vec3> on_box{{0.0, 0.0, 5.6}};
  const std::vector<std::pair<Fdi, std::span<const Vec3>>> caps{
      {fdi(11), on_box}, {fdi(21), near_fragment}, {fdi(22), {}}};
  const auto p = cap_pieces(m, caps);
  EXPECT_EQ(p.at(fdi(11)), 0u);
  EXPECT_EQ(p.at(fdi(21)), 0u);
  EXPECT_FALSE(p.contains(fdi(22)));
  EXPECT_TRUE(cap_pieces(qv_mesh::TriMesh{}, caps).empty());
  // Highest points: lowest of the kept first; all of them below k.
  const std::vector<Vec3> pts{{0, 0, 3}, {0, 0, 1}, {0, 0, 2}, {0, 0, 2}};
  EXPECT_EQ(highest(pts, 3), (std::vector<size_t>{2, 3, 0}));
  EXPECT_EQ(highest(pts, 30).size(), 4u);
  // Plan points closer than 0.2 mm take the centroid direction.
  const std::vector<Vec3> a{{0, 0, 0}, {-2, 0, 0}}, b{{0.1, 0, 1}, {0, 4, 1}};
  const NearestPair np = nearest_pair(a, b);
  EXPECT_EQ(np.a, (Vec2{0, 0}));
  EXPECT_NEAR(np.dir[0], 1.05 / std::hypot(1.05, 2.0), 1e-12);
}

}  // namespace
}  // namespace qva_algo::trim::bars
