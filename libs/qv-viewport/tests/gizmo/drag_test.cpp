// Gizmo drags: back at the start is the identity for every handle, drags
// follow the pointer, and snapping gives exact steps.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qv_viewport/gizmo/drag.hpp"

namespace qv_viewport {
namespace {

using K = GizmoHandle::Kind;

// The default camera looks along +Y with +Z up: the X ring is edge-on.
Projector front_projector() { return {Camera{}, {{0, 0}, {800, 600}}, Bounds{{0, 0, 0}, 20}}; }

TEST(Drag, BackAtTheStartIsTheIdentity) {
  const Projector pj = front_projector();
  const Vec3 pivot{1, 2, -1};
  const Vec2 c = pj.screen(pivot);
  const GizmoHandle handles[] = {{K::Axis, 0}, {K::Axis, 2}, {K::Plane, 1}, {K::Plane, 2}, {K::Center, 0},
                                 {K::Ring, 0}, {K::Ring, 1}, {K::Ring, 2}, {K::Scale, 0}};
  for (const GizmoHandle& h : handles)
    for (bool snap : {false, true}) {
      const Vec2 press{c.x + 60, c.y - 35};
      Drag d = Drag::start(h, pivot, pj, press);
      d.update(pj, {press.x + 120, press.y + 70}, snap);
      const GizmoDelta back = d.update(pj, press, snap);
      EXPECT_TRUE(back.is_identity()) << int(h.kind) << " axis " << int(h.axis) << " snap " << snap;
      EXPECT_EQ(back.pivot, pivot);
    }
}

TEST(Drag, AxisAndCenterFollowThePointer) {
  const Projector pj = front_projector();
  const Vec2 c = pj.screen({0, 0, 0});
  // 100 points to the right at the pivot's depth along X.
  const float per_point = 2 * pj.camera.half_height() / 600;
  Drag ax = Drag::start({K::Axis, 0}, {}, pj, c);
  const GizmoDelta m = ax.update(pj, {c.x + 100, c.y}, false);
  EXPECT_NEAR(m.translation.x, 100 * per_point, 1e-3);
  EXPECT_EQ(m.translation.y, 0);
  Drag ce = Drag::start({K::Center, 0}, {}, pj, c);
  const GizmoDelta v = ce.update(pj, {c.x - 50, c.y - 30}, false);
  EXPECT_NEAR(v.translation.x, -50 * per_point, 1e-3);
  EXPECT_NEAR(v.translation.z, 30 * per_point, 1e-3);
  EXPECT_NEAR(v.translation.y, 0, 1e-4);
  // The Y axis runs along the view ray: no parameter, the delta stays.
  Drag ay = Drag::start({K::Axis, 1}, {}, pj, c);
  EXPECT_TRUE(ay.update(pj, c, false).is_identity());
}

TEST(Drag, SnappingSteps) {
  const Projector pj = front_projector();
  const Vec2 c = pj.screen({0, 0, 0});
  // Axis: raw parameter changes of 1.26 and -0.24 snap to 1.5 and 0.
  struct AxisRow {
    float raw, want;
  };
  for (const AxisRow& r : {AxisRow{1.26f, 1.5f}, AxisRow{-0.24f, 0.0f}, AxisRow{0.74f, 0.5f}}) {
    Drag d = Drag::start({K::Axis, 0}, {}, pj, c);
    const float now = d.update(pj, {c.x + 30, c.y}, false).translation.x;
    d.grab.x += now - r.raw;
    EXPECT_EQ(d.update(pj, {c.x + 30, c.y}, true).translation.x, r.want) << r.raw;
  }
  // Edge-on ring: motion along its screen tangent turns, across it nothing.
  struct RingRow {
    double deg, want_deg;
  };
  for (const RingRow& r : {RingRow{7.4, 5}, RingRow{7.6, 10}, RingRow{-2.4, 0}}) {
    Drag d = Drag::start({K::Ring, 0}, {}, pj, {c.x, c.y - 90});
    ASSERT_TRUE(d.edge_on);
    const float a = float(r.deg * std::numbers::pi / 180) * d.pixels_per_radian;
    const Vec2 p{d.start_pointer.x + d.tangent.x * a, d.start_pointer.y + d.tangent.y * a};
    const GizmoDelta raw = d.update(pj, p, false);
    EXPECT_NEAR(2 * std::asin(raw.rotation.x), r.deg * std::numbers::pi / 180, 1e-5);
    const GizmoDelta snapped = d.update(pj, p, true);
    EXPECT_NEAR(2 * std::asin(snapped.rotation.x), r.want_deg * std::numbers::pi / 180, 1e-6) << r.deg;
    const Vec2 across{d.start_pointer.x - d.tangent.y * 40, d.start_pointer.y + d.tangent.x * 40};
    EXPECT_NEAR(d.update(pj, across, false).rotation.x, 0, 1e-6);
  }
  // Scale: 50 to 100 points is 2; far and near clamp; snap never gives 0.
  struct ScaleRow {
    float to;
    bool snap;
    float want;
  };
  for (const ScaleRow& r : {ScaleRow{100, false, 2.0f}, ScaleRow{1000, false, 20.0f}, ScaleRow{1, false, 0.05f},
                            ScaleRow{0.5f, true, 0.05f}, ScaleRow{61, true, 1.2f}}) {
    Drag d = Drag::start({K::Scale, 0}, {}, pj, {c.x + 50, c.y});
    EXPECT_NEAR(d.update(pj, {c.x + r.to, c.y}, r.snap).scale, r.want, 1e-5) << r.to;
  }
}

TEST(GizmoDelta, MatrixAndIdentity) {
  const Vec3 pivot{3, -2, 5};
  GizmoDelta rot = GizmoDelta::identity(pivot);
  rot.rotation = axis_angle({0, 0, 1}, 0.7f);
  const Vec3 kept = transform_point(rot.matrix(), pivot);
  EXPECT_NEAR(length(kept - pivot), 0, 1e-5);
  GizmoDelta sc = GizmoDelta::identity(pivot);
  sc.scale = 2;
  EXPECT_NEAR(length(transform_point(sc.matrix(), pivot) - pivot), 0, 1e-5);
  const Vec3 far = transform_point(sc.matrix(), pivot + Vec3{1, 0, 0});
  EXPECT_NEAR(far.x, pivot.x + 2, 1e-5);
  GizmoDelta mv = GizmoDelta::identity(pivot);
  mv.translation = {1, 2, 3};
  EXPECT_EQ(transform_point(mv.matrix(), {0, 0, 0}), (Vec3{1, 2, 3}));
  EXPECT_TRUE(GizmoDelta::identity(pivot).is_identity());
  sc.scale = 0.9999f;
  EXPECT_FALSE(sc.is_identity());
  mv.translation = {0, 0, 0.0001f};
  EXPECT_FALSE(mv.is_identity());
  mv.translation = {0, 0, NAN};
  EXPECT_FALSE(mv.is_identity());
}

}  // namespace
}  // namespace qv_viewport
