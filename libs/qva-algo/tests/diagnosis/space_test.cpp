#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/diagnosis/diagnosis.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::diagnosis;
constexpr double kInf = std::numeric_limits<double>::infinity();

Fdi T(unsigned n) { return Fdi::try_from(static_cast<uint8_t>(n)).value(); }

std::vector<Fdi> seq(std::initializer_list<unsigned> ns) {
  std::vector<Fdi> out;
  for (unsigned n : ns) out.push_back(T(n));
  return out;
}

// Teeth laid along the straight line y = 40 (x across), each `w` wide, the
// two centrals meeting at x = 0; the right side towards -x.
Measures straight_arch(const std::vector<Fdi>& teeth, double w = 7.0) {
  Measures m;
  for (Fdi f : teeth) {
    const double k = anatomy::position(f);
    const double sx = anatomy::is_right(f) ? -1.0 : 1.0;
    qva_model::ToothMeasures t;
    t.width_md = w;
    t.reference = {sx * (k - 0.5) * w, 40.0, 5.0};
    t.centroid = t.reference;
    t.contact_m = {sx * (k - 1.0) * w, 40.0, 5.0};
    t.contact_d = {sx * k * w, 40.0, 5.0};
    m.emplace(f, t);
  }
  return m;
}

TEST(DiagnosisSpace, AnchorsOnFirstMolarsOrTheMostDistalTooth) {
  {
    // Contacts on the curve: available is the arc between the molars' mesial
    // contacts, required the widths in front of them.
    const auto s = seq({17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27});
    const Space sp = space_analysis(straight_arch(s), s);
    ASSERT_TRUE(sp.anchors);
    EXPECT_EQ(*sp.anchors, std::pair(T(16), T(26)));
    // The curve is a dense polyline: projections land within its spacing.
    EXPECT_NEAR(sp.available, 70.0, 0.02);
    EXPECT_DOUBLE_EQ(sp.required, 70.0);
    EXPECT_NEAR(sp.discrepancy, 0.0, 0.02);
  }
  {
    // 11 to 15 on the right: 15 anchors, 11..14 count; a crowded left side.
    const auto s = seq({15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26});
    Measures m = straight_arch(s);
    for (unsigned n : {21u, 22u}) m.at(T(n)).width_md = 8.0;
    const Space sp = space_analysis(m, s);
    EXPECT_EQ(*sp.anchors, std::pair(T(15), T(26)));
    EXPECT_DOUBLE_EQ(sp.required, 4 * 7.0 + 3 * 7.0 + 2 * 8.0);
    EXPECT_NEAR(sp.discrepancy, sp.available - sp.required, 1e-12);
    EXPECT_NEAR(sp.discrepancy, -2.0, 0.02);
  }
  {
    // 16 alone on the right adds nothing to the required space.
    const auto s = seq({16, 21, 22, 26});
    const Space sp = space_analysis(straight_arch(s), s);
    EXPECT_EQ(*sp.anchors, std::pair(T(16), T(26)));
    EXPECT_DOUBLE_EQ(sp.required, 14.0);
  }
  // One side without teeth: nothing measured.
  const auto left_only = seq({21, 22, 23, 26});
  EXPECT_EQ(space_analysis(straight_arch(left_only), left_only), Space{});
  const auto [r, l] = side_lists(seq({14, 12, 11, 21, 24}));
  EXPECT_EQ(r, seq({11, 12, 14}));
  EXPECT_EQ(l, seq({21, 24}));
}

TEST(DiagnosisSpace, LittleIndexOfTheFrontContacts) {
  const auto s = seq({13, 12, 11, 21, 22, 23});
  Measures m = straight_arch(s);
  auto [total, steps] = little_index(m, Arch::Upper);
  EXPECT_NEAR(total, 0.0, 1e-12);
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[2].a, T(11));
  EXPECT_EQ(steps[2].b, T(21));

  // 12's contacts: the distal one moved 1 mm labially and 3 mm up (height
  // is ignored), the mesial one 0.5 mm across.
  m.at(T(12)).contact_d = add(m.at(T(12)).contact_d, Vec3{0.0, 1.0, 3.0});
  m.at(T(12)).contact_m = add(m.at(T(12)).contact_m, Vec3{0.5, 0.0, 0.0});
  std::tie(total, steps) = little_index(m, Arch::Upper);
  EXPECT_NEAR(steps[0].mm, 1.0, 1e-12);
  EXPECT_NEAR(steps[1].mm, 0.5, 1e-12);
  EXPECT_NEAR(total, 1.5, 1e-12);

  // A missing 12 drops both of its pairs; the lower arch has no steps here.
  m.erase(T(12));
  std::tie(total, steps) = little_index(m, Arch::Upper);
  EXPECT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].a, T(11));
  EXPECT_EQ(little_index(m, Arch::Lower), (std::pair{0.0, std::vector<LittleStep>{}}));

  // Both contacts equally far from the neighbour's centroid: the mesial one.
  Measures eq;
  qva_model::ToothMeasures a, b;
  a.contact_m = {1.0, 0.0, 0.0};
  a.contact_d = {-1.0, 0.0, 0.0};
  b.centroid = {0.0, 5.0, 0.0};
  b.contact_m = b.contact_d = {0.0, 3.0, 0.0};
  eq.emplace(T(41), a);
  eq.emplace(T(31), b);
  std::tie(total, steps) = little_index(eq, Arch::Lower);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_DOUBLE_EQ(steps[0].mm, std::hypot(1.0, 3.0));
}

// A box of points, `n` per axis, over [lo, hi].
std::vector<Vec3> box(Vec3 lo, Vec3 hi, int n = 6) {
  std::vector<Vec3> out;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        out.push_back({lo[0] + (hi[0] - lo[0]) * i / (n - 1), lo[1] + (hi[1] - lo[1]) * j / (n - 1),
                       lo[2] + (hi[2] - lo[2]) * k / (n - 1)});
  return out;
}

TEST(DiagnosisSpace, PairsClearanceAndLargestSpace) {
  EXPECT_EQ(adjacent_pairs(seq({12, 21, 22})), (std::vector<std::pair<Fdi, Fdi>>{{T(21), T(22)}}));
  EXPECT_EQ(adjacent_pairs(seq({12, 11, 21})), (std::vector<std::pair<Fdi, Fdi>>{{T(12), T(11)}, {T(11), T(21)}}));

  const auto a = box({0, 0, 0}, {4, 2, 2});
  EXPECT_NEAR(facing_clearance(a, box({5.5, 0, 0}, {9, 2, 2})), 1.5, 1e-12);
  EXPECT_NEAR(facing_clearance(a, box({3, 0, 0}, {7, 2, 2})), -1.0, 1e-12);
  EXPECT_EQ(facing_clearance(a, {}), kInf);
  EXPECT_EQ(facing_clearance(a, box({0, 0, 5}, {4, 2, 7})), kInf);    // same centre in plan
  EXPECT_EQ(facing_clearance(a, box({6, 0, 9}, {9, 2, 11})), kInf);   // no shared cell

  Crowns crowns{{T(12), box({-13, 0, 0}, {-9, 2, 2})},
                {T(11), box({-8, 0, 0}, {-4, 2, 2})},  // 1 mm from 12
                {T(21), box({-5, 0, 0}, {-1, 2, 2})},  // overlaps 11
                {T(22), box({1.5, 0, 0}, {6, 2, 2})}};  // 2.5 mm from 21
  EXPECT_NEAR(largest_space(seq({12, 11, 21, 22}), crowns), 2.5, 1e-12);
  crowns.erase(T(22));
  EXPECT_NEAR(largest_space(seq({12, 11, 21, 22}), crowns), 1.0, 1e-12);
  // Only an overlap: never below 0.
  EXPECT_EQ(largest_space(seq({11, 21}), crowns), 0.0);
  EXPECT_EQ(largest_space(seq({11, 21}), Crowns{}), 0.0);
}

TEST(DiagnosisSpace, MidlineAndRounding) {
  auto s = seq({12, 11, 21, 22});
  Measures m = straight_arch(s);
  m.at(T(11)).contact_m[0] = 0.6;
  m.at(T(21)).contact_m[0] = 1.0;
  EXPECT_NEAR(midline_offset(m, s), 0.8, 1e-12);
  EXPECT_NEAR(midline_offset(m, seq({12, 11, 22})), 0.6, 1e-12);
  EXPECT_EQ(midline_offset(m, seq({12, 22})), 0.0);
  EXPECT_EQ(round_to(14.96, 1), 15.0);
  EXPECT_EQ(round_to(-0.25, 1), -0.3);
  EXPECT_EQ(round_to(8.006, 2), 8.01);
  EXPECT_EQ(round_to(7.994, 2), 7.99);
}

}  // namespace
