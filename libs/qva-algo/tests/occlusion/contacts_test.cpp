#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "../bite/support.hpp"
#include "qv_jobs/thread_counts.hpp"

namespace {

using namespace bite_test;
constexpr double kInf = std::numeric_limits<double>::infinity();

const ArchModel& lower_model() { return lower_arch().model; }
const ArchModel& upper_model() { return upper_arch().model; }

// Closest crown point over every crown triangle, and the first crown face
// straight above: the rule without any hierarchy.
double brute_signed(const CrownSurface& s, const ArchModel& b, const Vec3& p) {
  double best = kInf;
  double hit_t = kInf;
  double hit_nz = 0.0;
  const auto& tris = s.triangles();
  for (size_t f = 0; f < tris.size(); ++f) {
    Vec3 c[3];
    for (int k = 0; k < 3; ++k) {
      const Vec3& v = b.vertices[tris[f][k]];
      c[k] = {double(float(v[0])), double(float(v[1])), double(float(v[2]))};
    }
    const auto [q, bary] = qv_geom::bvh::closest_on_triangle(p, c[0], c[1], c[2]);
    best = std::min(best, norm(sub(p, q)));
    // Vertical ray: the triangle's plane height over (p.x, p.y) when inside.
    const double d = (c[1][0] - c[0][0]) * (c[2][1] - c[0][1]) - (c[2][0] - c[0][0]) * (c[1][1] - c[0][1]);
    if (d == 0.0) continue;
    const double u = ((p[0] - c[0][0]) * (c[2][1] - c[0][1]) - (c[2][0] - c[0][0]) * (p[1] - c[0][1])) / d;
    const double w = ((c[1][0] - c[0][0]) * (p[1] - c[0][1]) - (p[0] - c[0][0]) * (c[1][1] - c[0][1])) / d;
    if (u < 0 || w < 0 || u + w > 1) continue;
    const double z = c[0][2] + u * (c[1][2] - c[0][2]) + w * (c[2][2] - c[0][2]);
    const double t = z - p[2];
    if (t >= 0 && t <= 12 && t < hit_t) {
      hit_t = t;
      hit_nz = s.normals()[f][2];
    }
  }
  if (best > 0.5) return kInf;
  return hit_nz > 0.0 ? -best : best;
}

TEST(ContactMap, SignedDistancesEqualBruteForce) {
  const auto map = contact_map(lower_model(), upper_model());
  ASSERT_TRUE(map);
  const auto us = *upper_model().crown_surface();
  const Mat4 m = mul4(rigid_inverse(upper_model().frame), lower_model().frame);
  // Every vertex within reach, then an even spread of the others.
  std::vector<uint32_t> probe;
  for (uint32_t i = 0; i < map->lower.distances.size(); ++i)
    if (std::isfinite(map->lower.distances[i]) && true) probe.push_back(i);
  if (probe.size() > 200) probe = subsample<uint32_t>(probe, sub_idx(probe.size(), 200));
  for (uint32_t i : sub_idx(lower_model().vertices.size(), 60)) probe.push_back(i);
  size_t finite = 0, inside = 0;
  for (uint32_t i : probe) {
    const uint16_t l = lower_model().labels[i];
    const Vec3 p = apply_point(m, lower_model().vertices[i]);
    const double want = l == 0 ? kInf : brute_signed(us, upper_model(), p);
    const double got = map->lower.distances[i];
    if (std::abs(std::abs(want) - 0.5) < 1e-4) continue;  // at the reach, rounding decides
    if (std::isinf(want)) {
      EXPECT_TRUE(std::isinf(got)) << i;
    } else {
      EXPECT_NEAR(got, want, 1e-5) << i;
      ++finite;
      if (want < 0) ++inside;
    }
  }
  std::printf("checked %zu vertices, %zu within reach, %zu inside\n", probe.size(), finite, inside);
  EXPECT_GT(finite, 40u);
  EXPECT_GE(map->penetration_mm, std::max(map->lower.penetration_mm, map->upper.penetration_mm));
}

TEST(ContactMap, SameForAnyThreadCount) {
  const auto runs = qv_jobs::under_thread_counts([] { return *contact_map(lower_model(), upper_model()); });
  for (const auto& r : runs) {
    ASSERT_EQ(r.lower.distances.size(), runs[0].lower.distances.size());
    EXPECT_EQ(0, std::memcmp(r.lower.distances.data(), runs[0].lower.distances.data(),
                             r.lower.distances.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(r.upper.distances.data(), runs[0].upper.distances.data(),
                             r.upper.distances.size() * sizeof(double)));
    EXPECT_EQ(r, runs[0]);
  }
}

TEST(ContactMap, PairTouchesOnBothSides) {
  const auto map = *contact_map(lower_model(), upper_model());
  std::printf("pair: lower %llu right %llu left, upper %llu right %llu left, penetration %.3f mm\n",
              (unsigned long long)map.lower.teeth_right, (unsigned long long)map.lower.teeth_left,
              (unsigned long long)map.upper.teeth_right, (unsigned long long)map.upper.teeth_left, map.penetration_mm);
  EXPECT_GT(map.lower.teeth_right, 0u);
  EXPECT_GT(map.lower.teeth_left, 0u);
  const auto text = *qv_json::to_text(map);
  EXPECT_NE(text.find("\"teeth_in_contact\":{"), std::string::npos);
}

// Two arches far apart: nothing in reach, no penetration, no minimum.
TEST(ContactMap, ApartArches) {
  ArchModel up = upper_model();
  up.frame = mul4(translation4({0, 0, 40}), up.frame);
  const auto map = *contact_map(lower_model(), up);
  EXPECT_TRUE(map.lower.teeth_in_contact.empty());
  EXPECT_EQ(map.lower.penetration_mm, 0.0);
  EXPECT_FALSE(map.lower.min_distance_mm);
  EXPECT_EQ(map.lower.teeth_right + map.lower.teeth_left, 0u);
  EXPECT_EQ(*qv_json::to_text(map.lower),
            R"({"teeth_in_contact":{},"penetration_mm":0.0,"min_distance_mm":null,"teeth_right":0,"teeth_left":0})");
}

// The virtual bite of the pair's arches, the upper one first moved off: it
// closes them with contacts on both sides, and the contact map of the
// result has teeth in contact right and left.
TEST(VirtualBite, ClosesThePairOnBothSides) {
  const qv_case::Pose off = qv_case::Pose::make({3, -2, 8}, {0, 0, std::sin(0.05), std::cos(0.05)});
  const ArchModel upper = model_of(pair().upper, off);
  const auto vb = align(lower_model(), upper, Params::defaults());
  ASSERT_TRUE(vb) << vb.error().message();
  std::printf("virtual bite: %llu contacts (%llu right, %llu left), rotation %.1f, tilt %.1f %.1f, shift %.1f %.1f, "
              "exact %.3f, first contact %u/%u\n",
              (unsigned long long)vb->contacts, (unsigned long long)vb->contacts_right,
              (unsigned long long)vb->contacts_left, vb->rotation_deg, vb->tilt_deg[0], vb->tilt_deg[1],
              vb->shift_mm[0], vb->shift_mm[1], vb->exact_correction_mm, vb->first_contact[0], vb->first_contact[1]);
  EXPECT_GT(vb->contacts_right, 0u);
  EXPECT_GT(vb->contacts_left, 0u);
  EXPECT_EQ(vb->contacts, vb->contacts_right + vb->contacts_left);
  ArchModel placed = upper;
  placed.frame = mul4(vb->upper_move, upper.frame);
  const auto map = *contact_map(lower_model(), placed);
  std::printf("sample: teeth in contact %llu right %llu left, penetration %.3f\n",
              (unsigned long long)map.lower.teeth_right, (unsigned long long)map.lower.teeth_left, map.penetration_mm);
  EXPECT_GT(map.lower.teeth_right, 0u);
  EXPECT_GT(map.lower.teeth_left, 0u);
  EXPECT_LT(map.penetration_mm, 0.1);
  // Without search: the starting pose lowered to contact only.
  Params p = Params::defaults();
  p.search = false;
  const auto plain = *align(lower_model(), upper, p);
  EXPECT_EQ(plain.rotation_deg, 0.0);
  EXPECT_EQ(plain.tilt_deg, (std::array<double, 2>{0, 0}));
  EXPECT_EQ(plain.shift_mm, (std::array<double, 2>{0, 0}));
}

TEST(VirtualBite, NoOverlap) {
  ArchModel upper = upper_model();
  for (auto& t : upper.teeth) t.second[0] += 500.0;  // landmarks far to one side
  const auto vb = align(lower_model(), upper, Params::defaults());
  ASSERT_FALSE(vb);
  EXPECT_EQ(vb.error().message(), "the arches do not overlap: they cannot be put in occlusion");
}

}  // namespace

namespace {

// An upper arch whose left crowns are unlabelled can only touch with its
// right teeth: the bite's side counts name them as the teeth do.
TEST(VirtualBite, SidesAreThePatientsSides) {
  auto f = pair().upper;
  for (auto& l : *f.mesh.vertex_labels)
    if (l / 10 == 2) l = 0;
  std::erase_if(f.seeds, [](const qva_model::Seed& s) { return s.fdi.get() / 10 == 2; });
  const auto vb = align(lower_model(), model_of(f), Params::defaults());
  ASSERT_TRUE(vb) << vb.error().message();
  EXPECT_GT(vb->contacts_right, 0u);
  EXPECT_EQ(vb->contacts_left, 0u);
}

// A flat lower raster and an upper plane leaning across it: settling rolls
// it down onto the other side when the lean is within its limit, and stops
// at the limit (still one-sided) when it is not.
TEST(VirtualBite, SettleRollsOntoTheOtherSideWithinItsLimit) {
  std::vector<Vec3> lower;
  for (double x = -25.0; x <= 25.0; x += 0.5)
    for (double y = 0.0; y <= 40.0; y += 0.5) lower.push_back({x, y, 0.0});
  const auto raster = *TopSurface::create(lower, 0.5);
  struct Row {
    double lean_deg;
    bool both_sides;
  };
  for (const Row row : {Row{2.0, true}, Row{-3.0, true}, Row{6.0, false}}) {
    std::vector<Vec3> upper;
    for (double x = -24.0; x <= 24.0; x += 1.0)
      for (double y = 2.0; y <= 38.0; y += 1.0)
        upper.push_back({x, y, 3.0 + std::tan(row.lean_deg * std::numbers::pi / 180.0) * x});
    const auto first = *place(upper, identity4(), raster, 0.0);
    EXPECT_TRUE(first.right == 0 || first.left == 0) << row.lean_deg;
    const auto s = settle(upper, identity4(), raster, 0.0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->placement.right > 0 && s->placement.left > 0, row.both_sides) << row.lean_deg;
    double lowest = std::numeric_limits<double>::infinity();
    for (const auto& u : upper) lowest = std::min(lowest, apply_point(s->pose, u)[2]);
    EXPECT_NEAR(lowest, 0.02, 0.01) << row.lean_deg;  // in contact, not inside
    if (row.both_sides) {
      EXPECT_EQ(s->placement.contacts, upper.size()) << row.lean_deg;
    }
  }
}

// The virtual bite of scan-like fixture pairs, straight and malposed: it
// closes on both sides (the raster counts and the contact map's teeth),
// penetrates nowhere, and every pair's pose lies inside the first grid
// (seed 2 malposed once ended at its -3 deg edge, drawn there by contacts
// piled on one side).
TEST(VirtualBite, FixturePairsCloseOnBothSides) {
  for (uint64_t seed : {1, 2, 3})
    for (bool malposed : {false, true}) {
      qva_testkit::PairParams pp;
      pp.seed = seed;
      if (malposed) pp.malposition = qva_algo::demo::Severity::Moderate;
      const auto pr = *qva_testkit::make_pair(pp);
      const ArchModel lower = model_of(pr.lower);
      const ArchModel upper = model_of(pr.upper, qv_case::Pose::make({3, -2, 8}, {0, 0, std::sin(0.05), std::cos(0.05)}));
      const auto vb = align(lower, upper, Params::defaults());
      ASSERT_TRUE(vb) << vb.error().message();
      ArchModel placed = upper;
      placed.frame = mul4(vb->upper_move, upper.frame);
      const auto map = *contact_map(lower, placed);
      std::printf("seed %llu %s: rotation %.1f shift %.1f %.1f tilt %.1f %.1f, contacts %llu right %llu left, "
                  "teeth in contact %llu right %llu left, penetration %.3f\n",
                  (unsigned long long)seed, malposed ? "malposed" : "straight", vb->rotation_deg, vb->shift_mm[0],
                  vb->shift_mm[1], vb->tilt_deg[0], vb->tilt_deg[1], (unsigned long long)vb->contacts_right,
                  (unsigned long long)vb->contacts_left, (unsigned long long)map.lower.teeth_right,
                  (unsigned long long)map.lower.teeth_left, map.penetration_mm);
      // Settled over the crowns themselves, each side's nearest tooth rests
      // at the placement's clearance, not somewhere within a raster cell.
      std::array<double, 2> nearest{kInf, kInf};
      for (const auto& [tooth, d] : map.lower.teeth_in_contact) {
        double& n = nearest[right_side(tooth) ? 0 : 1];
        n = std::min(n, d);
      }
      std::printf("  nearest %.3f right %.3f left\n", nearest[0], nearest[1]);
      EXPECT_LT(nearest[0], 0.05);
      EXPECT_LT(nearest[1], 0.05);
      EXPECT_GT(vb->contacts_right, 0u);
      EXPECT_GT(vb->contacts_left, 0u);
      EXPECT_GT(map.lower.teeth_right, 0u);
      EXPECT_GT(map.lower.teeth_left, 0u);
      EXPECT_LT(map.penetration_mm, 0.1);
      EXPECT_LT(std::abs(vb->rotation_deg), 3.0);
      EXPECT_LT(std::abs(vb->shift_mm[0]), 1.0);
      EXPECT_LT(std::abs(vb->shift_mm[1]), 1.0);
      EXPECT_LT(std::abs(vb->tilt_deg[0]), 2.0);
      EXPECT_LT(std::abs(vb->tilt_deg[1]), 2.0);
    }
}

// The coarse grid grows past an edge that holds its best until the best
// lies inside, or the reach stops it; each node is scored once, ties go
// to the first node in key order whatever order the grid grew in.
TEST(VirtualBite, GridGrowsUntilItsBestLiesInside) {
  struct Row {
    GridNode peak;
    GridNode reach;
    GridNode want;
    size_t scored;
  };
  const Row rows[] = {
      {{1, -1, 0}, {6, 6, 6}, {1, -1, 0}, 125},  // inside: the first grid only
      {{2, 0, 0}, {6, 6, 6}, {2, 0, 0}, 150},    // on the edge: one layer past it says so
      {{4, -5, 0}, {6, 6, 6}, {4, -5, 0}, 8 * 9 * 5},
      {{9, 0, -9}, {6, 6, 6}, {6, 0, -6}, 9 * 5 * 9},  // beyond reach: held at it
      {{0, 3, 0}, {0, 1, 6}, {0, 1, 0}, 1 * 3 * 5},    // a reach under the first grid's
  };
  for (const auto& row : rows) {
    std::map<GridNode, int> seen;
    const auto got = grow_grid(
        [&](const GridNode& n) -> std::optional<double> {
          ++seen[n];
          double d = 0.0;
          for (int k = 0; k < 3; ++k) d += std::abs(n[k] - row.peak[k]);
          return -d;
        },
        row.reach);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, row.want) << row.peak[0] << " " << row.peak[1] << " " << row.peak[2];
    EXPECT_EQ(seen.size(), row.scored) << row.peak[0] << " " << row.peak[1] << " " << row.peak[2];
    for (const auto& [n, times] : seen) EXPECT_EQ(times, 1);
  }
  // A flat ridge: the grid grows along it to the reach and keeps the first
  // node in key order, not the last one found.
  const auto ridge = grow_grid([](const GridNode& n) -> std::optional<double> { return n[1] == 2 ? 1.0 : 0.0; },
                               {3, 3, 3});
  EXPECT_EQ(ridge, (GridNode{-3, 2, -3}));
  // Invalid nodes (nothing, NaN) never win; none valid gives nothing.
  const auto holes = grow_grid(
      [](const GridNode& n) -> std::optional<double> {
        if (n[0] == 0) return std::numeric_limits<double>::quiet_NaN();
        if (n[0] > 0) return std::nullopt;
        return -1.0 * std::abs(n[1]) - std::abs(n[2]) + n[0];
      },
      {6, 6, 6});
  EXPECT_EQ(holes, (GridNode{-1, 0, 0}));
  EXPECT_FALSE(grow_grid([](const GridNode&) -> std::optional<double> { return std::nullopt; }, {6, 6, 6}));
}

// Contacts piled on one side beyond three times the other's count for
// nothing: an even bite beats one resting a whole side on a flat.
TEST(VirtualBite, ScoreHoldsByTheWeakerSide) {
  auto pl = [](uint64_t r, uint64_t l) { return Placement{0.0, r + l, r, l}; };
  EXPECT_EQ(score(pl(20, 20), 0.0), 80.0);
  EXPECT_EQ(score(pl(10, 30), 0.0), 60.0);
  EXPECT_EQ(score(pl(9, 77), 0.0), 54.0);  // was 104, above the even bite
  EXPECT_EQ(score(pl(0, 90), 5.0), -5.0);
  EXPECT_LT(score(pl(9, 77), 0.0), score(pl(23, 22), 0.0));
}

}  // namespace
