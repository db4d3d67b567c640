#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geom_support.hpp"
#include "scan_support.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "../src/bvh/order.hpp"
#include "non_finite.hpp"
#include "bvh_support.hpp"

using qv_geom::bvh::Bvh;
using qv_geom::bvh::RayHit;
using namespace geom_test;

namespace {

using geom_values::kNaN;
using geom_values::kInf;

using bvh_test::built;

// Two triangles sharing the edge (1,0,0)-(0,1,0) in the plane z = 1; the
// face list puts the second one first.
TriMesh square() {
  return TriMesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, {{1, 3, 2}, {0, 1, 2}});
}

void expect_weights(const RayHit& h) {
  for (float w : h.bary) EXPECT_GE(w, 0.0f);
  EXPECT_NEAR(h.bary[0] + h.bary[1] + h.bary[2], 1.0f, 1e-6f);
}

}  // namespace

TEST(BvhRay, SharedEdgeAndRanges) {
  Bvh t = built(square());
  const Vec3f o{0.5f, 0.5f, 0}, d{0, 0, 1};
  auto h = t.ray_cast(o, d, kInf);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tri, 0u);
  EXPECT_EQ(h->t, 1.0f);
  expect_weights(*h);
  const auto all = t.ray_all(o, d, kInf);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].tri, 0u);
  EXPECT_EQ(all[1].tri, 1u);
  EXPECT_EQ(t.ray_hits(o, d, kInf, 10, 0.0f).size(), 1u);

  // Both ends are included.
  EXPECT_TRUE(t.ray_cast(o, d, 1.0f));
  EXPECT_EQ(t.ray_all(o, d, 1.0f).size(), 2u);
  EXPECT_FALSE(t.ray_cast(o, d, 0.999f));
  h = t.ray_cast({0.25f, 0.25f, 1}, d, 0.0f);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->t, 0.0f);

  // From behind, same t; the range may reach behind the origin.
  h = t.ray_cast({0.25f, 0.25f, 3}, {0, 0, -2}, kInf);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->t, 1.0f);
  EXPECT_FALSE(t.ray_cast({0.25f, 0.25f, 3}, {0, 0, 2}, kInf));
  h = t.ray_cast_range({0.25f, 0.25f, 3}, {0, 0, 2}, -kInf, kInf);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->t, -1.0f);
  EXPECT_FALSE(t.ray_cast_range({0.25f, 0.25f, 3}, {0, 0, 2}, 1.0f, 0.0f));
  EXPECT_FALSE(t.ray_cast_range({0.25f, 0.25f, 3}, {0, 0, 2}, kNaN, kInf));

  // Unusable rays.
  EXPECT_FALSE(t.ray_cast(o, d, -1.0f));
  EXPECT_FALSE(t.ray_cast(o, d, kNaN));
  EXPECT_FALSE(t.ray_cast(o, {0, -0.0f, 0}, kInf));
  EXPECT_FALSE(t.ray_cast({kNaN, 0, 0}, d, kInf));
  EXPECT_FALSE(t.ray_cast(o, {0, kInf, 1}, kInf));
  EXPECT_TRUE(t.ray_all(o, d, kNaN).empty());
  EXPECT_TRUE(t.ray_all(o, {0, 0, 0}, kInf).empty());
  EXPECT_TRUE(t.ray_hits(o, d, kInf, 0, 0.0f).empty());
  EXPECT_TRUE(t.ray_hits({kNaN, 0, 0}, d, kInf, 5, 0.0f).empty());
  Bvh empty = built(TriMesh{});
  EXPECT_FALSE(empty.ray_cast(o, d, kInf));
  EXPECT_TRUE(empty.ray_all(o, d, kInf).empty());
}

TEST(BvhRay, TriangleTest) {
  Bvh t = built(unit_triangle());
  // Corner b, by a ray along z lying in the box's faces x = max and y = min.
  auto h = t.ray_cast({1, 0, -1}, {0, 0, 1}, kInf);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->bary[0], 0.0f, 1e-6f);
  EXPECT_NEAR(h->bary[1], 1.0f, 1e-6f);
  EXPECT_NEAR(h->bary[2], 0.0f, 1e-6f);
  // Just beyond edge b-c, within the tolerance: weights still non-negative.
  h = t.ray_cast({0.5f, 0.5f, -1}, {0, 1e-10f, 1}, kInf);
  ASSERT_TRUE(h);
  expect_weights(*h);
  EXPECT_EQ(h->bary[0], 0.0f);
  EXPECT_FALSE(t.ray_cast({0.5f, 0.5f, -1}, {0, 1e-6f, 1}, kInf));
  // A ray in the triangle's plane never hits it.
  EXPECT_FALSE(t.ray_cast({-1, 0.25f, 0}, {1, 0, 0}, kInf));
  // Grazing rays inside the triangle: below the determinant floor (1e-12 of
  // the doubled area) a miss, above it a hit.
  EXPECT_FALSE(t.ray_cast({-1, 0.25f, -1.2e-13f}, {1, 0, 1e-13f}, kInf));
  h = t.ray_cast({-1, 0.25f, -1.2e-11f}, {1, 0, 1e-11f}, kInf);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->t, 1.2f, 1e-5f);
  // A zero-area triangle is never hit.
  Bvh line = built(TriMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}));
  EXPECT_FALSE(line.ray_cast({1, 0, -1}, {0, 0, 1}, kInf));

  // Doubling the direction halves t.
  const Vec3f o{0.2f, 0.3f, -2.5f}, d{0.1f, -0.05f, 1.0f};
  auto h1 = t.ray_cast(o, d, kInf);
  auto h2 = t.ray_cast(o, {2 * d[0], 2 * d[1], 2 * d[2]}, kInf);
  ASSERT_TRUE(h1 && h2);
  EXPECT_EQ(h1->tri, h2->tri);
  EXPECT_FLOAT_EQ(h2->t * 2.0f, h1->t);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(h1->bary[k], h2->bary[k], 1e-6f);

  // Axis-aligned rays on a flat grid.
  TriMesh grid;
  for (int y = 0; y <= 20; ++y)
    for (int x = 0; x <= 20; ++x) grid.vertices.push_back({float(x), float(y), 0});
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      const uint32_t v = y * 21 + x;
      grid.faces.push_back({v, v + 1, v + 22});
      grid.faces.push_back({v, v + 22, v + 21});
    }
  Bvh g = built(grid);
  h = g.ray_cast({7.3f, 11.6f, 4}, {0, 0, -1}, kInf);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->t, 4.0f);
  EXPECT_EQ(h->tri, (11u * 20 + 7) * 2 + 1);
}

TEST(BvhRay, CrossingsOfAClosedSurface) {
  // Far from the origin, a stored f32 t lies below the exact one by far more
  // than the gap; each crossing must still be counted once.
  TriMesh m = bumpy_sphere(30, 40, 10.0f, 8);
  for (auto& v : m.vertices) v[0] += 3000.0f;
  Bvh t = built(m);
  Rng rng(12);
  for (int i = 0; i < 200; ++i) {
    const Vec3f inside{3000.0f + float(rng.uniform(-3, 3)), float(rng.uniform(-3, 3)), float(rng.uniform(-3, 3))};
    const Vec3f dir = rng.point(-1, 1);
    const auto in = t.ray_hits(inside, dir, kInf, 1000, 1e-9f);
    EXPECT_EQ(in.size() % 2, 1u) << i;
    const auto hit = t.ray_cast(inside, dir, kInf);
    ASSERT_TRUE(hit);
    EXPECT_EQ(t.ray_hits(inside, dir, kInf, 1, 0.0f), std::vector<RayHit>{*hit});

    const Vec3f far{0.0f, float(rng.uniform(-5, 5)), float(rng.uniform(-5, 5))};
    const auto out = t.ray_hits(far, {1, 0, 0}, kInf, 1000, 0.0f);
    EXPECT_EQ(out.size(), 2u) << i;
    for (size_t k = 1; k < out.size(); ++k) EXPECT_GT(out[k].t, out[k - 1].t);
  }

  // So far out that adding the gap changes nothing: still one hit.
  TriMesh wall({{1e17f, -1e17f, -1e17f}, {1e17f, 1e17f, -1e17f}, {1e17f, 0, 1e17f}}, {{0, 1, 2}});
  EXPECT_EQ(built(wall).ray_hits({0, 0, 0}, {1, 0, 0}, kInf, 1000, 0.0f).size(), 1u);
}

TEST(BvhRay, GapMergesCloseSurfaces) {
  const float z2 = std::nextafter(1.0f, 2.0f);  // 1 + 2^-23
  TriMesh m({{-1, -1, 1}, {3, -1, 1}, {-1, 3, 1}, {-1, -1, z2}, {3, -1, z2}, {-1, 3, z2}}, {{0, 1, 2}, {3, 4, 5}});
  Bvh t = built(m);
  for (float gap : {kNaN, 0.0f, -1.0f, 1e-10f}) EXPECT_EQ(t.ray_hits({0, 0, 0}, {0, 0, 1}, kInf, 9, gap).size(), 2u);
  EXPECT_EQ(t.ray_hits({0, 0, 0}, {0, 0, 1}, kInf, 9, 1e-6f).size(), 1u);
  EXPECT_EQ(t.ray_hits({0, 0, 0}, {0, 0, 1}, 1.0f, 9, 0.0f).size(), 1u);
}

TEST(BvhRay, MatchesSingleTriangleTreesForAnyThreadCount) {
  TriMesh m = bumpy_sphere(25, 30, 4.0f, 21);
  m.vertices[33][1] = kInf;
  Bvh t = built(m);
  std::vector<Bvh> one;
  for (const auto& f : m.faces) one.push_back(built(TriMesh({m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]}, {{0, 1, 2}})));

  Rng rng(3);
  std::vector<Vec3f> origins, dirs;
  // Enough rays for the batches' cache-friendly visiting order.
  for (int i = 0; i < 9000; ++i) {
    origins.push_back(rng.point(-6, 6));
    dirs.push_back(rng.point(-1, 1));
  }
  origins[3] = {kNaN, 0, 0};
  // A direction part this small takes the exact binary walk instead of the
  // four-wide one: both must give the scan's answers.
  for (size_t i = 5; i < 700; i += 10) dirs[i][i % 3] = 1e-25f;
  // Parts exactly zero keep the wide walk with an inside test on that axis,
  // which the batch's lanes take apart from rays moving along every axis.
  for (size_t i = 1005; i < 3000; i += 10) {
    dirs[i][i % 3] = 0.0f;
    if (i % 20 == 5) dirs[i][(i + 1) % 3] = 0.0f;
  }
  std::vector<std::optional<RayHit>> casts;
  std::vector<std::vector<RayHit>> hits;
  for (size_t i = 0; i < origins.size(); ++i) {
    if (i >= 700) {  // checked against the trees of single triangles: the first 700
      casts.push_back(t.ray_cast(origins[i], dirs[i], 20.0f));
      continue;
    }
    std::vector<RayHit> expect;
    for (uint32_t f = 0; f < one.size(); ++f)
      if (auto h = one[f].ray_cast(origins[i], dirs[i], 20.0f)) expect.push_back({f, h->t, h->bary});
    std::sort(expect.begin(), expect.end(), [](const RayHit& a, const RayHit& b) {
      return a.t != b.t ? a.t < b.t : a.tri < b.tri;
    });
    ASSERT_EQ(t.ray_all(origins[i], dirs[i], 20.0f), expect) << i;
    casts.push_back(t.ray_cast(origins[i], dirs[i], 20.0f));
    if (expect.size() >= 2 && expect[0].t == expect[1].t) continue;
    ASSERT_EQ(casts.back(), expect.empty() ? std::nullopt : std::optional<RayHit>(expect[0])) << i;
  }
  for (size_t i = 0; i < origins.size(); ++i) hits.push_back(t.ray_hits(origins[i], dirs[i], 20.0f, 8, 1e-4f));

  // Surplus entries of the longer list are ignored.
  std::vector<Vec3f> more_dirs = dirs;
  more_dirs.push_back({0, 0, 1});
  for (const auto& b : qv_jobs::under_thread_counts([&] { return t.ray_casts(origins, more_dirs, 20.0f); }))
    EXPECT_EQ(b, casts);
  for (const auto& b :
       qv_jobs::under_thread_counts([&] { return t.ray_hits_batch(origins, more_dirs, 20.0f, 8, 1e-4f); }))
    EXPECT_EQ(b, hits);
  EXPECT_TRUE(t.ray_casts({}, dirs, kInf).empty());
  EXPECT_EQ(built(TriMesh{}).ray_casts(origins, dirs, kInf), std::vector<std::optional<RayHit>>(origins.size()));

  // Into a buffer (every entry overwritten, a miss too): as many answers as
  // the shortest span holds, the entries past them left alone, on either
  // path.
  const std::optional<RayHit> junk = RayHit{77, -1.0f, {1, 2, 3}};
  for (const bool avx : {true, false}) {
    qv_mesh::wide::avx_enabled() = avx && __builtin_cpu_supports("avx");
    for (const size_t room : {origins.size() + 5, origins.size() - 1000}) {
      for (const auto& b : qv_jobs::under_thread_counts([&] {
             std::vector<std::optional<RayHit>> into(room, junk);
             t.ray_casts(origins, dirs, 20.0f, into);
             return into;
           })) {
        const size_t n = std::min(room, origins.size());
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + ptrdiff_t(n), casts.begin())) << room;
        EXPECT_TRUE(std::all_of(b.begin() + ptrdiff_t(n), b.end(), [&](const auto& h) { return h == junk; }));
      }
    }
  }
  qv_mesh::wide::avx_enabled() = __builtin_cpu_supports("avx") != 0;
}

// The AVX walk (eight boxes in one pass, four triangles at once) must give
// every answer of the SSE2 walk bit for bit, on a scan patch and on a dense
// soup whose leaves are full (items beyond the first four).
TEST(BvhRay, AvxPathAnswersAsTheSse2Path) {
  if (!qv_mesh::wide::avx_usable()) GTEST_SKIP() << "no AVX here";
  const TriMesh patch = scan_test::scan_patch(90, 0.25f, 0.02f, 5);
  const TriMesh dense = soup(3000, 0.6, 2.0, 8);
  for (const TriMesh* m : {&patch, &dense}) {
    const Bvh t = built(*m);
    Rng rng(11);
    std::vector<Vec3f> origins, dirs;
    float lo = kInf, hi = -kInf;
    for (const Vec3f& v : m->vertices) lo = std::min({lo, v[0], v[1]}), hi = std::max({hi, v[0], v[1]});
    for (int i = 0; i < 12000; ++i) {  // above the batch size of the coherent order
      origins.push_back(rng.point(lo, hi));
      origins.back()[2] = float(rng.uniform(-1, 3));
      dirs.push_back(i % 3 ? Vec3f{float(rng.uniform(-0.3, 0.3)), float(rng.uniform(-0.3, 0.3)), -1.0f}
                           : rng.point(-1, 1));
    }
    auto answers = [&] {
      return std::pair{t.ray_casts(origins, dirs, kInf), t.ray_hits_batch(origins, dirs, 30.0f, 6, 1e-4f)};
    };
    const auto avx = answers();
    qv_mesh::wide::avx_enabled() = false;
    const auto sse2 = answers();
    qv_mesh::wide::avx_enabled() = true;
    size_t hits = 0;
    for (const auto& h : avx.first) hits += h.has_value();
    EXPECT_GT(hits, origins.size() / 4);
    EXPECT_TRUE(avx.first == sse2.first);
    EXPECT_TRUE(avx.second == sse2.second);
  }
}

// Batches must answer as single rays where o * inv dwarfs the slab
// distances (a patch far from the origin, rays from farther still, some
// aimed at its corners, some not moving along an axis): the batch's box
// test rounds that product, and a box it lost would lose a hit.
TEST(BvhRay, BatchesFarFromTheOriginAnswerAsSingleRays) {
  TriMesh m = scan_test::scan_patch(60, 0.25f, 0.02f, 9);
  for (Vec3f& v : m.vertices) v = {v[0] + 3000.0f, v[1] - 2000.0f, v[2] + 1500.0f};
  const Bvh t = built(m);
  Rng rng(5);
  std::vector<Vec3f> origins, dirs;
  for (int i = 0; i < 3000; ++i) {
    const Vec3f o = {float(3000.0 + rng.uniform(-4000, 4000)), float(-2000.0 + rng.uniform(-4000, 4000)),
                     float(1500.0 + rng.uniform(500, 4000))};
    const Vec3f aim = i % 3 ? m.vertices[size_t(rng.uniform(0, double(m.vertices.size() - 1)))]
                            : Vec3f{float(3000.0 + rng.uniform(0, 15)), float(-2000.0 + rng.uniform(0, 15)), 1500.0f};
    Vec3f d = {aim[0] - o[0], aim[1] - o[1], aim[2] - o[2]};
    if (i % 50 == 0) d[i % 2] = 0.0f;
    origins.push_back(o);
    dirs.push_back(d);
  }
  std::vector<std::optional<RayHit>> single;
  size_t hits = 0;
  for (size_t i = 0; i < origins.size(); ++i) {
    single.push_back(t.ray_cast(origins[i], dirs[i], kInf));
    hits += single.back().has_value();
  }
  EXPECT_GT(hits, origins.size() / 2);
  EXPECT_TRUE(t.ray_casts(origins, dirs, kInf) == single);
}

// A hit may lie just outside its triangle's box (the triangle test's
// tolerances), so batches must meet the boxes single rays meet, no others:
// a floor of unit squares and a wall standing on its far edge, a ray
// crossing x = 8 by 1e-18 a unit of t onto a corner of six faces, and one
// gliding over the floor that reaches the wall's foot just past its box.
TEST(BvhRay, BatchesMeetTheBoxesOfSingleRays) {
  TriMesh m;
  auto squares = [&m](auto at) {
    const auto base = uint32_t(m.vertices.size());
    for (int j = 0; j <= 12; ++j)
      for (int i = 0; i <= 12; ++i) m.vertices.push_back(at(float(i), float(j)));
    for (uint32_t j = 0; j < 12; ++j)
      for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t a = base + 13 * j + i;
        m.faces.push_back({a, a + 1, a + 14});
        m.faces.push_back({a, a + 14, a + 13});
      }
  };
  squares([](float x, float y) { return Vec3f{x, y, 0.0f}; });
  squares([](float y, float z) { return Vec3f{12.0f, y, z}; });
  const Bvh t = built(m);
  const std::vector<Vec3f> origins(8, Vec3f{8.0f, 8.9999971389770508f, 0.0097128590568900108f}),
      dirs(8, Vec3f{1.000000045813705e-18f, 2.86102294921875e-06f, -0.0097128590568900108f});
  const std::vector<Vec3f> glide_o(8, Vec3f{-535930.25f, 192539.5f, 5.7089494021056453e-08f}),
      glide_d(8, Vec3f{535930.6875f, -192532.890625f, -5.7089494021056453e-08f});
  for (const auto& [o, d] : {std::pair{origins, dirs}, std::pair{glide_o, glide_d}}) {
    const std::vector<std::optional<RayHit>> single(8, t.ray_cast(o[0], d[0], kInf));
    EXPECT_TRUE(t.ray_casts(o, d, kInf) == single) << (single[0] ? int64_t(single[0]->tri) : -1);
  }
}

// Packets must answer as single rays, bit for bit: camera grids (one origin)
// and parallel rays (a grid of origins) over an open
// scan patch (rays past its border miss) and from inside a closed surface
// (every hit on a face's back), fans aimed at corners and edge midpoints
// (grazing shared edges), a bound that cuts some hits, bounds that take
// none (negative, NaN), groups that are not full, packets whose parts
// differ, and rays the packet hands to the single walk (no motion along an
// axis, numbers the wide test does not take, invalid ones).
TEST(BvhRay, PacketsAnswerAsSingleRays) {
  const TriMesh patch = scan_test::scan_patch(60, 0.25f, 0.02f, 5);
  const TriMesh sphere = bumpy_sphere(40, 50, 4.0f, 21);
  struct Case {
    const TriMesh* mesh;
    Vec3f eye;
    float spread;  // of the camera grid's directions, along x and y
    float max_t;
  };
  const Case cases[] = {{&patch, {7.5f, 7.5f, 9.0f}, 0.95f, kInf},
                        {&patch, {7.5f, 7.5f, 9.0f}, 0.95f, 9.2f},
                        {&sphere, {0.3f, -0.2f, 0.1f}, 1.6f, kInf},
                        {&sphere, {0.0f, 0.0f, 12.0f}, 0.45f, 13.0f},
                        {&sphere, {0.0f, 0.0f, 12.0f}, 0.45f, -1.0f},
                        {&sphere, {0.0f, 0.0f, 12.0f}, 0.45f, kNaN}};
  auto same = [](const std::optional<RayHit>& a, const std::optional<RayHit>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->tri == b->tri && std::bit_cast<uint32_t>(a->t) == std::bit_cast<uint32_t>(b->t) &&
           std::bit_cast<std::array<uint32_t, 3>>(a->bary) == std::bit_cast<std::array<uint32_t, 3>>(b->bary);
  };
  size_t hits = 0, misses = 0;
  for (const Case& c : cases) {
    const Bvh t = built(*c.mesh);
    std::vector<Vec3f> origins, dirs;
    // A 37 x 23 pixel grid in tiles of 4 x 2, then the same grid row by row.
    constexpr int kW = 37, kH = 23;
    auto pixel = [&](int x, int y) {
      origins.push_back(c.eye);
      dirs.push_back({c.spread * (2.0f * float(x) / (kW - 1) - 1.0f), c.spread * (2.0f * float(y) / (kH - 1) - 1.0f),
                      -1.0f});
    };
    for (int ty = 0; ty < kH; ty += 2)
      for (int tx = 0; tx < kW; tx += 4)
        for (int y = ty; y < std::min(ty + 2, kH); ++y)
          for (int x = tx; x < std::min(tx + 4, kW); ++x) pixel(x, y);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) pixel(x, y);
    // Parallel rays from a grid of origins: no shared origin.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        origins.push_back({c.eye[0] + 0.4f * float(x - kW / 2), c.eye[1] + 0.3f * float(y - kH / 2), c.eye[2]});
        dirs.push_back({0.05f, -0.03f, -1.0f});
      }
    // Corners and edge midpoints of consecutive faces, eight rays a fan.
    for (uint32_t f = 0; f < c.mesh->faces.size(); f += 37) {
      const auto& face = c.mesh->faces[f];
      for (int k = 0; k < 3; ++k) {
        const Vec3f& a = c.mesh->vertices[face[size_t(k)]];
        const Vec3f& b = c.mesh->vertices[face[size_t((k + 1) % 3)]];
        for (const Vec3f& aim : {a, Vec3f{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}}) {
          origins.push_back(c.eye);
          dirs.push_back({aim[0] - c.eye[0], aim[1] - c.eye[1], aim[2] - c.eye[2]});
        }
      }
    }
    // A packet whose parts of eight lanes differ: the first all handed to
    // the single walk, the last from another origin.
    while (origins.size() % 32) pixel(3, 5);
    for (int k = 0; k < 8; ++k) {
      origins.push_back(c.eye);
      dirs.push_back({0, 0, 0});
    }
    for (int x = 0; x < 16; ++x) pixel(x, 11);
    for (int k = 0; k < 8; ++k) {
      origins.push_back({c.eye[0] + 0.5f, c.eye[1], c.eye[2]});
      dirs.push_back(dirs[dirs.size() - 8]);
    }
    // Rays the single walk takes, placed inside packets.
    const size_t special = 3 * 8 + 5;
    dirs[special - 3] = {0.0f, 0.2f, -1.0f};
    dirs[special - 1] = {1e-25f, 0.1f, -1.0f};
    dirs[special] = {0, 0, 0};
    origins[special + 2] = {kNaN, 0, 0};
    dirs[special + 4] = {0.1f, kInf, -1.0f};

    std::vector<std::optional<RayHit>> got(origins.size() + 3, RayHit{7, 1.0f, {}});
    t.ray_packets(origins, dirs, c.max_t, got);
    for (size_t i = 0; i < origins.size(); ++i) {
      const auto want = t.ray_cast(origins[i], dirs[i], c.max_t);
      ASSERT_TRUE(same(got[i], want)) << i;
      (want ? hits : misses) += 1;
    }
    EXPECT_TRUE(got.back().has_value());  // past the rays: left alone
  }
  EXPECT_GT(hits, 2000u);
  EXPECT_GT(misses, 500u);
  std::vector<std::optional<RayHit>> none(2, RayHit{});
  const std::vector<Vec3f> two{{0, 0, 0}, {0, 0, 1}};
  built(TriMesh{}).ray_packets(two, two, kInf, none);
  EXPECT_EQ(none, std::vector<std::optional<RayHit>>(2));
}

// Packets traced side by side on worker threads answer as single rays, bit
// for bit, under 1, 2 and 8 threads: on a scan patch, camera tiles (rays
// past the border miss), fans at shared vertices and edge midpoints, rays
// skimming the surface and rays starting inside its boxes (on the surface,
// up or down), with packets that break the shared origin in one lane and
// lanes of numbers the wide test does not take (at and past its limits,
// signed zeros, subnormals, NaN, zero directions). Groups of 21 rays leave
// a packet of five.
TEST(BvhRay, PacketsOnWorkerThreadsAnswerAsSingleRays) {
  const TriMesh patch = scan_test::scan_patch(60, 0.25f, 0.02f, 11);
  const Bvh t = built(patch);
  std::vector<Vec3f> origins, dirs;
  auto ray = [&](const Vec3f& o, const Vec3f& d) {
    origins.push_back(o);
    dirs.push_back(d);
  };
  const Vec3f eye{7.3f, 7.6f, 8.0f};
  constexpr int kW = 44, kH = 26;
  for (int by = 0; by < kH; by += 2)
    for (int bx = 0; bx < kW; bx += 4)
      for (int y = by; y < by + 2; ++y)
        for (int x = bx; x < bx + 4; ++x)
          ray(eye, {1.1f * (2.0f * float(x) / (kW - 1) - 1.0f), 1.1f * (2.0f * float(y) / (kH - 1) - 1.0f), -1.0f});
  for (uint32_t f = 0; f < patch.faces.size(); f += 29) {
    const auto& face = patch.faces[f];
    const Vec3f& a = patch.vertices[face[0]];
    const Vec3f& b = patch.vertices[face[1]];
    const Vec3f mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    for (const Vec3f& aim : {a, mid}) ray(eye, {aim[0] - eye[0], aim[1] - eye[1], aim[2] - eye[2]});
    // Skimming the surface from just above the corner.
    ray({a[0], a[1], a[2] + 1e-3f}, {1.0f, 0.37f, -0.002f});
    // From the corner itself and from just under it, in eight directions.
    for (int k = 0; k < 8; ++k) {
      const float ang = 0.785f * float(k);
      ray({a[0], a[1], a[2] - (k % 2 ? 1e-3f : 0.0f)}, {std::cos(ang), std::sin(ang), k < 4 ? 0.6f : -0.6f});
    }
  }
  // One camera packet with another origin in one lane, then the numbers.
  for (int k = 0; k < 8; ++k) ray(eye, {0.1f * float(k) - 0.3f, 0.05f, -1.0f});
  origins[origins.size() - 3][0] = std::nextafter(eye[0], 0.0f);
  const float lim = 1.0f / 1e18f;
  const Vec3f numbers[][2] = {{eye, {-0.0f, 0.2f, -1.0f}},     {eye, {0.1f, 1e-40f, -1.0f}},
                              {eye, {0.1f, lim, -1.0f}},        {eye, {0.1f, std::nextafter(lim, 0.0f), -1.0f}},
                              {eye, {0.1f, 0.2f, -3e18f}},      {{2e18f, 7.0f, 8.0f}, {-1.0f, 0.0f, 0.0f}},
                              {{7.0f, 7.0f, kInf}, {0, 0, -1}}, {{kNaN, 7.0f, 8.0f}, {0.1f, 0.1f, -1.0f}},
                              {eye, {0.1f, kNaN, -1.0f}},       {eye, {0.0f, -0.0f, 0.0f}},
                              {eye, {1e18f, 1e18f, -1e18f}},    {eye, {lim, lim, -lim}}};
  for (size_t i = 0; i < std::size(numbers); ++i) {
    ray(numbers[i][0], numbers[i][1]);
    ray(eye, {0.02f * float(i), -0.1f, -1.0f});
  }
  for (const auto& n : numbers) ray(n[0], n[1]);

  auto same = [](const std::optional<RayHit>& a, const std::optional<RayHit>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->tri == b->tri && std::bit_cast<uint32_t>(a->t) == std::bit_cast<uint32_t>(b->t) &&
                  std::bit_cast<std::array<uint32_t, 3>>(a->bary) == std::bit_cast<std::array<uint32_t, 3>>(b->bary));
  };
  std::vector<std::optional<RayHit>> want(origins.size());
  size_t hits = 0;
  for (size_t i = 0; i < origins.size(); ++i) hits += (want[i] = t.ray_cast(origins[i], dirs[i], kInf)).has_value();
  EXPECT_GT(hits, 1500u);
  EXPECT_GT(origins.size() - hits, 400u);
  constexpr size_t kGroup = 21;
  const auto runs = qv_jobs::under_thread_counts([&] {
    std::vector<std::optional<RayHit>> got(origins.size(), RayHit{7, 1.0f, {}});
    qv_jobs::par_for((origins.size() + kGroup - 1) / kGroup, 1, [&](size_t g) {
      const size_t at = g * kGroup, n = std::min(kGroup, origins.size() - at);
      t.ray_packets(std::span(origins).subspan(at, n), std::span(dirs).subspan(at, n), kInf,
                    std::span(got).subspan(at, n));
    });
    return got;
  });
  for (size_t run = 0; run < runs.size(); ++run)
    for (size_t i = 0; i < origins.size(); ++i) ASSERT_TRUE(same(runs[run][i], want[i])) << run << " " << i;
}

// The visiting order of large batches: a permutation, non-finite points last,
// equal points in query order, and along a line the curve runs in order. The
// line's 1,024 distinct places use every pass of the sort.
TEST(CoherentOrder, PermutationAlongTheCurve) {
  const size_t n = 3 * qv_geom::detail::kCoherentBatch;
  std::vector<Vec3f> pts(n);
  Rng rng(4);
  for (size_t i = 0; i < n; ++i) pts[i] = {float(rng.next() % 1024), 0.0f, 0.0f};
  pts[17] = {kNaN, 0, 0};
  pts[5] = {0, kInf, 0};
  for (const auto& order : qv_jobs::under_thread_counts([&] { return qv_geom::detail::coherent_order(pts); })) {
    ASSERT_EQ(order.size(), n);
    std::vector<bool> seen(n);
    for (uint32_t i : order) seen[i] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), ptrdiff_t(n));
    EXPECT_EQ(order[n - 2], 5u);
    EXPECT_EQ(order[n - 1], 17u);
    for (size_t k = 1; k + 2 < n; ++k) {
      const float a = pts[order[k - 1]][0], b = pts[order[k]][0];
      ASSERT_TRUE(a < b || (a == b && order[k - 1] < order[k])) << k;
    }
  }
}
