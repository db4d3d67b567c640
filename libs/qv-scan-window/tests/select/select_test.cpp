// Rectangle selection against a brute-force projection, the robust framing
// box and the follow thresholds.
#include <gtest/gtest.h>

#include <random>

#include "qv_scan_window/popup/framing.hpp"
#include "qv_scan_window/select/select.hpp"
#include "qv_viewport/camera/camera.hpp"

namespace qv_scan_window {
namespace {

using qv_viewport::Vec3;
using qv_ui::Rect;

qv_viewport::Camera camera() {
  qv_viewport::Camera c;
  c.orientation = qv_viewport::look_rotation({-0.9063078f, 0, -0.4226183f}, {0, 0, 1});
  return c;
}

TEST(Selection, InRectMatchesBruteForceAndKeepsEdges) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-60, 60);
  std::vector<Vec3> pts(50000);
  for (auto& p : pts) p = {u(rng), u(rng), u(rng)};
  pts[10] = {NAN, 0, 0};
  const auto cam = camera();
  const Rect view{{100, 50}, {900, 650}};
  const auto m = cam.view_proj(view.width() / view.height(), qv_viewport::Bounds{{0, 0, 0}, 104});
  const Rect sel{{300, 120}, {620, 700}};  // partly outside the view: callers clip first
  const auto got = select::in_rect(pts, m, view, sel);
  std::vector<uint32_t> want;
  for (uint32_t i = 0; i < pts.size(); ++i) {
    auto s = select::screen(m, view, pts[i]);
    if (s && s->x >= sel.min.x && s->x <= sel.max.x && s->y >= sel.min.y && s->y <= sel.max.y) want.push_back(i);
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(want.size(), 1000u);
  // A point projecting exactly onto the edge is in.
  const auto edge = select::screen(m, view, pts[want[0]]);
  const Rect tight{*edge, *edge};
  const auto one = select::in_rect(std::span(pts).subspan(want[0], 1), m, view, tight);
  EXPECT_EQ(one, std::vector<uint32_t>{0});
  // Behind the camera: never selected.
  const Vec3 behind = cam.target - cam.forward() * (cam.distance + 10);
  EXPECT_FALSE(select::screen(m, view, behind));
}

TEST(Framing, RobustBoxIgnoresStrayPointsFrom200Samples) {
  std::vector<Vec3> pts;
  for (int i = 0; i < 198; ++i) pts.push_back({float(i % 10), float(i % 7), float(i % 5)});
  pts.push_back({1000, 0, 0});
  auto plain = popup::framing::robust_box(pts);  // 199: the plain box
  EXPECT_EQ(plain->max.x, 1000);
  pts.push_back({0, 0, 0});
  auto robust = popup::framing::robust_box(pts);
  EXPECT_LT(robust->max.x, 20);
  EXPECT_FLOAT_EQ(robust->max.x - 9, 1.0f);  // margin of at least 1 mm
  EXPECT_FALSE(popup::framing::robust_box(std::vector<Vec3>{{NAN, 0, 0}}));
  // Over 16,384 points only a stride of them is read.
  std::vector<Vec3> many(40000, Vec3{1, 1, 1});
  many[1] = {500, 500, 500};  // not on the stride of 3
  EXPECT_EQ(popup::framing::robust_box(many)->max.x, 2.0f);
}

TEST(Framing, FollowThresholds) {
  using C = popup::framing::Follow::Clock;
  const C::time_point t0{};
  popup::framing::Follow f;
  EXPECT_FALSE(f.due(0, t0));
  EXPECT_TRUE(f.due(1, t0));
  f.framed(180, t0);
  EXPECT_FALSE(f.due(200, t0 + std::chrono::milliseconds(999)));
  EXPECT_TRUE(f.due(200, t0 + std::chrono::seconds(1)));
  f.framed(400, t0);
  EXPECT_FALSE(f.due(499, t0 + std::chrono::seconds(5)));
  EXPECT_TRUE(f.due(500, t0 + std::chrono::seconds(5)));
  f.user_moved = true;
  EXPECT_FALSE(f.due(5000, t0 + std::chrono::seconds(5)));
  f.reset();
  EXPECT_TRUE(f.due(401, t0));
  EXPECT_EQ(f.last_count, 400u);
}

}  // namespace
}  // namespace qv_scan_window
