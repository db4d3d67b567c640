/*
 * Checks the simulated scanner: how the backend opens it by id or mesh file, which options and
 * scenes it refuses, and how it paces, ends or loses its stream. The Paced fixture shares one
 * ManualClock between test and device, so a wait inside next_frame moves that clock forward and
 * times can be compared exactly without real sleeping. A device must be started before next_frame
 * gives frames, while render and render_rig draw a given frame directly and serve as the
 * reference. The rig tests add a turntable whose angles and time are shared with the device
 * through SimRig.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "qv_mesh/io.hpp"
#include "qv_scanner/sim/sim.hpp"

namespace qv_scanner::sim {
namespace {

using namespace std::chrono_literals;

// A small box-like scene: a 40 x 30 mm slab, 10 mm high.
qv_mesh::TriMesh slab() {
  // Vertices 0 to 3 are the bottom and i + 4 lies above i. The faces are wound outward, for
  // example {4, 5, 6} gives +z and {0, 2, 1} gives -z.
  qv_mesh::TriMesh m({{-20, -15, 0}, {20, -15, 0}, {20, 15, 0}, {-20, 15, 0},
                      {-20, -15, 10}, {20, -15, 10}, {20, 15, 10}, {-20, 15, 10}},
                     {{4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                      {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}, {0, 2, 1}, {0, 3, 2}});
  m.update_normals();
  return m;
}

// The framework builds a new fixture for each test, so no test sees time spent by another.
struct Paced : ::testing::Test {
  std::shared_ptr<qv_base::ManualClock> clock = std::make_shared<qv_base::ManualClock>();

  SimOptions options() {
    SimOptions o;
    o.width = 32;
    o.height = 20;
    o.clock = clock;
    return o;
  }
  std::unique_ptr<SimDevice> device(SimOptions o) {
    auto d = SimDevice::create(SimBackend::info(kUpperId, true), slab(), std::move(o));
    // The message is evaluated only when the check fails, so error() is not asked of a good
    // result.
    EXPECT_TRUE(d) << d.error().message();
    return d ? std::move(*d) : nullptr;
  }
};

// The random suffix keeps runs at the same time out of each other's files. The caller removes the
// directory.
std::filesystem::path temp_dir() {
  static std::mt19937_64 rng(std::random_device{}());
  auto dir = std::filesystem::temp_directory_path() / ("qv-scanner-test-" + std::to_string(rng()));
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(SimBackend, OpensOnlyItsTwoDevices) {
  SimBackend b;
  // Ids must match to the character: one trailing space is enough to be refused, and the error
  // carries the id as it was given.
  for (std::string_view bad : {"sim-typodont-upper ", "sim", ""}) {
    auto d = b.open_with_mesh(bad, "");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, ScanErrorKind::DeviceNotFound);
    EXPECT_EQ(d.error().text, bad);
  }
}

TEST(SimBackend, TypodontDeviceKeepsTheDefaultsOfAPlainScanner) {
  SimOptions o;
  o.width = 64;
  o.height = 40;
  o.realtime = false;
  auto d = SimBackend(o).open_with_mesh(kLowerId, "");
  ASSERT_TRUE(d) << d.error().message();
  // A reference into d, which must therefore outlive it. The cast throws if the backend returned
  // another type.
  auto& dev = dynamic_cast<SimDevice&>(**d);
  EXPECT_EQ(dev.info(), SimBackend::info(kLowerId, false));
  EXPECT_EQ(dev.scene_box(), *typodont_arch(false).aabb());
  EXPECT_EQ(dev.vendor_status(), std::nullopt);
  EXPECT_EQ(dev.latency(), 0ns);
  EXPECT_TRUE(dev.set_exposure_us(5000));
  EXPECT_TRUE(dev.set_fill_light(true));
  EXPECT_TRUE(dev.set_fast_exposure(true));
  // Before start() this is an error, not an empty result, so a caller can tell it from a frame
  // that is not due yet.
  EXPECT_EQ(dev.next_frame(50ms).error().message(), "scanner device error: stream not started");
  ASSERT_TRUE(dev.start());
  auto f = dev.next_frame(50ms);
  // Two checks: the call did not fail, and it did bring a frame.
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->depth.size(), 64u * 40u);
  EXPECT_EQ((*f)->intrinsics, sim_intrinsics(64, 40));
  EXPECT_FALSE((*f)->imu_up);
}

TEST(SimBackend, MeshFilesFromTheEnvironment) {
  const auto dir = temp_dir();
  // A mesh in metres is scaled to millimetres.
  qv_mesh::TriMesh m = slab();
  // STL stores no unit, so the scale has to come from the size: the slab is written 0.04 across
  // and must come back as 40 mm, with its largest x at 20.
  for (auto& v : m.vertices)
    for (auto& c : v) c *= 0.001f;
  ASSERT_TRUE(qv_mesh::io::write(dir / "slab.stl", m, qv_mesh::io::MeshFormat::Stl));
  // The text begins as an ASCII STL does, yet the file must be refused for its format.
  std::ofstream(dir / "slab.txt") << "solid nothing\n";

  SimOptions o;
  o.width = 16;
  o.height = 16;
  // Built before the variable is set and used for all the opens below, so the variable has to be
  // read at each open, not in the constructor.
  SimBackend b(o);
  ::setenv("QV_SCAN_SIM_MESH", (dir / "slab.stl").c_str(), 1);
  auto metres = b.open(kUpperId);
  ::setenv("QV_SCAN_SIM_MESH", (dir / "slab.txt").c_str(), 1);
  auto txt = b.open(kUpperId);
  ::setenv("QV_SCAN_SIM_MESH", (dir / "missing.stl").c_str(), 1);
  auto missing = b.open(kLowerId);
  ::setenv("QV_SCAN_SIM_MESH", "", 1);
  auto empty = b.open(kUpperId);
  ::unsetenv("QV_SCAN_SIM_MESH");
  // Files and variable are cleared before the first ASSERT, which would leave the test early and
  // let the setting reach later tests in the process.
  std::filesystem::remove_all(dir);

  ASSERT_TRUE(metres) << metres.error().message();
  const auto box = dynamic_cast<SimDevice&>(**metres).scene_box();
  EXPECT_NEAR(box.max[0], 20.0f, 1e-3f);
  EXPECT_NEAR(box.max[2], 10.0f, 1e-3f);
  // The name follows the id, even when the mesh comes from a file.
  EXPECT_EQ((*metres)->info().name, "Simulated typodont (upper)");
  ASSERT_FALSE(txt);
  // The code says only that the mesh failed; the nested kind tells an unsupported format from a
  // file that cannot be read.
  EXPECT_EQ(txt.error().code(), "mesh");
  EXPECT_EQ(txt.error().mesh.kind, qv_mesh::MeshErrorKind::UnsupportedFormat);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().mesh.kind, qv_mesh::MeshErrorKind::Io);
  ASSERT_TRUE(empty);
  EXPECT_EQ(dynamic_cast<SimDevice&>(**empty).scene_box(), *typodont_arch(true).aabb());
}

TEST(SimBackend, RendersTheShippedSampleArch) {
  SimOptions o;
  o.realtime = false;
  auto d = SimBackend(o).open_with_mesh(kUpperId, QV_SAMPLE_STL);
  ASSERT_TRUE(d) << d.error().message();
  auto& dev = dynamic_cast<SimDevice&>(**d);
  const auto box = dev.scene_box();
  EXPECT_NEAR(box.max[0] - box.min[0], 68.0f, 2.0f);
  // Draws frame 0 without a started stream.
  const DepthFrame f = dev.render(0);
  ASSERT_EQ(f.depth.size(), 640u * 400u);
  size_t valid = 0;
  // With no valid pixel these start values would pass both range checks below, so the count of
  // valid pixels has to be checked as well.
  float lo = 1e9f, hi = 0.0f;
  for (float z : f.depth)
    if (z > 0.0f) {
      ++valid;
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
  // The arch fills a good part of the view, about 130 mm away.
  EXPECT_GT(valid, f.depth.size() / 5);
  EXPECT_GT(lo, 80.0f);
  EXPECT_LT(hi, 180.0f);
}

TEST_F(Paced, RefusesUnusableImagesAndScenes) {
  auto o = options();
  o.width = 7;
  o.height = 400;
  auto d = SimDevice::create(SimBackend::info(kUpperId, true), slab(), o);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "invalid parameter: simulated image 7x400 at 10 fps");
  o = options();
  // At 0 fps there is no finite interval between frames.
  o.fps = 0.0f;
  EXPECT_EQ(SimDevice::create({}, slab(), o).error().code(), "invalid-params");
  o = options();
  o.width = 100000;
  EXPECT_EQ(SimDevice::create({}, slab(), o).error().code(), "invalid-params");
  o = options();
  // Comparisons with NaN are false, so a check for too small or too large values alone would let
  // it through.
  o.noise_mm = NAN;
  EXPECT_EQ(SimDevice::create({}, slab(), o).error().code(), "invalid-params");
  EXPECT_EQ(SimDevice::create({}, qv_mesh::TriMesh{}, options()).error().message(),
            "nothing to process: simulated scene mesh");
  // The face names vertex 2, but only 0 and 1 exist.
  qv_mesh::TriMesh bad({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}});
  EXPECT_EQ(SimDevice::create({}, bad, options()).error().code(), "geometry");
}

TEST_F(Paced, FrameLimitEndsTheStream) {
  auto o = options();
  o.realtime = false;
  o.frames = 3;
  auto d = device(o);
  ASSERT_TRUE(d->start());
  for (int i = 0; i < 3; ++i) {
    auto f = d->next_frame(50ms);
    ASSERT_TRUE(f && *f);
  }
  // Past the limit a call succeeds without a frame and takes 5 ms of the clock, not the whole 50
  // ms timeout. These calls do not count as delivered.
  for (int i = 0; i < 4; ++i) {
    const auto before = clock->elapsed();
    auto f = d->next_frame(50ms);
    ASSERT_TRUE(f);
    EXPECT_FALSE(*f);
    EXPECT_EQ(clock->elapsed() - before, 5ms);
  }
  EXPECT_EQ(d->next_frame(2ms).value(), std::nullopt);
  EXPECT_EQ(d->frames_delivered(), 3u);
}

TEST_F(Paced, SimulatedLossReportsUnpluggedForGood) {
  // With 0 the very first call fails; with 2 two frames come first.
  for (uint64_t after : {uint64_t{0}, uint64_t{2}}) {
    auto o = options();
    o.realtime = false;
    o.lost_after = after;
    auto d = device(o);
    ASSERT_TRUE(d->start());
    for (uint64_t i = 0; i < after; ++i) ASSERT_TRUE(d->next_frame(50ms).value());
    // Asked twice, since the loss must not heal on the next call.
    for (int i = 0; i < 2; ++i) {
      auto f = d->next_frame(50ms);
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().code(), "device-lost");
      EXPECT_EQ(f.error().message(), "scanner disconnected: the simulated scanner was unplugged");
    }
    EXPECT_EQ(d->frames_delivered(), after);
  }
}

// The default of 10 fps puts frames 100 ms apart.
TEST_F(Paced, RealTimeFramesComeOneIntervalApart) {
  auto d = device(options());
  ASSERT_TRUE(d->start());
  const auto t0 = clock->elapsed();
  ASSERT_TRUE(d->next_frame(50ms).value());  // due at once
  EXPECT_EQ(clock->elapsed(), t0);
  EXPECT_EQ(d->next_frame(50ms).value(), std::nullopt);  // 100 ms away: wait out the timeout
  EXPECT_EQ(clock->elapsed() - t0, 50ms);
  // The 50 ms still to wait equal the timeout, and a frame due exactly at its end is delivered.
  ASSERT_TRUE(d->next_frame(50ms).value());
  EXPECT_EQ(clock->elapsed() - t0, 100ms);
  // The timeout is only an upper limit: the call returns when the frame is due, after 100 ms of
  // the 1 s.
  ASSERT_TRUE(d->next_frame(1s).value());
  EXPECT_EQ(clock->elapsed() - t0, 200ms);
  // A pause delivers no backlog: after the start the next frame is due at
  // once, the one after it an interval later.
  d->stop();
  EXPECT_EQ(d->next_frame(50ms).error().code(), "device");
  // Ten seconds would be 100 missed frames.
  clock->advance(10s);
  ASSERT_TRUE(d->start());
  const auto t1 = clock->elapsed();
  ASSERT_TRUE(d->next_frame(50ms).value());
  EXPECT_EQ(clock->elapsed(), t1);
  ASSERT_TRUE(d->next_frame(1s).value());
  EXPECT_EQ(clock->elapsed() - t1, 100ms);
  // 3 frames before the stop and 2 after it: a restart does not reset the count.
  EXPECT_EQ(d->frames_delivered(), 5u);
}

TEST_F(Paced, OrbitRepeatsEachPeriod) {
  auto o = options();
  const qv_mesh::Aabb box{{-20, -15, 0}, {20, 15, 10}};
  auto same = [](const CameraPose& a, const CameraPose& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.origin == b.origin;
  };
  // Compared without tolerance, so frame 240 has to give exactly the numbers of frame 0.
  EXPECT_TRUE(same(camera_pose(box, 0, o), camera_pose(box, 240, o)));
  EXPECT_FALSE(same(camera_pose(box, 0, o), camera_pose(box, 1, o)));
  const auto p0 = camera_pose(box, 0, o);
  // At azimuth 0 the camera stands on the -y side, above, 130 mm from the target.
  EXPECT_LT(p0.origin[1], 0.0f);
  EXPECT_GT(p0.origin[2], 100.0f);
  // The target is the middle of the box, at z = (0 + 10) / 2 = 5.
  EXPECT_NEAR(std::hypot(p0.origin[1], p0.origin[2] - 5.0f), 130.0f, 1e-3f);
  // y = z x x holds for right-handed axes of unit length at right angles; a mirrored camera would
  // give -1.
  EXPECT_NEAR(qv_mesh::dot(p0.y, qv_mesh::cross(p0.z, p0.x)), 1.0f, 1e-6f);
  // Period 0 means a camera that stands still at the pose of frame 0, not a division by zero.
  o.period_frames = 0;
  for (uint64_t k : {1, 2, 239}) EXPECT_TRUE(same(camera_pose(box, k, o), camera_pose(box, 0, o)));
  // The device renders the model in view.
  auto d = device(options());
  size_t valid = 0;
  for (float z : d->render(5).depth) valid += z > 0.0f;
  EXPECT_GT(valid, 0u);
}

TEST_F(Paced, RigClockAdvancesOneIntervalPerFrame) {
  auto rig = SimRig::create(clock);
  qv_turntable::sim::SimTurntableBackend tables(rig, false);
  auto o = options();
  o.rig = rig;
  auto d = device(o);
  ASSERT_TRUE(d->with_rig(rig));
  ASSERT_TRUE(d->start());
  // No table yet: orbit frames, the clock stands while streaming.
  const double t0 = rig->clock_s();
  const auto orbit = d->next_frame(1s).value();
  ASSERT_TRUE(orbit);
  // Without a table the device draws its plain orbit, although a rig is attached.
  EXPECT_EQ(orbit->depth, d->render(0).depth);
  EXPECT_EQ(rig->clock_s(), t0);

  auto table = tables.open(qv_turntable::sim::kDeviceId);
  ASSERT_TRUE(table);
  ASSERT_TRUE((*table)->move_to(qv_turntable::AxisKind::Rotate, 90.0f));
  const double start = rig->clock_s();
  for (int i = 0; i < 10; ++i) {
    // Adds 37 * (0 + 1 + ... + 9) = 1665 ms of wall time in all, none of which may reach the rig
    // clock.
    clock->advance(std::chrono::milliseconds(37 * i));  // wall time does not count while streaming
    ASSERT_TRUE(d->next_frame(1s).value());
  }
  // Ten frames of 0.1 s make exactly 1 s, in which the table turns 30 degrees on its way to 90.
  EXPECT_EQ(rig->clock_s() - start, 1.0);
  EXPECT_EQ(rig->pose().first, 30.0f);
  // The rig frame shows the platter turned by the table.
  auto f = d->next_frame(1s).value();
  ASSERT_TRUE(f);
  // One orbit frame and ten rig frames came before, so this is frame 11, and 0.1 s more at 30
  // degrees per second gives 33. The frame number must match too, since the noise depends on it.
  EXPECT_EQ(f->depth, d->render_rig(11, 33.0f, 0.0f).depth);
  // Shows that the turn is visible, so the match above means something.
  EXPECT_NE(f->depth, d->render_rig(11, 0.0f, 0.0f).depth);
  // Stopping gives the clock back to the wall clock.
  d->stop();
  const double stopped = rig->clock_s();
  clock->advance(500ms);
  EXPECT_EQ(rig->clock_s() - stopped, 0.5);
}

TEST_F(Paced, RigSceneShowsModelFloorAndWall) {
  const auto box = qv_mesh::Aabb{{-20, -15, 0}, {20, 15, 10}};
  const Affine m = rig_model_to_scene(box, 90.0f, 0.0f);
  // A turn by 90 degrees maps +x of the model to +y of the scene.
  const Vec3f p = m.apply({20, 0, 10});
  EXPECT_NEAR(p[0], 0.0f, 1e-5f);
  EXPECT_NEAR(p[1], 20.0f, 1e-5f);
  EXPECT_NEAR(p[2], 10.0f, 1e-5f);
  // Seen from the hinge at z = -10 the point is (y, z) = (0, 10). A tilt of 90 degrees takes it to
  // (-10, 0), which is (-10, -10) in the scene.
  const Vec3f q = rig_platter(0.0f, 90.0f).apply({0, 0, 0});  // hinge 10 mm below
  EXPECT_NEAR(q[1], -10.0f, 1e-5f);
  EXPECT_NEAR(q[2], -10.0f, 1e-5f);
  const auto back = m.inverse().apply(p);
  EXPECT_NEAR(back[0], 20.0f, 1e-5f);
  const CameraPose cam = rig_camera_pose(SimOptions{});
  EXPECT_NEAR(cam.origin[1], -65.0f, 1e-4f);
  EXPECT_NEAR(cam.origin[2], 118.58f, 1e-2f);
  const auto enclosure = rig_enclosure();
  // Two rectangles that share an edge: 4 + 4 - 2 = 6 vertices. The floor faces up and the wall
  // faces -y, the side where the camera stands.
  EXPECT_EQ(enclosure.vertices.size(), 6u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(enclosure.face_normal(0), (Vec3f{0, 0, 1}));
  EXPECT_EQ(enclosure.face_normal(2), (Vec3f{0, -1, 0}));
}

}  // namespace
}  // namespace qv_scanner::sim
