// The transform gizmo's hit priorities and layout rules.
#include <gtest/gtest.h>

#include <cmath>

#include "qv_viewport/gizmo/transform.hpp"
#include "projector.hpp"

namespace qv_viewport {
namespace {

using K = GizmoHandle::Kind;

using gizmo_test::projector;

Vec2 lerp(Vec2 a, Vec2 b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

TEST(TransformGizmo, MovePriorities) {
  const Projector pj = projector(StdView::Front);
  const TransformGizmo g{{0, 0, 0}, GizmoMode::Move};
  const GizmoLayout l = transform::layout(g, pj);
  const Vec2 c = l.center;
  ASSERT_TRUE(l.planes[2]);
  const auto& sq = *l.planes[2];
  const Vec2 in_square = lerp(lerp(sq[0], sq[1], 0.5f), lerp(sq[3], sq[2], 0.5f), 0.5f);
  const Vec2 on_x = lerp(c, l.ends[0].second, 0.8f);
  struct Row {
    Vec2 at;
    std::optional<GizmoHandle> want;
  };
  const Row rows[] = {
      {c, GizmoHandle{K::Center, 0}},
      {{c.x + 8.5f, c.y}, GizmoHandle{K::Center, 0}},  // the disc wins over arrows through it
      {in_square, GizmoHandle{K::Plane, 2}},
      {on_x, GizmoHandle{K::Axis, 0}},
      {{on_x.x, on_x.y + 6.5f}, GizmoHandle{K::Axis, 0}},
      {{c.x + 300, c.y + 250}, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(transform::hit(g, pj, r.at), r.want) << r.at.x << "," << r.at.y;
  // A square wins over an arrow within 7 points: its corner next to the
  // u axis lies 19.8 points along it.
  const Vec2 near_edge = lerp(sq[0], sq[1], 0.02f);
  EXPECT_EQ(transform::hit(g, pj, lerp(near_edge, lerp(sq[3], sq[2], 0.02f), 0.05f)), (GizmoHandle{K::Plane, 2}));
}

TEST(TransformGizmo, EqualDistanceArrowsPreferTheLowerAxis) {
  // Looking down -Z with +Y up: X points right, Y up; a point on the
  // diagonal bisector is equally far from both arrows.
  Projector pj{Camera{}, {{0, 0}, {800, 600}}, std::nullopt};
  pj.camera.set_view(StdView::Top);
  const TransformGizmo g{{0, 0, 0}, GizmoMode::Move};
  const GizmoLayout l = transform::layout(g, pj);
  // Straight down Z: the Z arrow is too short, the X and Y squares hidden.
  EXPECT_FALSE(l.ends[2].first);
  EXPECT_FALSE(l.planes[0]);
  EXPECT_FALSE(l.planes[1]);
  EXPECT_TRUE(l.planes[2]);
  const Vec2 c = l.center;
  const Vec2 q{c.x + 6.9f, c.y - 6.9f};  // 9.76 from the centre, 6.9 from both arrows
  EXPECT_EQ(transform::hit(g, pj, q), (GizmoHandle{K::Axis, 0}));
}

TEST(TransformGizmo, RotateAndScale) {
  const Projector pj = projector(StdView::Front);
  const TransformGizmo rot{{0, 0, 0}, GizmoMode::Rotate};
  const GizmoLayout l = transform::layout(rot, pj);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(l.rings[size_t(i)].size(), 73u);
    EXPECT_NEAR(l.rings[size_t(i)][0].first.x, l.rings[size_t(i)][72].first.x, 1e-3);
    EXPECT_NEAR(l.rings[size_t(i)][0].first.y, l.rings[size_t(i)][72].first.y, 1e-3);
    // A near-half ring point is that ring.
    for (size_t k = 0; k < 72; ++k)
      if (l.rings[size_t(i)][k].second && l.rings[size_t(i)][k + 1].second) {
        const Vec2 m = lerp(l.rings[size_t(i)][k].first, l.rings[size_t(i)][k + 1].first, 0.5f);
        const auto h = transform::hit(rot, pj, m);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->kind, K::Ring);
        break;
      }
  }
  EXPECT_FALSE(transform::hit(rot, pj, {l.center.x + 300, l.center.y}));
  const TransformGizmo sc{{0, 0, 0}, GizmoMode::Scale};
  const Vec2 c = transform::layout(sc, pj).center;
  struct Row {
    float r;
    bool hit;
  };
  for (const Row& r : {Row{0, true}, Row{9, true}, Row{40, false}, Row{61, true}, Row{79, true}, Row{80, false}})
    EXPECT_EQ(transform::hit(sc, pj, {c.x + r.r, c.y}).has_value(), r.hit) << r.r;
}

TEST(TransformGizmo, Readout) {
  GizmoDelta d = GizmoDelta::identity({});
  d.translation = {3, 4, 0};
  EXPECT_EQ(transform::readout(GizmoMode::Move, d), "5.00 mm");
  d.rotation = axis_angle({1, 0, 0}, 1.5707964f);
  EXPECT_EQ(transform::readout(GizmoMode::Rotate, d), "90.0\u00b0");
  d.scale = 1.25f;
  EXPECT_EQ(transform::readout(GizmoMode::Scale, d), "×1.250");
  EXPECT_EQ(transform::readout(GizmoMode::Rotate, GizmoDelta::identity({})), "0.0\u00b0");
}

}  // namespace
}  // namespace qv_viewport
