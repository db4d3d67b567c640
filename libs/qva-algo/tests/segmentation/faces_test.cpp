#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "qva_algo/segmentation/faces.hpp"

namespace {

using namespace qva_algo::segmentation;
using faces::Arch;

faces::SeedLabels seed_labels(std::span<const Vec3> c, std::span<const Seed> seeds, Arch arch,
                              const std::optional<std::vector<uint8_t>>& band,
                              const std::optional<std::vector<size_t>>& previous) {
  auto s = faces::build_seed_labels(c, seeds, arch, band, previous);
  EXPECT_TRUE(s) << s.error().message();
  return s ? *s : faces::SeedLabels{};
}

qv_case::Fdi fdi(uint8_t n) { return *qv_case::Fdi::try_from(n); }

// Centres of a flat 0.5 mm grid over [-15, 15] x [-15, 15] at z = 0.
std::vector<Vec3> flat_centres() {
  std::vector<Vec3> c;
  for (int j = 0; j < 60; ++j)
    for (int i = 0; i < 60; ++i) c.push_back({-14.75 + 0.5 * i, -14.75 + 0.5 * j, 0.0});
  return c;
}

size_t count(const std::vector<int64_t>& s, int64_t v) { return size_t(std::count(s.begin(), s.end(), v)); }

TEST(SegFaces, TablesFollowTheArchOrder) {
  const auto c = flat_centres();
  const std::vector<Seed> seeds{{fdi(21), {4, 0, 1}}, {fdi(11), {-4, 0, 1}}, {fdi(36), {0, 0, 1}}, {fdi(51), {0, 5, 1}}};
  const auto s = seed_labels(c, seeds, Arch::Upper, std::nullopt, std::nullopt);
  // Lower and deciduous teeth get no label.
  EXPECT_EQ(s.table, (std::vector<uint16_t>{0, 11, 21}));
  EXPECT_GT(count(s.seed, 1), 6u);
  EXPECT_GT(count(s.seed, 2), 6u);
}

TEST(SegFaces, OverlappingPatchesGoToTheLaterTooth) {
  const auto c = flat_centres();
  const std::vector<Seed> seeds{{fdi(21), {1, 0, 1}}, {fdi(11), {-1, 0, 1}}};
  const auto s = seed_labels(c, seeds, Arch::Upper, std::nullopt, std::nullopt);
  // The face at (0.25, 0.25) lies within 0.4 * 8.5 of both seeds.
  const size_t mid = 30 * 60 + 30;
  EXPECT_EQ(s.seed[mid], 2);
}

TEST(SegFaces, PatchHeightRuleAndNearestFallback) {
  const auto c = flat_centres();
  // Tooth 16 has a patch radius of 4 mm. 3.5 mm above the faces: none is a
  // candidate, the 6 nearest are taken.
  const std::vector<Seed> high{{fdi(16), {0.1, 0.1, 3.5}}};
  EXPECT_EQ(count(seed_labels(c, high, Arch::Upper, std::nullopt, std::nullopt).seed, 1), 6u);
  const std::vector<Seed> low{{fdi(16), {0.1, 0.1, 3.4}}};
  EXPECT_GT(count(seed_labels(c, low, Arch::Upper, std::nullopt, std::nullopt).seed, 1), 6u);
}

TEST(SegFaces, GumSeedsKeepClearOfTheTeeth) {
  const auto c = flat_centres();
  const std::vector<Seed> one{{fdi(11), {0, 0, 0}}};
  // Everything in the border band: still no gum seed within 3 mm.
  const std::vector<uint8_t> band(c.size(), 1);
  const auto s = seed_labels(c, one, Arch::Upper, band, std::nullopt);
  for (size_t f = 0; f < c.size(); ++f) {
    const double d = std::hypot(c[f][0], c[f][1]);
    if (d < 3.0) {
      EXPECT_NE(s.seed[f], 0) << f;
    } else if (d > 3.4) {
      EXPECT_EQ(s.seed[f], 0) << f;
    }
  }
  // Without the band a single tooth's curve is one point: gum beyond
  // B / 2 + 3.5 = 7 mm in the plane 3.5 mm below the mark; in the mark's
  // own plane, where its crown may reach, only beyond the crown's larger
  // diameter and a millimetre (8.5 + 1 mm).
  const std::vector<Seed> high{{fdi(11), {0, 0, 3.5}}};
  const auto curve = seed_labels(c, high, Arch::Upper, std::nullopt, std::nullopt);
  const auto level = seed_labels(c, one, Arch::Upper, std::nullopt, std::nullopt);
  for (size_t f = 0; f < c.size(); ++f) {
    const double d = std::hypot(c[f][0], c[f][1]);
    EXPECT_EQ(curve.seed[f], d > 7.0 ? 0 : (d > 2.0 ? -1 : curve.seed[f])) << f;
    if (d > 9.5) {
      EXPECT_EQ(level.seed[f], 0) << f;
    } else if (d > 3.4) {
      EXPECT_EQ(level.seed[f], -1) << f;
    }
  }
  // Only deciduous seeds: the table holds gum alone and only the band seeds.
  const std::vector<Seed> milk{{fdi(51), {0, 0, 0}}};
  const auto m = seed_labels(c, milk, Arch::Upper, band, std::nullopt);
  EXPECT_EQ(m.table, (std::vector<uint16_t>{0}));
  EXPECT_EQ(count(m.seed, 0), c.size());
  // A band or previous labelling of another face count is refused.
  const std::vector<uint8_t> short_band(c.size() - 1, 1);
  EXPECT_FALSE(faces::build_seed_labels(c, one, Arch::Upper, short_band, std::nullopt));
  EXPECT_FALSE(faces::build_seed_labels(c, one, Arch::Upper, std::nullopt, std::vector<size_t>(c.size() + 1, 1)));
}

TEST(SegFaces, RecentringMovesTowardsTheRegion) {
  const auto c = flat_centres();
  const std::vector<uint16_t> table{0, 11};
  // The tooth's region is the disc of radius 2 around (3, 0).
  std::vector<size_t> walk(c.size(), 0);
  size_t region = 0;
  for (size_t f = 0; f < c.size(); ++f)
    if (std::hypot(c[f][0] - 3.0, c[f][1]) < 2.0) walk[f] = 1, ++region;
  ASSERT_GT(region, 9u);
  const std::vector<Seed> seeds{{fdi(11), {0, 0, 1}}, {fdi(21), {0, 0, 1}}};
  const auto moved = faces::recentre_seeds(seeds, walk, c, table);
  // At most 0.3 * W(11) = 2.55 towards the region's centre; 21 is not in the table.
  EXPECT_NEAR(moved[0].position[0], 2.55, 1e-9);
  EXPECT_NEAR(moved[0].position[1], 0.0, 1e-9);
  EXPECT_EQ(moved[0].position[2], 1.0);
  EXPECT_EQ(moved[1].position, seeds[1].position);
  // Ten faces or fewer: the seed stays.
  std::vector<size_t> few(c.size(), 0);
  for (size_t f = 0; f < 9; ++f) few[f] = 1;
  EXPECT_EQ(faces::recentre_seeds(seeds, few, c, table)[0].position, seeds[0].position);
}

TEST(SegFaces, WalkLeavesUnseededIslandsToTheGum) {
  // Two separate strips of two faces: the first holds fixed faces, the
  // second none.
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {1, 1, 5}};
  const std::vector<Tri> t{{0, 1, 2}, {2, 1, 3}, {4, 5, 6}, {6, 5, 7}};
  auto g = graph::face_graph(v, t, 0.2, 1.0, 0.0);
  const std::vector<int64_t> seed{1, -1, -1, -1};
  const std::vector<size_t> warm{1, 1, 1, 1};
  auto w = faces::random_walk(*g, seed, 2, warm, 1e-6, 100);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->labels, (std::vector<size_t>{1, 1, 0, 0}));
  // Equal pulls of gum and tooth give gum: a free face between a gum face
  // and a tooth face across two edges of length 1.
  const std::vector<Vec3> v3{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {-1, 0, 0}};
  const std::vector<Tri> t3{{0, 1, 2}, {1, 0, 3}, {0, 2, 4}};
  auto g3 = graph::face_graph(v3, t3, 0.2, 1.0, 0.0);
  const std::vector<int64_t> s3{-1, 0, 1};
  auto w3 = faces::random_walk(*g3, s3, 2, std::vector<size_t>(3, 1), 1e-12, 100);
  EXPECT_EQ(w3->labels, (std::vector<size_t>{0, 0, 1}));
  // A seed label beyond the table is refused.
  EXPECT_FALSE(faces::random_walk(*g3, std::vector<int64_t>{-1, 0, 2}, 2, std::vector<size_t>(3, 0), 1e-6, 10));
}

TEST(SegFaces, ToyArchPartitionAndDiagnostics) {
  const auto a = seg_fixtures::toy_arch();
  faces::FaceParams p;
  auto r = faces::segment_faces(a.mesh.v, a.mesh.t, a.seeds, Arch::Upper, p);
  ASSERT_TRUE(r);
  const auto& [labels, d] = *r;
  EXPECT_EQ(d.faces, a.mesh.t.size());
  ASSERT_TRUE(d.seed_shift_mm);
  EXPECT_GT(d.gum_seed_faces, 0u);
  EXPECT_GT(d.tooth_seed_faces, 0u);
  EXPECT_LT(d.cg_residual, 1e-4);
  // Faces whose three corners agree on the truth mostly get that label.
  size_t agree = 0, total = 0;
  for (size_t f = 0; f < labels.size(); ++f) {
    const auto& t = a.mesh.t[f];
    const uint16_t l = a.truth[t[0]];
    if (a.truth[t[1]] != l || a.truth[t[2]] != l) continue;
    ++total;
    agree += labels[f] == l;
  }
  EXPECT_GT(double(agree) / double(total), 0.97);

  p.recentre_rounds = 0;
  auto once = faces::segment_faces(a.mesh.v, a.mesh.t, a.seeds, Arch::Upper, p);
  EXPECT_FALSE(once->second.seed_shift_mm);
  EXPECT_LE(once->second.cg_iterations, d.cg_iterations);
}

}  // namespace
