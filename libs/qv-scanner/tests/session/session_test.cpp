/*
 * Checks a scan session from its settings record up to a fused cloud, mostly with a scripted
 * scanner. A test gives FakeBackend a function from call number to frame; an opened device gets a
 * copy of it, and the session's acquisition thread pulls frames through next_frame while the test
 * thread polls the status with wait_for. A session must be connected before it can start, and
 * counts move while a test looks at them, so checks on them wait first. The last test uses the
 * simulated backend and measures the cloud against the model mesh.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <thread>

#include "qv_geom/bvh.hpp"
#include "qv_scanner/session/session.hpp"
#include "qv_scanner/sim/sim.hpp"

namespace qv_scanner::session {
namespace {

using namespace std::chrono_literals;

// Polls until `done` or 20 s; the loop is real-time, so tests wait for it.
template <class F>
bool wait_for(F done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A scanner that plays frames made by a function, then nothing.
class FakeDevice final : public ScannerDevice {
 public:
  using Make = std::function<std::optional<DepthFrame>(uint64_t)>;
  explicit FakeDevice(Make make) : make_(std::move(make)) {}
  DeviceInfo info() const override { return {"fake", "fake-1", "Fake", std::nullopt}; }
  ScanResult<void> start() override { return {}; }
  void stop() override {}
  ScanResult<std::optional<DepthFrame>> next_frame(std::chrono::nanoseconds) override {
    // n_ counts calls, not frames delivered, and start() does not reset it. It goes up before
    // make_ runs, so a call that throws uses up its number too.
    auto f = make_(n_++);
    // Keeps a caller that asks again at once from spinning while there is no frame.
    if (!f) std::this_thread::sleep_for(1ms);
    return f;
  }

 private:
  Make make_;
  uint64_t n_ = 0;
};

class FakeBackend final : public ScannerBackend {
 public:
  explicit FakeBackend(FakeDevice::Make make) : make_(std::move(make)) {}
  std::string_view id() const override { return "fake"; }
  ScanResult<void> availability() override { return {}; }
  ScanResult<std::vector<DeviceInfo>> list() override { return std::vector<DeviceInfo>{}; }
  // Ignores the id. A new device counts from call 0 again, with its own copy of make_.
  ScanResult<std::unique_ptr<ScannerDevice>> open(std::string_view) override {
    return std::unique_ptr<ScannerDevice>(std::make_unique<FakeDevice>(make_));
  }

 private:
  FakeDevice::Make make_;
};

// A flat wall of 64 x 48 = 3072 equal depths; 150 mm lies inside the default range of 100 to 300
// mm, so the depth filter keeps it.
DepthFrame wall_frame(float depth = 150.0f) {
  DepthFrame f;
  f.intrinsics = sim::sim_intrinsics(64, 48);
  f.depth.assign(64 * 48, depth);
  return f;
}

// Starts from the defaults and lets f change fields, so a record is bad only through what f sets.
template <class F>
ScanSettings with(F f) {
  ScanSettings s;
  f(s);
  return s;
}

TEST(ScanSettingsRecord, ValidationAndJson) {
  EXPECT_TRUE(ScanSettings{}.validate());
  const struct {
    ScanSettings s;
    const char* text;
  } bad[] = {
      {with([](auto& s) { s.live_voxel_mm = 0.04f; }), "invalid parameter: live_voxel_mm 0.04 not in [0.05, 5]"},
      {with([](auto& s) { s.live_voxel_mm = NAN; }), "invalid parameter: live_voxel_mm NaN not in [0.05, 5]"},
      {with([](auto& s) { s.min_depth_mm = s.max_depth_mm = 300; }), "invalid parameter: depth range [300, 300] invalid"},
      {with([](auto& s) { s.roi_radius_mm = 4.5f; }),
       "invalid parameter: roi_radius_mm 4.5 not in [5, 200] or roi_height_mm 60 not in [5, 300]"},
  };
  ScanSession session;
  for (const auto& b : bad) {
    auto r = session.set_settings(b.s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), b.text);
  }
  // A refused record must leave no trace, not even its valid fields.
  EXPECT_EQ(session.settings(), ScanSettings{});

  EXPECT_EQ(*qv_json::from_text<ScanSettings>("{}"), ScanSettings{});
  // A null leaves the optional exposure empty, and an unknown key is skipped; a key given twice,
  // below, is an error.
  auto n = qv_json::from_text<ScanSettings>(R"({"exposure_us": null, "use_roi": false, "other": 1})");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->exposure_us);
  EXPECT_FALSE(n->use_roi);
  EXPECT_FALSE(qv_json::from_text<ScanSettings>(R"({"use_roi": false, "use_roi": true})"));
  // An array fills the fields in order: 0.5 is the voxel size, 90 the least depth, and the fields
  // past its end keep their defaults.
  auto arr = qv_json::from_text<ScanSettings>("[0.5, 90]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->live_voxel_mm, 0.5f);
  EXPECT_EQ(arr->min_depth_mm, 90.0f);
  EXPECT_EQ(arr->max_depth_mm, 300.0f);
  EXPECT_FALSE(qv_json::from_text<ScanSettings>("[0.3, 100, 300, null, 45, 60, true, true, true, 1]"));
}

TEST(ScanSessionLoop, AngleHistoryAndDepthFilter) {
  AngleHistory h;
  const auto t0 = qv_base::Clock::time_point{} + 10s;
  EXPECT_FALSE(h.at(t0));
  h.push(t0, AnglePair{10, 0});
  h.push(t0 + 100ms, AnglePair{20, 0});
  // Halfway between the samples: 10 + (50 / 100) * (20 - 10) = 15. Outside them, the nearest end
  // is held rather than extrapolated.
  EXPECT_FLOAT_EQ(h.at(t0 + 50ms)->first, 15.0f);
  EXPECT_EQ(h.at(t0 + 1s)->first, 20.0f);
  EXPECT_EQ(h.at(t0 - 1s)->first, 10.0f);
  h.push(t0 + 4100ms, AnglePair{30, 0});
  EXPECT_EQ(h.size(), 2u);  // the sample 4.1 s older is gone, the 4.0 s one stays
  // A push without angles clears the history, so at() cannot interpolate across the gap.
  h.push(t0 + 4200ms, std::nullopt);
  EXPECT_TRUE(h.empty());

  ScanSettings s;
  const auto k = sim::sim_intrinsics(8, 8);
  const std::vector<float> d = {99.0f, 100.0f, 300.0f, 300.5f, NAN, 200.0f, -1.0f, 0.0f};
  const auto f = filter_depth(d, k, s, std::nullopt);
  // A rejected depth becomes NaN in place, so index i still belongs to pixel i. Both bounds are
  // inclusive: 100 and 300 stay, 99 and 300.5 go.
  EXPECT_TRUE(std::isnan(f[0]));
  EXPECT_EQ(f[1], 100.0f);
  EXPECT_EQ(f[2], 300.0f);
  EXPECT_TRUE(std::isnan(f[3]) && std::isnan(f[4]) && std::isnan(f[6]) && std::isnan(f[7]));
  EXPECT_EQ(f[5], 200.0f);
}

// Walks one session through Idle, Scanning, Paused, Stopped, Connected and back to Idle, so each
// step relies on the state left by the one before.
TEST(ScanSessionStates, ErrorsOfTheWrongState) {
  ScanSession s;
  auto r = s.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no scanner connected");
  auto p = s.pause();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "cannot pause while the scan is Idle");
  EXPECT_FALSE(s.stop());
  EXPECT_FALSE(s.preview());
  EXPECT_EQ(s.status().to_json()["state"], "idle");
  auto unknown = s.connect("nope", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "unknown-backend");

  FakeBackend backend([](uint64_t) { return std::optional<DepthFrame>(wall_frame()); });
  ASSERT_TRUE(s.connect_with(backend, "fake-1"));
  ASSERT_TRUE(s.start());
  auto again = s.start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "cannot start while the scan is Scanning");
  // Refused because the scan is running; the same default record is valid by itself.
  EXPECT_FALSE(s.set_settings(ScanSettings{}));
  ASSERT_TRUE(wait_for([&] { return s.status().fused_frames >= 2; }));
  ASSERT_TRUE(s.pause());
  // Paused: frames go on, nothing more is fused (once the frame in flight is done).
  const auto at_pause = s.status().frames;
  // The first new frame may be the one in flight at the pause and may still be fused. After the
  // second, the fused count has settled and can be taken as the reference.
  ASSERT_TRUE(wait_for([&] { return s.status().frames >= at_pause + 2; }));
  const auto fused = s.status().fused_frames;
  const auto frames = s.status().frames;
  ASSERT_TRUE(wait_for([&] { return s.status().frames >= frames + 5; }));
  EXPECT_EQ(s.status().fused_frames, fused);
  ASSERT_TRUE(s.resume());
  // Ending the hold puts the running scan back to Paused at once, so the stop below starts from
  // there.
  s.end_hold();
  EXPECT_EQ(s.state(), ScanState::Paused);

  auto c1 = s.stop();
  ASSERT_TRUE(c1);
  EXPECT_FALSE(c1->points.empty());
  const auto g1 = s.preview()->generation;
  // Unlike in Idle, a stop in Stopped succeeds. It gives the same points but publishes a new
  // preview, so a higher generation does not mean that the points changed.
  auto c2 = s.stop();
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->points, c1->points);
  EXPECT_EQ(s.preview()->generation, g1 + 1);
  const auto st = s.status().to_json();
  EXPECT_EQ(st["state"], "stopped");
  EXPECT_EQ(st["world_from_camera"].size(), 12u);  // the default world frame
  EXPECT_FALSE(st["rig_world"].get<bool>() || st["imu_world"].get<bool>());

  // A reset drops the counts and the preview but keeps the scanner; only the disconnect below
  // leads to Idle.
  s.reset();
  EXPECT_EQ(s.state(), ScanState::Connected);
  EXPECT_EQ(s.status().frames, 0u);
  EXPECT_FALSE(s.preview());
  s.disconnect();
  EXPECT_EQ(s.state(), ScanState::Idle);
}

// Two kinds of failure: a bad frame leaves the session Stopped with its volume, while an exception
// in the thread leaves it Idle without a scanner.
TEST(ScanSessionStates, FailedStreamsAndPanics) {
  // One value too few in the fourth frame ends the run with "device".
  FakeBackend shortish([](uint64_t n) {
    DepthFrame f = wall_frame();
    // Calls 3, 7, 11 and so on lose a value: 3072 - 1 = 3071, the count in the message below.
    if (n % 4 == 3) f.depth.pop_back();
    return std::optional<DepthFrame>(f);
  });
  ScanSession s;
  ASSERT_TRUE(s.connect_with(shortish, "fake-1"));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(wait_for([&] { return s.stream_failed(); }));
  const auto st = s.status().to_json();
  EXPECT_EQ(st["state"], "stopped");
  EXPECT_EQ(st["error"], "device");
  EXPECT_EQ(st["error_detail"], "scanner device error: frame has 3071 depth values, expected 64x48");
  // The loop ended by itself: a new start continues the kept volume.
  ASSERT_TRUE(s.start());
  // The start clears the flag; the next short frame sets it again.
  EXPECT_FALSE(s.stream_failed());
  ASSERT_TRUE(wait_for([&] { return s.stream_failed(); }));
  ASSERT_TRUE(s.stop());

  // A failure inside the thread is caught at its top.
  auto thrown = std::make_shared<std::atomic<bool>>(false);
  // The function is copied into the backend and the device and runs on another thread, so the flag
  // is atomic and held by a shared pointer.
  FakeBackend throwing([thrown](uint64_t n) -> std::optional<DepthFrame> {
    if (n == 2) {
      thrown->store(true);
      throw std::runtime_error("boom");
    }
    return wall_frame();
  });
  ScanSession t;
  ASSERT_TRUE(t.connect_with(throwing, "fake-1"));
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(wait_for([&] { return thrown->load(); }));
  // The flag is set just before the throw, so seeing it does not mean the thread has ended; join
  // waits for that and returns the error.
  auto j = t.join();
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().message(), "scanner device error: the acquisition thread panicked");
  EXPECT_EQ(t.state(), ScanState::Idle);
  EXPECT_EQ(t.status().to_json()["error_detail"], "the acquisition thread panicked");
  EXPECT_EQ(t.start().error().message(), "no scanner connected");
}

// The simulated orbit: every fused surface point within about 0.1 mm RMS
// of the typodont, once the cloud is carried back into the model's frame.
TEST(ScanSessionOrbit, FusedCloudLiesOnTheTypodont) {
  sim::SimOptions o;
  o.width = 160;
  o.height = 120;
  o.realtime = false;
  // The stream runs dry after 32 frames, which makes the exact frame count below hold however late
  // the stop comes. They cover 32 / 240 of the orbit.
  o.frames = 32;
  o.period_frames = 240;
  sim::SimBackend backend(o);
  ScanSession s;
  ASSERT_TRUE(s.connect_with(backend, sim::kUpperId));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(wait_for([&] { return s.status().frames >= 32; }));
  auto cloud = s.stop();
  ASSERT_TRUE(cloud);
  const auto st = s.status();
  EXPECT_EQ(st.frames, 32u);
  EXPECT_GE(st.fused_frames, 30u);
  // Also keeps n above zero for the mean below.
  ASSERT_GT(cloud->points.size(), 5000u);

  const auto mesh = sim::typodont_arch(true);
  const auto box = *mesh.aabb();
  const auto c0 = sim::camera_pose(box, 0, o);
  Rigid cam0;
  cam0.cols = {c0.x, c0.y, c0.z};
  cam0.t = c0.origin;
  // Read from right to left: world to the camera of frame 0, then that camera to the model. The
  // pose must be the one of frame 0, where the scan began.
  const Rigid model_from_world = cam0.after(rig::camera_world().inverse());
  const auto bvh = *qv_geom::bvh::Bvh::build(mesh);
  double sq = 0.0;
  size_t n = 0;
  for (const auto& p : cloud->points) {
    // A point with no surface within 5 mm fails the test instead of dropping out of the mean and
    // flattering it.
    const auto hit = bvh.closest_point(model_from_world.apply(p), 5.0f);
    ASSERT_TRUE(hit);
    sq += static_cast<double>(hit->distance) * hit->distance;
    ++n;
  }
  const double rms = std::sqrt(sq / static_cast<double>(n));
  EXPECT_LT(rms, 0.1) << rms;
  std::printf("orbit scan: %zu points, %.4f mm RMS to the typodont\n", n, rms);
  RecordProperty("fused_rms_mm", std::to_string(rms));
}

}  // namespace
}  // namespace qv_scanner::session
