/*
 * Checks the ray and nearest-point index over triangles, first on small meshes for its limits and
 * ties, then against plain scans of every face. The scans call the same ray_tri and closest_point
 * as reference, so results are compared exactly, without a tolerance. Where several faces are
 * equally far, the lowest face number wins; this keeps the answer independent of how the tree was
 * built or walked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../slice/shapes.hpp"
#include "qv_print/orient/raycast.hpp"

namespace {

using namespace qv_print::orient::raycast;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

// Makes n separate triangles in a row along X, one per unit, with no shared vertices.
TriMesh quad_strip(int n) {
  TriMesh m;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    const uint32_t b = static_cast<uint32_t>(m.vertices.size());
    m.vertices.push_back({x, 0, 0});
    m.vertices.push_back({x + 1, 0, 0});
    m.vertices.push_back({x, 1, 0});
    m.faces.push_back({b, b + 1, b + 2});
  }
  return m;
}

TEST(RaycastBvh, EmptyIndexAnswersNothing) {
  const auto bvh = Bvh::build_all(TriMesh{});
  EXPECT_TRUE(bvh.nodes().empty());
  EXPECT_FALSE(bvh.cast({0, 0, 0}, {0, 0, 1}, 10));
  EXPECT_FALSE(bvh.occluded({0, 0, 0}, {0, 0, 1}, 10));
  EXPECT_FALSE(bvh.nearest({0, 0, 0}, INFINITY));
  bool called = false;
  bvh.walk({0, 0, 0}, {0, 0, 1}, 10, [&](const Tri&, float&) { return called = true; });
  EXPECT_FALSE(called);
}

TEST(RaycastBvh, LeavesAndOrderIndependence) {
  const auto m = quad_strip(9);
  // Up to four faces stay in a single leaf. Five are split into a root, marked by a count of 0,
  // and leaves of two and three.
  EXPECT_EQ(Bvh::with_faces(m, std::vector<uint32_t>{3, 1, 2, 0}).nodes().size(), 1u);
  const auto five = Bvh::with_faces(m, std::vector<uint32_t>{4, 3, 2, 1, 0});
  ASSERT_EQ(five.nodes().size(), 3u);
  EXPECT_EQ(five.nodes()[0].count, 0u);
  EXPECT_EQ(five.nodes()[1].count, 2u);
  EXPECT_EQ(five.nodes()[2].count, 3u);
  for (const auto& n : five.nodes()) {
    if (!n.count) continue;
    for (uint32_t i = n.start + 1; i < n.start + n.count; ++i) {
      EXPECT_LT(five.tris()[i - 1].face, five.tris()[i].face);
    }
  }
  // The order in which faces are handed in must not show in the tree, or results could change with
  // the caller.
  std::vector<uint32_t> fwd{0, 1, 2, 3, 4, 5, 6, 7, 8}, rev(fwd.rbegin(), fwd.rend());
  const auto a = Bvh::with_faces(m, fwd), b = Bvh::with_faces(m, rev);
  EXPECT_EQ(a.nodes(), b.nodes());
  EXPECT_EQ(a.tris(), b.tris());
  // A face listed twice is kept twice.
  EXPECT_EQ(Bvh::with_faces(m, std::vector<uint32_t>{2, 2}).tris().size(), 2u);
}

TEST(RaycastBvh, RayLimitsTiesAndSides) {
  TriMesh m;
  m.vertices = {{-1, -1, 1}, {1, -1, 1}, {0, 1, 1}};
  m.faces = {{0, 1, 2}, {0, 2, 1}};  // the same triangle twice, both windings
  const auto bvh = Bvh::build_all(m);
  auto hit = bvh.cast({0, 0, 0}, {0, 0, 1}, 2);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->face, 0u);
  EXPECT_FLOAT_EQ(hit->t, 1.0f);
  EXPECT_TRUE(bvh.cast({0, 0, 2}, {0, 0, -1}, 2));  // from the back
  // Both ends of the ray are open: a hit at t_max or at the origin does not count. For nearest,
  // further down, the limit itself is included.
  EXPECT_FALSE(bvh.cast({0, 0, 0}, {0, 0, 1}, 1));  // t == t_max
  EXPECT_FALSE(bvh.cast({0, 0, 1}, {0, 0, 1}, 5));  // t == 0
  EXPECT_FALSE(bvh.occluded({0, 0, 0}, {0, 0, 1}, 1));
  EXPECT_FALSE(bvh.cast({-3, 0, 1}, {1, 0, 0}, 10));  // in the plane
  const auto near = bvh.nearest({0, 0, 3}, 2.0f);  // exactly at the limit
  ASSERT_TRUE(near);
  EXPECT_EQ(near->face, 0u);
  EXPECT_FALSE(bvh.nearest({0, 0, 3}, 1.99f));
}

// Brute force over every triangle with the same ray test and closest point.
// Faces with two equal corners have no closest point (a NaN distance) on
// the side of their third: the walk still ends, and answers as a scan of
// every face does.
TEST(RaycastBvh, NearestOverFacesOfNoDistance) {
  TriMesh m;
  // Lays the faces out on an 8 by 5 grid, each with its first two corners equal.
  for (int i = 0; i < 40; ++i) {
    const float x = static_cast<float>(i % 8), z = static_cast<float>(i / 8);
    const uint32_t b = static_cast<uint32_t>(m.vertices.size());
    m.vertices.push_back({x, 0, z});
    m.vertices.push_back({x, 0, z});
    m.vertices.push_back({x + 2, 0, z});
    m.faces.push_back({b, b + 1, b + 2});
  }
  const auto bvh = Bvh::build_all(m);
  // The first point lies on the side of the equal corners, where distances are real. The second
  // lies beyond the third corner of every face, so each distance is NaN and there is no nearest
  // face even with no limit.
  for (const Vec3f p : {Vec3f{-3, 1, 0.5f}, Vec3f{20, 0, 20}}) {
    std::optional<Near> want;
    float best = INFINITY;
    for (uint32_t f = 0; f < m.faces.size(); ++f) {
      const auto t = m.triangle(f);
      const auto e = qv_mesh::sub(closest_point({t[0], qv_mesh::sub(t[1], t[0]), qv_mesh::sub(t[2], t[0]), f}, p), p);
      const float d2 = qv_mesh::dot(e, e);
      // A comparison with NaN is false, so such a face is passed over here without a special case.
      if (d2 < best || (d2 == best && f < want->face)) {
        best = d2;
        want = Near{std::sqrt(d2), f};
      }
    }
    EXPECT_EQ(bvh.nearest(p, INFINITY), want);
  }
  EXPECT_FALSE(bvh.nearest({20, 0, 20}, INFINITY));
}

TEST(RaycastBvh, MatchesBruteForceOnRandomQueries) {
  const auto m = shapes::sphere({1, 2, 3}, 10.0, 40, 60);
  const auto bvh = Bvh::build_all(m);
  std::vector<Tri> tris;
  for (uint32_t f = 0; f < m.faces.size(); ++f) {
    const auto t = m.triangle(f);
    tris.push_back({t[0], qv_mesh::sub(t[1], t[0]), qv_mesh::sub(t[2], t[0]), f});
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-15, 15);
  for (int q = 0; q < 3000; ++q) {
    Vec3f o{u(rng), u(rng), u(rng)};
    Vec3f d = qv_mesh::normalize_or_zero({u(rng), u(rng), u(rng)});
    const Vec3f& v = m.vertices[size_t(q * 7) % m.vertices.size()];
    // This direction is not normalised, so the corner lies at t = 1, and the faces that meet there
    // compete.
    if (q % 3 == 1) d = qv_mesh::sub(v, o);  // through a shared corner: ties
    // A zero direction component makes the inverse infinite in a box test, and the ray starts
    // level with a vertex, so box borders are hit exactly.
    if (q % 3 == 2) {  // along an axis from a corner's other coordinates: no motion on two axes
      o = {v[0], v[1], o[2]};
      d = {0, 0, q % 2 ? 1.0f : -1.0f};
    }
    std::optional<Hit> want;
    for (const auto& t : tris) {
      // Takes the smallest t and, for equal t, the lowest face, which is the rule cast has to
      // keep.
      const auto r = ray_tri(o, d, t, 40);
      if (r.hit && (!want || r.t < want->t || (r.t == want->t && t.face < want->face))) want = Hit{r.t, t.face};
    }
    EXPECT_EQ(bvh.cast(o, d, 40), want) << q;
#ifdef QV_WIDE_HAVE_AVX
    // The switch is shared by the whole process, so it goes back on before the next query;
    // otherwise the later ones would no longer test the AVX walk.
    qv_mesh::wide::avx_enabled() = false;  // the SSE2 walk
    EXPECT_EQ(bvh.cast(o, d, 40), want) << q;
    qv_mesh::wide::avx_enabled() = true;
#endif
    EXPECT_EQ(bvh.occluded(o, d, 40), want.has_value());
    // Within 6 and without a limit.
    std::optional<Near> nw, all;
    float best = INFINITY, best_all = INFINITY;
    for (const auto& t : tris) {
      const auto c = closest_point(t, o);
      const Vec3f e = qv_mesh::sub(c, o);
      const float d2 = qv_mesh::dot(e, e);
      // Squared distances are compared, so the limit of 6 becomes 36, itself included as in
      // nearest.
      if (d2 <= 36.0f && (d2 < best || (d2 == best && t.face < nw->face))) {
        best = d2;
        nw = Near{std::sqrt(d2), t.face};
      }
      if (d2 < best_all || (d2 == best_all && t.face < all->face)) {
        best_all = d2;
        all = Near{std::sqrt(d2), t.face};
      }
    }
    EXPECT_EQ(bvh.nearest(o, 6.0f), nw) << q;
    EXPECT_EQ(bvh.nearest(o, INFINITY), all) << q;
#ifdef QV_WIDE_HAVE_AVX
    qv_mesh::wide::avx_enabled() = false;  // the binary walk
    EXPECT_EQ(bvh.nearest(o, 6.0f), nw) << q;
    EXPECT_EQ(bvh.nearest(o, INFINITY), all) << q;
    qv_mesh::wide::avx_enabled() = true;
#endif
  }
}

}  // namespace
