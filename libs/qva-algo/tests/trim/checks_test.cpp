/*
 * Pins the limits at which the trim line checks change their answer, mostly with a pair of inputs
 * on either side of a limit. Each test builds loops with square(), hands them over as number and
 * pointer pairs, so the loops must outlive the call, and adds a mesh of a few loose vertices that
 * stand for the border being measured. The arch list is passed separately from the loops, because
 * neighbours and the order of reported teeth come from it. The meshes need no faces here: the
 * measured heights come from vertices alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qva_algo/trim/checks.hpp"

namespace qva_algo::trim::checks {
namespace {

constexpr double kPi = 3.141592653589793;
// The result of try_from is dereferenced unchecked, so n must be a valid tooth number.
Fdi fdi(unsigned n) { return *Fdi::try_from(static_cast<uint8_t>(n)); }

// 48 samples on a square of half-side 5 about c, sample i on the ray at
// i * 7.5 degrees; heights z, crown top `top`.
line::ToothLoop square(Vec2 c, double z, double top) {
  // Dividing 5 by the larger of the two direction components puts each sample on the square's
  // edge: at 45 degrees k is about 7.07 and the point is the corner (5, 5). Tests rely on the
  // numbering: sample 0 lies towards +x, 12 towards +y, 24 towards -x and 36 towards -y.
  line::ToothLoop l;
  for (size_t i = 0; i < 48; ++i) {
    const double a = 2 * kPi * static_cast<double>(i) / 48.0;
    const double co = std::cos(a), si = std::sin(a);
    const double k = 5.0 / std::max(std::fabs(co), std::fabs(si));
    l.points.push_back({c[0] + k * co, c[1] + k * si, z});
    l.heights.push_back(z);
  }
  l.top = top;
  l.center = c;
  return l;
}

TEST(TrimChecks, FacingAndDirections) {
  // Sample 0 meets (0.6, 0.8) at exactly 0.6: not facing.
  const auto f = facing(4, {0.6, 0.8}, false);
  EXPECT_EQ(f, (std::vector<bool>{false, true, false, false}));
  // With the flag set the opposite side counts too: samples 1 and 3 have products 1 and -1, while
  // 0 and 2 lie across the direction.
  EXPECT_EQ(facing(4, {0.0, 1.0}, true), (std::vector<bool>{false, true, false, true}));
  const std::vector<std::pair<Fdi, Vec2>> two{{fdi(11), {0, 0}}, {fdi(21), {10, 0}}};
  const auto n2 = arch_normals(two, std::vector<Fdi>{fdi(11), fdi(21)});
  EXPECT_EQ(n2.at(fdi(11)), (Vec2{0, 1}));
  EXPECT_EQ(n2.at(fdi(21)), (Vec2{0, 1}));
  // The neighbours of 12 share one centre, so the chord between them has no length and gives no
  // normal; the tooth is left out instead of getting a zero vector.
  const std::vector<std::pair<Fdi, Vec2>> three{{fdi(11), {0, 0}}, {fdi(12), {5, 5}}, {fdi(13), {0, 0}}};
  const auto n3 = arch_normals(three, std::vector<Fdi>{fdi(11), fdi(12), fdi(13)});
  EXPECT_FALSE(n3.contains(fdi(12)));
  // Around the origin the directions point outward on both sides.
  const auto a = square({-10, 0}, 5, 10), b = square({0, 8}, 5, 10), c = square({10, 0}, 5, 10);
  const std::vector<LoopEntry> loops{{fdi(13), &a}, {fdi(11), &b}, {fdi(21), &c}};
  const std::vector<Fdi> arch{fdi(13), fdi(11), fdi(21)};
  const auto d = labial_dirs(loops, arch);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_GT(d.at(fdi(11))[1], 0.99);
  EXPECT_LT(d.at(fdi(13))[0], 0.0);
  EXPECT_GT(d.at(fdi(21))[0], 0.0);
  // A single loop has no neighbour to take a direction from, so the result is empty.
  EXPECT_TRUE(labial_dirs(std::span(loops).first(1), arch).empty());
}

TEST(TrimChecks, BorderHeightsBand) {
  const auto l = square({0, 0}, 5, 10);
  const std::vector<LoopEntry> loops{{fdi(11), &l}};
  struct Case {
    float x;
    bool counted;
  };
  // Sample 0 sits at x = 5, and a vertex counts up to 1 mm to either side of it, limits included:
  // 4 and 6 are in, 3.99 and 6.01 are out.
  for (const Case c : {Case{4.0f, true}, Case{3.99f, false}, Case{6.0f, true}, Case{6.01f, false}}) {
    qv_mesh::TriMesh m;
    m.vertices = {{c.x, 0.0f, 6.0f}};
    const Heights h = border_heights(loops, m, nullptr, 0.7);
    ASSERT_EQ(h.at(fdi(11)).size(), 48u);
    EXPECT_EQ(h.at(fdi(11))[0] == 6.0, c.counted) << c.x;
    // Sample 24 is on the far side at x = -5, where no vertex lies; NaN marks a sample without a
    // border, so it cannot be taken for a height.
    EXPECT_TRUE(std::isnan(h.at(fdi(11))[24]));
  }
  qv_mesh::TriMesh high;
  // The loop's highest point is 5 and its top 10, so the limit is 8 and the vertex at 8.5 is
  // ignored.
  high.vertices = {{4.5f, 0.0f, 8.5f}};  // above min(top, highest + 3)
  EXPECT_TRUE(std::isnan(border_heights(loops, high, nullptr, 0.7).at(fdi(11))[0]));
  EXPECT_TRUE(border_heights(loops, qv_mesh::TriMesh{}, nullptr, 0.7).empty());
}

// Loops whose labial samples sit `depth` below the top, the lowest point
// giving the share's base.
TEST(TrimChecks, LabialLowThresholds) {
  struct Case {
    double depth, share;
    bool low;
  };
  // Either limit is enough to be listed: a depth under 3, or a share under 0.4. The third case
  // sits exactly on both and is not low, so both comparisons are strict.
  for (const Case c : {Case{2.99, 0.9, true}, Case{6.0, 0.39, true}, Case{3.0, 0.4, false}, Case{3.5, 0.35, true}}) {
    const double top = 10.0;
    auto mid = square({0, 8}, top - c.depth, top);
    // Only this one point is lowered, so the labial depth stays as given. For depth 3 and share
    // 0.4 it goes to 10 - 7.5 = 2.5, and 3 / 7.5 gives the share back.
    mid.points[36][2] = top - c.depth / c.share;  // inner side: the base
    const auto a = square({-12, 0}, 5, 10), b = square({12, 0}, 5, 10);
    const std::vector<LoopEntry> loops{{fdi(11), &mid}, {fdi(14), &a}, {fdi(24), &b}};
    const std::vector<Fdi> arch{fdi(14), fdi(11), fdi(24)};
    const Checks k = checks(loops, qv_mesh::TriMesh{}, nullptr, arch, 0.0, 0.7, false);
    ASSERT_TRUE(k.labial.contains(fdi(11)));
    EXPECT_FALSE(k.labial.contains(fdi(14)));  // premolars have no entry
    EXPECT_EQ(k.labial.at(fdi(11)), std::make_tuple(c.depth, c.share));
    EXPECT_EQ(!k.labial_low.empty(), c.low) << c.depth << " " << c.share;
    EXPECT_FALSE(k.common_tilt);
  }
}

TEST(TrimChecks, OffsetsRaisedAndTilt) {
  const auto a = square({0, 0}, 5, 10), b = square({20, 0}, 5, 10), c = square({40, 0}, 5, 10);
  const std::vector<LoopEntry> loops{{fdi(11), &a}, {fdi(21), &b}, {fdi(22), &c}};
  qv_mesh::TriMesh m;
  // One vertex on the labial face of each, just inside the top edge.
  m.vertices = {{0.0f, 4.5f, 5.0f - 0.24f}, {20.0f, 4.5f, 5.0f - 0.25f}, {40.0f, 4.5f, 5.0f - 0.1f}};
  const std::vector<Fdi> arch{fdi(22), fdi(11), fdi(21)};
  const Checks k = checks(loops, m, nullptr, arch, 0.5, 0.7, true);
  // The vertex heights are floats, so 5 - 0.24 is off by more than 1e-12; the match holds only
  // because the offsets come back rounded.
  EXPECT_NEAR(k.offsets.at(fdi(11)), 0.24, 1e-12);
  EXPECT_NEAR(k.offsets.at(fdi(21)), 0.25, 1e-12);
  // With 0.5 mm asked for, 0.24 and 0.1 are listed while exactly 0.25 is not.
  ASSERT_EQ(k.offset_limited.size(), 2u);  // arch order, not tooth numbers
  EXPECT_EQ(std::get<0>(k.offset_limited[0]), fdi(22));
  EXPECT_EQ(std::get<0>(k.offset_limited[1]), fdi(11));
  EXPECT_TRUE(checks(loops, m, nullptr, arch, 0.09, 0.7, false).offset_limited.empty());
  // Asking for the tilt without a warp gives 0; with the last argument false it has no value at
  // all, as the test above expects.
  EXPECT_EQ(k.common_tilt, 0.0);
  // Border 0.31 above the planned line is raised; 0.30 is not.
  for (const auto& [up, listed] : {std::pair{0.31, true}, std::pair{0.30, false}}) {
    const auto planned = square({20, 0}, 5.0 - up, 10);
    const std::vector<LoopEntry> with{{fdi(11), &a}, {fdi(21), &planned}, {fdi(22), &c}};
    qv_mesh::TriMesh r;
    r.vertices = {{20.0f, 4.5f, 5.0f}};
    const auto kr = checks(with, r, nullptr, arch, 0.0, 0.7, false);
    EXPECT_EQ(!kr.labial_raised.empty(), listed) << up;
  }
  // The common tilt of the warp's first shear.
  warp::PathWarp w;
  w.centres = {{0, 0}};
  w.shears = {{0.1, 0.0}};
  w.min_z = -100;
  w.max_z = 100;
  w.sigma_mm = 1e9;
  // A shear of 0.1 is atan(0.1) = 5.7106 degrees, reported to two decimals. The exact comparison
  // depends on that rounding, also for the 12.5 case below.
  EXPECT_EQ(checks(loops, m, &w, arch, 0.0, 0.7, true).common_tilt, 5.71);
  w.shears = {{0.0, std::tan(12.5 * kPi / 180)}};
  EXPECT_EQ(checks(loops, m, &w, arch, 0.0, 0.7, true).common_tilt, 12.5);
}

TEST(TrimChecks, JsonForm) {
  Checks c;
  c.labial[fdi(11)] = {4.5, 0.62};
  c.labial_low.emplace_back(fdi(12), 2.5, 0.3);
  c.offsets[fdi(11)] = 0.4;
  // Maps become objects keyed by the tooth number as text, tuples become arrays that start with
  // the number, and unset optional values are written as null.
  EXPECT_EQ(*qv_json::to_text(c),
            R"({"labial":{"11":[4.5,0.62]},"labial_low":[[12,2.5,0.3]],"labial_raised":[],"offsets":{"11":0.4},)"
            R"("offset_limited":[],"common_tilt":null,"removal":null})");
}

}  // namespace
}  // namespace qva_algo::trim::checks
