/*
 * Checks rigid poses, a translation t and a quaternion q in x, y, z, w order, through
 * construction, arithmetic, matrix conversion and JSON, and then the error texts of CaseError.
 * Pose::make normalises the rotation, whereas reading JSON keeps it as written. Results of
 * arithmetic are compared with tolerances because of rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qv_case/lib.hpp"
#include "qv_case/pose.hpp"
#include "fixtures.hpp"

namespace {

using qv_case::Mat4;
using qv_case::Pose;
using qv_case::Quat;

using qv_case_test::kNan;

TEST(Pose, MakeNormalisesOrFallsBackToIdentity) {
  EXPECT_EQ(Pose::make({1, 2, 3}, {0, 0, 0, 2}).q, (Quat{0, 0, 0, 1}));
  // Squaring 1e-200 underflows to zero in a double, so the last entry has no usable length
  // although it is not zero.
  const Quat bad[] = {{0, 0, 0, 0}, {kNan, 0, 0, 1}, {0, INFINITY, 0, 1}, {1e-200, 0, 0, 0}};
  for (const Quat& q : bad) {
    Pose p = Pose::make({kNan, INFINITY, 3}, q);
    EXPECT_EQ(p.q, (Quat{0, 0, 0, 1}));
    // Only the rotation is repaired; a bad translation passes through. NaN differs from itself, so
    // it needs isnan.
    EXPECT_TRUE(std::isnan(p.t[0]));
    EXPECT_EQ(p.t[1], INFINITY);
  }
  // q and -q are the same rotation: == compares the components and sees a difference, approx_eq
  // does not even with zero tolerances.
  Pose neg = Pose::make({0, 0, 0}, {0, 0, 0, -1});
  EXPECT_EQ(neg.q, (Quat{0, 0, 0, -1}));
  EXPECT_FALSE(neg == Pose::identity());
  EXPECT_TRUE(neg.approx_eq(Pose::identity(), 0, 0));
}

TEST(Pose, ApplyComposeInverse) {
  // A quaternion holds half the angle, so 45 degrees here turns by 90 about z: (1,0,0) goes to
  // (0,1,0), and the translation lifts the point to z = 5. Vectors skip the translation.
  const double s = std::sin(std::numbers::pi / 4), c = std::cos(std::numbers::pi / 4);
  Pose p = Pose::make({0, 0, 5}, {0, 0, s, c});
  auto pt = p.apply_point({1, 0, 0});
  EXPECT_NEAR(pt[0], 0, 1e-12);
  EXPECT_NEAR(pt[1], 1, 1e-12);
  EXPECT_NEAR(pt[2], 5, 1e-12);
  auto v = p.apply_vector({1, 0, 0});
  EXPECT_NEAR(v[1], 1, 1e-12);
  EXPECT_NEAR(v[2], 0, 1e-12);

  Pose a = Pose::make({1, -2, 3}, {0.3, -0.2, 0.5, 0.8});
  EXPECT_TRUE((a * Pose::identity()).approx_eq(a, 1e-12, 1e-7));
  EXPECT_TRUE((Pose::identity() * a).approx_eq(a, 1e-12, 1e-7));
  EXPECT_TRUE(a.compose(a.inverse()).approx_eq(Pose::identity(), 1e-12, 1e-7));
  auto back = a.inverse().apply_point(a.apply_point({4, 5, 6}));
  EXPECT_NEAR(back[0], 4, 1e-12);
  EXPECT_NEAR(back[2], 6, 1e-12);
  // A NaN tolerance makes the comparison fail even for a pose against itself.
  EXPECT_FALSE(a.approx_eq(a, kNan, 1));
  EXPECT_FALSE(a.approx_eq(a, 1, kNan));
}

TEST(Pose, Matrices) {
  const Mat4 id = Pose::identity().to_mat4();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(id[i], (i % 5 == 0) ? 1.0 : 0.0);
  Pose a = Pose::make({1, 2, 3}, {0.1, 0.7, -0.3, 0.2});
  Mat4 m = a.to_mat4();
  // Storage is column by column: the first 12 entries are the rotation columns, and the
  // translation from index 12 on stays unscaled.
  for (int i = 0; i < 12; ++i) m[i] *= 2;  // a uniform scale of the rotation part
  Pose b = Pose::from_mat4(m);
  EXPECT_TRUE(b.approx_eq(a, 1e-12, 1e-7));
  Mat4 z = a.to_mat4();
  z[4] = z[5] = z[6] = 0;  // zero column
  // A zero column leaves no rotation to recover, so identity is used while the translation
  // survives.
  Pose c = Pose::from_mat4(z);
  EXPECT_EQ(c.q, (Quat{0, 0, 0, 1}));
  EXPECT_EQ(c.t, (qv_case::Vec3{1, 2, 3}));
  // Every branch of the matrix-to-quaternion choice.
  const Quat qs[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0.5, 0.5, 0.5, 0.5}};
  for (const Quat& q : qs) {
    Pose p = Pose::make({0, 0, 0}, q);
    EXPECT_TRUE(Pose::from_mat4(p.to_mat4()).approx_eq(p, 0, 1e-7));
  }
}

TEST(Pose, Json) {
  // Keys may come in either order and unknown ones are skipped; writing puts t first.
  auto p = qv_json::from_text<Pose>(R"({"q": [0, 0, 0, 2], "extra": 1, "t": [1, 2, 3]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->q, (Quat{0, 0, 0, 2}));  // read as is, no normalisation
  EXPECT_EQ(*qv_json::to_text(*p), R"({"t":[1.0,2.0,3.0],"q":[0.0,0.0,0.0,2.0]})");
  EXPECT_TRUE(qv_json::from_text<Pose>(R"([[1,2,3],[0,0,0,1]])"));
  const char* bad[] = {R"({"t":[1,2],"q":[0,0,0,1]})", R"({"t":[1,2,3,4],"q":[0,0,0,1]})", R"({"t":[1,2,3]})",
                       R"({"t":[1,null,3],"q":[0,0,0,1]})", R"(5)"};
  for (const char* t : bad) EXPECT_FALSE(qv_json::from_text<Pose>(t)) << t;
  EXPECT_EQ(qv_json::from_text<Pose>(R"({"t":[1,2,3]})").error().message(), "missing field `q`");
  EXPECT_EQ(qv_json::from_text<Pose>(R"("x")").error().message(), "invalid type: string \"x\", expected struct Pose");
}

TEST(CaseError, Texts) {
  using qv_case::CaseError;
  EXPECT_EQ(CaseError::invalid_fdi(19).message(), "invalid FDI tooth number: 19");
  // Quotes and line breaks in the input are escaped, so the message stays on one line.
  EXPECT_EQ(CaseError::invalid_blob_ref("a\"b\n").message(), "invalid blob reference: \"a\\\"b\\n\"");
  EXPECT_EQ(CaseError::invalid_rotation({0, 0, 0, 0}).message(),
            "invalid rotation [0.0, 0.0, 0.0, 0.0]: not a non-zero finite quaternion");
  EXPECT_EQ(CaseError::invalid_rotation({kNan, INFINITY, -INFINITY, 1e-7}).message(),
            "invalid rotation [NaN, inf, -inf, 1e-7]: not a non-zero finite quaternion");
  EXPECT_EQ(CaseError::from_json({"boom"}).message(), "boom");
  EXPECT_EQ(CaseError::invalid_fdi(19).debug(), "InvalidFdi(19)");
}

}  // namespace
