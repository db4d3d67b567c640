/*
 * Pins down thinning, selection, clustering, smoothing, outlier search and normal estimation on
 * point clouds, mostly with inputs small enough to work out by hand. Small builders turn
 * coordinates into clouds, and the selecting, clustering and outlier calls answer with ascending
 * indices into the input order, so an expected list names positions in the literal beside it.
 * Radii, thresholds and voxel borders are tried exactly on the limit, because which side is
 * included is part of the contract. NaN, infinity and unusable parameters have defined answers
 * too, which differ between operations. Larger clouds check that batching and the thread count
 * leave results unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geom_support.hpp"
#include "qv_geom/cloud.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "non_finite.hpp"

namespace {

using namespace qv_geom::cloud;
using qv_mesh::Rgb;
using U = std::vector<uint32_t>;
using geom_values::kNaN;
using geom_values::kInf;

PointCloud cloud_of(std::vector<Vec3f> pts) { return PointCloud::from_points(std::move(pts)); }

// Distances between these points are plain differences of the listed values, which keeps the
// expected answers below easy to derive.
std::vector<Vec3f> line_x(std::initializer_list<float> xs) {
  std::vector<Vec3f> out;
  for (float x : xs) out.push_back({x, 0, 0});
  return out;
}

// Points on a sphere (Fibonacci spiral).
std::vector<Vec3f> sphere_points(size_t n, Vec3f c, float r) {
  std::vector<Vec3f> out;
  const double ga = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
  for (size_t i = 0; i < n; ++i) {
    // The half step keeps z between 1 - 1/n and -(1 - 1/n), so no point falls on a pole and the
    // square root never sees a negative number.
    const double z = 1.0 - 2.0 * (double(i) + 0.5) / double(n), rr = std::sqrt(1.0 - z * z), a = ga * double(i);
    out.push_back({float(c[0] + r * rr * std::cos(a)), float(c[1] + r * rr * std::sin(a)), float(c[2] + r * z)});
  }
  return out;
}

TEST(VoxelDownsample, Examples) {
  PointCloud c = cloud_of({{0.2f, 0.2f, 0.2f}, {5, 5, 5}, {0.8f, 0.4f, 0.6f}});
  c.normals = std::vector<Vec3f>{{0, 0, 1}, {0, 0, 2}, {0, 0, -1}};
  c.colors = std::vector<Rgb>{{0, 0, 0}, {9, 9, 9}, {1, 1, 1}};
  // A voxel size that is zero, negative or non-finite gives the cloud back unchanged, attributes
  // included.
  for (float bad : {0.0f, -1.0f, kNaN, kInf}) EXPECT_EQ(voxel_downsample(c, bad), c);
  const PointCloud d = voxel_downsample(c, 1.0f);
  ASSERT_EQ(d.points.size(), 2u);
  // Points 0 and 2 share voxel (0,0,0) and are replaced by their mean: (0.2 + 0.8) / 2 = 0.5, (0.2
  // + 0.4) / 2 = 0.3, (0.2 + 0.6) / 2 = 0.4.
  EXPECT_EQ(d.points[0], (Vec3f{0.5f, 0.3f, 0.4f}));
  EXPECT_EQ(d.points[1], (Vec3f{5, 5, 5}));
  EXPECT_EQ((*d.normals)[0], (Vec3f{0, 0, 0}));  // opposite normals cancel
  // A voxel with one point still has its normal brought to unit length: (0,0,2) becomes (0,0,1).
  EXPECT_EQ((*d.normals)[1], (Vec3f{0, 0, 1}));
  EXPECT_EQ((*d.colors)[0], (Rgb{1, 1, 1}));  // half rounds up
  const PointCloud three = [] {
    PointCloud t = cloud_of({{0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}});
    t.colors = std::vector<Rgb>{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    return voxel_downsample(t, 1.0f);
  }();
  // The mean 1/3 rounds down to 0, so colours are rounded to nearest and not simply rounded up.
  EXPECT_EQ((*three.colors)[0], (Rgb{0, 0, 0}));
  EXPECT_FALSE(three.normals);
  // Voxel boundaries: x = 1 is in voxel 1, x = -0.5 in voxel -1.
  EXPECT_EQ(voxel_downsample(cloud_of(line_x({0.9f, 1.0f})), 1.0f).points.size(), 2u);
  // Cells come from rounding down. Truncating towards zero would put both -0.5 and 0.5 in voxel 0
  // and merge them.
  EXPECT_EQ(voxel_downsample(cloud_of(line_x({-0.5f, 0.5f})), 1.0f).points.size(), 2u);
  EXPECT_EQ(voxel_downsample(cloud_of(line_x({-0.5f, -0.1f})), 1.0f).points.size(), 1u);
  // Non-finite points are dropped with their attributes.
  PointCloud nan = cloud_of({{kNaN, 0, 0}, {0, kInf, 0}});
  nan.normals = std::vector<Vec3f>{{0, 0, 1}, {0, 0, 1}};
  nan.colors = std::vector<Rgb>{{1, 2, 3}, {1, 2, 3}};
  const PointCloud e = voxel_downsample(nan, 1.0f);
  EXPECT_TRUE(e.points.empty());
  // The attribute lists stay present but empty, which is distinct from a cloud that never had
  // them.
  EXPECT_TRUE(e.normals && e.normals->empty());
  EXPECT_TRUE(e.colors && e.colors->empty());
}

TEST(CloudSelect, BoxSphereAndPlane) {
  const PointCloud c = cloud_of({{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {0.5f, 0.5f, kNaN}, {-1, 0, 0}});
  // Both corners of the box belong to it, and the point with a NaN coordinate is left out. Corners
  // given in swapped order, as in the next check, describe the same box.
  EXPECT_EQ(select_in_aabb(c, {0, 0, 0}, {1, 1, 1}), (U{0, 1}));
  EXPECT_EQ(select_in_aabb(c, {1, 1, 1}, {0, 0, 0}), (U{0, 1}));
  EXPECT_EQ(select_in_sphere(c, {0, 0, 0}, 2.0f), (U{0, 1, 2, 4}));  // surface included
  // A negative radius counts by its magnitude. Point 2 lies at exactly 2 and point 1 at about
  // 1.73, so both are inside.
  EXPECT_EQ(select_in_sphere(c, {0, 0, 0}, -2.0f), (U{0, 1, 2, 4}));
  EXPECT_EQ(select_in_sphere(c, {0, 0, 0}, 1.0f), (U{0, 4}));
  EXPECT_EQ(select_in_sphere(c, {0, 0, 0}, kNaN), U{});
  // The first vector is a point on the plane, the second its normal. Only points strictly on the
  // normal's side are taken, and the normal's length does not matter; a zero or NaN normal selects
  // nothing.
  EXPECT_EQ(select_by_plane(c, {1, 0, 0}, {1, 0, 0}), (U{2}));  // (1,1,1) lies on it
  EXPECT_EQ(select_by_plane(c, {1, 0, 0}, {5, 0, 0}), (U{2}));
  EXPECT_EQ(select_by_plane(c, {1, 0, 0}, {0, 0, 0}), U{});
  EXPECT_EQ(select_by_plane(c, {1, 0, 0}, {kNaN, 0, 0}), U{});
  // Point 3 has x of exactly 0.5 and fails this strict predicate by that value.
  EXPECT_EQ(select(c, [](const Vec3f& p) { return p[0] < 0.5f; }), (U{0, 4}));
}

TEST(CloudIndex, NonFinitePointsSitFarAway) {
  const auto idx = index_of(std::vector<Vec3f>{{0, 0, 0}, {kNaN, 0, 0}, {1, 0, 0}});
  const auto nb = idx.within_radius({0.9f, 0, 0}, 10.0f);
  ASSERT_EQ(nb.size(), 2u);
  // Results come nearest first (0.1, then 0.9) and carry original positions: the NaN point keeps
  // its slot 1, so the point after it is still 2.
  EXPECT_EQ(nb[0].index, 2u);
  EXPECT_EQ(nb[1].index, 0u);
}

// The returned indices are the points outside the biggest cluster, not its members: in the first
// case the five points 0 to 4 form the cluster and the three around 21 are reported.
TEST(LargestCluster, Examples) {
  // Five and three points, far apart.
  EXPECT_EQ(largest_cluster(cloud_of(line_x({0, 1, 2, 20, 3, 21, 4, 22})), 1.0f), (U{3, 5, 7}));
  // Two groups of four: the one holding point 0 wins the tie.
  EXPECT_EQ(largest_cluster(cloud_of(line_x({50, 0, 51, 1, 52, 2, 53, 3})), 1.0f), (U{1, 3, 5, 7}));
  // An empty answer means both points joined, so a distance equal to the radius still links.
  EXPECT_EQ(largest_cluster(cloud_of(line_x({0, 1})), 1.0f), U{});  // exactly one radius apart
  // Radius zero is valid and links coincident points: the two at x = 1 form the cluster and point
  // 0 is left over.
  EXPECT_EQ(largest_cluster(cloud_of(line_x({0, 1, 1})), 0.0f), (U{0}));
  EXPECT_EQ(largest_cluster(cloud_of(line_x({0})), 1.0f), U{});
  // Four clusters of one tie, the one with point 0 wins, and the rest are reported.
  EXPECT_EQ(largest_cluster(cloud_of(line_x({0, 5, 10, 15})), 1.0f), (U{1, 2, 3}));
  // An unusable radius reports nothing; treating the points as two single clusters would have
  // given index 1.
  EXPECT_EQ(largest_cluster(cloud_of(line_x({0, 5})), -1.0f), U{});
  EXPECT_EQ(largest_cluster(cloud_of(line_x({0, 5})), kNaN), U{});
  EXPECT_EQ(largest_cluster(cloud_of({}), 1.0f), U{});
  // A non-finite point joins no cluster and is reported as left over.
  EXPECT_EQ(largest_cluster(cloud_of({{0, 0, 0}, {kNaN, 0, 0}, {0.5f, 0, 0}}), 1.0f), (U{1}));
}

TEST(LargestCluster, DenseCloudAcrossManyBatches) {
  // A 200 x 200 grid with about 150 neighbours per point and an island:
  // neighbour lists are gathered in several batches and the grid must still
  // come out as one cluster.
  std::vector<Vec3f> pts;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) pts.push_back({float(x), float(y), 0});
  // The island is 500 units from the grid, far beyond the radius of 7. Its indices start at 200 *
  // 200 = 40000, and they are the whole expected answer; any split of the grid would add more.
  for (int i = 0; i < 10; ++i) pts.push_back({-500.0f, float(i), 0});
  const auto out = largest_cluster(cloud_of(pts), 7.0f);
  U expect;
  for (uint32_t i = 40000; i < 40010; ++i) expect.push_back(i);
  EXPECT_EQ(out, expect);
}

TEST(SmoothCloud, Passes) {
  geom_test::Rng rng(3);
  std::vector<Vec3f> pts;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) pts.push_back({float(i), float(j), float(rng.uniform(-0.1, 0.1))});
  PointCloud c = cloud_of(pts);
  c.normals = std::vector<Vec3f>(pts.size(), Vec3f{0, 0, -1});
  c.colors = std::vector<Rgb>(pts.size(), Rgb{1, 2, 3});
  // The arguments after the cloud are the neighbour count, the number of passes and the strength.
  // With zero passes even the normals stay as given.
  EXPECT_EQ(smooth_cloud(c, 5, 0, 1.0f), c);
  const PointCloud three = cloud_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 1}});
  EXPECT_EQ(smooth_cloud(three, 5, 3, 1.0f), three);

  // Strength zero moves no point, but the pass still refits the normals, so the result differs
  // from the zero-pass one.
  const PointCloud s0 = smooth_cloud(c, 5, 1, 0.0f);
  EXPECT_EQ(s0.points, c.points);
  for (const auto& n : *s0.normals) EXPECT_LT(n[2], -0.9f);  // fitted, oriented like the old ones
  // Strength is clamped to the range 0 to 1: -1 acts as 0 here, and 2 acts as 1 below.
  EXPECT_EQ(smooth_cloud(c, 5, 1, -1.0f), s0);
  EXPECT_EQ(s0.colors, c.colors);

  // Strength 1 puts every point on its own fitted plane.
  const PointCloud s1 = smooth_cloud(c, 5, 1, 1.0f);
  EXPECT_EQ(smooth_cloud(c, 5, 1, 2.0f), s1);
  const auto idx = index_of(c.points);
  for (size_t i = 0; i < pts.size(); ++i) {
    std::vector<Vec3f> nb;
    // Six are asked for because the query point finds itself: five neighbours plus the point make
    // up the fitted set. The search uses the positions before the pass, so smoothing must not fit
    // planes to points it has already moved.
    for (const auto& q : idx.nearest_k(pts[i], 6)) nb.push_back(pts[q.index]);
    const auto pl = *pca_plane(nb);
    const Vec3f d = qv_mesh::sub(s1.points[i], pl.centroid);
    EXPECT_NEAR(qv_mesh::dot(d, pl.normal), 0.0f, 1e-5);
  }
  // Neighbour counts below 3 act as 3, the fewest points that span a plane.
  for (uint64_t k : {0, 1, 2}) EXPECT_EQ(smooth_cloud(c, k, 2, 0.5f), smooth_cloud(c, 3, 2, 0.5f));
  // A flat cloud stays put; no normals in, none out.
  std::vector<Vec3f> flat;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) flat.push_back({float(i) * 0.5f, float(j) * 0.25f, 2.0f});
  const PointCloud f = smooth_cloud(cloud_of(flat), 6, 2, 1.0f);
  for (size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(f.points[i][2], 2.0f, 1e-6);
  EXPECT_FALSE(f.normals);
}

TEST(Outliers, Statistical) {
  const PointCloud five = cloud_of(line_x({0, 1, 2, 3, 9}));
  // The nearest-neighbour distances are 1, 1, 1, 1, 6, with mean 2 and population deviation
  // sqrt(20 / 5) = 2. The threshold is 2 + 2 * 2 = 6, which point 4 only equals; with factor 1.9
  // it is 5.8 and point 4 exceeds it.
  EXPECT_EQ(statistical_outliers(five, 1, 2.0f), U{});  // threshold exactly 6, strict test
  EXPECT_EQ(statistical_outliers(five, 1, 1.9f), (U{4}));
  // All distances are 1, so the deviation is 0 and no point lies strictly above the mean.
  EXPECT_EQ(statistical_outliers(cloud_of(line_x({0, 1, 10, 11})), 1, 1.0f), U{});
  EXPECT_EQ(statistical_outliers(cloud_of({}), 1, 1.0f), U{});
  EXPECT_EQ(statistical_outliers(five, 0, 1.0f), U{});
  // Three points cannot give each one three neighbours, so nothing is reported.
  EXPECT_EQ(statistical_outliers(cloud_of(line_x({0, 1, 5})), 3, 0.0f), U{});
  // k + 1 points: runs (means 4, 10/3, 10/3, 4 against 11/3).
  EXPECT_EQ(statistical_outliers(cloud_of(line_x({0, 1, 5, 6})), 3, 0.0f), (U{0, 3}));
  // Without finite points there are no statistics and the answer is empty. In the next check three
  // finite points remain, and there the NaN point is reported.
  EXPECT_EQ(statistical_outliers(cloud_of({{kNaN, 0, 0}, {0, kInf, 0}, {kNaN, 1, 1}}), 1, 1.0f), U{});
  EXPECT_EQ(statistical_outliers(cloud_of({{0, 0, 0}, {1, 0, 0}, {kNaN, 0, 0}, {2, 0, 0}}), 1, 1.0f), (U{2}));
  EXPECT_EQ(statistical_outliers(five, 1, kNaN), U{});
}

TEST(Outliers, Radius) {
  const PointCloud five = cloud_of(line_x({0, 1, 2, 3, 9}));
  // A point is reported when it has fewer neighbours within the radius than the last argument, and
  // a distance equal to the radius counts.
  EXPECT_EQ(radius_outliers(five, 1.0f, 1), (U{4}));
  EXPECT_EQ(radius_outliers(five, 1.0f, 2), (U{0, 3, 4}));
  EXPECT_EQ(radius_outliers(five, 0.999f, 1), (U{0, 1, 2, 3, 4}));
  EXPECT_EQ(radius_outliers(cloud_of(line_x({0, 0, 1})), 0.0f, 1), (U{2}));
  // Each point has just four others in reach and does not count itself, so a demand for five
  // reports all of them.
  EXPECT_EQ(radius_outliers(five, 100.0f, 5), (U{0, 1, 2, 3, 4}));
  EXPECT_EQ(radius_outliers(five, 1.0f, 0), U{});
  EXPECT_EQ(radius_outliers(cloud_of({}), 1.0f, 1), U{});
  EXPECT_EQ(radius_outliers(five, -1.0f, 1), (U{0, 1, 2, 3, 4}));
  // Non-finite points are reported however large the radius, and two of them do not count as each
  // other's neighbours.
  EXPECT_EQ(radius_outliers(cloud_of({{kNaN, 0, 0}, {0, kInf, 0}}), 1e30f, 1), (U{0, 1}));
  EXPECT_EQ(radius_outliers(cloud_of({{0, 0, 0}, {kNaN, 0, 0}, {0.5f, 0, 0}}), 1.0f, 1), (U{1}));
}

TEST(Outliers, SameForAnyThreadCount) {
  geom_test::Rng rng(5);
  std::vector<Vec3f> pts;
  for (int i = 0; i < 3000; ++i) pts.push_back(rng.point(-10, 10));
  const PointCloud c = cloud_of(pts);
  const auto s = qv_jobs::under_thread_counts([&] { return statistical_outliers(c, 8, 1.0f); });
  const auto r = qv_jobs::under_thread_counts([&] { return radius_outliers(c, 1.5f, 3); });
  // Two empty answers would compare equal without proving anything, so both searches must find
  // something first.
  EXPECT_FALSE(s[0].empty());
  EXPECT_FALSE(r[0].empty());
  EXPECT_EQ(s[0], s[1]);
  EXPECT_EQ(s[0], s[2]);
  EXPECT_EQ(r[0], r[1]);
  EXPECT_EQ(r[0], r[2]);
}

// Returns the smallest cosine between a normal and the direction away from the centre: near 1 when
// all point outwards, near -1 if a single one is flipped. The cloud must have a normal for each
// point.
float outwardness(const PointCloud& c, Vec3f centre) {
  float worst = 1.0f;
  for (size_t i = 0; i < c.points.size(); ++i) {
    const Vec3f d = qv_mesh::normalize_or_zero(qv_mesh::sub(c.points[i], centre));
    worst = std::min(worst, qv_mesh::dot(d, (*c.normals)[i]));
  }
  return worst;
}

TEST(Normals, DegenerateClouds) {
  PointCloud e = cloud_of({});
  estimate_normals(e, 5, std::nullopt);
  EXPECT_TRUE(e.normals && e.normals->empty());
  PointCloud two = cloud_of(line_x({0, 1}));
  estimate_normals(two, 5, std::nullopt);
  // Two points span no plane, so they get zero normals and the list still matches the points in
  // length.
  EXPECT_EQ(*two.normals, (std::vector<Vec3f>(2, Vec3f{0, 0, 0})));
  EXPECT_FALSE(pca_plane(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}}));
  EXPECT_FALSE(pca_plane(std::vector<Vec3f>{{0, 0, 0}, {kNaN, 0, 0}, {1, 1, 0}}));
  const auto pl = pca_plane(std::vector<Vec3f>{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}, {2, 2, 1}});
  ASSERT_TRUE(pl);
  EXPECT_EQ(pl->centroid, (Vec3f{1, 1, 1}));
  // A fitted plane leaves the sign of its normal open, hence the absolute value.
  EXPECT_NEAR(std::fabs(pl->normal[2]), 1.0f, 1e-6);
}

TEST(Normals, PlaneSphereAndTwoSpheres) {
  geom_test::Rng rng(8);
  std::vector<Vec3f> plane;
  for (int i = 0; i < 400; ++i) plane.push_back({float(rng.uniform(0, 10)), float(rng.uniform(0, 10)), 1.0f});
  PointCloud p = cloud_of(plane);
  estimate_normals(p, 8, std::nullopt);
  // Either side is acceptable without a viewpoint, but all normals must agree, so the first one
  // sets the sign to compare with.
  const float side = (*p.normals)[0][2];
  for (const auto& n : *p.normals) {
    EXPECT_NEAR(std::fabs(n[2]), 1.0f, 1e-5);
    EXPECT_EQ(n[2] > 0, side > 0);
  }
  // k below 3 acts as 3.
  auto with_k = [&](size_t k) {
    PointCloud q = p;
    // Normals already present would decide the orientation, so they are cleared to make each run
    // start afresh.
    q.normals.reset();
    estimate_normals(q, k, std::nullopt);
    return *q.normals;
  };
  EXPECT_EQ(with_k(0), with_k(3));
  EXPECT_EQ(with_k(2), with_k(3));

  PointCloud s = cloud_of(sphere_points(800, {1, 2, 3}, 5.0f));
  estimate_normals(s, 10, std::nullopt);
  // A cosine of 0.95 allows a tilt of about 18 degrees and rules out any flipped normal.
  EXPECT_GT(outwardness(s, {1, 2, 3}), 0.95f);

  // The surfaces are 52 units apart at their closest, so ten-neighbour links never join them, and
  // each sphere has to be turned outwards on its own.
  auto a = sphere_points(500, {-30, 0, 0}, 4.0f), b = sphere_points(500, {30, 0, 0}, 4.0f);
  a.insert(a.end(), b.begin(), b.end());
  PointCloud two = cloud_of(a);
  estimate_normals(two, 10, std::nullopt);
  PointCloud left = two, right = two;
  left.points.resize(500);
  left.normals->resize(500);
  right.points.erase(right.points.begin(), right.points.begin() + 500);
  right.normals->erase(right.normals->begin(), right.normals->begin() + 500);
  EXPECT_GT(outwardness(left, {-30, 0, 0}), 0.95f);
  EXPECT_GT(outwardness(right, {30, 0, 0}), 0.95f);

  // Thread count does not change the result.
  const auto runs = qv_jobs::under_thread_counts([&] {
    PointCloud q = s;
    q.normals.reset();
    estimate_normals(q, 10, std::nullopt);
    return *q.normals;
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(Normals, ViewpointOldNormalsAndBadPoints) {
  PointCloud s = cloud_of(sphere_points(400, {0, 0, 0}, 5.0f));
  const Vec3f view{0, 0, 50};
  // Every normal must face the viewer, so those on the sphere's far side end up pointing inwards.
  estimate_normals(s, 8, view);
  for (size_t i = 0; i < s.points.size(); ++i)
    EXPECT_GE(qv_mesh::dot(qv_mesh::sub(view, s.points[i]), (*s.normals)[i]), 0.0f);
  // Old normals pointing inwards keep their side.
  PointCloud in = cloud_of(sphere_points(400, {0, 0, 0}, 5.0f));
  in.normals = std::vector<Vec3f>();
  for (const auto& p : in.points) in.normals->push_back(qv_mesh::normalize_or_zero({-p[0], -p[1], -p[2]}));
  // Orienting without old normals would turn these outwards, so the inward result shows that the
  // existing list was followed.
  estimate_normals(in, 8, std::nullopt);
  for (size_t i = 0; i < in.points.size(); ++i) EXPECT_LT(qv_mesh::dot(in.points[i], (*in.normals)[i]), 0.0f);
  // A list of the wrong length is ignored: propagation orients outwards.
  in.normals->pop_back();
  estimate_normals(in, 8, std::nullopt);
  EXPECT_GT(outwardness(in, {0, 0, 0}), 0.9f);
  // A non-finite point gets the zero normal and leaves the others alone.
  PointCloud bad = cloud_of(sphere_points(400, {0, 0, 0}, 5.0f));
  bad.points[7] = {kNaN, 0, 0};
  estimate_normals(bad, 8, std::nullopt);
  EXPECT_EQ((*bad.normals)[7], (Vec3f{0, 0, 0}));
  // A NaN position has no outward direction to measure, so point 7 borrows the position and normal
  // of point 8 before the remaining ones are judged.
  bad.points[7] = bad.points[8];
  (*bad.normals)[7] = (*bad.normals)[8];
  EXPECT_GT(outwardness(bad, {0, 0, 0}), 0.9f);
}

TEST(Normals, EdgeOrder) {
  EXPECT_TRUE(edge_less({0.5f, 3}, {0.6f, 9}));
  EXPECT_TRUE(edge_less({0.5f, 9}, {0.5f, 3}));  // equal weights: smaller index is greater
  // An edge is not less than itself, as a strict order requires for sorting or a heap.
  EXPECT_FALSE(edge_less({0.5f, 3}, {0.5f, 3}));
  // Negative zero sorts before positive zero, although the built-in comparison calls them equal.
  EXPECT_TRUE(edge_less({-0.0f, 0}, {0.0f, 0}));
}

}  // namespace
