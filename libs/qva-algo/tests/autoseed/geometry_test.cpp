#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture_support.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/numpy.hpp"
#include "qva_algo/frame.hpp"

namespace qva_algo::autoseed {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A closed square pyramid, thin along z: the base at z = 0, the apex at
// z = `apex`; its four sides are tilted by about 11 degrees.
fixture::Scan pyramid(double apex) {
  fixture::Scan s;
  s.v = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {5, 5, apex}};
  const bool up = apex > 0;
  auto tri = [&](uint32_t a, uint32_t b, uint32_t c) { s.f.push_back(up ? Tri{a, b, c} : Tri{a, c, b}); };
  tri(0, 2, 1);
  tri(0, 3, 2);
  tri(0, 1, 4);
  tri(1, 2, 4);
  tri(2, 3, 4);
  tri(3, 0, 4);
  return s;
}

// An open bowl z = c·(x² + y²) over a grid: the border lies high when c > 0.
fixture::Scan bowl(double c, int n) {
  fixture::Scan s;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = i - (n - 1) / 2.0, y = (j - (n - 1) / 2.0) * 0.7;
      s.v.push_back({x, y, c * (x * x + y * y)});
    }
  for (uint32_t i = 0; i + 1 < static_cast<uint32_t>(n); ++i)
    for (uint32_t j = 0; j + 1 < static_cast<uint32_t>(n); ++j) {
      const uint32_t a = i * n + j;
      s.f.push_back({a, a + static_cast<uint32_t>(n), a + 1});
      s.f.push_back({a + static_cast<uint32_t>(n), a + static_cast<uint32_t>(n) + 1, a + 1});
    }
  return s;
}

TEST(AutoseedGeometry, OcclusalAxisVotes) {
  // Closed: the side with the larger area facing along ±n loses the vote.
  const auto up = pyramid(1.0), down = pyramid(-1.0);
  EXPECT_NEAR(occlusal_axis(up.v, up.f)->first[2], -1.0, 1e-9);
  EXPECT_NEAR(occlusal_axis(down.v, down.f)->first[2], 1.0, 1e-9);
  EXPECT_EQ(occlusal_axis(up.v, up.f)->second, (Vec3{5.0, 5.0, 0.2}));
  // Open: the axis points away from the border.
  const auto cup = bowl(0.05, 12), cap = bowl(-0.05, 12);
  EXPECT_NEAR(occlusal_axis(cup.v, cup.f)->first[2], -1.0, 1e-6);
  EXPECT_NEAR(occlusal_axis(cap.v, cap.f)->first[2], 1.0, 1e-6);
  // 5 x 5 grid: 16 border vertices, the area vote; flat, so along = against
  // and the axis is -n.
  const auto flat5 = bowl(0.0, 5);
  const auto n5 = frame::pca(flat5.v)->axes[2];
  EXPECT_EQ(occlusal_axis(flat5.v, flat5.f)->first, neg(n5));
  // 7 x 7: 24 border vertices, the border rule; level with the centre: n.
  const auto flat7 = bowl(0.0, 7);
  EXPECT_EQ(occlusal_axis(flat7.v, flat7.f)->first, frame::pca(flat7.v)->axes[2]);
}

TEST(AutoseedGeometry, BoundaryMaskNormalsTransform) {
  // A closed tetrahedron has no border; a fin on one edge makes that edge
  // used three times, flagging its two vertices and the fin's own.
  std::vector<Tri> tet{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  EXPECT_EQ(boundary_vertex_mask(tet, 6), (std::vector<bool>(6, false)));
  tet.push_back({0, 1, 4});
  EXPECT_EQ(boundary_vertex_mask(tet, 6), (std::vector<bool>{true, true, false, false, true, false}));

  const std::vector<Vec3> v{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 5, 5}};
  const std::vector<Tri> f{{0, 1, 2}};
  const auto n = vertex_normals(v, f);
  EXPECT_EQ(n[0], (Vec3{0, 0, 1}));
  EXPECT_EQ(n[3], (Vec3{0, 0, 0}));

  const Mat4 id = frame_matrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
  EXPECT_EQ(transform(id, Vec3{1.5, -2, 3}), (Vec3{1.5, -2, 3}));
  const Mat4 m = frame_matrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 20, 30});
  EXPECT_EQ(transform(m, Vec3{1, 2, 3}), (Vec3{10 - 2, 20 + 1, 33}));
}

TEST(AutoseedGeometry, OcclusalResidual) {
  // Fourteen samples on the plane z = 1 + 0.5 x; one 3 mm below it (left
  // out of the refit), one not finite, one not kept.
  std::vector<Vec2> pos;
  std::vector<double> z;
  std::vector<bool> keep;
  for (int i = 0; i < 14; ++i) {
    pos.push_back({double(i), double(i % 3)});
    z.push_back(1.0 + 0.5 * i);
    keep.push_back(true);
  }
  z[4] -= 3.0;
  z[7] = kNaN;
  keep[9] = false;
  const auto r = occlusal_residual(pos, z, keep);
  EXPECT_EQ(r[7], -99.0);
  EXPECT_NEAR(r[4], -3.0, 1e-9);
  EXPECT_NEAR(r[9], 0.0, 1e-9);
  for (int i : {0, 1, 11}) EXPECT_NEAR(r[i], 0.0, 1e-9);
  // With ten kept samples the refit would keep nine: the outlier stays in
  // the fit.
  std::vector<bool> k2 = keep;
  k2[10] = k2[12] = false;
  const auto r3 = occlusal_residual(pos, z, k2);
  EXPECT_GT(r3[4], -3.0 + 1e-6);
  // Fewer than 10 kept: the fit starts from every finite sample.
  std::vector<bool> few(14, false);
  few[0] = few[1] = true;
  const auto r2 = occlusal_residual(pos, z, few);
  EXPECT_EQ(r2[7], -99.0);
  EXPECT_LT(r2[4], -1.0);
}

TEST(AutoseedGeometry, FrameOriginOnTheCrownTops) {
  const auto s = fixture::from_mesh(qva_testkit::test_arch(Arch::Lower).mesh);
  const auto fr = arch_frame(s.v, s.f, 6.0);
  const auto oa = occlusal_axis(s.v, s.f);
  ASSERT_TRUE(fr && oa);
  std::vector<double> h;
  for (const Vec3& v : s.v) h.push_back(dot(v, oa->first));
  EXPECT_NEAR(dot(column(*fr, 3), column(*fr, 2)), numpy::percentile(h, 99.5), 1e-9);
  EXPECT_EQ(column(*fr, 2), oa->first);
}

}  // namespace
}  // namespace qva_algo::autoseed
