#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qva_algo/trim/warp.hpp"
#include "trim_fixture.hpp"

namespace qva_algo::trim::warp {
namespace {

constexpr double kPi = 3.141592653589793;
double rad(double d) { return d * kPi / 180.0; }
Fdi fdi(unsigned n) { return *Fdi::try_from(static_cast<uint8_t>(n)); }

// A dome crown: rings of points, widest at z = 0, narrowing both ways.
std::vector<Vec3> dome(Vec2 c, size_t rings = 8, size_t per_ring = 16) {
  std::vector<Vec3> p;
  for (size_t r = 0; r < rings; ++r) {
    const double z = -3.0 + 6.0 * static_cast<double>(r) / static_cast<double>(rings - 1);
    const double rad_ = 4.0 - 0.08 * z * z;
    for (size_t k = 0; k < per_ring; ++k) {
      const double a = 2 * kPi * static_cast<double>(k) / static_cast<double>(per_ring);
      p.push_back({c[0] + rad_ * std::cos(a), c[1] + rad_ * std::sin(a), z});
    }
  }
  return p;
}

// A crown widest at its base: the vertical path sees all of it.
std::vector<Vec3> cone(Vec2 c) {
  std::vector<Vec3> p;
  for (size_t r = 0; r < 8; ++r) {
    const double z = static_cast<double>(r);
    for (size_t k = 0; k < 16; ++k) {
      const double a = 2 * kPi * static_cast<double>(k) / 16.0;
      p.push_back({c[0] + (4.0 - 0.4 * z) * std::cos(a), c[1] + (4.0 - 0.4 * z) * std::sin(a), z});
    }
  }
  return p;
}

double tilt_deg(Vec2 s) { return std::atan(norm(s)) * 180.0 / kPi; }

TEST(TrimWarp, CandidateCounts) {
  struct Case {
    double limit;
    size_t count;
  };
  for (const Case c : {Case{30, 145}, Case{10, 49}, Case{12, 49}, Case{7, 25}, Case{5, 25}, Case{4, 1}, Case{3, 1},
                       Case{0, 1}, Case{-5, 1}})
    EXPECT_EQ(candidate_shears(c.limit).size(), c.count) << c.limit;
  const auto s = candidate_shears(10);
  EXPECT_EQ(s[0], (Vec2{0, 0}));
  EXPECT_EQ(s[1], (Vec2{std::tan(rad(5)), 0.0}));
  EXPECT_NE(s[7][0], 0.0);  // azimuth 90 degrees: cos(pi/2) * tan, tiny
  EXPECT_LT(std::fabs(s[7][0]), 1e-17);
  EXPECT_DOUBLE_EQ(s[25][0], std::tan(rad(10)));
}

TEST(TrimWarp, CrownCellsKeepFirstOfEachCell) {
  const std::vector<Vec3> p{{0.1, 0.1, 0.1}, {0.2, 0.3, 0.4}, {0.8, 0, 0}, {0.79999, 0, 0}, {-0.1, 0, 0}};
  const auto c = crown_cells(p, 0.8);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], p[0]);
  EXPECT_EQ(c[1], p[2]);
  EXPECT_EQ(c[2], p[4]);
  const std::vector<Vec3> odd{{NAN, 0, 0}, {0.5, 0, 0}, {1e300, 0, 0}, {2e300, 0, 0}};
  EXPECT_EQ(crown_cells(odd, 0.8).size(), 2u);  // NaN shares cell 0; both huge saturate
}

TEST(TrimWarp, ChainPaths) {
  const Vec2 v{0, 0};
  const auto one = [](std::vector<Vec2> s, std::vector<double> sc) { return Candidates{std::move(s), std::move(sc)}; };
  // The neighbour limit binds: 10.1 degrees from a vertical neighbour is out.
  for (const auto& [tilt, limit, expect] : {std::tuple{10.1, 10.0, 0u}, std::tuple{9.9, 10.0, 1u},
                                            std::tuple{10.1, 180.0, 1u}, std::tuple{10.1, -1.0, 1u}}) {
    const std::vector<Candidates> chain{one({v, tilted(rad(tilt), 0)}, {0.5, 1.0}), one({v}, {0.0})};
    EXPECT_EQ(chain_paths(chain, limit)[0], expect) << tilt << " " << limit;
  }
  // Ties keep the earlier candidate, first predecessor and first final.
  const std::vector<Candidates> tie{one({v, tilted(rad(5), 0)}, {1.0, 1.0}), one({v, tilted(rad(5), 1)}, {2.0, 2.0})};
  EXPECT_EQ(chain_paths(tie, 10), (std::vector<size_t>{0, 0}));
  EXPECT_TRUE(chain_paths({}, 10).empty());
  EXPECT_EQ(chain_paths(std::vector<Candidates>{one({v, v, v}, {1, 3, 2})}, 10), std::vector<size_t>{1});
  // The best sum, not the greedy choice.
  const Vec2 far = tilted(rad(30), 0);
  const std::vector<Candidates> sum{one({v, far}, {0.0, 1.0}), one({v, tilted(rad(30), kPi)}, {0.0, 0.9}),
                                    one({v}, {0.5})};
  EXPECT_EQ(chain_paths(sum, 10), (std::vector<size_t>{0, 0, 0}));
}

TEST(TrimWarp, CommonWarpShiftsByHeight) {
  PathWarp w;
  w.centres = {{0, 0}};
  w.shears = {{0.1, 0.0}};
  w.base_z = 5.0;
  w.min_z = 0.0;
  w.max_z = 10.0;
  w.sigma_mm = 1e9;
  w.weight_floor = std::exp(-1250.0);
  EXPECT_EQ(w.weight_floor, 0.0);
  const Vec3 t = w.to_warp({1, 0, 7});
  EXPECT_DOUBLE_EQ(t[0], 0.8);
  EXPECT_EQ(t[1], 0.0);
  EXPECT_EQ(t[2], 7.0);
  const Vec3 b = w.from_warp(t);
  EXPECT_DOUBLE_EQ(b[0], 1.0);
  EXPECT_EQ(w.to_warp({3, 4, 5}), (Vec3{3, 4, 5}));
  // Beyond max_z a point moves as if it were at the bound.
  EXPECT_DOUBLE_EQ(w.to_warp({1, 0, 50})[0], 1.0 - 0.5);
}

TEST(TrimWarp, PerToothWarpBlendsAndFadesOut) {
  PathWarp w;
  w.centres = {{0, 0}, {8, 0}};
  w.shears = {{0.2, 0.0}, {0.0, -0.1}};
  w.base_z = 0.0;
  w.min_z = -5.0;
  w.max_z = 5.0;
  w.sigma_mm = 3.0;
  w.weight_floor = std::exp(-4.5);
  EXPECT_NEAR(w.shear(0, 0)[0], 0.2 / (1.0 + std::exp(-64.0 / 18.0) + std::exp(-4.5)), 1e-15);
  const Vec3 far{200, 0, 3};
  const Vec3 t = w.to_warp(far);
  EXPECT_NEAR(t[0], 200.0, 1e-12);
  EXPECT_NEAR(t[1], 0.0, 1e-12);
  for (const Vec3& p : {Vec3{1, 1, 3}, Vec3{4, -1, -2}, Vec3{7, 2, 4.5}}) {
    const Vec3 back = w.from_warp(w.to_warp(p));
    EXPECT_NEAR(back[0], p[0], 1e-6);
    EXPECT_NEAR(back[1], p[1], 1e-6);
  }
}

TEST(TrimWarp, ScoresOfCandidatePaths) {
  const auto d = dome({0, 0});
  const Cover v = survey_cover(d, {0, 0}, 24);
  EXPECT_GT(v.fraction, 0.0);
  EXPECT_LE(v.fraction, 1.0);
  // A flat crown has no height to share: 1.0.
  std::vector<Vec3> flat;
  for (int i = 0; i < 30; ++i) flat.push_back({std::cos(i * 0.2) * 3, std::sin(i * 0.2) * 3, 1.0});
  EXPECT_EQ(labial_share(flat, {0, 0}, {1, 0}, 24), 1.0);
  // Shearing about the median height leaves that height in place.
  const std::vector<Vec3> three{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
  const auto s = sheared(three, {0.5, -1});
  EXPECT_EQ(s[1], three[1]);
  EXPECT_EQ(s[2], (Vec3{-0.5, 1, 2}));
  EXPECT_TRUE(std::isnan(plan_mean({})[0]));
}

TEST(TrimWarp, ModesAndSmallTeeth) {
  Crowns crowns{{fdi(11), cone({0, 10})}, {fdi(21), cone({8, 10})}};
  const std::vector<Fdi> arch{fdi(11), fdi(21)};
  EXPECT_FALSE(insertion_warp(crowns, InsertionAxis::Vertical, arch));
  // Crowns widest at the gum survey best straight down: no warp in either mode.
  EXPECT_FALSE(insertion_warp(crowns, InsertionAxis::Common, arch));
  EXPECT_FALSE(insertion_warp(crowns, InsertionAxis::PerTooth, arch));
  // 19 points: no path; 20: a path at the tooth's plan centre.
  const auto d0 = dome({0, 0}), d5 = dome({5, 0});
  Crowns small{{fdi(11), std::vector<Vec3>(d0.begin(), d0.begin() + 19)},
               {fdi(12), std::vector<Vec3>(d5.begin(), d5.begin() + 20)}};
  const Paths p = insertion_paths(small, InsertionAxis::Vertical, {});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.begin()->first, fdi(12));
  EXPECT_EQ(common_path({}), (Vec2{0, 0}));
  EXPECT_EQ(common_path(crowns, 2.0), (Vec2{0, 0}));
}

// Posterior cones leaning towards +x are surveyed along a path tilted
// towards +x (the least tilt that removes the overhang).
TEST(TrimWarp, PerToothFindsShearedCrowns) {
  const Vec2 want = tilted(rad(10), 0.0);
  const double lean = 0.6;
  Crowns crowns;
  std::vector<Fdi> arch;
  for (unsigned n : {16u, 15u, 14u}) {
    auto pts = cone({static_cast<double>(n) * 9.0, 0.0});
    for (Vec3& p : pts) p[0] += lean * p[2];
    crowns[fdi(n)] = pts;
    arch.push_back(fdi(n));
  }
  const Paths p = insertion_paths(crowns, InsertionAxis::PerTooth, arch);
  ASSERT_EQ(p.size(), 3u);
  for (const auto& [f, path] : p) EXPECT_EQ(path.shear, want) << f.get();
  const auto w = insertion_warp(crowns, InsertionAxis::PerTooth, arch);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->centres.size(), 3u);
  EXPECT_EQ(w->sigma_mm, 3.0);
  EXPECT_EQ(w->weight_floor, 0.011108996538242306);
  // A tooth mapped into the warp stands straight: its axis becomes vertical.
  const Vec3 c = w->to_warp({16 * 9.0 + want[0] * 1.0, 0.0, 1.0});
  const Vec3 c2 = w->to_warp({16 * 9.0 + want[0] * 6.0, 0.0, 6.0});
  EXPECT_NEAR(c2[0] - c[0], 0.0, 0.05);
  // A neighbour limit of 0 forces one common choice along the chain.
  TiltLimits tight = TiltLimits::from_table();
  tight.neighbour = 0.0;
  crowns[fdi(14)] = cone({14 * 9.0, 0.0});
  const Paths q = insertion_paths(crowns, InsertionAxis::PerTooth, arch, tight);
  EXPECT_EQ(q.at(fdi(14)).shear, q.at(fdi(16)).shear);
}

// The fixture arch sheared by a known slope gets that slope back.
TEST(TrimWarp, FixtureArchShearRecovered) {
  const auto& fx = qva_testkit::test_arch(qva_testkit::Arch::Lower);
  const Crowns raw = testing::crown_points(fx);
  const std::vector<Fdi> arch = testing::arch_order(fx);
  Crowns thin;
  for (const auto& [f, pts] : raw) thin[f] = crown_cells(pts, 0.8);
  const Vec2 base = common_path(thin, 20.0);
  const double s = 0.1;  // atan(0.1) = 5.71 degrees
  Crowns shear_raw;
  for (const auto& [f, pts] : raw) {
    auto& out = shear_raw[f];
    for (const Vec3& p : pts) out.push_back({p[0] + s * p[2], p[1], p[2]});
  }
  Crowns shear_thin;
  for (const auto& [f, pts] : shear_raw) shear_thin[f] = crown_cells(pts, 0.8);
  const Vec2 got = common_path(shear_thin, 20.0);
  const Vec2 want{base[0] + s, base[1]};
  EXPECT_LE(std::fabs(tilt_deg(got) - tilt_deg(want)), 2.5) << got[0] << " " << got[1];
  EXPECT_LE(norm(sub(got, want)), std::tan(rad(2.5)));
  const auto w = insertion_warp(shear_raw, InsertionAxis::Common, arch);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->shears.size(), 1u);
  EXPECT_EQ(w->shears[0], got);
  RecordProperty("common_tilt", std::to_string(tilt_deg(got)));
}

}  // namespace
}  // namespace qva_algo::trim::warp
