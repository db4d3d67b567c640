// The axis indicator: end positions, back-to-front order and clicks.
#include <gtest/gtest.h>

#include "qv_viewport/gizmo/axis.hpp"

namespace qv_viewport {
namespace {

TEST(AxisGizmo, DefaultCameraLayout) {
  const Vec2 c{100, 200};
  const Quat front = rotation(StdView::Front);
  const auto e = gizmo::ends(c, front);
  // Back to front: +Y points away, -Y at the viewer.
  EXPECT_EQ(e.front().label, "Y");
  EXPECT_EQ(e.back().view, StdView::Front);
  for (const auto& a : e) {
    if (a.label == "X") {
      EXPECT_NEAR(a.pos.x, 126, 1e-4);
      EXPECT_NEAR(a.pos.y, 200, 1e-4);
    }
    if (a.label == "Z") {
      EXPECT_NEAR(a.pos.x, 100, 1e-4);
      EXPECT_NEAR(a.pos.y, 174, 1e-4);
    }
  }
  // Both Y ends sit on the centre; the one in front wins the click.
  EXPECT_EQ(gizmo::hit(c, front, c), StdView::Front);
  EXPECT_EQ(gizmo::hit(c, front, {126, 208}), StdView::Left);
  EXPECT_FALSE(gizmo::hit(c, front, {126, 208.01f}));
  EXPECT_EQ(gizmo::hit(c, front, {100, 174}), StdView::Top);
  EXPECT_EQ(gizmo::hit(c, rotation(StdView::Top), c), StdView::Top);
  // Every end's click view looks from that end towards the centre.
  for (StdView v : {StdView::Left, StdView::Back, StdView::Top, StdView::Right, StdView::Front, StdView::OcclusalUpper})
    EXPECT_EQ(gizmo::hit(c, rotation(v), c), v) << int(v);
}

TEST(AxisGizmo, EqualDepthsKeepTableOrder) {
  // Identity orientation looks along -Z: the four side ends have depth 0
  // and stay in the order +X, +Y, -X, -Y between -Z and +Z.
  const auto e = gizmo::ends({0, 0}, Quat{});
  ASSERT_EQ(e[0].view, StdView::OcclusalUpper);
  EXPECT_EQ(e[1].label, "X");
  EXPECT_EQ(e[2].label, "Y");
  EXPECT_EQ(e[3].view, StdView::Right);
  EXPECT_EQ(e[4].view, StdView::Front);
  EXPECT_EQ(e[5].label, "Z");
}

}  // namespace
}  // namespace qv_viewport
