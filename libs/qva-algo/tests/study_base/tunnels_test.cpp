#include <gtest/gtest.h>

#include "qva_algo/study_base/solids.hpp"
#include "qva_algo/study_base/tunnels.hpp"

namespace qva_algo::study_base::tunnels {
namespace {

using qv_mesh::TriMesh;

constexpr float kVoxel = 0.25f;

Result<SdfGrid> box_field(double x0, double y0, double z0, double x1, double y1, double z1) {
  auto f = SdfGrid::from_mesh(prism(std::vector<Vec2>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, z0, z1), kVoxel,
                              4 * kVoxel);
  if (!f) return std::unexpected(StudyBaseError::geometry(f.error()));
  return *f;
}

// A bridge over a gap: base, two pillars and a bar, one handle.
SdfGrid bridge() {
  SdfGrid g = *box_field(0, 0, 0, 20, 6, 4);
  for (auto b : {box_field(0, 0, 3, 4, 6, 11), box_field(16, 0, 3, 20, 6, 11), box_field(0, 0, 10, 20, 6, 12)})
    EXPECT_TRUE(g.union_(*b).has_value());
  return g;
}

// The generator loops of the bridge run so that their 2 mm windows hold no
// whole handle: the search has to grow the window to find the loops at all.
TEST(StudyBaseTunnels, BridgeOverAGapIsCut) {
  SdfGrid field = bridge();
  const TriMesh model = main_piece(field.to_mesh()).mesh;
  ASSERT_EQ(genus(model), 1);
  const auto ls = loops(model);
  ASSERT_FALSE(ls.empty());
  // The shortest loop found runs around the bar (6 x 2 mm) or a pillar (6 x 4 mm).
  EXPECT_GT(ls[0].length, 15.0);
  EXPECT_LT(ls[0].length, 21.0);

  const SdfGrid clip = *box_field(-1, -1, -1, 21, 7, 13);
  auto scan = Scan::make(model, 1.5 * kVoxel);
  ASSERT_TRUE(scan.has_value());
  EXPECT_TRUE(scan->tunnels.empty());  // loops longer than 6 mm are not scan tunnels
  const Plan p = plan(model, field, *scan, kVoxel, {});
  EXPECT_TRUE(p.kept.empty());
  ASSERT_FALSE(p.disks.empty());
  EXPECT_FALSE(p.disks[0].fill);  // the centre lies in the bar: a cut
  EXPECT_TRUE(p.disks[0].flipped().fill);
  auto cut = apply(field, std::span(p.disks).first(1), kVoxel, kVoxel, 4 * kVoxel, clip);
  ASSERT_TRUE(cut.has_value());
  const TriMesh after = main_piece(cut->to_mesh()).mesh;
  EXPECT_EQ(genus(after), 0);
  // The anatomy at the cut moved; far from it nothing did.
  const std::vector<qv_mesh::Vec3f> far = {{2, 3, 0}, {10, 3, 0}};
  EXPECT_TRUE(keeps_anatomy(field, *cut, std::span(p.disks).first(1), far, kVoxel));
  // A surface that moves away from an anatomy point within a disk's reach refuses the change.
  SdfGrid shrunk = *box_field(0, 0, 0, 20, 6, 4);
  const SdfGrid before = shrunk;
  ASSERT_TRUE(shrunk.shift(-0.5f).has_value());
  const Disk d{{{qv_mesh::Vec3f{9, 2, 4}, qv_mesh::Vec3f{11, 2, 4}, qv_mesh::Vec3f{10, 4, 4}}}, true};
  const std::vector<qv_mesh::Vec3f> top = {{10, 3, 4}};
  const std::vector<qv_mesh::Vec3f> away = {{1, 1, 0}};
  EXPECT_FALSE(keeps_anatomy(before, shrunk, std::span(&d, 1), top, 0.1));
  EXPECT_TRUE(keeps_anatomy(before, shrunk, std::span(&d, 1), top, 0.6));
  EXPECT_TRUE(keeps_anatomy(before, shrunk, std::span(&d, 1), away, 0.1));
  EXPECT_TRUE(keeps_anatomy(before, shrunk, {}, top, 0.1));
}

TEST(StudyBaseTunnels, HoleThroughARingIsFilledAndKnownHandlesSkipped) {
  // A ring: a plate with a 4 x 4 mm hole; the loop around the hole is in empty space.
  SdfGrid ring = *box_field(0, 0, 0, 12, 12, 2);
  EXPECT_TRUE(ring.subtract(*box_field(4, 4, -1, 8, 8, 3)).has_value());
  const TriMesh model = main_piece(ring.to_mesh()).mesh;
  ASSERT_EQ(genus(model), 1);
  const Scan none = *Scan::make(prism(std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, 1), 1.5 * kVoxel);
  const Plan p = plan(model, ring, none, kVoxel, {});
  ASSERT_EQ(p.disks.size(), 1u);
  const auto& t = p.disks[0].triangles;
  ASSERT_FALSE(t.empty());
  const Vec3 centre{t[0][2][0], t[0][2][1], t[0][2][2]};
  const SdfGrid clip = *box_field(-1, -1, -1, 13, 13, 3);
  auto filled = apply(ring, p.disks, kVoxel, kVoxel, 4 * kVoxel, clip);
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ(genus(main_piece(filled->to_mesh()).mesh), 0);
  // A handle already kept near the same place is not planned again.
  const Plan again = plan(model, ring, none, kVoxel, {Kept{centre, 100.0}});
  EXPECT_TRUE(again.disks.empty());
  // The scan's own tunnel at the same place, open there: kept, no disk.
  Scan own = none;
  own.tunnels.push_back({centre, 100.0});
  const Plan keep = plan(model, ring, own, kVoxel, {});
  ASSERT_EQ(keep.kept.size(), 1u);
  EXPECT_TRUE(keep.disks.empty());
}

// The scan's own tunnels: a handle counts when its shortest loop is at
// least pi x the smallest diameter and at most 6 mm long.
TEST(StudyBaseTunnels, ScanTunnelsAreTheShortHandles) {
  const auto plate_with_hole = [](double side) {
    SdfGrid g = *box_field(0, 0, 0, 10, 10, 2);
    const double a = 5.0 - side / 2.0, b = 5.0 + side / 2.0;
    EXPECT_TRUE(g.subtract(*box_field(a, a, -1, b, b, 3)).has_value());
    return main_piece(g.to_mesh()).mesh;
  };
  const TriMesh small = plate_with_hole(1.0), wide = plate_with_hole(3.0);
  ASSERT_EQ(genus(small), 1);
  ASSERT_EQ(genus(wide), 1);
  // Both generators of the handle lead to the loop round the hole.
  const auto found = of_scan(small, 1.5 * kVoxel);
  ASSERT_FALSE(found.empty());
  for (const auto& [at, length] : found) {
    EXPECT_GT(length, 3.0);
    EXPECT_LE(length, 6.0);
    EXPECT_NEAR(at[0], 5.0, 0.5);
    EXPECT_NEAR(at[1], 5.0, 0.5);
  }
  EXPECT_TRUE(of_scan(wide, 1.5 * kVoxel).empty());  // its loop is longer than 6 mm
  EXPECT_TRUE(of_scan(small, 2.0).empty());           // narrower than the smallest diameter
}

}  // namespace
}  // namespace qva_algo::study_base::tunnels
