#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "geom_support.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "non_finite.hpp"
#include "bvh_support.hpp"
#include "../src/bvh/common.hpp"

using qv_geom::bvh::Bvh;
using qv_geom::bvh::closest_on_triangle;
using qv_geom::bvh::ClosestHit;
using qv_geom::bvh::Vec3d;
using namespace geom_test;

namespace {

using geom_values::kNaN;
using geom_values::kInf;

using bvh_test::built;

using bvh_test::wide;

// Every triangle in face order: the definition the tree must reproduce.
std::optional<ClosestHit> brute(const TriMesh& m, const Vec3f& qf, float r) {
  const Vec3d q = wide(qf);
  double best = double(r) * double(r);
  std::optional<ClosestHit> hit;
  std::pair<Vec3d, Vec3d> keep;
  for (uint32_t i = 0; i < m.faces.size(); ++i) {
    const auto tri = m.triangle(i);
    bool finite = true;
    for (const auto& c : tri)
      for (float x : c) finite = finite && std::isfinite(x);
    if (!finite) continue;
    const auto res = closest_on_triangle(q, wide(tri[0]), wide(tri[1]), wide(tri[2]));
    const double dx = q[0] - res.first[0], dy = q[1] - res.first[1], dz = q[2] - res.first[2];
    const double e2 = (dx * dx + dy * dy) + dz * dz;
    if (hit ? e2 < best : e2 <= best) {  // face order: equal distances keep the lower index
      best = e2;
      keep = res;
      hit = ClosestHit{i, {}, 0.0f, {}};
    }
  }
  if (!hit) return hit;
  const auto& [p, w] = keep;
  return ClosestHit{hit->tri, {float(p[0]), float(p[1]), float(p[2])}, float(std::sqrt(best)),
                    {float(w[0]), float(w[1]), float(w[2])}};
}

}  // namespace

TEST(ClosestOnTriangle, Regions) {
  const Vec3d a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  struct Case {
    Vec3d p, point, w;
  };
  const Case cases[] = {
      {{0.25, 0.25, 1}, {0.25, 0.25, 0}, {0.5, 0.25, 0.25}},  // inside the face
      {{2, 2, 0}, {0.5, 0.5, 0}, {0, 0.5, 0.5}},              // edge b-c
      {{-1, -1, 0}, {0, 0, 0}, {1, 0, 0}},                    // beyond corner a
      {{3, -1, 0}, {1, 0, 0}, {0, 1, 0}},                     // beyond corner b
      {{-1, 3, 2}, {0, 1, 0}, {0, 0, 1}},                     // beyond corner c
      {{0.5, -2, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}},             // edge a-b
      {{-2, 0.25, 0}, {0, 0.25, 0}, {0.75, 0, 0.25}},         // edge c-a
  };
  for (const auto& cs : cases) {
    const auto [pt, w] = closest_on_triangle(cs.p, a, b, c);
    for (int k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(pt[k], cs.point[k]) << cs.p[0] << "," << cs.p[1];
      EXPECT_DOUBLE_EQ(w[k], cs.w[k]) << cs.p[0] << "," << cs.p[1];
    }
  }
  // Beyond corner a the weights are exact.
  EXPECT_EQ(closest_on_triangle({-1, -1, 0}, a, b, c).second, (Vec3d{1, 0, 0}));

  // Collinear corners: the three edges; equal edge points go to a-b.
  const auto line = closest_on_triangle({1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0});
  EXPECT_EQ(line.first, (Vec3d{1, 0, 0}));
  EXPECT_EQ(line.second, (Vec3d{0, 1, 0}));
  const auto dot = closest_on_triangle({5, 1, 0}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2});
  EXPECT_EQ(dot.first, (Vec3d{2, 2, 2}));
  EXPECT_EQ(dot.second, (Vec3d{1, 0, 0}));
}

TEST(BvhClosest, UnitTriangleExamples) {
  Bvh t = built(unit_triangle());
  auto h = t.closest_point({0.25f, 0.25f, 1.0f}, kInf);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tri, 0u);
  EXPECT_EQ(h->point, (Vec3f{0.25f, 0.25f, 0.0f}));
  EXPECT_EQ(h->distance, 1.0f);
  EXPECT_EQ(h->bary, (std::array<float, 3>{0.5f, 0.25f, 0.25f}));

  h = t.closest_point({2, 2, 0}, kInf);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->point, (Vec3f{0.5f, 0.5f, 0.0f}));
  EXPECT_EQ(h->bary, (std::array<float, 3>{0.0f, 0.5f, 0.5f}));
  EXPECT_EQ(h->distance, float(std::sqrt(4.5)));

  // The maximum distance is inclusive, and a distance, not squared.
  h = t.closest_point({0.25f, 0.25f, 2.0f}, 2.0f);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->distance, 2.0f);
  EXPECT_FALSE(t.closest_point({0.25f, 0.25f, 2.0f}, 1.99f));

  // Limits and unusable queries.
  EXPECT_FALSE(t.closest_point({0.25f, 0.25f, 0.0f}, -1.0f));
  EXPECT_FALSE(t.closest_point({0.25f, 0.25f, 0.0f}, kNaN));
  for (float zero : {0.0f, -0.0f}) {
    h = t.closest_point({0.25f, 0.25f, 0.0f}, zero);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->distance, 0.0f);
    EXPECT_FALSE(t.closest_point({0.25f, 0.25f, 1e-6f}, zero));
  }
  EXPECT_TRUE(t.closest_point({1e30f, -1e30f, 1e30f}, kInf));
  EXPECT_FALSE(t.closest_point({kNaN, 0, 0}, kInf));
  EXPECT_FALSE(t.closest_point({0, kInf, 0}, kInf));

  Bvh empty = built(TriMesh{});
  EXPECT_FALSE(empty.closest_point({0, 0, 0}, kInf));
  const std::vector<Vec3f> qs{{0, 0, 0}, {1, 1, 1}};
  const auto batch = empty.closest_points(qs, kInf);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_FALSE(batch[0] || batch[1]);
}

TEST(BvhClosest, TiesGoToTheLowerTriangle) {
  // Triangles 1 and 3 mirror each other about x = 50, with filler between
  // them so they land in different subtrees; 0 and 2 are far away.
  TriMesh m;
  auto add = [&](Vec3f a, Vec3f b, Vec3f c) {
    const uint32_t i = uint32_t(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {a, b, c});
    m.faces.push_back({i, i + 1, i + 2});
  };
  add({0, 500, 0}, {1, 500, 0}, {0, 501, 0});
  add({90, 0, 0}, {91, 0, 0}, {90, 1, 0});  // tri 1, right side
  add({0, -500, 0}, {1, -500, 0}, {0, -501, 0});
  add({10, 0, 0}, {9, 0, 0}, {10, 1, 0});  // tri 3, mirror image on the left
  for (int i = 0; i < 200; ++i) {
    const float x = 12.0f + 0.38f * float(i);
    add({x, 100, 5}, {x + 0.3f, 100, 5}, {x, 101, 5});
  }
  for (int i = 0; i < 200; ++i) {
    const float x = 12.0f + 0.38f * float(i);
    add({x, -100, 5}, {x + 0.3f, -100, 5}, {x, -101, 5});
  }
  Bvh t = built(m);
  auto h = t.closest_point({50, 0.5f, 0}, kInf);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tri, 1u);
  EXPECT_EQ(h->distance, 40.0f);
  // Seeded with the tied mirror face, the walk still ends at the lower one.
  EXPECT_EQ(t.closest_point({50, 0.5f, 0}, kInf, 3), h);

  // A vertex shared by several faces: the lowest face, at distance 0.
  TriMesh fan({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
              {{0, 3, 4}, {0, 1, 2}, {0, 2, 3}, {0, 4, 1}});
  std::swap(fan.faces[0], fan.faces[3]);
  for (int i = 0; i < 4; ++i) {
    h = built(fan).closest_point({0, 0, 0}, 0.0f);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->tri, 0u);
    EXPECT_EQ(h->distance, 0.0f);
    for (uint32_t seed = 0; seed < 4; ++seed) EXPECT_EQ(built(fan).closest_point({0, 0, 0}, 0.0f, seed), h);
    std::rotate(fan.faces.begin(), fan.faces.begin() + 1, fan.faces.end());
  }
}

TEST(BvhClosest, MatchesExhaustiveSearchForAnyThreadCount) {
  TriMesh m = bumpy_sphere(60, 80, 10.0f, 11);
  // Duplicated faces create exact ties; one face is left out.
  for (uint32_t i = 0; i < 300; i += 3) m.faces.push_back(m.faces[i * 7]);
  m.vertices[42][2] = kInf;
  // Faces whose corners lie on one line (three apart, two the same) outside
  // the sphere, where they are the nearest for some queries.
  const uint32_t v0 = uint32_t(m.vertices.size());
  for (const Vec3f& v : {Vec3f{11, 0, 0}, Vec3f{12.5f, 0.5f, 0}, Vec3f{14, 1, 0}, Vec3f{0, 11.5f, 0}, Vec3f{0, 13, 1}})
    m.vertices.push_back(v);
  const uint32_t line_faces = uint32_t(m.faces.size());
  m.faces.push_back({v0, v0 + 1, v0 + 2});
  m.faces.push_back({v0 + 3, v0 + 3, v0 + 4});
  Bvh t = built(m);
  Rng rng(5);
  std::vector<Vec3f> qs;
  for (int i = 0; i < 400; ++i) qs.push_back(rng.point(-14.0, 14.0));
  for (int i = 0; i < 20; ++i) qs.push_back({float(rng.uniform(10.5, 14.5)), float(rng.uniform(-1.5, 1.5)), 0.5f});
  for (int i = 0; i < 20; ++i) qs.push_back({0.5f, float(rng.uniform(10.5, 13.5)), float(rng.uniform(-1.0, 1.0))});
  qs.push_back(m.vertices[100]);
  qs.push_back({kNaN, 0, 0});
  std::set<uint32_t> on_line;
  for (float r : {kInf, 2.0f, 0.5f}) {
    std::vector<std::optional<ClosestHit>> singles;
    for (const Vec3f& q : qs) {
      singles.push_back(t.closest_point(q, r));
      ASSERT_EQ(singles.back(), brute(m, q, r)) << q[0] << " " << q[1] << " " << q[2];
      // Any seed gives the same hit: the answer's face, a tied duplicate, a
      // far face, a face the tree left out, an index past the faces.
      const uint32_t own = singles.back() ? singles.back()->tri : 0u;
      for (uint32_t seed : {own, own + 1, 21u, 3u * 7u, 0u, 42u, uint32_t(m.faces.size()), 0xFFFFFFFFu})
        ASSERT_EQ(t.closest_point(q, r, seed % (m.faces.size() + 2)), singles.back()) << seed;
      if (singles.back() && singles.back()->tri >= line_faces) on_line.insert(singles.back()->tri);
    }
    for (const auto& batch : qv_jobs::under_thread_counts([&] { return t.closest_points(qs, r); }))
      EXPECT_EQ(batch, singles);
  }
  EXPECT_EQ(on_line.size(), 2u);
  // Limits at the answer's own distance, just off the surface: a box bound
  // that rounds above the triangle's distance drops the answer.
  for (int i = 0; i < 300; ++i) {
    const Vec3f& v = m.vertices[size_t(i) * 13 % m.vertices.size()];
    if (!std::isfinite(v[2])) continue;
    const float s = std::ldexp(1.0f, -(i % 24));
    const Vec3f q{v[0] + s * 0.37f, v[1] - s * 0.61f, v[2] + s * 0.29f};
    const auto free = brute(m, q, kInf);
    ASSERT_TRUE(free);
    for (float r : {free->distance, std::nextafter(free->distance, 0.0f)}) {
      ASSERT_EQ(t.closest_point(q, r), brute(m, q, r)) << i << " " << r;
      ASSERT_EQ(t.closest_point(q, r, free->tri), brute(m, q, r)) << i << " " << r;
    }
  }
  // Large batches are visited in a cache-friendly order; answers stay put.
  std::vector<Vec3f> many;
  for (int i = 0; i < 9000; ++i) many.push_back(rng.point(-14.0, 14.0));
  many[4321] = {0, kNaN, 0};
  std::vector<std::optional<ClosestHit>> singles;
  for (const Vec3f& q : many) singles.push_back(t.closest_point(q, 3.0f));
  for (const auto& batch : qv_jobs::under_thread_counts([&] { return t.closest_points(many, 3.0f); }))
    EXPECT_EQ(batch, singles);
}

TEST(BvhClosest, SampledRowsMatchExhaustiveSearch) {
  // Voxel rows along x through the band of a fine bumpy sphere, each query
  // seeded with the previous voxel's face and limited by its distance plus a
  // voxel, as the distance field samples them. A flat patch lies on the
  // grid plane z = 8, so the rows over it run on its faces and its diagonal
  // is equidistant to two faces; a duplicate face ties exactly, and faces
  // with corners on one line sit in the band.
  TriMesh m = bumpy_sphere(40, 60, 10.0f, 3);
  auto add = [&](Vec3f a, Vec3f b, Vec3f c) {
    const uint32_t i = uint32_t(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {a, b, c});
    m.faces.push_back({i, i + 1, i + 2});
  };
  add({-2, -2, 8}, {2, -2, 8}, {2, 2, 8});
  add({-2, -2, 8}, {2, 2, 8}, {-2, 2, 8});
  add({-9.5f, 1, 1}, {-9.5f, 2, 1}, {-9.5f, 3, 1});
  add({1, -9.8f, -1}, {1, -9.8f, -1}, {2, -9.9f, -1.5f});
  m.faces.push_back(m.faces[1234]);
  Bvh t = built(m);
  constexpr float kVoxel = 0.25f, kBand = 1.0f;
  std::vector<Vec3f> all;
  for (int iz = -48; iz <= 48; iz += 8)
    for (int iy = -48; iy <= 48; iy += 8) {
      std::optional<ClosestHit> prev;
      for (int ix = -48; ix <= 48; ++ix) {
        const Vec3f p{float(ix) * kVoxel, float(iy) * kVoxel, float(iz) * kVoxel};
        const float lim = prev ? std::min(prev->distance + kVoxel, kBand) : kBand;
        const auto hit = t.closest_point(p, lim, prev ? prev->tri : 0xFFFFFFFFu);
        ASSERT_EQ(hit, brute(m, p, lim)) << p[0] << " " << p[1] << " " << p[2];
        prev = hit;
        all.push_back(p);
      }
    }
  std::vector<std::optional<ClosestHit>> singles;
  for (const Vec3f& q : all) singles.push_back(t.closest_point(q, kBand));
  for (const auto& batch : qv_jobs::under_thread_counts([&] { return t.closest_points(all, kBand); }))
    EXPECT_EQ(batch, singles);
}

// Walks from a region's start: each query the exhaustive answer whether in
// the region or not, reaching as far as the start or farther, seeded or
// not; regions across the surface (the flat patch on a grid plane with its
// diagonal tie, a duplicated face), beside it, and far off; reaches from
// one voxel to past the whole mesh, and ones a start cannot take.
TEST(BvhClosest, WalksFromARegionsStartMatchExhaustiveSearch) {
  TriMesh m = bumpy_sphere(40, 60, 10.0f, 4);
  const uint32_t i0 = uint32_t(m.vertices.size());
  m.vertices.insert(m.vertices.end(), {{-2, -2, 8}, {2, -2, 8}, {2, 2, 8}, {-2, 2, 8}});
  m.faces.push_back({i0, i0 + 1, i0 + 2});
  m.faces.push_back({i0, i0 + 2, i0 + 3});
  m.faces.push_back(m.faces[777]);
  Bvh t = built(m);
  constexpr float kVoxel = 0.25f;
  const std::array<Vec3f, 5> corners{Vec3f{-1, -1, 7}, Vec3f{9, 0, 0}, Vec3f{-1, -10.5f, -1}, Vec3f{0, 0, 0},
                                     Vec3f{30, 30, 30}};
  int used = 0;
  for (const Vec3f& c : corners)
    for (float reach : {kVoxel, 1.0f, 4.0f, 60.0f}) {
      const Vec3f hi{c[0] + 7 * kVoxel, c[1] + 7 * kVoxel, c[2] + 7 * kVoxel};
      const qv_geom::bvh::ClosestStart start = t.closest_start(c, hi, reach);
      used += start.used > 0;
      std::optional<ClosestHit> prev;
      for (int k = -2; k < 10 * 10 * 10; k += 7) {
        // Voxels of the region and, at the rims, one voxel past it.
        const int x = k < 0 ? -1 : k % 10 - 1, y = k < 0 ? 8 : k / 10 % 10 - 1, z = k < 0 ? 0 : k / 100 - 1;
        const Vec3f p{c[0] + float(x) * kVoxel, c[1] + float(y) * kVoxel, c[2] + float(z) * kVoxel};
        for (float r : {reach, std::nextafter(reach, 0.0f), 0.5f * reach, reach + kVoxel}) {
          const auto want = brute(m, p, r);
          ASSERT_EQ(t.closest_point(start, p, r, 0xFFFFFFFFu), want) << p[0] << " " << p[1] << " " << p[2];
          if (prev) {
            ASSERT_EQ(t.closest_point(start, p, r, prev->tri), want) << k << " " << r;
          }
          if (want) {
            ASSERT_EQ(t.closest_point(start, p, r, want->tri), want) << k << " " << r;
          }
        }
        prev = brute(m, p, reach);
      }
    }
  EXPECT_EQ(used, 20);
  const Vec3f q{0.5f, 0.5f, 8.25f};
  for (float reach : {-1.0f, kNaN, kInf}) {
    const auto start = t.closest_start({0, 0, 8}, {1, 1, 9}, reach);
    EXPECT_EQ(start.used, 0);
    EXPECT_EQ(t.closest_point(start, q, 1.0f, 0xFFFFFFFFu), brute(m, q, 1.0f));
  }
  EXPECT_FALSE(Bvh().closest_point(Bvh().closest_start({0, 0, 0}, {1, 1, 1}, 1.0f), q, 1.0f, 0));
}

// Faces whose plane lies beyond the limit are passed over before the
// region test: at limits one ulp either side of the distance, for points
// over the inside, the edges and past the corners, the tree keeps every
// face the exhaustive test takes. Slivers (one thin enough to be tested in
// full), far-off coordinates and a tiny scale move the margins.
TEST(BvhClosest, FacesBeyondTheirPlaneBoundAreTheOnesNotTaken) {
  struct Case {
    std::array<Vec3f, 3> corners;
    float height;
  };
  const std::array<Case, 6> cases{
      Case{{Vec3f{0, 0, 0}, Vec3f{1, 0, 0}, Vec3f{0, 1, 0}}, 0.3f},
      Case{{Vec3f{0, 0, 0}, Vec3f{1, 0.2f, 0.1f}, Vec3f{0.3f, 1, -0.4f}}, 2.0f},
      Case{{Vec3f{0, 0, 0}, Vec3f{1, 0, 0}, Vec3f{0.5f, 1e-4f, 0}}, 1e-3f},
      Case{{Vec3f{0, 0, 0}, Vec3f{1, 0, 0}, Vec3f{0.5f, 1e-6f, 0}}, 1e-5f},
      Case{{Vec3f{1000, 2000, -3000}, Vec3f{1000.5f, 2000, -3000}, Vec3f{1000, 2000.25f, -2999.9f}}, 0.05f},
      Case{{Vec3f{0, 0, 0}, Vec3f{1e-30f, 0, 0}, Vec3f{0, 1e-30f, 1e-31f}}, 3e-31f}};
  for (const Case& c : cases) {
    TriMesh m;
    m.vertices = {c.corners[0], c.corners[1], c.corners[2]};
    m.faces = {{0, 1, 2}};
    const Bvh t = built(m);
    const Vec3d a = wide(c.corners[0]), b = wide(c.corners[1]), e = wide(c.corners[2]);
    const Vec3d ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac{e[0] - a[0], e[1] - a[1], e[2] - a[2]};
    Vec3d n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& x : n) x /= len;
    int taken = 0;
    // Barycentric spots: inside, on an edge, on a corner and past each.
    for (const auto& [v, w] : std::array<std::pair<double, double>, 7>{
             {{0.25, 0.25}, {0.5, 0.0}, {0.5, 0.5}, {0.0, 0.0}, {1.3, -0.1}, {-0.2, 0.4}, {0.6, 0.7}}})
      for (double side : {1.0, -1.0}) {
        Vec3f p;
        for (int k = 0; k < 3; ++k)
          p[k] = float(a[k] + v * ab[k] + w * ac[k] + side * double(c.height) * n[k]);
        const auto exact = brute(m, p, kInf);
        ASSERT_TRUE(exact);
        for (float lim : {std::nextafter(exact->distance, 0.0f), exact->distance,
                          std::nextafter(exact->distance, kInf)}) {
          const auto want = brute(m, p, lim);
          taken += want.has_value();
          ASSERT_EQ(t.closest_point(p, lim), want) << p[0] << " " << p[1] << " " << p[2] << " " << lim;
        }
      }
    EXPECT_GE(taken, 14) << c.corners[2][1];
  }
}

// Faces whose nearest point is on an edge are passed over when the edge's
// line lies beyond the limit, from a bound that cancels badly for a point
// close to a long edge far from its corner: points beside each edge, in
// the plane and just off it, at gaps down to a few f32 steps, with limits
// one ulp either side of the distance, must keep every face the
// exhaustive test takes. Long thin faces, far-off coordinates and a tiny
// scale move the margins.
TEST(BvhClosest, FacesBesideAnEdgeAreKeptUpToTheLimit) {
  const std::array<std::array<Vec3f, 3>, 5> faces{{
      {Vec3f{0, 0, 0}, Vec3f{1, 0, 0}, Vec3f{0, 1, 0}},
      {Vec3f{-40, 3, 7}, Vec3f{60, 3.5f, 6}, Vec3f{10, 3.2f, 6.6f}},
      {Vec3f{0, 0, 0}, Vec3f{90, 0.01f, 0}, Vec3f{45, 0.02f, 0.005f}},
      {Vec3f{1000, 2000, -3000}, Vec3f{1080, 2001, -3000}, Vec3f{1030, 2000.5f, -2999}},
      {Vec3f{0, 0, 0}, Vec3f{1e-30f, 0, 0}, Vec3f{0, 1e-30f, 1e-31f}},
  }};
  for (const auto& f : faces) {
    TriMesh m;
    m.vertices = {f[0], f[1], f[2]};
    m.faces = {{0, 1, 2}};
    const Bvh t = built(m);
    const std::array<Vec3d, 3> c{wide(f[0]), wide(f[1]), wide(f[2])};
    auto sub = [](const Vec3d& x, const Vec3d& y) { return Vec3d{x[0] - y[0], x[1] - y[1], x[2] - y[2]}; };
    auto cross = [](const Vec3d& x, const Vec3d& y) {
      return Vec3d{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    };
    auto unit = [](Vec3d x) {
      const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      for (double& v : x) v /= len;
      return x;
    };
    const Vec3d n = unit(cross(sub(c[1], c[0]), sub(c[2], c[0])));
    int taken = 0, on_edge = 0;
    for (int e = 0; e < 3; ++e) {
      const Vec3d& o = c[size_t(e)];
      const Vec3d s = sub(c[size_t((e + 1) % 3)], o);
      const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      // Outward in the plane, away from the third corner.
      const Vec3d out = unit(cross(s, n));
      const Vec3d third = sub(c[size_t((e + 2) % 3)], o);
      const double sign = out[0] * third[0] + out[1] * third[1] + out[2] * third[2] > 0 ? -1.0 : 1.0;
      // The f32 step of the coordinates: gaps below it do not survive rounding.
      double far = 0.0;
      for (const auto& x : c) far = std::max({far, std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])});
      const double step = std::max(far * 0x1p-23, 1e-45);
      for (double along : {0.13, 0.5, 0.91})
        for (double gap : {3 * step, 17 * step, 1e-4 * len, 0.1 * len})
          for (double lift : {0.0, 0.5}) {
            Vec3f p;
            for (int k = 0; k < 3; ++k)
              p[k] = float(o[k] + along * s[k] + sign * gap * out[k] + lift * gap * n[k]);
            const auto exact = brute(m, p, kInf);
            ASSERT_TRUE(exact);
            on_edge += exact->bary[size_t((e + 2) % 3)] == 0.0f && exact->distance > 0.0f;
            for (float lim : {std::nextafter(exact->distance, 0.0f), exact->distance,
                              std::nextafter(exact->distance, kInf)}) {
              const auto want = brute(m, p, lim);
              taken += want.has_value();
              ASSERT_EQ(t.closest_point(p, lim), want) << e << " " << p[0] << " " << p[1] << " " << p[2] << " " << lim;
            }
          }
    }
    EXPECT_EQ(on_edge, 72) << f[1][0];
    EXPECT_GE(taken, 90) << f[1][0];
  }
}

// A start names its own tree's nodes: another tree given it (a finer mesh
// of the same surface, whose nodes and items those numbers also reach, or
// another build of the same mesh) answers as from its root.
TEST(BvhClosest, StartsOfAnotherTreeAreNotWalked) {
  const TriMesh coarse = bumpy_sphere(20, 30, 10.0f, 4), fine = bumpy_sphere(40, 60, 10.0f, 4);
  const Bvh from = built(coarse), other = built(fine), again = built(fine);
  constexpr float kVoxel = 0.25f, kReach = 1.5f;
  int used = 0;
  for (const Vec3f& c : {Vec3f{9, -1, -1}, Vec3f{-1, -1, 9}, Vec3f{-7, 6, -1}}) {
    const Vec3f hi{c[0] + 7 * kVoxel, c[1] + 7 * kVoxel, c[2] + 7 * kVoxel};
    const auto foreign = from.closest_start(c, hi, kReach), rebuilt = again.closest_start(c, hi, kReach);
    used += foreign.used > 0 && rebuilt.used > 0;
    for (int k = 0; k < 8 * 8 * 8; k += 5) {
      const Vec3f p{c[0] + float(k % 8) * kVoxel, c[1] + float(k / 8 % 8) * kVoxel, c[2] + float(k / 64) * kVoxel};
      const auto want = brute(fine, p, kReach);
      ASSERT_EQ(other.closest_point(foreign, p, kReach, 0xFFFFFFFFu), want) << p[0] << " " << p[1] << " " << p[2];
      ASSERT_EQ(other.closest_point(rebuilt, p, kReach, 0xFFFFFFFFu), want) << p[0] << " " << p[1] << " " << p[2];
    }
  }
  EXPECT_EQ(used, 3);
}

// The AVX box pass must give every lane's f32 bound bit for bit, and the
// same lanes met, as the two SSE2 passes: boxes apart from, touching and
// holding the query, gaps of one ulp (subnormal squares at small scales),
// coordinates up to the wide walk's reach, lanes not in use, and limits at,
// just below and just above a lane's bound.
TEST(BvhClosest, AvxBoxBoundsAsTheSse2Ones) {
  if (!qv_mesh::wide::avx_usable()) GTEST_SKIP() << "no AVX here";
  using qv_geom::bvh::detail::closest_bounds8;
  Rng rng(17);
  int met = 0, missed = 0;
  for (int round = 0; round < 3000; ++round) {
    const float scale = std::ldexp(1.0f, (round % 6) * 20 - 40);  // 2^-40 .. 2^60 / 4
    auto n = qv_mesh::wide::empty_node<8>();
    float q[3];
    for (float& x : q) x = float(rng.uniform(-1.0, 1.0)) * scale;
    for (int l = 0; l < (round % 3 ? 8 : 6); ++l)
      for (int a = 0; a < 3; ++a) {
        const float w = float(rng.uniform(0.0, 0.5)) * scale;
        float lo = 0.0f;
        switch (rng.next() % 4) {
          case 0: lo = float(rng.uniform(-1.5, 1.0)) * scale; break;  // anywhere
          case 1: lo = q[a]; break;                                   // touching
          case 2: lo = std::nextafter(q[a], kInf); break;             // one ulp off
          default: lo = q[a] - w; break;                              // holding q
        }
        n.lo[a][l] = lo;
        n.hi[a][l] = rng.next() % 5 ? lo + w : lo;
      }
    alignas(32) float sse2[8], avx[8];
    const unsigned all = closest_bounds8(n, q, kInf, sse2, false);
    const int k = int(rng.next() % 8);
    for (float limit : {kInf, sse2[k], std::nextafter(sse2[k], -kInf), std::nextafter(sse2[k], kInf), 0.0f}) {
      const unsigned want = closest_bounds8(n, q, limit, sse2, false);
      ASSERT_EQ(closest_bounds8(n, q, limit, avx, true), want) << round << " " << limit;
      using Bits = std::array<uint32_t, 8>;
      ASSERT_EQ(std::bit_cast<Bits>(avx), std::bit_cast<Bits>(sse2)) << round;
      met += std::popcount(want);
      missed += std::popcount(all & ~want);
    }
    ASSERT_EQ(all, round % 3 ? 0xFFu : 0x3Fu);
  }
  EXPECT_GT(met, 10000);
  EXPECT_GT(missed, 10000);
}

// The AVX walk must give every answer of the SSE2 walk: exact ties
// (duplicated faces, a fan around one vertex), faces with corners on one
// line or on one point, queries on vertices and edge midpoints, limits at
// the answer's own distance and just below it, and seeds, singly and in
// batches on 1, 2 and 8 threads.
TEST(BvhClosest, AvxPathAnswersAsTheSse2Path) {
  if (!qv_mesh::wide::avx_usable()) GTEST_SKIP() << "no AVX here";
  TriMesh m = bumpy_sphere(40, 60, 10.0f, 9);
  for (uint32_t i = 0; i < 400; i += 4) m.faces.push_back(m.faces[i * 5]);
  auto add = [&](Vec3f a, Vec3f b, Vec3f c) {
    const uint32_t i = uint32_t(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {a, b, c});
    m.faces.push_back({i, i + 1, i + 2});
  };
  add({10.5f, 0, 0}, {11, 0.5f, 0}, {11.5f, 1, 0});  // on one line
  add({0, 10.5f, 1}, {0, 10.5f, 1}, {0, 11.5f, 2});  // two corners the same
  add({0, 0, 10.7f}, {0, 0, 10.7f}, {0, 0, 10.7f});  // one point
  const uint32_t hub = uint32_t(m.vertices.size());
  m.vertices.insert(m.vertices.end(), {{0, -11, 0}, {1, -11, 0}, {0, -11, 1}, {-1, -11, 0}, {0, -11, -1}});
  for (uint32_t k = 1; k <= 4; ++k) m.faces.push_back({hub, hub + k, hub + k % 4 + 1});
  const Bvh t = built(m);

  Rng rng(23);
  std::vector<Vec3f> qs;
  for (size_t v = 0; v < m.vertices.size(); v += 7) qs.push_back(m.vertices[v]);
  for (size_t f = 0; f < m.faces.size(); f += 5) {
    const auto tri = m.triangle(uint32_t(f));
    qs.push_back({(tri[0][0] + tri[1][0]) * 0.5f, (tri[0][1] + tri[1][1]) * 0.5f, (tri[0][2] + tri[1][2]) * 0.5f});
  }
  for (int i = 0; i < 600; ++i) qs.push_back(rng.point(-12.5, 12.5));
  for (int i = 0; i < 100; ++i) qs.push_back({float(rng.uniform(-1, 1)), -11.0f - float(rng.uniform(0, 1)), 0.0f});
  for (int i = 0; i < 100; ++i) qs.push_back({float(rng.uniform(10.2, 12)), float(rng.uniform(-0.5, 1.5)), 0.3f});

  auto answers = [&] {
    std::vector<std::optional<ClosestHit>> out;
    for (const Vec3f& q : qs) {
      const auto free = t.closest_point(q, kInf);
      out.push_back(free);
      const uint32_t own = free ? free->tri : 0u;
      for (float r : {free ? free->distance : 1.0f, std::nextafter(free ? free->distance : 1.0f, 0.0f), 0.0f})
        for (uint32_t seed : {0xFFFFFFFFu, own, (own + 1) % uint32_t(m.faces.size())})
          out.push_back(t.closest_point(q, r, seed));
    }
    for (const auto& batch : qv_jobs::under_thread_counts([&] { return t.closest_points(qs, 1.0f); }))
      out.insert(out.end(), batch.begin(), batch.end());
    return out;
  };
  const auto avx = answers();
  qv_mesh::wide::avx_enabled() = false;
  const auto sse2 = answers();
  qv_mesh::wide::avx_enabled() = true;
  ASSERT_EQ(avx.size(), sse2.size());
  std::set<uint32_t> odd_faces;
  for (size_t i = 0; i < avx.size(); ++i) {
    ASSERT_EQ(avx[i], sse2[i]) << i;
    if (avx[i] && avx[i]->tri >= m.faces.size() - 7) odd_faces.insert(avx[i]->tri);
  }
  EXPECT_EQ(odd_faces.size(), 6u);  // the three degenerate faces and the fan's lowest three
}
