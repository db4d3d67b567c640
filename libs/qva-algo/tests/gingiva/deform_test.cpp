// Deforming the gum with the teeth, and blending a scanned arch.
#include <gtest/gtest.h>

#include <cmath>

#include "meshes.hpp"
#include "qva_algo/gingiva/deform.hpp"

namespace {

using namespace qva_algo::gingiva;
using qva_algo::Vec3;

Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }
Mat4 shift(double x, double y, double z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
const Mat4 kIdentity = shift(0, 0, 0);

void expect_near(const Vec3& a, const Vec3& b, double tol = 1e-12) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], tol) << c;
}

TEST(DeformPrep, KeepsWeightsAboveTheFloor) {
  EXPECT_TRUE(deform_prep({}).empty());
  EXPECT_TRUE(deform_prep({{fdi(11)}, {}}).empty());
  const GumWeights w{{fdi(11), fdi(21), fdi(12)}, {0.5f, 1e-5f, 0.0f,  //
                                                   0.0f, NAN, 1.0f,    //
                                                   1e-4f, 2e-6f, 0.25f}};
  const DeformPrep p = deform_prep(w);
  ASSERT_EQ(p.size(), 2u);  // 21 has nothing above 1e-5
  EXPECT_EQ(p[0], (ToothDeform{fdi(11), {0, 2}, {0.5, double(1e-4f)}}));
  EXPECT_EQ(p[1], (ToothDeform{fdi(12), {1, 2}, {1.0, 0.25}}));
}

TEST(Deform, WeightedDisplacements) {
  const std::vector<Vec3> rest = {{0, 0, 0}, {1, 2, 3}, {4, 0, 0}, {9, 9, 9}};
  const DeformPrep prep = {{fdi(11), {0, 1, 2}, {1.0, 0.5, 0.5}}, {fdi(21), {2}, {0.5}}};
  const std::map<Fdi, Mat4> moves = {{fdi(11), shift(1, 0, 0)}, {fdi(21), shift(0, 2, 0)}};
  const auto out = deform(rest, prep, moves);
  ASSERT_EQ(out.size(), rest.size());
  expect_near(out[0], {1, 0, 0});
  expect_near(out[1], {1.5, 2, 3});
  expect_near(out[2], {4.5, 1, 0});
  EXPECT_EQ(out[3], rest[3]);
  const DeformPrep swapped = {prep[1], prep[0]};
  expect_near(deform(rest, swapped, moves)[2], {4.5, 1, 0});
  // Identity and absent movements move nothing; no prep keeps the rest.
  EXPECT_EQ(deform(rest, prep, {{fdi(11), kIdentity}}), rest);
  EXPECT_EQ(deform(rest, prep, {{fdi(31), shift(1, 1, 1)}}), rest);
  EXPECT_EQ(deform(rest, {}, moves), rest);
  // A turn about an axis through a vertex leaves it in place.
  const double c = std::cos(0.3), s = std::sin(0.3);
  Mat4 turn{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  turn[12] = 4 - c * 4;
  turn[13] = -s * 4;
  expect_near(deform(rest, {{fdi(21), {2}, {1.0}}}, {{fdi(21), turn}})[2], rest[2]);
  // Indices beyond the rest positions and unequal lists are skipped.
  const DeformPrep stale = {{fdi(11), {1, 7, 3}, {1.0, 1.0}}};
  const auto safe = deform(rest, stale, moves);
  expect_near(safe[1], {2, 2, 3});
  EXPECT_EQ(safe[3], rest[3]);
}

TEST(BlendWeights, WendlandFalloff) {
  const double far = 6.0;
  auto one = [](std::vector<double> d) { return blend_weights(d, d.size(), 6.0, 0.001); };
  EXPECT_NEAR(one({0.0, far})[0], 0.99997222, 5e-8);
  EXPECT_NEAR(one({1.0, far})[0], 0.96656221, 5e-8);
  EXPECT_NEAR(one({3.0, far})[0], 0.42854422, 5e-8);
  const auto two = one({3.0, 3.0, 7.0});
  EXPECT_NEAR(two[0], 0.29998666, 5e-8);
  EXPECT_EQ(two[0], two[1]);
  EXPECT_EQ(two[2], 0.0f);
  EXPECT_NEAR(one({0.0, 0.0})[0], 0.49999306, 5e-8);
  EXPECT_EQ(one({6.0, INFINITY, NAN}), std::vector<float>(3, 0.0f));
  // Rows of two; a short last row.
  const auto rows = blend_weights(std::vector<double>{0.0, 9.0, 3.0}, 2, 6.0, 0.001);
  EXPECT_NEAR(rows[0], 0.99997222, 5e-8);
  EXPECT_NEAR(rows[2], 0.42854422, 5e-8);
  // Undefined weights are 0, never NaN.
  for (float w : blend_weights(std::vector<double>{0.0, 1.0}, 2, 6.0, 0.0)) EXPECT_EQ(w, 0.0f);
  for (float w : blend_weights(std::vector<double>{0.0, 1.0}, 2, 0.0, 0.001)) EXPECT_EQ(w, 0.0f);
  for (float w : blend_weights(std::vector<double>{0.0, 1.0}, 2, NAN, 0.001)) EXPECT_EQ(w, 0.0f);
}

// A strip: gum at x < 0 and x > 8, tooth 11 for 0 <= x <= 4 and tooth 21
// beyond, plus two stray labels (99 and 300) in the gum.
struct Scan {
  gingiva_test::Grid g = gingiva_test::grid(24, 2, 1.0, -8.0, 0.0);
  std::vector<uint16_t> labels;
  Scan() {
    for (const Vec3& p : g.v) labels.push_back(p[0] < 0 || p[0] > 8 ? 0 : p[0] <= 4 ? 11 : 21);
    labels[g.at(0, 0)] = 99;
    labels[g.at(24, 2)] = 300;
  }
};

TEST(ScanBlend, BlendAndMove) {
  const std::vector<Vec3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<Face> f = {{0, 1, 2}};
  EXPECT_EQ(scan_blend(v, f, std::vector<uint16_t>(5, 0)).error().message(), "invalid input: 5 labels for 4 vertices");
  const std::vector<Face> far = {{0, 1, 4}};
  EXPECT_EQ(scan_blend(v, far, std::vector<uint16_t>(4, 0)).error().message(),
            "invalid input: a triangle refers to a missing vertex");
  EXPECT_EQ(scan_blend(v, far, std::vector<uint16_t>(3, 0)).error().message(),
            "invalid input: 3 labels for 4 vertices");

  const Scan s;
  auto b = scan_blend(s.g.v, s.g.f, s.labels);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->teeth, (std::vector<Fdi>{fdi(11), fdi(21)}));
  EXPECT_EQ(b->weights.size(), b->gum_vertices.size() * 2);
  EXPECT_EQ(b->tooth_vertices.size(), 2u);  // 99 and 300 are no teeth
  for (float w : b->weights) EXPECT_TRUE(w >= 0.0f && w < 1.0f);
  // Gum right at the margin of 11 (x = -1 is next to x = 0).
  const uint32_t next = s.g.at(7, 1);
  const size_t j = size_t(std::find(b->gum_vertices.begin(), b->gum_vertices.end(), next) - b->gum_vertices.begin());
  ASSERT_LT(j, b->gum_vertices.size());

  const std::map<Fdi, Mat4> moves = {{fdi(11), shift(0.5, 0, 0)}, {fdi(47), shift(1, 1, 1)}};
  const auto out = deform_scan(s.g.v, *b, moves);
  ASSERT_EQ(out.size(), s.g.v.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const Vec3& p = s.g.v[i];
    if (s.labels[i] == 11) {
      expect_near(out[i], {p[0] + 0.5, p[1], p[2]});
    } else if (s.labels[i] != 0 || p[0] <= -6 || p[0] >= 10) {
      EXPECT_EQ(out[i], p) << i;  // 21 unmoved, 99 and 300 never, gum 6 mm from every margin
    }
  }
  expect_near(out[next], {s.g.v[next][0] + 0.5 * double(b->weights[j * 2]), s.g.v[next][1], 0});
  EXPECT_GT(out[next][0], s.g.v[next][0] + 0.4);
  EXPECT_EQ(deform_scan(s.g.v, *b, {}), s.g.v);
  EXPECT_EQ(deform_scan(s.g.v, *b, {{fdi(48), shift(1, 0, 0)}}), s.g.v);

  // Identity: teeth rewritten as they are, the gum not moved.
  EXPECT_EQ(deform_scan(s.g.v, *b, {{fdi(11), kIdentity}, {fdi(21), kIdentity}}), s.g.v);
  // A stale blend naming vertices beyond the list reads nothing beyond it.
  ScanBlend stale = *b;
  stale.gum_vertices.push_back(10'000);
  stale.tooth_vertices[fdi(11)].push_back(20'000);
  EXPECT_EQ(deform_scan(s.g.v, stale, moves).size(), s.g.v.size());
}

TEST(ScanBlend, EdgeCases) {
  // Only teeth: no gum rows; teeth still move.
  const gingiva_test::Grid g = gingiva_test::grid(2, 2, 1.0);
  auto only = scan_blend(g.v, g.f, std::vector<uint16_t>(g.v.size(), 11));
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->teeth.empty() && only->gum_vertices.empty() && only->weights.empty());
  EXPECT_EQ(only->tooth_vertices.at(fdi(11)).size(), g.v.size());
  EXPECT_EQ(deform_scan(g.v, *only, {{fdi(11), shift(0, 0, 1)}})[4][2], 1.0);
  // Teeth touching no gum: no columns, the gum stays.
  std::vector<uint16_t> apart(g.v.size(), 21);
  std::vector<Vec3> v = g.v;
  v.push_back({10, 10, 0});
  apart.push_back(0);
  auto none = scan_blend(v, g.f, apart);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->teeth.empty());
  EXPECT_EQ(none->gum_vertices, std::vector<size_t>{9});
  const auto out = deform_scan(v, *none, {{fdi(21), shift(1, 0, 0)}});
  EXPECT_EQ(out[9], v[9]);
  EXPECT_EQ(out[0][0], v[0][0] + 1.0);
  // A tooth enclosed by another tooth moves but carries no gum.
  std::vector<uint16_t> enclosed(g.v.size(), 0);
  for (uint32_t i : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u}) enclosed[i] = 11;
  enclosed[4] = 12;
  std::vector<Vec3> w = g.v;
  w.push_back({3, 3, 0});
  enclosed.push_back(0);
  std::vector<Face> f = g.f;
  f.push_back({2, 9, 5});
  auto e = scan_blend(w, f, enclosed);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->teeth, std::vector<Fdi>{fdi(11)});
  EXPECT_EQ(e->tooth_vertices.at(fdi(12)), std::vector<size_t>{4});
  // A weight of 1e-4 or less adds nothing.
  ScanBlend tiny = *e;
  tiny.weights = {1e-4f};
  EXPECT_EQ(deform_scan(w, tiny, {{fdi(11), shift(5, 0, 0)}})[9], w[9]);
}

}  // namespace
