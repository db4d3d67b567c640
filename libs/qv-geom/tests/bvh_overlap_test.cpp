/*
 * Checks the tree's box and sphere overlap queries, first on hand-worked cases around a single
 * triangle, then against loops that test each face of a bumpy sphere. Those loops collect faces in
 * index order and the lists are compared whole, so the tree must return ascending indices as well
 * as the right set. Sphere lists checked one centre at a time then become the expected answers for
 * the batched query under several thread counts.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geom_support.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "non_finite.hpp"
#include "bvh_support.hpp"

using qv_geom::bvh::Bvh;
using qv_geom::bvh::closest_on_triangle;
using qv_geom::bvh::tri_box_overlap;
using qv_geom::bvh::Vec3d;
using namespace geom_test;

namespace {

using geom_values::kNaN;
using geom_values::kInf;
using List = std::vector<uint32_t>;

using bvh_test::built;
using bvh_test::wide;

}  // namespace

TEST(BvhOverlap, BoxExamples) {
  Bvh t = built(unit_triangle());
  struct Case {
    Vec3f lo, hi;
    bool listed;
  };
  // Bounds are closed: contact at one point counts, and so does a box of zero thickness, so lo
  // equal to hi acts as a point query.
  const Case cases[] = {
      {{0.6f, 0.6f, -0.1f}, {0.7f, 0.7f, 0.1f}, false},  // inside the triangle's box, beyond its edge
      {{1, 0, 0}, {2, 1, 1}, true},                      // touches corner (1, 0, 0) only
      {{0.2f, 0.2f, -1}, {0.3f, 0.3f, 1}, true},         // crossed by the interior, no corner inside
      {{0.1f, 0.1f, 0}, {0.2f, 0.2f, 0}, true},          // flat box in the triangle's plane
      {{0.1f, 0.1f, 1e-3f}, {0.2f, 0.2f, 1}, false},     // just above it
      {{0.25f, 0.25f, 0}, {0.25f, 0.25f, 0}, true},      // a single point on it
  };
  for (const auto& c : cases) EXPECT_EQ(t.overlap_aabb(c.lo, c.hi), c.listed ? List{0} : List{}) << c.lo[0];

  // Unusable boxes (inverted, NaN or infinite bounds) give an empty list, as does a tree without
  // faces.
  EXPECT_TRUE(t.overlap_aabb({0.3f, 0, 0}, {0.2f, 1, 1}).empty());  // min x > max x
  EXPECT_TRUE(t.overlap_aabb({0, 0, kNaN}, {1, 1, 1}).empty());
  EXPECT_TRUE(t.overlap_aabb({0, 0, 0}, {1, kInf, 1}).empty());
  EXPECT_TRUE(built(TriMesh{}).overlap_aabb({-1, -1, -1}, {1, 1, 1}).empty());

  // The twelve edge axes matter: a thin box along the triangle's hypotenuse
  // direction, just outside it.
  EXPECT_FALSE(tri_box_overlap({0.5 + 0.02, 0.5 + 0.02, 0}, {0.01, 0.01, 0.01}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  // The hypotenuse is x + y = 1. This box's near corner is at 0.495 + 0.495 = 0.99, so it crosses;
  // the one above starts at 0.51 + 0.51 = 1.02 and misses, though it meets the triangle's bounding
  // box and plane.
  EXPECT_TRUE(tri_box_overlap({0.5 + 0.005, 0.5 + 0.005, 0}, {0.01, 0.01, 0.01}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  // Collinear corners: the plane test drops out, the rest decide.
  EXPECT_TRUE(tri_box_overlap({1, 0, 0}, {0.1, 0.1, 0.1}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}));
  // The box spans y from 0.4 to 0.6 while the segment stays at y = 0, so the box's own y axis
  // separates them.
  EXPECT_FALSE(tri_box_overlap({1, 0.5, 0}, {0.1, 0.1, 0.1}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}));
}

TEST(BvhOverlap, SphereExamples) {
  Bvh t = built(unit_triangle());
  EXPECT_EQ(t.overlap_sphere({0.25f, 0.25f, 1}, 1.0f), List{0});  // exactly at the radius
  EXPECT_TRUE(t.overlap_sphere({0.25f, 0.25f, 1}, 0.99f).empty());
  // Radius zero, of either sign, is a valid point query; a negative or NaN radius lists nothing.
  EXPECT_EQ(t.overlap_sphere({0.25f, 0.25f, 0}, 0.0f), List{0});
  EXPECT_EQ(t.overlap_sphere({0.25f, 0.25f, 0}, -0.0f), List{0});
  EXPECT_TRUE(t.overlap_sphere({0.25f, 0.25f, 1e-6f}, 0.0f).empty());
  EXPECT_TRUE(t.overlap_sphere({0, 0, 0}, -1.0f).empty());
  EXPECT_TRUE(t.overlap_sphere({0, 0, 0}, kNaN).empty());
  EXPECT_TRUE(t.overlap_sphere({kInf, 0, 0}, 1.0f).empty());
  EXPECT_TRUE(built(TriMesh{}).overlap_sphere({0, 0, 0}, kInf).empty());

  TriMesh m = bumpy_sphere(20, 30, 3.0f, 2);
  List all(m.faces.size());
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  // An infinite radius is accepted, unlike an infinite centre, and lists every face in index
  // order.
  EXPECT_EQ(built(m).overlap_sphere({100, 0, 0}, kInf), all);
}

TEST(BvhOverlap, MatchesExhaustiveTests) {
  TriMesh m = bumpy_sphere(40, 50, 5.0f, 4);
  m.vertices[17][0] = kNaN;  // faces on it are never listed
  Bvh t = built(m);
  Rng rng(9);
  std::vector<Vec3f> centres;
  for (int i = 0; i < 300; ++i) {
    const Vec3f c = rng.point(-6.0, 6.0);
    const Vec3f h = rng.point(0.0, 1.5);
    const Vec3f lo{c[0] - h[0], c[1] - h[1], c[2] - h[2]}, hi{c[0] + h[0], c[1] + h[1], c[2] + h[2]};
    List expect;
    Vec3d mid, half;
    for (int k = 0; k < 3; ++k) {
      // Taken from the rounded float corners, not from c and h, because those corners are all the
      // tree receives.
      mid[k] = (double(lo[k]) + double(hi[k])) * 0.5;
      half[k] = (double(hi[k]) - double(lo[k])) * 0.5;
    }
    for (uint32_t f = 0; f < m.faces.size(); ++f) {
      const auto tri = m.triangle(f);
      // Only an x coordinate was spoiled, and NaN carries through a sum, so adding the three x
      // values is enough to spot the affected faces.
      if (!std::isfinite(tri[0][0] + tri[1][0] + tri[2][0])) continue;
      if (tri_box_overlap(mid, half, wide(tri[0]), wide(tri[1]), wide(tri[2]))) expect.push_back(f);
    }
    ASSERT_EQ(t.overlap_aabb(lo, hi), expect) << i;
    centres.push_back(c);
  }

  const float radius = 0.8f;
  std::vector<List> singles;
  for (const Vec3f& c : centres) {
    List expect;
    const Vec3d q = wide(c);
    for (uint32_t f = 0; f < m.faces.size(); ++f) {
      const auto tri = m.triangle(f);
      if (!std::isfinite(tri[0][0] + tri[1][0] + tri[2][0])) continue;
      const Vec3d p = closest_on_triangle(q, wide(tri[0]), wide(tri[1]), wide(tri[2])).first;
      const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
      // The radius is widened before squaring, so the inclusive limit is not blurred by float
      // rounding.
      if ((dx * dx + dy * dy) + dz * dz <= double(radius) * double(radius)) expect.push_back(f);
    }
    singles.push_back(t.overlap_sphere(c, radius));
    ASSERT_EQ(singles.back(), expect);
  }
  // Enough centres for the batch's cache-friendly visiting order.
  std::vector<Vec3f> many;
  std::vector<List> many_singles;
  // Repeating the 300 centres 30 times gives 9000 queries whose answers are already known, with no
  // further exhaustive loops.
  for (int r = 0; r < 30; ++r)
    for (size_t i = 0; i < centres.size(); ++i) {
      many.push_back(centres[i]);
      many_singles.push_back(singles[i]);
    }
  // An unusable centre must leave an empty list in its own slot without shifting its neighbours'
  // results.
  many[5] = {kNaN, 0, 0};
  many_singles[5].clear();
  for (const auto& batch : qv_jobs::under_thread_counts([&] { return t.overlap_spheres(many, radius); }))
    EXPECT_EQ(batch, many_singles);
  // Even without faces, the batch returns one list per centre.
  EXPECT_EQ(built(TriMesh{}).overlap_spheres(many, radius), std::vector<List>(many.size()));
}
