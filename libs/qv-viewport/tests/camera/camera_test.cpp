// The orbit camera: standard views, interaction steps, framing with insets
// and the projection geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qv_viewport/camera/camera.hpp"

namespace qv_viewport {
namespace {

void expect_near(Vec3 a, Vec3 b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST(Camera, DefaultLooksAlongPlusYWithZUp) {
  const Camera c;
  expect_near(c.forward(), {0, 1, 0}, 1e-6f, "forward");
  expect_near(c.up(), {0, 0, 1}, 1e-6f, "up");
  expect_near(c.right(), {1, 0, 0}, 1e-6f, "right");
  expect_near(c.eye(), {0, -100, 0}, 1e-4f, "eye");
  EXPECT_FLOAT_EQ(c.distance, 100.0f);
  EXPECT_FLOAT_EQ(c.fov_y, float(std::numbers::pi / 6));
  EXPECT_FALSE(c.orthographic);
  EXPECT_NEAR(c.half_height(), 100 * std::tan(std::numbers::pi / 12), 1e-4);
}

TEST(Camera, StandardViewsTable) {
  struct Row {
    StdView view;
    Vec3 forward, up, right;
  };
  // Right = forward x up; the occlusal views keep the front teeth (-Y) at
  // the top of the screen, Top has +Y up.
  const Row rows[] = {
      {StdView::Front, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {StdView::Back, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
      {StdView::Right, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
      {StdView::Left, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {StdView::OcclusalUpper, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
      {StdView::OcclusalLower, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}},
      {StdView::Top, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  for (const Row& r : rows) {
    Camera c;
    c.target = {1, 2, 3};
    c.distance = 42;
    c.set_view(r.view);
    SCOPED_TRACE(int(r.view));
    expect_near(c.forward(), r.forward, 1e-6f, "forward");
    expect_near(c.up(), r.up, 1e-6f, "up");
    expect_near(c.right(), r.right, 1e-6f, "right");
    expect_near(c.eye(), Vec3{1, 2, 3} - r.forward * 42, 1e-4f, "eye");
    const Quat q = c.orientation;
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
  }
}

TEST(Camera, OrbitTurnsAboutWorldZAndOwnRightAxis) {
  Camera c;
  c.orbit(float(std::numbers::pi / 2), 0);
  // A quarter turn about +Z takes the forward +Y to -X; up stays +Z.
  expect_near(c.forward(), {-1, 0, 0}, 1e-6f, "yaw forward");
  expect_near(c.up(), {0, 0, 1}, 1e-6f, "yaw up");
  c = Camera{};
  c.orbit(0, float(std::numbers::pi / 2));
  // Pitching up a quarter turn about the right axis looks straight up.
  expect_near(c.forward(), {0, 0, 1}, 1e-6f, "pitch forward");
  expect_near(c.right(), {1, 0, 0}, 1e-6f, "pitch right");
  // The pitch is not limited: over the top is allowed.
  c.orbit(0, float(std::numbers::pi / 2));
  expect_near(c.forward(), {0, -1, 0}, 1e-5f, "over the top");
}

TEST(Camera, PanFollowsThePointerAtTargetDepth) {
  Camera c;
  const float h = 400;
  const Vec3 p0 = c.project_ndc({0, 0, 0}, 1, std::nullopt);
  c.pan_pixels(20, -10, h);
  // The world origin moved 20 points right and 10 up on screen.
  const Vec3 p1 = c.project_ndc({0, 0, 0}, 1, std::nullopt);
  EXPECT_NEAR((p1.x - p0.x) * 0.5f * h, 20, 1e-3);
  EXPECT_NEAR((p1.y - p0.y) * 0.5f * h, 10, 1e-3);
  c.orthographic = true;
  c.target = {};
  c.pan_pixels(20, -10, h);
  const Vec3 p2 = c.project_ndc({0, 0, 0}, 1, std::nullopt);
  EXPECT_NEAR(p2.x * 0.5f * h, 20, 1e-3);
  EXPECT_NEAR(p2.y * 0.5f * h, 10, 1e-3);
}

TEST(Camera, ZoomKeepsThePointUnderThePointerAndClamps) {
  for (bool ortho : {false, true}) {
    Camera c;
    c.orthographic = ortho;
    c.target = {3, 4, 5};
    const float aspect = 1.5f;
    const float h = c.distance * std::tan(c.fov_y / 2);
    const Vec3 p = c.target + c.right() * (0.4f * h * aspect) + c.up() * (-0.3f * h);
    const Vec3 before = c.project_ndc(p, aspect, std::nullopt);
    c.zoom_at(0.5f, 0.4f, -0.3f, aspect);
    EXPECT_FLOAT_EQ(c.distance, 50.0f);
    const Vec3 after = c.project_ndc(p, aspect, std::nullopt);
    EXPECT_NEAR(after.x, before.x, 1e-5f);
    EXPECT_NEAR(after.y, before.y, 1e-5f);
  }
  Camera c;
  c.target = {1, 2, 3};
  c.zoom_at(3, 0, 0, 1);  // at the centre only the distance changes
  EXPECT_EQ(c.target, (Vec3{1, 2, 3}));
  EXPECT_FLOAT_EQ(c.distance, 300);
  c.zoom_at(0, 0, 0, 1);
  EXPECT_FLOAT_EQ(c.distance, 0.001f);
  c.zoom_at(1e30f, 0, 0, 1);
  EXPECT_FLOAT_EQ(c.distance, 10000000.0f);
}

// Every corner of the box projects inside the free region (pixels, y down).
void expect_framed(const Camera& c, Vec3 lo, Vec3 hi, float w, float h, Insets in, float slack) {
  for (int i = 0; i < 8; ++i) {
    const Vec3 p{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    const Vec3 n = c.project_ndc(p, w / h, std::nullopt);
    const float px = (n.x + 1) * 0.5f * w, py = (1 - n.y) * 0.5f * h;
    EXPECT_GE(px, in.left - slack);
    EXPECT_LE(px, w - in.right + slack);
    EXPECT_GE(py, in.top - slack);
    EXPECT_LE(py, h - in.bottom + slack);
  }
}

TEST(Camera, FitBoxInKeepsTheArchInsideItsInsets) {
  // An arch-sized box (mm) in every standard view, both projections, with
  // lopsided insets (a side panel on the left, a toolbar on top).
  const Vec3 lo{-28, -45, -8}, hi{30, 5, 11};
  const float w = 1200, h = 800;
  const Insets in{300, 60, 20, 10};
  for (bool ortho : {false, true})
    for (int v = 0; v < 7; ++v) {
      Camera c;
      c.orthographic = ortho;
      c.set_view(StdView(v));
      c.fit_box_in(lo, hi, w, h, in, 1.1f);
      SCOPED_TRACE(std::to_string(v) + (ortho ? " ortho" : " persp"));
      expect_framed(c, lo, hi, w, h, in, 0.01f);
      // Tight: with no margin some corner touches the free region's edge.
      Camera t = c;
      t.fit_box_in(lo, hi, w, h, in, 1.0f);
      float reach = 0;
      for (int i = 0; i < 8; ++i) {
        const Vec3 p{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
        const Vec3 n = t.project_ndc(p, w / h, std::nullopt);
        const float px = (n.x + 1) * 0.5f * w, py = (1 - n.y) * 0.5f * h;
        reach = std::max({reach, in.left - px, px - (w - in.right), in.top - py, py - (h - in.bottom)});
      }
      EXPECT_NEAR(reach, 0, 0.05f);
    }
}

TEST(Camera, FitBoxInEdgeCases) {
  const Vec3 lo{-10, -20, -5}, hi{10, 0, 5};
  // Symmetric insets target the box centre exactly.
  Camera c;
  c.fit_box_in(lo, hi, 800, 600, {50, 30, 50, 30}, 1.2f);
  EXPECT_EQ(c.target, (Vec3{0, -10, 0}));
  // A larger left inset puts the box right of the middle.
  c.fit_box_in(lo, hi, 800, 600, {300, 0, 0, 0}, 1.2f);
  EXPECT_GT(c.project_ndc({0, -10, 0}, 800.0f / 600.0f, std::nullopt).x, 0.2f);
  // Insets leaving less than a point, or not numbers, are ignored.
  Camera whole, narrow, nan;
  whole.fit_box_in(lo, hi, 800, 600, {}, 1.2f);
  narrow.fit_box_in(lo, hi, 800, 600, {400, 0, 399.5f, 0}, 1.2f);
  nan.fit_box_in(lo, hi, 800, 600, {std::nanf(""), -5, INFINITY, 0}, 1.2f);
  EXPECT_EQ(narrow.target, whole.target);
  EXPECT_EQ(narrow.distance, whole.distance);
  EXPECT_EQ(nan.target, whole.target);
  EXPECT_EQ(nan.distance, whole.distance);
  // A point keeps a distance of at most 10 and is centred.
  Camera p;
  p.fit_box_in({1, 2, 3}, {1, 2, 3}, 800, 600, {}, 1.2f);
  EXPECT_FLOAT_EQ(p.distance, 10);
  EXPECT_EQ(p.target, (Vec3{1, 2, 3}));
  p.distance = 4;
  p.fit_box_in({1, 2, 3}, {1, 2, 3}, 800, 600, {}, 1.2f);
  EXPECT_FLOAT_EQ(p.distance, 4);
  // fit_box is fit_box_in on (aspect, 1) without insets.
  Camera a, b;
  a.fit_box(lo, hi, 1.5f, 1.3f);
  b.fit_box_in(lo, hi, 1.5f, 1.0f, {}, 1.3f);
  EXPECT_EQ(a, b);
}

TEST(Camera, FitSphereUsesTheNarrowerHalfAngle) {
  Camera c;
  c.fit_sphere({{1, 2, 3}, 10}, 2.0f, 1.0f);
  EXPECT_EQ(c.target, (Vec3{1, 2, 3}));
  EXPECT_NEAR(c.distance, 10 / std::sin(c.fov_y / 2), 1e-3);
  c.fit_sphere({{0, 0, 0}, 10}, 0.5f, 1.0f);
  const float hh = std::atan(std::tan(c.fov_y / 2) * 0.5f);
  EXPECT_NEAR(c.distance, 10 / std::sin(hh), 1e-3);
  c.fit_sphere({{0, 0, 0}, 0}, 1.0f, 1.0f);
  EXPECT_NEAR(c.distance, 0.001f / std::sin(c.fov_y / 2), 1e-6);
}

TEST(Camera, ClipPlanes) {
  Camera c;
  const auto [n0, f0] = c.clip_planes(std::nullopt);
  EXPECT_FLOAT_EQ(n0, 1.0f);
  EXPECT_FLOAT_EQ(f0, 10000.0f);
  // The bounds' depth range with a 2 % pad.
  const auto [n1, f1] = c.clip_planes(Bounds{{0, 0, 0}, 10});
  EXPECT_NEAR(n1, 100 - 10.2f - 0.001f, 1e-4);
  EXPECT_NEAR(f1, 100 + 10.2f + 0.001f, 1e-4);
  // Eye inside the bounds: the near plane stops at far / 10000.
  const auto [n2, f2] = c.clip_planes(Bounds{{0, 0, 0}, 1000});
  EXPECT_FLOAT_EQ(n2, f2 * 0.0001f);
  // A zero radius counts as absent.
  EXPECT_EQ(c.clip_planes(Bounds{{0, 0, 0}, 0}), c.clip_planes(std::nullopt));
  // Orthographic keeps what lies behind the eye.
  c.orthographic = true;
  const auto [n3, f3] = c.clip_planes(Bounds{{0, 0, 0}, 1000});
  EXPECT_LT(n3, 0);
  EXPECT_GT(f3, n3);
}

TEST(Camera, ProjectionMapsNearAndFarToZeroAndOne) {
  for (bool ortho : {false, true}) {
    Camera c;
    c.orthographic = ortho;
    const Bounds b{{0, 0, 0}, 10};
    const auto [n, f] = c.clip_planes(b);
    const Vec3 near_p = c.eye() + c.forward() * n, far_p = c.eye() + c.forward() * f;
    EXPECT_NEAR(c.project_ndc(near_p, 1.3f, b).z, 0, 1e-4);
    EXPECT_NEAR(c.project_ndc(far_p, 1.3f, b).z, 1, 1e-4);
    // The target is in the middle of the screen.
    const Vec3 t = c.project_ndc(c.target, 1.3f, b);
    EXPECT_NEAR(t.x, 0, 1e-6);
    EXPECT_NEAR(t.y, 0, 1e-6);
  }
}

TEST(Camera, RaysPassThroughTheirScreenPoints) {
  for (bool ortho : {false, true}) {
    Camera c;
    c.orthographic = ortho;
    c.set_view(StdView::OcclusalLower);
    c.orbit(0.3f, -0.2f);
    c.target = {2, -3, 1};
    const Bounds b{{0, 0, 0}, 30};
    const float aspect = 1.6f;
    const Ray r = c.ray(0.5f, -0.25f, aspect, b);
    EXPECT_NEAR(length(r.dir), 1, 1e-6);
    // A point further along the ray projects to the same ndc.
    const Vec3 q = c.project_ndc(r.origin + r.dir * 80.0f, aspect, b);
    EXPECT_NEAR(q.x, 0.5f, 1e-4);
    EXPECT_NEAR(q.y, -0.25f, 1e-4);
    if (ortho) {
      expect_near(r.dir, c.forward(), 1e-6f, "parallel");
      // Pulled back in front of everything inside the bounds.
      EXPECT_GE(dot(c.forward(), b.center - r.origin), b.radius);
    }
  }
}

TEST(Camera, ScreenLength) {
  Camera c;
  EXPECT_EQ(c.screen_length({0, 0, 0}, 0, 800, 600, std::nullopt), 0);
  // At the target depth the view's full height is 2 * half_height.
  const float l = c.screen_length({0, 0, 0}, 10, 800, 600, std::nullopt);
  EXPECT_NEAR(l, 10 / (2 * c.half_height()) * 600, 1e-2);
}

}  // namespace
}  // namespace qv_viewport
