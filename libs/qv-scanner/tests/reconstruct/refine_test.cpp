#include <gtest/gtest.h>

#include <cmath>

#include "qv_scanner/reconstruct/reconstruct.hpp"

namespace qv_scanner::reconstruct {
namespace {

// A small flat wall seen face on: enough to fuse, not to constrain a pose.
Prepared wall(float tilt) {
  Prepared p;
  p.intrinsics = {24, 18, 30, 30, 11.5f, 8.5f};
  p.depth.assign(24 * 18, 150.0f);
  p.weights.assign(24 * 18, 1.0f);
  p.tilt_deg = tilt;
  return p;
}

TEST(StopRefinement, GroupingOrderAndEdgeCases) {
  // Nothing prepared: nothing happens.
  std::vector<Rigid> poses(3, rig::about({0, 0, 150}, {0, 1, 0}, 1.0f));
  const auto before = poses;
  auto none = refine(std::vector<std::optional<Prepared>>(3), poses, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->passes.empty());
  EXPECT_EQ(none->refined, 0u);
  EXPECT_EQ(none->passes_corrected, 0u);
  EXPECT_EQ(poses, before);
  for (float v : none->rms_mm) EXPECT_TRUE(std::isnan(v));

  // Tilts 0, 0.04 and 0.09: the second joins the first pass, the third opens its own.
  std::vector<std::optional<Prepared>> near = {wall(0.0f), wall(0.04f), wall(0.09f), std::nullopt};
  std::vector<Rigid> p4(4);
  auto grouped = refine(near, p4, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(grouped);
  ASSERT_EQ(grouped->passes.size(), 2u);
  EXPECT_EQ(grouped->passes[0].stops, 2u);
  EXPECT_EQ(grouped->passes[1].tilt_deg, 0.09f);
  EXPECT_FALSE(grouped->rejected[3]);
  EXPECT_TRUE(std::isnan(grouped->rms_mm[3]));

  // Passes at 0 (2 stops), +20 (3) and -20 (2) are reported by tilt.
  std::vector<std::optional<Prepared>> three;
  for (float t : {0.0f, 20.0f, -20.0f, 20.0f, 0.0f, -20.0f, 20.0f}) three.push_back(wall(t));
  std::vector<Rigid> p7(7);
  auto ordered = refine(three, p7, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(ordered);
  ASSERT_EQ(ordered->passes.size(), 3u);
  EXPECT_EQ(ordered->passes[0].tilt_deg, -20.0f);
  EXPECT_EQ(ordered->passes[1].tilt_deg, 0.0f);
  EXPECT_EQ(ordered->passes[2].tilt_deg, 20.0f);
  EXPECT_EQ(ordered->passes[2].stops, 3u);

  // Cancelled at the first poll: an error and the poses as they were.
  std::vector<Rigid> pc = before;
  auto c = refine({wall(0.0f), wall(0.0f), wall(0.0f)}, pc, std::nullopt, std::nullopt, [] { return true; });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), "cancelled");
  EXPECT_EQ(pc, before);
}

}  // namespace
}  // namespace qv_scanner::reconstruct
