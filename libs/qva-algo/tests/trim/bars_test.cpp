#include <gtest/gtest.h>

#include <map>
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
  // Faces naming missing vertices are left out, never followed.
  qv_mesh::TriMesh bad = m;
  bad.faces.push_back({0, 1, 1000000});
  EXPECT_EQ(weak_pairs(bad, teeth, 0.7, 0.6), j);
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

namespace qva_algo::trim::bars {
namespace {

// Closed and consistently wound: every directed edge once, its reverse once.
bool closed_outward(const qv_mesh::TriMesh& m) {
  std::map<std::pair<uint32_t, uint32_t>, int> e;
  double vol = 0.0;
  for (const auto& f : m.faces) {
    for (int k = 0; k < 3; ++k) ++e[{f[k], f[(k + 1) % 3]}];
    const auto p = [&](int k) { return Vec3{m.vertices[f[k]][0], m.vertices[f[k]][1], m.vertices[f[k]][2]}; };
    vol += dot(p(0), cross(p(1), p(2))) / 6.0;
  }
  for (const auto& [k, n] : e)
    if (n != 1 || !e.contains({k.second, k.first})) return false;
  return vol > 0.0;
}

std::vector<Vec3> crown_at(double x, double top) {
  std::vector<Vec3> p;
  for (double dx = -1.0; dx <= 1.0 + 1e-9; dx += 0.5)
    for (double y = -1.0; y <= 1.0 + 1e-9; y += 0.5) p.push_back({x + dx, y, top});
  return p;
}

qv_mesh::TriMesh slab(float x0, float x1, float z0, float z1) {
  qv_mesh::TriMesh m;
  box(m, x0, x1, -4.0f, 4.0f, z0, z1);
  return m;
}

TEST(TrimBars, BoxBarClosedAndOutward) {
  // Nearest points 2 mm apart: 4 mm long, 41 rows.
  const auto a = crown_at(-2.0, 5.0), b = crown_at(2.0, 5.0);
  const BarSource none{};
  const Bar bb = bar(fdi(11), fdi(21), a, b, nullptr, nullptr, none, 0.2, 0.7, true, nullptr);
  EXPECT_EQ(bb.strip.size(), 41u * 5);
  EXPECT_DOUBLE_EQ(norm(sub(bb.end, bb.start)), 4.0);
  EXPECT_EQ(bb.mesh.vertices.size(), 8u);
  EXPECT_EQ(bb.mesh.faces.size(), 12u);
  EXPECT_TRUE(closed_outward(bb.mesh));
  // Recess: offset - clearance - 0.3 within [0, 0.7]; no loops: top - 1.
  for (const auto& [off, recess] : {std::pair{0.7, 0.2}, std::pair{1.4, 0.7}, std::pair{0.5, 0.0}}) {
    const Bar r = bar(fdi(11), fdi(21), a, b, nullptr, nullptr, none, 0.2, off, false, nullptr);
    EXPECT_NEAR(r.start_z, 4.0 - recess, 1e-12) << off;
  }
  // Ceiling: within 1.75 mm of the centre line, also past the ends.
  const double y0 = bb.start[1];  // the centre line runs through the nearest pair
  EXPECT_NEAR(bb.ceiling(0.0, y0 + 1.75), bb.start_z, 1e-12);
  EXPECT_EQ(bb.ceiling(0.0, y0 + 1.76), std::numeric_limits<double>::infinity());
  EXPECT_NEAR(bb.ceiling(bb.end[0] + 1.0, y0), bb.end_z, 1e-12);
  EXPECT_EQ(ceiling({}, 0, 0), std::numeric_limits<double>::infinity());
  Bar s = bb;
  s.strip.resize(5);
  EXPECT_TRUE(s.top_strip().faces.empty());
  s.strip = std::vector<Vec3>(bb.strip.begin(), bb.strip.begin() + 10);
  EXPECT_EQ(s.top_strip().faces.size(), 8u);
}

TEST(TrimBars, GumFloorAndContactsShapeTheTop) {
  const auto a = crown_at(-2.0, 4.5), b = crown_at(2.0, 4.5);
  // High gum under the bar: the top stays clearance + 0.1 above it.
  const qv_mesh::TriMesh gum = slab(-6.0f, 6.0f, 0.0f, 6.0f);
  const auto gbvh = *qv_geom::bvh::Bvh::build(gum);
  const BarSource high{nullptr, &gbvh, &gum, 10.0};
  const Bar g = bar(fdi(11), fdi(21), a, b, nullptr, nullptr, high, 0.2, 0.5, false, nullptr);
  EXPECT_NEAR(g.start_z, 6.0 + 0.2 + 0.1, 1e-6);
  EXPECT_NEAR(g.end_z, 6.0 + 0.2 + 0.1, 1e-6);
  EXPECT_TRUE(closed_outward(g.mesh));
  // A crown overhanging the whole bar (underside at z = 4, above the planned
  // top 3.5): the grid prism follows 0.025 mm under it.
  const qv_mesh::TriMesh over = slab(-6.0f, 6.0f, 4.0f, 5.0f);
  const auto obvh = *qv_geom::bvh::Bvh::build(over);
  const BarSource contact{&obvh, nullptr, nullptr, 10.0};
  const Bar c = bar(fdi(11), fdi(21), a, b, nullptr, nullptr, contact, 0.2, 0.5, true, nullptr);
  EXPECT_GT(c.mesh.faces.size(), 12u);
  for (const Vec3& p : c.strip) EXPECT_NEAR(p[2], 4.025, 1e-6);
  EXPECT_TRUE(closed_outward(c.mesh));
  // The warp maps the solid back to case coordinates.
  warp::PathWarp w;
  w.centres = {{0, 0}};
  w.shears = {{0.1, 0.0}};
  w.min_z = -100;
  w.max_z = 100;
  w.sigma_mm = 1e9;
  const Bar m = bar(fdi(11), fdi(21), a, b, nullptr, nullptr, BarSource{}, 0.2, 0.5, false, &w);
  EXPECT_NEAR(m.strip[0][0], m.start[0] + 0.1 * m.start_z - 1.75 * 0.0, 1e-9);
}

TEST(TrimBars, LinspaceAndPrismRing) {
  const auto w = linspace(-1.75, 1.75, 36);
  EXPECT_EQ(w[0], -1.75);
  EXPECT_EQ(w[35], 1.75);
  EXPECT_EQ(w[17], (17.0 * 3.5) / 35.0 + -1.75);
  const auto cols = linspace(0.0, 35.0, 5);
  EXPECT_EQ(static_cast<size_t>(cols[1]), 8u);
  EXPECT_EQ(static_cast<size_t>(cols[2]), 17u);
  std::vector<Vec2> pts;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 36; ++c) pts.push_back({0.1 * c, 0.1 * r});
  // Top below the floor: still a positive volume after the winding swap.
  const auto prism = grid_prism(pts, 1.0, std::vector<double>(72, 0.5), 2, 36);
  EXPECT_EQ(prism.faces.size(), 35u * 4 + 72u * 2);
  EXPECT_TRUE(closed_outward(prism));
}

}  // namespace
}  // namespace qva_algo::trim::bars
