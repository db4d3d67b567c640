/*
 * Checks the registration of 3D point sets at three levels: the single-step solvers, the target
 * preparation and pair trimming, and the full icp loop with its mesh entry points. The recovery
 * tests build a known motion with rot_z or axis_angle, send points through it and compare the
 * recovered transform with the truth through max_diff. Matrices are stored by column, so
 * matrix[c][r] is column c, row r. The solvers return either a value or a GeomError; many failure
 * checks compare the whole message, so rewording one in the library breaks them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geom_support.hpp"
#include "qv_geom/icp.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/wide_tree.hpp"

namespace {

using namespace qv_geom::icp;
constexpr double kPi = 3.14159265358979323846;
constexpr double kInfD = std::numeric_limits<double>::infinity();

// The three vectors are columns, so the x axis goes to (cos a, sin a, 0): with a = kPi / 2, the
// point (1, 0, 0) lands on (0, 1, 0) before t is added.
Transform rot_z(double a, Vec3d t = {0, 0, 0}) {
  Transform r;
  r.matrix = {Vec3d{std::cos(a), std::sin(a), 0}, Vec3d{-std::sin(a), std::cos(a), 0}, Vec3d{0, 0, 1}};
  r.translation = t;
  return r;
}

// Rotation by `angle` about a unit axis, then translation.
Transform axis_angle(Vec3d axis, double angle, Vec3d t) {
  // Rodrigues' formula written out column by column. The axis must have length 1, as {0.36, 0.48,
  // 0.8} does (0.1296 + 0.2304 + 0.64 = 1); otherwise the matrix is not a rotation.
  const double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  Transform r;
  r.matrix = {Vec3d{c + x * x * C, x * y * C + z * s, x * z * C - y * s},
              Vec3d{x * y * C - z * s, c + y * y * C, y * z * C + x * s},
              Vec3d{x * z * C + y * s, y * z * C - x * s, c + z * z * C}};
  r.translation = t;
  return r;
}

// Largest absolute difference over the nine matrix entries and the three translation entries. One
// tolerance thus bounds both, though the former are pure numbers and the latter are lengths.
double max_diff(const Transform& a, const Transform& b) {
  double m = 0;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m = std::max(m, std::fabs(a.matrix[c][r] - b.matrix[c][r]));
  for (int r = 0; r < 3; ++r) m = std::max(m, std::fabs(a.translation[r] - b.translation[r]));
  return m;
}

// Expands along row 0, whose entries are m[0][0], m[1][0] and m[2][0] in column storage. A
// rotation gives +1 and a reflection gives -1, which is what the mirrored Kabsch case relies on.
double det(const Transform& t) {
  const auto& m = t.matrix;
  return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) - m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
         m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
}

std::string message(const qv_geom::GeomError& e) { return e.message(); }

// Five points that do not share a plane, so a rigid motion fitted to them is unique. Their
// centroid is (0.6, 0.8, 0.4).
const std::vector<Vec3d> kPts{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 1}, {1, 1, 1}};

TEST(IcpSolvers, RotationAngle) {
  EXPECT_EQ(rotation_angle(Transform{}), 0.0);
  EXPECT_NEAR(rotation_angle(rot_z(kPi / 2)), kPi / 2, 1e-12);
  EXPECT_NEAR(rotation_angle(axis_angle({0, 1, 0}, kPi / 2, {0, 0, 0})), kPi / 2, 1e-12);
  // The angle comes from acos, which is steep near -1: a rounding error of about 1e-16 in the
  // cosine grows to about 1e-8 in the angle, so this bound is looser than the ones above.
  EXPECT_NEAR(rotation_angle(rot_z(kPi)), kPi, 1e-7);
  // Not a rotation: its trace of 6 would give a cosine of (6 - 1) / 2 = 2.5, outside the domain of
  // acos. The exact 0 expected here means the cosine is held at 1 instead of giving NaN.
  Transform scaled;
  scaled.matrix = {Vec3d{2, 0, 0}, Vec3d{0, 2, 0}, Vec3d{0, 0, 2}};
  EXPECT_EQ(rotation_angle(scaled), 0.0);
}

TEST(IcpSolvers, CountErrors) {
  const std::vector<Vec3d> none, two(2), three(3);
  EXPECT_EQ(message(point_to_plane_step(none, none, none).error()),
            "invalid input: point-to-plane needs equal non-empty sets (0, 0, 0)");
  EXPECT_EQ(message(point_to_plane_step(three, two, three).error()),
            "invalid input: point-to-plane needs equal non-empty sets (3, 2, 3)");
  EXPECT_EQ(message(point_to_plane_solve(none, none, none, std::nullopt, 0).error()),
            "invalid input: point-to-plane needs equal non-empty sets (0, 0, 0)");
  // Two weights for three pairs. point_to_plane_solve reports this with its general count message,
  // which lists only the three set sizes and so reads (3, 3, 3); kabsch has a message of its own
  // for weights.
  const std::vector<double> w2(2);
  EXPECT_EQ(message(point_to_plane_solve(three, three, three, w2, 0).error()),
            "invalid input: point-to-plane needs equal non-empty sets (3, 3, 3)");
  EXPECT_EQ(message(kabsch(none, none, std::nullopt, false).error()),
            "invalid input: kabsch needs two non-empty sets of equal length (0 and 0)");
  EXPECT_EQ(message(kabsch(three, two, std::nullopt, false).error()),
            "invalid input: kabsch needs two non-empty sets of equal length (3 and 2)");
  EXPECT_EQ(message(kabsch(three, three, w2, false).error()), "invalid input: 2 weights for 3 points");
}

// Points on three orthogonal planes with their normals, moved by `t`:
// every motion is determined.
struct PlanePairs {
  // Parallel arrays: index i in all three belongs to the same pair, and normals[i] is the normal
  // at dst[i].
  std::vector<Vec3d> src, dst, normals;
};
PlanePairs three_planes(const Transform& t) {
  PlanePairs out;
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) {
        // Plane f holds coordinate f at 0 and lays a sheared 5 x 5 grid over the other two, 75
        // pairs in all. With f = 0, i = 2, j = 1 the point is (0, 2, 1.6) and its normal is (1, 0,
        // 0).
        Vec3d p{0, 0, 0}, n{0, 0, 0};
        p[(f + 1) % 3] = double(i);
        p[(f + 2) % 3] = double(j) + 0.3 * double(i);
        n[f] = 1;
        out.src.push_back(p);
        out.dst.push_back(t.apply(p));
        // A normal is a direction, so it is turned but not translated; adding the translation
        // would change its length and tilt it.
        out.normals.push_back(t.rotate(n));
      }
  return out;
}

TEST(IcpSolvers, PointToPlaneStep) {
  std::vector<Vec3d> normals(kPts.size(), Vec3d{0, 0, 1});
  // All residuals zero: exactly the identity.
  EXPECT_EQ(*point_to_plane_step(kPts, kPts, normals), Transform{});
  // All normals zero: A = 0, identity.
  EXPECT_EQ(*point_to_plane_step(kPts, std::vector<Vec3d>(kPts.size(), Vec3d{5, 5, 5}),
                                 std::vector<Vec3d>(kPts.size(), Vec3d{0, 0, 0})),
            Transform{});
  // Planar source, normals along the plane normal: no rotation about z and
  // no translation within the plane.
  const std::vector<Vec3d> plane{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 4, 0}, {2, 1, 0}};
  std::vector<Vec3d> target;
  // With all normals along z, only the z offset 0.01 x + 0.5 enters the residuals. The shifts of
  // +1 in x and -2 in y are invisible to the step, which must not invent a motion for them.
  for (const auto& p : plane) target.push_back({p[0] + 1, p[1] - 2, p[2] + 0.01 * p[0] + 0.5});
  const Transform t = *point_to_plane_step(plane, target, std::vector<Vec3d>(plane.size(), Vec3d{0, 0, 1}));
  EXPECT_NEAR(t.matrix[0][1], 0.0, 1e-12);  // no spin about z
  EXPECT_NEAR(t.matrix[1][0], 0.0, 1e-12);
  Vec3d c{0, 0, 0};
  for (const auto& p : plane)
    for (int a = 0; a < 3; ++a) c[a] += p[a] / 5.0;
  // The in-plane motion is judged at the centroid (2, 1.8, 0), since a tilt moves other points
  // sideways as well. Its z should rise to about 0.5 + 0.01 * 2 = 0.52, hence the bound of 0.4
  // below.
  const Vec3d moved_c = t.apply(c);
  EXPECT_NEAR(moved_c[0], c[0], 1e-12);
  EXPECT_NEAR(moved_c[1], c[1], 1e-12);
  EXPECT_GT(moved_c[2], 0.4);
  // A small known motion is recovered to first order by one step.
  const Transform truth = axis_angle({0.6, 0.8, 0}, 0.002, {0.01, -0.02, 0.015});
  const PlanePairs pp = three_planes(truth);
  EXPECT_LT(max_diff(*point_to_plane_step(pp.src, pp.dst, pp.normals), truth), 1e-4);
  // The sums run four wide where AVX runs: the same bits as one by one.
  geom_test::Rng rng(5);
  std::vector<Vec3d> src, dst, nrm;
  // 301 is 4 * 75 + 1, so the four-wide loop leaves one pair over and the remainder path is
  // compared too.
  for (int i = 0; i < 301; ++i) {
    const geom_test::Vec3f p = rng.point(-20, 20), d = rng.point(-0.1, 0.1), m = rng.point(-1, 1);
    src.push_back({p[0], p[1], p[2]});
    dst.push_back({p[0] + d[0], p[1] + d[1], p[2] + d[2]});
    const double l = std::sqrt(double(m[0]) * m[0] + double(m[1]) * m[1] + double(m[2]) * m[2]);
    nrm.push_back({m[0] / l, m[1] / l, m[2] / l});
  }
  const bool avx = qv_mesh::wide::avx_usable();
  // avx_enabled() yields a reference to a switch that outlives this test. It is turned off for the
  // scalar run and must be restored before the second run, or both runs would take the same path
  // and the comparison would prove nothing. On a machine without AVX both runs are scalar.
  qv_mesh::wide::avx_enabled() = false;
  const Transform scalar = *point_to_plane_step(src, dst, nrm);
  qv_mesh::wide::avx_enabled() = avx;
  EXPECT_EQ(*point_to_plane_step(src, dst, nrm), scalar);
}

TEST(IcpSolvers, PointToPlaneSolve) {
  std::vector<Vec3d> normals{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6, 0.8, 0}};
  std::vector<Vec3d> target;
  for (const auto& p : kPts) target.push_back({p[0] + 0.1, p[1], p[2] - 0.2});
  // Zero, negative and NaN weights all count as no weight here, so nothing is left to solve. That
  // is not an error: the result is the identity, with conditioning 0 and all six directions
  // reported as degenerate.
  for (auto w : {std::vector<double>(5, 0.0), std::vector<double>{-1, 0, -2, std::nan(""), 0}}) {
    const PlaneSolve s = *point_to_plane_solve(kPts, target, normals, w, 1e-6);
    EXPECT_EQ(s.transform, Transform{});
    EXPECT_EQ(s.conditioning, 0.0);
    EXPECT_EQ(s.degenerate_dirs, 6u);
  }
  // Every source point equal: spread floor, rotation directions undetermined.
  const std::vector<Vec3d> same(5, Vec3d{1, 2, 3});
  // Equal points have no lever arm about their centroid, so no rotation affects the residuals. The
  // normals still span x, y and z, which keeps the translation determined and leaves exactly three
  // directions to drop.
  const PlaneSolve s = *point_to_plane_solve(same, target, normals, std::nullopt, 1e-6);
  EXPECT_EQ(s.degenerate_dirs, 3u);
  EXPECT_TRUE(std::isfinite(s.transform.translation[0]));
  EXPECT_GE(s.conditioning, 0.0);
  // Well-posed pairs: all six directions kept, the motion found to first
  // order, and uniform weights change nothing.
  const Transform truth = axis_angle({0, 0.6, 0.8}, 0.002, {0.01, 0.02, -0.01});
  const PlanePairs pp = three_planes(truth);
  const PlaneSolve a = *point_to_plane_solve(pp.src, pp.dst, pp.normals, std::nullopt, 1e-9);
  const PlaneSolve b =
      *point_to_plane_solve(pp.src, pp.dst, pp.normals, std::vector<double>(pp.src.size(), 2.0), 1e-9);
  EXPECT_EQ(a.degenerate_dirs, 0u);
  EXPECT_GT(a.conditioning, 0.0);
  EXPECT_LT(max_diff(a.transform, truth), 1e-4);
  EXPECT_LT(max_diff(a.transform, b.transform), 1e-12);
  // A cutoff above 1 drops every direction.
  EXPECT_EQ(point_to_plane_solve(pp.src, pp.dst, pp.normals, std::nullopt, 2.0)->degenerate_dirs, 6u);
}

TEST(IcpSolvers, Kabsch) {
  EXPECT_LT(max_diff(*kabsch(kPts, kPts, std::nullopt, false), Transform{}), 1e-12);
  const Transform truth = axis_angle({0, 0.6, 0.8}, 0.7, {1, -2, 3});
  std::vector<Vec3d> moved, mirrored;
  for (const auto& p : kPts) {
    moved.push_back(truth.apply(p));
    // Flipping x turns the set into its mirror image, which a reflection would fit perfectly. The
    // determinant check below makes sure that kabsch still returns a proper rotation.
    mirrored.push_back({-p[0], p[1], p[2]});
  }
  EXPECT_LT(max_diff(*kabsch(kPts, moved, std::nullopt, false), truth), 1e-12);
  EXPECT_NEAR(det(*kabsch(kPts, mirrored, std::nullopt, false)), 1.0, 1e-12);
  // Scaled by 2 about the centroid.
  Vec3d cp{0, 0, 0};
  for (const auto& p : kPts)
    for (int a = 0; a < 3; ++a) cp[a] += p[a] / 5.0;
  std::vector<Vec3d> big;
  // cp + 2 (p - cp) equals 2 p - cp, so the expected fit is a matrix of twice the identity with
  // translation -cp = (-0.6, -0.8, -0.4).
  for (const auto& p : kPts) big.push_back({cp[0] + 2 * (p[0] - cp[0]), cp[1] + 2 * (p[1] - cp[1]), cp[2] + 2 * (p[2] - cp[2])});
  Transform twice;
  twice.matrix = {Vec3d{2, 0, 0}, Vec3d{0, 2, 0}, Vec3d{0, 0, 2}};
  twice.translation = {-cp[0], -cp[1], -cp[2]};
  EXPECT_LT(max_diff(*kabsch(kPts, big, std::nullopt, true), twice), 1e-12);
  // Weights are not clamped, but must sum to a positive value.
  const std::vector<Vec3d> two{{0, 0, 0}, {1, 0, 0}};
  EXPECT_EQ(message(kabsch(two, two, std::vector<double>{1, -1}, false).error()),
            "invalid input: weights must sum to a positive value");
  // One weight is negative, but the sum is 2 - 1 = 1 and so it is accepted, unlike 1 - 1 = 0
  // above. An infinite weight is refused although its sum is positive.
  EXPECT_TRUE(kabsch(two, two, std::vector<double>{2, -1}, false));
  EXPECT_FALSE(kabsch(two, two, std::vector<double>{kInfD, 1}, false));
  // Non-finite input: reported, not a NaN transform.
  std::vector<Vec3d> bad = kPts;
  bad[2][1] = std::nan("");
  EXPECT_EQ(message(kabsch(bad, kPts, std::nullopt, false).error()), "invalid input: SVD failed");
  bad[2][1] = kInfD;
  EXPECT_EQ(message(kabsch(kPts, bad, std::nullopt, false).error()), "invalid input: SVD failed");
}

TEST(IcpTarget, FaceNormals) {
  EXPECT_EQ(message(IcpTarget::create(qv_mesh::TriMesh({{0, 0, 0}}, {})).error()),
            "invalid input: target has no triangles");
  // The face refers to three vertices that do not exist, so create must fail rather than read past
  // the vertex list.
  EXPECT_FALSE(IcpTarget::create(qv_mesh::TriMesh({}, {{0, 1, 2}})));
  // The second face is the first with its winding reversed, which flips the normal. Faces without
  // area keep their slot with a zero normal, so face_normals stays indexed by face number.
  const qv_mesh::TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}},
                           {{0, 1, 2}, {0, 2, 1}, {0, 0, 1}, {0, 1, 3}});
  const IcpTarget t = *IcpTarget::create(m);
  ASSERT_EQ(t.face_normals.size(), 4u);
  EXPECT_EQ(t.face_normals[0], (Vec3d{0, 0, 1}));
  EXPECT_EQ(t.face_normals[1], (Vec3d{0, 0, -1}));
  EXPECT_EQ(t.face_normals[2], (Vec3d{0, 0, 0}));  // repeated corner
  EXPECT_EQ(t.face_normals[3], (Vec3d{0, 0, 0}));  // collinear corners
}

// The two points of the pair stay at zero because the trimming tests look only at the source index
// and the distance.
Pair pair(uint32_t s, double d) { return {s, d, {0, 0, 0}, {0, 0, 0}}; }
std::vector<uint32_t> sources(const std::vector<Pair>& p) {
  std::vector<uint32_t> out;
  for (const auto& x : p) out.push_back(x.source);
  return out;
}

TEST(IcpTrim, FractionAndAuto) {
  std::vector<Pair> p{pair(0, 3), pair(1, 1), pair(2, 4), pair(3, 2)};
  auto all = p;
  trim_pairs(all, PairTrim::fraction(1.0), 4);
  EXPECT_EQ(all.size(), 4u);
  auto half = p;
  // The threshold is an interpolated quantile: the sorted distances 1, 2, 3, 4 at position 0.5 * 3
  // = 1.5 give 2.5. In the tie case below, 1, 2, 2, 9 at position 1 give 2, and pairs at the
  // threshold are kept.
  trim_pairs(half, PairTrim::fraction(0.5), 4);  // threshold 2.5
  EXPECT_EQ(sources(half), (std::vector<uint32_t>{1, 3}));
  std::vector<Pair> ties{pair(0, 1), pair(1, 2), pair(2, 2), pair(3, 9)};
  trim_pairs(ties, PairTrim::fraction(1.0 / 3.0), 4);  // threshold 2: both ties stay
  EXPECT_EQ(sources(ties), (std::vector<uint32_t>{0, 1, 2}));
  std::vector<Pair> none;
  trim_pairs(none, PairTrim::fraction(0.5), 4);
  EXPECT_TRUE(none.empty());

  std::vector<Pair> a{pair(3, 10), pair(2, 1), pair(0, 1), pair(1, 1)};
  // Each candidate keeps the k nearest pairs and scores their mean squared distance divided by (k
  // / 4) cubed. For k = 3 that is 1 / (27 / 64) = 64 / 27, about 2.37, the lowest; the distance 10
  // lifts k = 4 to 103 / 4 = 25.75. The kept pairs come out in source order, not in the input
  // order 2, 0, 1.
  trim_pairs(a, PairTrim::automatic(0.25), 4);  // e = 64, 8, 64/27, 25.75
  EXPECT_EQ(sources(a), (std::vector<uint32_t>{0, 1, 2}));
  // xi_min 1 with fewer pairs than points: only the full set is a candidate.
  std::vector<Pair> b{pair(0, 1), pair(1, 1), pair(2, 50)};
  trim_pairs(b, PairTrim::automatic(1.0), 10);
  EXPECT_EQ(b.size(), 3u);
}

// A dental-size closed surface: a squashed, bumpy ellipsoid of about
// 56 x 46 x 20 mm with 20,000 faces.
qv_mesh::TriMesh dental_mesh() {
  auto m = geom_test::bumpy_sphere(100, 100, 1.0f, 11);
  for (auto& v : m.vertices) {
    // The bump is computed from the coordinates on the unit sphere, before the axes are stretched,
    // and scales all three alike. Each vertex therefore moves by at most 4 percent along its ray
    // from the centre.
    const float bump = 1.0f + 0.04f * std::sin(9.0f * v[0]) * std::cos(7.0f * v[1]);
    v = {28.0f * v[0] * bump, 23.0f * v[1] * bump, 10.0f * v[2] * bump};
  }
  return m;
}

// Shared settings with no trimming, no distance limit and tolerances of 0 for rms and mse. p2p set
// to true chooses point-to-plane steps; false chooses kabsch steps.
IcpOptions options(bool p2p) {
  IcpOptions o{};
  o.trim = PairTrim::none();
  o.max_iterations = 200;
  o.max_pair_distance = kInfD;
  o.rms_tol = 0;
  o.mse_tol = 0;
  o.rotation_tol = 1e-6;  // acos near 1 cannot resolve much less
  o.translation_tol = 1e-6;
  o.min_pairs = 3;
  o.point_to_plane = p2p;
  return o;
}

TEST(Icp, RecoversKnownPoseOnDentalMesh) {
  const qv_mesh::TriMesh target = dental_mesh();
  const IcpTarget tgt = *IcpTarget::create(target);
  // Source: every 7th vertex carried by the inverse of a known pose, so
  // the registration must find that pose.
  const Transform truth = axis_angle({0.36, 0.48, 0.8}, 4.0 * kPi / 180.0, {0.8, -0.6, 0.5});
  Transform inv;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) inv.matrix[c][r] = truth.matrix[r][c];
  const Vec3d it = inv.rotate(truth.translation);
  inv.translation = {-it[0], -it[1], -it[2]};
  std::vector<Vec3d> src;
  for (size_t i = 0; i < target.vertices.size(); i += 7) {
    const auto& v = target.vertices[i];
    src.push_back(inv.apply({double(v[0]), double(v[1]), double(v[2])}));
  }
  for (bool p2p : {true, false}) {
    IcpOptions o = options(p2p);
    o.trim = PairTrim::automatic(0.9);
    const IcpResult r = *icp(src, std::nullopt, tgt, o);
    EXPECT_TRUE(r.converged) << p2p;
    EXPECT_LT(max_diff(r.transform, truth), 1e-3) << p2p;
    EXPECT_LT(r.rms, 1e-3) << p2p;
    EXPECT_EQ(r.history.size(), r.iterations);
  }
  // The same registration under any thread count, bit for bit.
  const auto runs = qv_jobs::under_thread_counts([&] {
    IcpOptions o = options(true);
    o.max_iterations = 5;
    return icp(src, std::nullopt, tgt, o)->transform;
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(Icp, LoopRules) {
  const qv_mesh::TriMesh target = geom_test::bumpy_sphere(12, 24, 10.0f, 5);
  const IcpTarget tgt = *IcpTarget::create(target);
  std::vector<Vec3d> src;
  for (const auto& v : target.vertices) src.push_back({double(v[0]), double(v[1]), double(v[2])});

  IcpOptions o = options(false);
  // With no iteration allowed, the result is init untouched, an infinite rms and an overlap of 0,
  // and neither flag is set.
  o.max_iterations = 0;
  o.init = rot_z(0.1, {1, 2, 3});
  IcpResult r = *icp(src, std::nullopt, tgt, o);
  EXPECT_EQ(r.transform, o.init);
  EXPECT_EQ(r.rms, kInfD);
  EXPECT_EQ(r.iterations, 0u);
  EXPECT_TRUE(r.history.empty());
  EXPECT_EQ(r.overlap, 0.0);
  EXPECT_FALSE(r.converged || r.too_few_pairs);

  // Source on the target: the step test stops the first iteration.
  o = options(false);
  r = *icp(src, std::nullopt, tgt, o);
  EXPECT_TRUE(r.converged);
  EXPECT_EQ(r.iterations, 1u);
  EXPECT_LT(r.rms, 1e-5);
  EXPECT_LT(max_diff(r.transform, Transform{}), 1e-5);
  EXPECT_EQ(r.overlap, 1.0);
  o.rotation_tol = 0;
  o.translation_tol = 0;
  // With the step tolerances at 0, only the mse test is left to end the run early, and it must not
  // do so after a single iteration.
  o.mse_tol = 1e-20;
  r = *icp(src, std::nullopt, tgt, o);
  EXPECT_GE(r.iterations, 2u);

  o = options(false);
  // One more than the source can supply, so the pair count fails before the first step and init
  // comes back unchanged.
  o.min_pairs = src.size() + 1;
  o.init = rot_z(0.05);
  r = *icp(src, std::nullopt, tgt, o);
  EXPECT_TRUE(r.too_few_pairs);
  EXPECT_EQ(r.iterations, 0u);
  EXPECT_EQ(r.transform, o.init);

  // Distance 0 pairs only points exactly on the surface (vertices are).
  std::vector<Vec3d> half = src;
  // Lifts the even-numbered points 50 off a surface of radius about 10. The odd ones number size /
  // 2 rounded down, which is the overlap expected below.
  for (size_t i = 0; i < half.size(); i += 2) half[i][2] += 50.0;
  o = options(false);
  o.max_pair_distance = 0;
  o.max_iterations = 1;
  r = *icp(half, std::nullopt, tgt, o);
  EXPECT_NEAR(r.overlap, double(half.size() / 2) / double(half.size()), 1e-12);

  // A perpendicular normal fails a 90 degree test (cos is 6.1e-17 > 0).
  std::vector<Vec3d> sn(src.size()), flipped(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    const double l = std::sqrt(src[i][0] * src[i][0] + src[i][1] * src[i][1] + src[i][2] * src[i][2]);
    // The direction from the centre only approximates the normal of a bumpy surface, but it stays
    // well on the outward side. The flipped copies point inward, so none of them passes the angle
    // test and not even one pair is left.
    sn[i] = {src[i][0] / l, src[i][1] / l, src[i][2] / l};
    flipped[i] = {-sn[i][0], -sn[i][1], -sn[i][2]};
  }
  o = options(false);
  o.max_iterations = 1;
  o.max_normal_angle_deg = 90.0;
  r = *icp(src, sn, tgt, o);
  EXPECT_GT(r.overlap, 0.9);
  o.min_pairs = 1;
  r = *icp(src, flipped, tgt, o);
  EXPECT_TRUE(r.too_few_pairs);

  // min_pairs 0 and no pair at all: the step's count error.
  o = options(false);
  // A limit of 0 lets an empty pair list through the too_few_pairs check, so it reaches kabsch,
  // whose error is passed on by icp.
  o.min_pairs = 0;
  o.max_pair_distance = 0.0;
  std::vector<Vec3d> far(3, Vec3d{100, 100, 100});
  EXPECT_EQ(message(icp(far, std::nullopt, tgt, o).error()),
            "invalid input: kabsch needs two non-empty sets of equal length (0 and 0)");
}

TEST(Icp, Validation) {
  const IcpTarget tgt = *IcpTarget::create(geom_test::unit_triangle());
  const std::vector<Vec3d> one{{0, 0, 0}}, none;
  IcpOptions o = options(false);
  EXPECT_EQ(message(icp(none, std::nullopt, tgt, o).error()), "invalid input: source has no points");
  // Both options are wrong at once, so the messages below also fix the order of the checks: normal
  // count first, then trim, then max_pair_distance.
  o.trim = PairTrim::fraction(1.5);
  o.max_pair_distance = -1;
  EXPECT_EQ(message(icp(one, std::vector<Vec3d>(2), tgt, o).error()), "invalid input: 2 normals for 1 source points");
  EXPECT_EQ(message(icp(one, std::nullopt, tgt, o).error()), "invalid input: trim fraction 1.5 not in (0, 1]");
  o.trim = PairTrim::automatic(std::nan(""));
  EXPECT_EQ(message(icp(one, std::nullopt, tgt, o).error()), "invalid input: xi_min NaN not in (0, 1]");
  o.trim = PairTrim::none();
  EXPECT_EQ(message(icp(one, std::nullopt, tgt, o).error()), "invalid input: max_pair_distance must be >= 0");
  // NaN must be refused as well, though a plain test for values below 0 would let it through.
  o.max_pair_distance = std::nan("");
  EXPECT_FALSE(icp(one, std::nullopt, tgt, o));
}

TEST(Icp, MeshToMesh) {
  const qv_mesh::TriMesh target = geom_test::bumpy_sphere(20, 40, 10.0f, 9);
  qv_mesh::TriMesh source = target;
  const Transform truth = rot_z(0.03, {0.2, 0.1, -0.1});
  for (auto& v : source.vertices) {
    // The source is the target moved by truth, so registration has to return the inverse. Rounding
    // the moved vertices to float is one reason the match below is close rather than exact.
    const Vec3d p = truth.apply({double(v[0]), double(v[1]), double(v[2])});
    v = {float(p[0]), float(p[1]), float(p[2])};
  }
  IcpOptions o = options(false);
  o.max_normal_angle_deg = 45.0;
  const IcpResult r = *point_to_plane(source, target, o);
  EXPECT_TRUE(r.converged);
  // Maps the moved source back: the inverse of the applied motion.
  const Vec3d back = r.transform.apply(truth.apply({10, 0, 0}));
  EXPECT_NEAR(back[0], 10.0, 1e-3);
  EXPECT_NEAR(back[1], 0.0, 1e-3);
  EXPECT_EQ(message(register_mesh(source, qv_mesh::TriMesh(target.vertices, {}), o).error()),
            "invalid input: target has no triangles");
  qv_mesh::TriMesh broken = source;
  // The source's faces are checked too: an index past the end of the vertex list must give an
  // error.
  broken.faces.push_back({0, 1, 999999});
  EXPECT_FALSE(register_mesh(broken, target, o));
}

}  // namespace
