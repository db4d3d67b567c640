/*
 * Tests how stops of a turntable scan are fused, both from recorded images and through RigLink on
 * a running session. The fixture renders the typodont at known angles and supplies the calibration
 * that fits them, which one test then shifts to make it wrong. For the live case a small backend
 * opens devices that render the table at a shared angle, so the test sets the angle and then asks
 * the link for a stop. The last test uses a session with no scanner connected and answers requests
 * by hand to check timeouts, cancellation and unsuitable replies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "qv_scanner/session/link.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "qv_turntable/sim/sim.hpp"

namespace qv_scanner::session {
namespace {

using namespace std::chrono_literals;

// The typodont on the simulated rig and its true calibration.
struct Rig {
  // Shared, because the devices opened by the test backend render through this same simulator.
  std::shared_ptr<sim::SimDevice> device;
  rig::RigCalibration calibration;

  Rig() {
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
    // The calibration is computed, not measured: the scene's z axis through the origin, carried
    // into the camera frame.
    calibration.axis_point = cfs.apply({0, 0, 0});
    calibration.axis_dir = cfs.rotate({0, 0, 1});
    calibration.platter_up = calibration.axis_dir;
    calibration.turntable_id = "sim";
    calibration.created = "2025-01-01T00:00:00Z";
  }
  std::shared_ptr<const std::vector<float>> image(uint64_t frame, float rotate) const {
    return std::make_shared<const std::vector<float>>(device->render_rig(frame, rotate, 0.0f).depth);
  }
};

const Rig& rig_fixture() {
  static const Rig r;
  return r;
}

TEST(RecordedStops, AShiftedCalibrationIsOutdated) {
  const auto& r = rig_fixture();
  std::vector<RecordedStop> stops;
  // The stops run from 0 to 315 degrees, so none of them repeats the starting position.
  for (int i = 0; i < 8; ++i) stops.push_back({45.0f * i, 0.0f, r.image(i, 45.0f * i)});
  const ScanSettings settings;
  const auto good = fuse_recorded_stops(settings, r.calibration, r.device->intrinsics(), stops);
  EXPECT_FALSE(good.calibration_outdated);
  ASSERT_EQ(good.replayed.size(), 8u);
  int flagged = 0;
  for (const auto& s : good.replayed) {
    EXPECT_TRUE(s.recorded);
    flagged += s.flagged;
  }
  // One flagged stop is tolerated even with the true calibration.
  EXPECT_LE(flagged, 1);
  EXPECT_EQ(good.kept.stops.size(), 8u);
  EXPECT_TRUE(good.kept.roi_mm);
  EXPECT_FALSE(good.cloud.points.empty());

  // The axis 3 mm off where it really is.
  rig::RigCalibration shifted = r.calibration;
  // The shift has to be perpendicular to the axis, since sliding the point along it would describe
  // the same line. Dividing by the length of the cross product makes the offset exactly 3 mm.
  const Vec3f side = cross3(shifted.axis_dir, {1, 0, 0});
  shifted.axis_point = add3(shifted.axis_point, scale3(side, 3.0f / std::sqrt(dot3(side, side))));
  // The images are the same as before, so the calibration alone accounts for the different
  // outcome.
  const auto bad = fuse_recorded_stops(settings, shifted, r.device->intrinsics(), stops);
  EXPECT_TRUE(bad.calibration_outdated);
  int bad_flagged = 0;
  for (const auto& s : bad.replayed) bad_flagged += s.flagged;
  EXPECT_GE(bad_flagged, 5);

  // Empty input: no stops, an empty cloud, no loop error.
  const auto none = fuse_recorded_stops(settings, r.calibration, r.device->intrinsics(), {});
  EXPECT_TRUE(none.kept.stops.empty());
  EXPECT_TRUE(none.cloud.points.empty());
  EXPECT_FALSE(none.error_deg);
}

// A scanner on the simulated rig whose table stands at `angle`.
class RigDevice final : public ScannerDevice {
 public:
  // The angle is shared and atomic, so the test can turn the table while a device is delivering
  // frames, even from another thread.
  RigDevice(std::shared_ptr<sim::SimDevice> d, std::shared_ptr<std::atomic<float>> angle)
      : d_(std::move(d)), angle_(std::move(angle)) {}
  DeviceInfo info() const override { return d_->info(); }
  ScanResult<void> start() override { return {}; }
  void stop() override {}
  // The timeout is ignored because a frame is always ready; the short sleep keeps the caller from
  // spinning.
  ScanResult<std::optional<DepthFrame>> next_frame(std::chrono::nanoseconds) override {
    std::this_thread::sleep_for(1ms);
    // The angle is read for each frame, so a new position shows from the next render on.
    return std::optional<DepthFrame>(d_->render_rig(n_++, angle_->load(), 0.0f));
  }

 private:
  std::shared_ptr<sim::SimDevice> d_;
  std::shared_ptr<std::atomic<float>> angle_;
  uint64_t n_ = 0;
};

class RigBackend final : public ScannerBackend {
 public:
  RigBackend(std::shared_ptr<sim::SimDevice> d, std::shared_ptr<std::atomic<float>> angle) : d_(d), angle_(angle) {}
  std::string_view id() const override { return "rig"; }
  ScanResult<void> availability() override { return {}; }
  ScanResult<std::vector<DeviceInfo>> list() override { return std::vector<DeviceInfo>{}; }
  // The id is ignored: each call gives a new device with its own frame counter on the same
  // simulator.
  ScanResult<std::unique_ptr<ScannerDevice>> open(std::string_view) override {
    return std::unique_ptr<ScannerDevice>(std::make_unique<RigDevice>(d_, angle_));
  }

 private:
  std::shared_ptr<sim::SimDevice> d_;
  std::shared_ptr<std::atomic<float>> angle_;
};

TEST(RigLinkCapture, StopsCapturedFusedAndKept) {
  const auto& r = rig_fixture();
  auto angle = std::make_shared<std::atomic<float>>(0.0f);
  RigBackend backend(r.device, angle);
  ScanSession s;
  ASSERT_TRUE(s.connect_with(backend, "rig"));
  s.set_rig(r.calibration, nullptr);
  ASSERT_TRUE(s.start_held());
  const RigLink link(s.shared());
  // Passed as the cancel check, so these requests end only by a reply, an error or the timeout.
  const auto never = [] { return false; };
  for (int i = 0; i < 4; ++i) {
    // The table has to be turned before the request, or the captured frames would still show the
    // previous position.
    angle->store(90.0f * i);
    auto o = link.capture({90.0f * i, 0.0f, 2, 1, true}, 20s, never);
    ASSERT_TRUE(o) << o.error().message();
    EXPECT_EQ(o->stop, static_cast<uint64_t>(i));
    EXPECT_FALSE(o->flagged);
    EXPECT_EQ(o->depth->size(), 128u * 96u);
    // The correction is checked from the second stop on, when there is an earlier one to compare
    // with.
    if (i > 0) {
      EXPECT_LT(std::fabs(o->correction_deg), 0.5f);
    }
  }
  // A capture that is not fused answers only the image.
  auto plain = link.capture({270.0f, 0.0f, 0, 0, false}, 20s, never);
  ASSERT_TRUE(plain);
  // Without fusing no stop is recorded, so this capture has no number and is not among the five
  // stops counted at the end.
  EXPECT_FALSE(plain->stop);
  angle->store(360.0f);
  // At 360 degrees the table is back where stop 0 was taken, which gives the loop closure two
  // views of one position.
  ASSERT_TRUE(link.capture({360.0f, 0.0f, 1, 1, true}, 20s, never));
  auto loop = link.close_loop(0, 20s, never);
  ASSERT_TRUE(loop) << loop.error().message();
  ASSERT_TRUE(loop->error_deg);
  EXPECT_LT(std::fabs(*loop->error_deg), 0.3f);
  auto kept = link.end_acquisition(20s, never);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ((*kept)->stops.size(), 5u);
  EXPECT_TRUE((*kept)->calibration);
  EXPECT_TRUE((*kept)->roi_mm);
  ASSERT_TRUE(s.stop());
  auto k2 = s.kept_stops();
  ASSERT_TRUE(k2);
  EXPECT_EQ(k2->stops.size(), 5u);
  // This compares pointers: the session and the earlier reply hold the same sample list.
  EXPECT_EQ(k2->stops[1].samples, (*kept)->stops[1].samples);  // shared, not copied
  // After the end no request is served any more.
  auto late = link.capture({0.0f, 0.0f, 1, 0, true}, 0ms, never);
  ASSERT_FALSE(late);
}

TEST(RigLinkCapture, HandshakeFailures) {
  ScanSession s;
  // Nothing is connected or started, so requests made here stay unanswered unless the test replies
  // itself.
  const RigLink link(s.shared());
  auto t = link.capture({0, 0, 1, 0, true}, 0ms, [] { return false; });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "scanner device error: no frame in time (stop)");
  // The timeout is zero here as well, so cancellation has to be reported ahead of it.
  auto c = link.capture({0, 0, 1, 0, true}, 0ms, [] { return true; });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), "cancelled");
  {
    std::lock_guard lock(s.shared()->live_mutex);
    s.shared()->live.error = std::pair{std::string("device-lost"), std::string("unplugged")};
  }
  // The stored device error ends the wait and is passed on, instead of a timeout message.
  auto e = link.capture({0, 0, 1, 0, true}, 1s, [] { return false; });
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "scanner device error: device-lost: unplugged");
  {
    // Cleared again, because the requests below would otherwise fail with this error.
    std::lock_guard lock(s.shared()->live_mutex);
    s.shared()->live.error.reset();
  }
  // A reply to a withdrawn request is never taken for the next one, and a
  // reply of the wrong kind is refused.
  uint64_t old_id = 0;
  {
    std::lock_guard lock(s.shared()->io_mutex);
    // One below the next id, so it cannot match the request that close_loop is about to make.
    old_id = s.shared()->io.next_id - 1;
  }
  // Plays the answering side by polling under the mutex until a request appears. The 200 tries
  // bound the loop, so join returns even if none ever does.
  std::thread late([&] {
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(s.shared()->io_mutex);
      if (s.shared()->io.request) {
        // The reply has the type close_loop waits for, so the old id is the only reason to reject
        // it.
        s.shared()->io.reply = std::pair{old_id, RigReply(std::in_place_type<LoopClosure>)};
        return;
      }
    }
  });
  auto stale = link.close_loop(0, 100ms, [] { return false; });
  // Joined before the assertion, since a failed ASSERT returns and destroying a joinable thread
  // ends the program.
  late.join();
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "scanner device error: no frame in time (stop)");
  std::thread wrong([&] {
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(s.shared()->io_mutex);
      if (s.shared()->io.request) {
        // This time the id is right but the reply is a loop closure for a capture, which gives an
        // error of its own and not a timeout.
        s.shared()->io.reply = std::pair{s.shared()->io.request->first, RigReply(std::in_place_type<LoopClosure>)};
        return;
      }
    }
  });
  auto mismatched = link.capture({0, 0, 1, 0, true}, 1s, [] { return false; });
  wrong.join();
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().message(), "scanner device error: unexpected rig reply");
  EXPECT_FALSE(s.kept_stops());
}

}  // namespace
}  // namespace qv_scanner::session
