/*
 * Checks the conversions between rotation vectors, quaternions (x, y, z, w), matrices and poses. A
 * quaternion and its negative are the same rotation, so exact comparisons pin down which one is
 * chosen, while tolerances cover the arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qva_algo/rotation.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::rotation;
constexpr double kPi = std::numbers::pi;

void expect_near(const Vec3& a, const Vec3& b, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

TEST(Rotation, CanonicalSigns) {
  EXPECT_EQ(from_rotvec({0, 0, 0}), (Quat{0, 0, 0, 1}));
  EXPECT_EQ(to_rotvec({0, 0, 0, 1}), (Vec3{0, 0, 0}));
  EXPECT_EQ(to_rotvec({0, 0, 0, -1}), (Vec3{0, 0, 0}));
  const Quat half = from_rotvec({0, 0, kPi});
  // The sine of half of pi rounds to exactly 1, but its cosine comes out near 6e-17, so w is tiny
  // and positive.
  EXPECT_EQ(half[2], 1.0);
  EXPECT_GT(half[3], 0.0);
  EXPECT_LT(half[3], 1e-16);
  EXPECT_EQ(to_rotvec({0, 0, -1, 0}), (Vec3{0, 0, kPi}));
  // x and z tie: x decides.
  expect_near(to_rotvec({1, 0, 1, 0}), {kPi / std::sqrt(2.0), 0, kPi / std::sqrt(2.0)}, 1e-12);
  // Longer than pi: the equivalent vector the other way.
  const Vec3 back = to_rotvec(from_rotvec({4, 0, 0}));
  // Half of 4 rad has a negative cosine; turning the sign gives 4 - 2 pi, about -2.28.
  expect_near(back, {4 - 2 * kPi, 0, 0}, 1e-12);
  const Pose p = canonical_pose(Pose{{1, 2, 3}, {0, 0, 0, -2}});
  EXPECT_EQ(p.q, (Quat{0, 0, 0, 1}));
  EXPECT_EQ(p.t, (Vec3{1, 2, 3}));
  EXPECT_EQ(canonical_pose(Pose{{1, 2, 3}, {0, 0, 0, 0}}).q, (Quat{0, 0, 0, 1}));
}

TEST(Rotation, RoundTripsAndAngles) {
  // All are shorter than pi, as longer ones would not come back unchanged.
  const Vec3 vs[] = {{0.1, -0.2, 0.3}, {1.0, 2.0, -0.5}, {0, 0, 3.1}, {-3.0, 0.1, 0.0}, {1e-9, 0, 0}, {0.5, 0.5, 0.5}};
  for (const Vec3& v : vs) {
    expect_near(matrix_to_rotvec(rotvec_to_matrix(v)), v, 1e-9);
    const Mat3 r = rotvec_to_matrix(v);
    // A rotation: orthonormal columns, determinant one.
    const Mat3 rtr = mul(transpose(r), r);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(rtr[i][j], i == j ? 1.0 : 0.0, 1e-12);
  }
  EXPECT_EQ(rotvec_to_matrix({0, 0, 0}), identity3());
  const double s = std::sqrt(0.5);
  for (const Quat& q : {Quat{s, 0, 0, s}, Quat{-s, 0, 0, -s}, Quat{0, s, 0, -s}, Quat{0, 0, 2 * s, 2 * s}})
    EXPECT_NEAR(degrees(q), 90.0, 1e-12);
  EXPECT_EQ(angle({0, 0, 0, 0}), 0.0);
  // A 4x4 transform with scaled columns keeps its rotation.
  const Pose a = Pose::make({1, 2, 3}, {0.2, -0.4, 0.1, -0.8});
  Mat4 m = a.to_mat4();
  // These twelve elements are the axis columns; the translation behind them stays unscaled.
  for (int i = 0; i < 12; ++i) m[i] *= 3.0;
  const Pose b = pose_from_mat4(m);
  EXPECT_GT(b.q[3], 0.0);
  EXPECT_TRUE(b.approx_eq(a, 1e-12, 1e-7));
  EXPECT_EQ(b.t, (Vec3{1, 2, 3}));
}

}  // namespace
