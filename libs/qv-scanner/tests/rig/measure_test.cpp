/*
 * Renders depth images of a simulated typodont on a simulated turntable and checks what
 * calib::measure works out from them. A fixture owns the device and the true camera pose, so the
 * expected axis and hinge are scene lines carried into the camera frame and compared with the
 * measured ones by distance and angle. One test covers a full turn with tilts. Another gives the
 * measurement inputs that each break one requirement, and checks the error code together with the
 * report that travels with the error. The plane normal through centroids is tested on its own with
 * plain points.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_jobs/thread_counts.hpp"
#include "qv_scanner/rig/calib.hpp"
#include "qv_scanner/rig/mod.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "qv_turntable/sim/sim.hpp"

namespace qv_scanner::rig {
namespace {

// The typodont on the simulated rig, seen by the fixed camera.
struct Rig {
  std::unique_ptr<sim::SimDevice> device;
  sim::SimOptions options;
  // Ground truth for the tests: it carries known scene points and directions into the camera
  // frame, where the measurement reports its results.
  Rigid camera_from_scene;

  explicit Rig(uint32_t width = 112, uint32_t height = 84) {
    options.width = width;
    options.height = height;
    options.realtime = false;
    device = std::move(*sim::SimDevice::create(sim::SimBackend::info(sim::kUpperId, true), sim::typodont_arch(true),
                                               options));
    // A constructor cannot use ASSERT_TRUE, because that macro returns from the function; a
    // failure here is recorded and construction goes on.
    EXPECT_TRUE(device->with_rig(qv_turntable::sim::SimRig::create()));
    const auto c = sim::rig_camera_pose(options);
    Rigid scene_from_camera;
    // The camera's x, y and z directions in the scene are the rotation's columns and its origin
    // the translation, so this maps camera to scene and has to be inverted.
    scene_from_camera.cols = {c.x, c.y, c.z};
    scene_from_camera.t = c.origin;
    camera_from_scene = scene_from_camera.inverse();
  }
  // The image is rendered at `rotate` while the stop claims `reported`, so a test can make the
  // table lie about its angle without changing the picture.
  CalibrationStop stop(uint64_t frame, float rotate, float tilt, float reported) const {
    auto f = device->render_rig(frame, rotate, tilt);
    return {std::make_shared<const std::vector<float>>(std::move(f.depth)), reported, tilt};
  }
  // Stops 30 degrees apart (with reported angles bent by `report`); 13 make a full turn.
  std::vector<CalibrationStop> turn(int stops = 13,
                                    const std::function<float(float)>& report = [](float a) { return a; }) const {
    std::vector<CalibrationStop> s;
    // With 13 stops the last one has i = 12 and stands at 360 degrees, the same position as the
    // first, which is what lets a loop be checked.
    for (int i = 0; i < stops; ++i) s.push_back(stop(i, 30.0f * i, 0.0f, report(30.0f * i)));
    return s;
  }
  const CameraIntrinsics& k() const { return device->intrinsics(); }
};

const Rig& rig() {
  static const Rig r;
  return r;
}

// Smaller frames for the refusals, which need no precision.
const Rig& small_rig() {
  static const Rig r(96, 72);
  return r;
}

// Distance of a point from the line through p along unit d.
float off_line(const Vec3f& q, const Vec3f& p, const Vec3f& d) {
  // For a unit d the length of v x d is the part of v perpendicular to the line. With v = (3, 0,
  // 5) and d = (0, 0, 1) the product is (0, -3, 0), a distance of 3.
  const Vec3f v = sub3(q, p);
  const Vec3f c = cross3(v, d);
  return std::sqrt(dot3(c, c));
}
// The absolute value treats opposite directions as the same line, so a flipped axis gives 0 and
// its sign needs a check of its own. The clamp keeps a dot product rounded slightly above 1 from
// turning acos into NaN.
float angle_deg(const Vec3f& a, const Vec3f& b) {
  return std::acos(std::clamp(std::fabs(dot3(a, b)), 0.0f, 1.0f)) * 57.29578f;
}

TEST(CalibrationMeasurement, RecoversTheRotationAxisAndHinge) {
  const auto& r = rig();
  const auto stops = r.turn();
  // Both tilts are taken at 360 degrees, where the turn ended, so they differ from its last stop
  // by the tilt alone.
  const std::vector<CalibrationStop> tilts = {r.stop(20, 360.0f, 20.0f, 360.0f), r.stop(21, 360.0f, -20.0f, 360.0f)};
  auto m = calib::measure(r.k(), stops, tilts);
  ASSERT_TRUE(m) << m.error().error.message();
  // The table turns about the scene's z axis through the origin, and the hinge runs along x, 10
  // below it. Points need apply, which includes the translation; directions need rotate, which
  // leaves it out.
  const Vec3f axis_p = r.camera_from_scene.apply({0, 0, 0}), axis_d = r.camera_from_scene.rotate({0, 0, 1});
  const Vec3f hinge_p = r.camera_from_scene.apply({0, 0, -10}), hinge_d = r.camera_from_scene.rotate({1, 0, 0});
  const float axis_off = off_line(m->axis.point, axis_p, axis_d), axis_ang = angle_deg(m->axis.dir, axis_d);
  EXPECT_GT(dot3(m->axis.dir, axis_d), 0.0f);  // positive table steps turn right-handed about it
  EXPECT_LT(axis_off, 0.5f);
  EXPECT_LT(axis_ang, 0.5f);
  ASSERT_TRUE(m->tilt);
  const float hinge_off = off_line(m->tilt->point, hinge_p, hinge_d), hinge_ang = angle_deg(m->tilt->dir, hinge_d);
  EXPECT_LT(hinge_off, 0.5f);
  EXPECT_LT(hinge_ang, 0.5f);
  // Thirteen stops give twelve neighbouring pairs; the next check accepts up to four of them
  // dropping out.
  EXPECT_EQ(m->report.pairs_expected, 12u);
  EXPECT_GE(m->report.pairs, 8u);
  EXPECT_EQ(m->report.loop_verified, true);
  EXPECT_EQ(m->angle_gain, 1.0f);
  EXPECT_TRUE(m->report.tilt_rms_deg && m->report.tilt_rms_mm);
  // Only the distance from the axis is checked, so the centre's height along the axis is left
  // open.
  EXPECT_LT(off_line(m->platter_centre, axis_p, axis_d), 0.5f);
  std::printf("axis %.3f mm / %.3f deg, hinge %.3f mm / %.3f deg, rms %.3f deg %.3f mm, %u of 12 pairs\n", axis_off,
              axis_ang, hinge_off, hinge_ang, *m->report.rms_deg, *m->report.rms_mm, m->report.pairs);
}

TEST(CalibrationMeasurement, EachRefusal) {
  const auto& r = small_rig();
  const std::vector<CalibrationStop> none;
  // A success becomes "ok", so an input that is unexpectedly accepted shows up as a readable
  // mismatch of codes.
  auto code_of = [](const auto& res) { return res ? std::string("ok") : res.error().error.code(); };

  auto two = calib::measure(r.k(), {r.stop(0, 0, 0, 0), r.stop(1, 30, 0, 30)}, none);
  EXPECT_EQ(code_of(two), "calibration-tracking");
  EXPECT_EQ(two.error().error.message(), "turntable calibration refused (calibration-tracking): 2 stops, at least 3 needed");
  EXPECT_EQ(two.error().report.pairs_expected, 1u);
  // No stops must give zero expected pairs, although the count is otherwise one less than the
  // number of stops.
  EXPECT_EQ(calib::measure(r.k(), {}, none).error().report.pairs_expected, 0u);

  // The table did not move: nothing differs from the background.
  std::vector<CalibrationStop> still(5, r.stop(0, 0, 0, 0));
  // All five stops are copies of one rendered view; only the reported angle advances, from 0 to
  // 120 degrees.
  for (int i = 0; i < 5; ++i) still[i].angle_deg = 30.0f * i;
  auto no_object = calib::measure(r.k(), still, none);
  EXPECT_EQ(code_of(no_object), "calibration-no-object");
  EXPECT_NE(no_object.error().error.message().find("moving pixels per stop (at least 1500)"), std::string::npos);

  // Reported angles 10 % too large: the fitted gain is off and no full turn verifies it.
  auto implausible = calib::measure(r.k(), r.turn(5, [](float a) { return a * 1.1f; }), none);
  EXPECT_EQ(code_of(implausible), "calibration-implausible");
  // EXPECT_EQ does not end the test, so error() is read only when there is an error. A true step
  // of 30 degrees was reported as 33, which puts the gain near 30 / 33 = 0.909.
  if (!implausible) {
    EXPECT_NE(implausible.error().error.message().find("angle gain 0.9"), std::string::npos)
        << implausible.error().error.message();
    EXPECT_EQ(implausible.error().report.loop_verified, false);
    EXPECT_EQ(implausible.error().report.pairs_expected, 4u);
  }

  // Reported angles jittering by 1.6 degrees: the angle residuals are too large.
  auto inaccurate = calib::measure(r.k(), r.turn(5, [](float a) {
    // The stop index is recovered from the angle so that even stops lose 1.6 degrees and odd ones
    // gain it. The first reports are -1.6, 31.6 and 58.4, giving steps of 33.2 and 26.8 where the
    // table moved 30.
    const int i = static_cast<int>(std::lround(a / 30.0f));
    return a + (i % 2 ? 1.6f : -1.6f);
  }), none);
  EXPECT_EQ(code_of(inaccurate), "calibration-inaccurate");
  if (!inaccurate) {
    EXPECT_NE(inaccurate.error().error.message().find("(at most 2.5 / 2)"), std::string::npos);
  }

  // The tilted view of these small frames registers under no guess.
  auto tilt = calib::measure(r.k(), r.turn(5), {r.stop(20, 120.0f, 20.0f, 120.0f)});
  EXPECT_EQ(code_of(tilt), "calibration-tilt");
  if (!tilt) {
    EXPECT_EQ(tilt.error().error.message(),
              "turntable calibration refused (calibration-tilt): the stop at tilt 20 could not be registered");
    // The report keeps its tilt residual unset when no tilt stop was registered.
    EXPECT_FALSE(tilt.error().report.tilt_rms_deg);
  }
}

TEST(CalibrationMeasurement, CentroidPlaneNormal) {
  // Two points fix a line but no plane.
  EXPECT_FALSE(calib::centroid_plane_normal({{0, 0, 100}, {1, 0, 100}}));
  // Centroids on a circle in the plane z = 100: the normal faces the camera.
  std::vector<Vec3f> c;
  // Steps of 0.7 radians spread the eight points over 4.9 radians, most of the circle.
  for (int i = 0; i < 8; ++i) c.push_back({20 * std::cos(i * 0.7f), 20 * std::sin(i * 0.7f), 100});
  auto n = calib::centroid_plane_normal(c);
  ASSERT_TRUE(n);
  EXPECT_NEAR((*n)[2], -1.0f, 1e-5f);
  // On a line: no normal.
  std::vector<Vec3f> line;
  // The y values alternate between 0 and 0.1 over a length of 35, so the points are only nearly
  // collinear and the refusal has to work with a tolerance.
  for (int i = 0; i < 8; ++i) line.push_back({static_cast<float>(i) * 5, 0.1f * (i % 2), 100});
  EXPECT_FALSE(calib::centroid_plane_normal(line));
}

}  // namespace
}  // namespace qv_scanner::rig
