#include <gtest/gtest.h>

#include <cmath>

#include "qv_scanner/session/loop.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "qv_turntable/sim/sim.hpp"

namespace qv_scanner::session {
namespace {

// Stops of the typodont on the simulated rig, fused at the poses the rig
// geometry predicts from the commanded angles, while the table really turns
// a little more per step.
struct Turn {
  std::unique_ptr<sim::SimDevice> device;
  rig::RigGeometry geometry;
  ScanSettings settings;

  Turn() {
    sim::SimOptions o;
    o.width = 128;
    o.height = 96;
    o.realtime = false;
    device = std::move(*sim::SimDevice::create(sim::SimBackend::info(sim::kUpperId, true), sim::typodont_arch(true), o));
    EXPECT_TRUE(device->with_rig(qv_turntable::sim::SimRig::create()));
    const auto c = sim::rig_camera_pose(o);
    Rigid scene_from_camera;
    scene_from_camera.cols = {c.x, c.y, c.z};
    scene_from_camera.t = c.origin;
    const Rigid cfs = scene_from_camera.inverse();
    rig::RigCalibration cal;
    cal.axis_point = cfs.apply({0, 0, 0});
    cal.axis_dir = cfs.rotate({0, 0, 1});
    cal.platter_up = cal.axis_dir;
    geometry = rig::RigGeometry::from_calibration(cal);
  }

  StopRecord stop(uint64_t frame, float commanded, float real) const {
    auto f = device->render_rig(frame, real, 0.0f);
    const auto depth = filter_depth(f.depth, f.intrinsics, settings, Region{&geometry, 0.0f});
    auto samples = std::make_shared<std::vector<StopSample>>();
    for (uint32_t i = 0; i < depth.size(); ++i)
      if (depth[i] > 0.0f && std::isfinite(depth[i])) samples->push_back({i, depth[i]});
    StopRecord s;
    s.pose = geometry.platter(commanded, 0.0f).inverse();
    s.samples = std::move(samples);
    s.intrinsics = f.intrinsics;
    s.rotate_deg = commanded;
    return s;
  }
  Fusion fusion(int stops, float step, float slip) const {
    Fusion F(0.3f);
    for (int i = 0; i < stops; ++i) F.stops.push_back(stop(i, step * i, (step + slip) * i));
    return F;
  }
};

const Turn& turn() {
  static const Turn t;
  return t;
}

TEST(LoopClosure, MeasuresSpreadsAndRebuilds) {
  const auto& t = turn();
  // 0.1 degree of slip per 30 degree step: 1.2 degrees over the turn.
  Fusion F = t.fusion(13, 30.0f, 0.1f);
  const Rigid first = F.stops[0].pose, last = F.stops[12].pose;
  const auto shared_before = F.stops[3].samples;
  const auto r = close_loop(F, t.geometry, 0.3f, 0);
  ASSERT_TRUE(r.error_deg);
  EXPECT_NEAR(std::fabs(*r.error_deg), 1.2f, 0.15f) << *r.error_deg;
  EXPECT_TRUE(r.rebuilt);
  EXPECT_EQ(F.stops[0].pose, first);
  const auto [a, d] = t.geometry.axis_at(0.0f);
  const Rigid expected = last.after(rig::about(a, d, *r.error_deg));
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(F.stops[12].pose.cols[c][k], expected.cols[c][k], 1e-5f);
  EXPECT_EQ(F.pose, F.stops[12].pose);
  EXPECT_GT(F.volume.block_count(), 0u);
  // The last stop now lies where the first sees it: measured again, the error is gone.
  const auto again = close_loop(F, t.geometry, 0.3f, 0);
  ASSERT_TRUE(again.error_deg);
  EXPECT_LT(std::fabs(*again.error_deg), 0.15f);
  // Removal, when it happened, copied the shared lists.
  if (r.removed_px > 0) {
    EXPECT_NE(F.stops[3].samples, shared_before);
  }
}

TEST(LoopClosure, WhenItOnlyMeasuresOrDoesNothing) {
  const auto& t = turn();
  Fusion F = t.fusion(13, 30.0f, 0.1f);
  const auto none = close_loop(F, std::nullopt, 0.3f, 0);
  EXPECT_FALSE(none.error_deg || none.rebuilt || none.removed_px);
  EXPECT_FALSE(close_loop(F, t.geometry, 0.3f, 13).error_deg);

  // Live frames fused into the volume: measured, nothing changed.
  F.integrated = 5;
  const Rigid last = F.stops.back().pose;
  const auto live = close_loop(F, t.geometry, 0.3f, 0);
  EXPECT_TRUE(live.error_deg);
  EXPECT_FALSE(live.rebuilt);
  EXPECT_EQ(F.stops.back().pose, last);

  // Three stops (two steps of 180): not measured; a turn of 358 degrees neither.
  Fusion three = t.fusion(3, 180.0f, 0.0f);
  EXPECT_FALSE(close_loop(three, t.geometry, 0.3f, 0).error_deg);
  Fusion short_turn = t.fusion(5, 89.5f, 0.0f);
  EXPECT_FALSE(close_loop(short_turn, t.geometry, 0.3f, 0).error_deg);
}

TEST(LoopClosure, BackgroundSamplesOfATurn) {
  // Sparse stops: 100 pixels that never move and 400 that do, in 8 stops.
  auto make = [](int stops, int fixed) {
    Fusion F(0.3f);
    for (int s = 0; s < stops; ++s) {
      StopRecord r;
      r.intrinsics = {100, 100, 100, 100, 50, 50};
      r.rotate_deg = 10.0f * s;
      auto v = std::make_shared<std::vector<StopSample>>();
      for (uint32_t i = 0; i < 500; ++i) {
        const bool still = i < static_cast<uint32_t>(fixed);
        v->push_back({i * 17u, still ? 200.0f : 150.0f + 3.0f * static_cast<float>(s) + 0.01f * i});
      }
      r.samples = std::move(v);
      F.stops.push_back(std::move(r));
    }
    return F;
  };
  const auto& g = turn().geometry;
  Fusion eight = make(8, 100);
  const auto held = eight.stops[0].samples;
  const auto r = close_loop(eight, g, 0.3f, 0);
  EXPECT_EQ(r.removed_px, 800u);
  EXPECT_TRUE(r.rebuilt);
  EXPECT_EQ(eight.stops[0].samples->size(), 400u);
  EXPECT_EQ(held->size(), 500u);  // an earlier holder keeps its list
  Fusion seven = make(7, 100);
  EXPECT_EQ(close_loop(seven, g, 0.3f, 0).removed_px, 0u);
  Fusion mostly = make(8, 200);  // 40 % background: nothing removed
  EXPECT_EQ(close_loop(mostly, g, 0.3f, 0).removed_px, 0u);
}

}  // namespace
}  // namespace qv_scanner::session
