/*
 * Checks camera tracking from end to end: sample_frame turns a depth image into points and
 * normals, ModelView holds the view of a TSDF volume from a predicted pose, and track_frame
 * corrects that pose until the sample fits. The first tests use small synthetic images whose
 * answers can be worked out by hand. The later ones fuse simulated views of the dental arch at
 * known poses, then ask for a known pose back. The arch scene is built once and shared read-only,
 * while volumes are built inside the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv_jobs/thread_counts.hpp"
#include "qv_scanner/rig/mod.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "qv_scanner/tracking/tracking.hpp"

namespace qv_scanner::tracking {
namespace {

// The values are matched to TrackParams by position, so reordering its fields would change their
// meaning here. Tests adjust single fields on their own copy.
TrackParams live_params() {
  return {6, 200, 8000, 0.002, {3.0f, 1.2f, 0.5f}, 0.25f, 0.3f, 20.0f, 20.0f, 220, 4.0f, 30.0f};
}

// The principal point is the middle of the pixel grid: for 5 x 5 it is (2, 2), so the centre pixel
// looks straight along the optical axis and its point has x = y = 0.
CameraIntrinsics k_of(uint32_t w, uint32_t h, float f = 100.0f) {
  return {w, h, f, f, (static_cast<float>(w) - 1) / 2, (static_cast<float>(h) - 1) / 2};
}

TEST(TrackingSample, WhichPixelsAreSampled) {
  const auto p = live_params();
  // 5 x 5 valid pixels: only the centre has its four neighbours two away.
  std::vector<float> img(25, 100.0f);
  auto s = sample_frame(img, k_of(5, 5), p);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0], (Vec3f{0, 0, 100}));
  EXPECT_EQ(s.normals[0], (Vec3f{0, 0, -1}));
  EXPECT_TRUE(s.platter.empty());
  // With four rows, no pixel has neighbours two rows away on both sides.
  EXPECT_TRUE(sample_frame(std::vector<float>(20, 100.0f), k_of(5, 4), p).points.empty());
  // Values past width x height are not read; an incomplete last row is lost.
  std::vector<float> longer(25, 100.0f);
  longer.resize(40, -5.0f);
  EXPECT_EQ(sample_frame(longer, k_of(5, 5), p).points.size(), 1u);
  // With 24 values the fifth row is incomplete, and the centre loses its lower neighbour.
  EXPECT_TRUE(sample_frame(std::vector<float>(24, 100.0f), k_of(5, 5), p).points.empty());

  // A hole two pixels away removes the centre, whatever kind of hole.
  for (float hole : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    std::vector<float> h = img;
    h[2 * 5 + 4] = hole;
    EXPECT_TRUE(sample_frame(h, k_of(5, 5), p).points.empty()) << hole;
  }
  // The allowed step is 2 * slope * z / fx = 8 mm here.
  std::vector<float> step = img;
  // With slope 4, z = 100 and fx = 100 the limit is 2 * 4 * 100 / 100 = 8. A step of exactly 8
  // still passes, 8.01 does not.
  step[2 * 5 + 4] = 108.0f;
  EXPECT_EQ(sample_frame(step, k_of(5, 5), p).points.size(), 1u);
  step[2 * 5 + 4] = 108.01f;
  EXPECT_TRUE(sample_frame(step, k_of(5, 5), p).points.empty());
}

TEST(TrackingSample, StrideAndWall) {
  TrackParams p = live_params();
  const struct {
    uint64_t target, valid;
    uint32_t stride;
  } cases[] = {{8000, 100, 1}, {8000, 32000, 2}, {8000, 32001, 3}, {8000, 0, 1}, {0, 4, 2}};
  for (const auto& c : cases) {
    p.target_samples = c.target;
    EXPECT_EQ(p.stride(c.valid), c.stride) << c.target << " " << c.valid;
  }
  // A flat wall facing the camera: every normal is (0, 0, -1), points in
  // row-major order, about the wanted number of samples.
  p = live_params();
  p.target_samples = 500;
  const auto k = k_of(160, 120);
  const std::vector<float> wall(160 * 120, 150.0f);
  const auto s = sample_frame(wall, k, p);
  ASSERT_GT(s.points.size(), 300u);
  ASSERT_LT(s.points.size(), 800u);
  for (size_t i = 0; i < s.points.size(); ++i) {
    EXPECT_NEAR(s.normals[i][2], -1.0f, 1e-6f);
    // Row-major order means that the next point lies either further down or further right than the
    // one before.
    if (i) {
      EXPECT_TRUE(s.points[i][1] > s.points[i - 1][1] || s.points[i][0] > s.points[i - 1][0]);
    }
  }
}

TEST(TrackingView, SizeAndEmptyVolume) {
  qv_geom::tsdf::TsdfVolume empty({0.3f, 1.2f, 64.0f});
  TrackParams p = live_params();
  const auto k = k_of(800, 600, 560.0f);
  EXPECT_EQ(ModelView::create(empty, k, Rigid::identity(), p).intrinsics.width, 200u);
  // A width of zero is raised to one pixel, so the view is never empty.
  p.view_width = 0;
  EXPECT_EQ(ModelView::create(empty, k, Rigid::identity(), p).intrinsics.width, 1u);

  // Nothing to pair with: early stop at the prediction.
  p = live_params();
  const std::vector<float> wall(160 * 120, 150.0f);
  const auto s = sample_frame(wall, k_of(160, 120), p);
  // The prediction is deliberately not the identity, so the pose check below shows that it is
  // handed back unchanged.
  Rigid pred = rig::about({0, 0, 150}, {0, 1, 0}, 3.0f);
  const auto r = track_frame(empty, s, k_of(160, 120), pred, p);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.degenerate);
  EXPECT_EQ(r.pairs, 0u);
  EXPECT_EQ(r.iterations, 0u);
  EXPECT_EQ(r.rms_mm, std::numeric_limits<float>::infinity());
  EXPECT_EQ(r.pose, pred);
  const auto view = ModelView::create(empty, k_of(160, 120), pred, p);
  const auto f = view.fit(s, to_d(pred), 0.25);
  // With no match the cost is the square of the 0.25 passed in, 0.0625, rather than zero; a pose
  // that matches nothing therefore does not look perfect.
  EXPECT_DOUBLE_EQ(f.cost, 0.0625);
  EXPECT_EQ(f.matched, 0u);
  EXPECT_EQ(f.rms_mm, std::numeric_limits<double>::infinity());
}

// The typodont seen by the simulator's orbit camera, fused from a few
// frames at their true poses.
struct Typodont {
  sim::SceneMesh scene;
  qv_mesh::Aabb box;
  CameraIntrinsics k = sim::sim_intrinsics(200, 150);
  sim::SimOptions options;

  Typodont() {
    const auto mesh = sim::typodont_arch(true);
    scene = std::move(*sim::prepare_scene(mesh));
    box = *mesh.aabb();
  }
  // The camera axes become the columns of the rotation and its origin the translation, so the
  // result maps camera to world coordinates. render() takes it apart in the same order.
  static Rigid rigid_of(const sim::CameraPose& c) {
    Rigid r;
    r.cols = {c.x, c.y, c.z};
    r.t = c.origin;
    return r;
  }
  // The frame number is separate from the pose, so a test can render a freely chosen pose under a
  // number that was not used for fusing.
  std::vector<float> render(const Rigid& pose, uint64_t frame) const {
    sim::CameraPose c{pose.cols[0], pose.cols[1], pose.cols[2], pose.t};
    return sim::SimDevice::depth_image(k, {options.seed, 0.03f, 0.02f}, c, frame, sim::mesh_query(scene));
  }
  Rigid orbit(uint64_t frame) const { return rigid_of(sim::camera_pose(box, frame, options)); }
};

// Built on first use and kept for the whole run, because preparing the scene need not be repeated
// for each test.
const Typodont& typodont() {
  static const Typodont t;
  return t;
}

// Angle of the relative rotation from a to b; the translations play no part in it.
float angle_deg(const Rigid& a, const Rigid& b) {
  return static_cast<float>(qv_geom::icp::rotation_angle(to_d(a.inverse().after(b))) * kDegPerRad);
}
float shift_mm(const Rigid& a, const Rigid& b) {
  const Vec3f d = sub3(a.t, b.t);
  return std::sqrt(dot3(d, d));
}

TEST(TrackingTypodont, RecoversATwoDegreeTwoMillimetreOffset) {
  const auto& t = typodont();
  qv_geom::tsdf::TsdfVolume volume({0.3f, 1.2f, 64.0f});
  for (uint64_t f : {0u, 4u, 8u}) {
    const Rigid pose = t.orbit(f);
    volume.integrate(t.render(pose, f), t.k, to_mat4(pose));
  }
  const Rigid start = t.orbit(4);
  const Vec3f centre{(t.box.min[0] + t.box.max[0]) / 2, (t.box.min[1] + t.box.max[1]) / 2,
                     (t.box.min[2] + t.box.max[2]) / 2};
  // Three components of 2 / sqrt(3) make a shift of length 2, the same length as the other two
  // offsets.
  const float third = 2.0f / std::sqrt(3.0f);
  struct Offset {
    Vec3f axis;
    Vec3f shift;
  };
  const Offset offsets[] = {{{0, 0, 1}, {third, -third, third}},
                            {{0.6f, 0.8f, 0.0f}, {-2.0f, 0.0f, 0.0f}},
                            {{0.0f, 0.6f, -0.8f}, {0.0f, 0.0f, 2.0f}}};
  const auto p = live_params();
  for (const auto& o : offsets) {
    // Turning about the centre of the arch keeps it in view, but the camera swings around it as
    // well, so its own origin may move by more than the 2 mm added next.
    Rigid delta = rig::about(centre, o.axis, 2.0f);
    delta.t = add3(delta.t, o.shift);
    const Rigid truth = delta.after(start);
    // Frame number 100 is none of the fused ones (0, 4, 8).
    const auto sample = sample_frame(t.render(truth, 100), t.k, p);
    ASSERT_GT(sample.points.size(), 2000u);
    EXPECT_NEAR(angle_deg(start, truth), 2.0f, 0.5f);
    const auto r = track_frame(volume, sample, t.k, start, p);
    EXPECT_TRUE(r.ok) << r.rms_mm << " " << r.pairs;
    EXPECT_LT(angle_deg(r.pose, truth), 0.05f);
    EXPECT_LT(shift_mm(r.pose, truth), 0.1f);
    EXPECT_LT(r.rms_mm, 0.1f);
    EXPECT_GT(r.iterations, 3u);

    // Only scoring: the prediction comes back, judged as it is.
    TrackParams score = p;
    // Zero iterations leave conditioning at 0 without counting as degenerate, unlike the empty
    // volume above, which also stops at zero iterations.
    score.max_iterations = 0;
    const auto s0 = track_frame(volume, sample, t.k, truth, score);
    EXPECT_EQ(s0.pose, truth);
    EXPECT_EQ(s0.iterations, 0u);
    EXPECT_EQ(s0.conditioning, 0.0);
    EXPECT_FALSE(s0.degenerate);
    EXPECT_TRUE(s0.ok);
  }

  // The verdict refuses a move beyond the limits, and a sample made only of
  // platter points (nothing counted) is tracked but rejected.
  TrackParams tight = p;
  // The move below is a pure 2 degree turn, so a limit of 1 degree is enough to refuse it.
  tight.max_rotation_deg = 1.0f;
  Rigid delta = rig::about(centre, {0, 0, 1}, 2.0f);
  const Rigid truth = delta.after(start);
  auto sample = sample_frame(t.render(truth, 100), t.k, p);
  EXPECT_FALSE(track_frame(volume, sample, t.k, start, tight).ok);
  // Platter points still drive the solver, hence the iterations, but pairs, rms and matched leave
  // them out.
  sample.platter.assign(sample.points.size(), true);
  EXPECT_EQ(sample.counted(), 0u);
  const auto on = track_frame(volume, sample, t.k, start, p);
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.pairs, 0u);
  EXPECT_EQ(on.rms_mm, std::numeric_limits<float>::infinity());
  EXPECT_GT(on.iterations, 0u);
  const auto view = ModelView::create(volume, t.k, truth, p);
  EXPECT_EQ(view.fit(sample, to_d(truth), 0.25).matched, 0u);
}

TEST(TrackingTypodont, SameResultOnAnyThreadCount) {
  const auto& t = typodont();
  const auto p = live_params();
  const Rigid a = t.orbit(0), b = t.orbit(3);
  // Fusing, sampling, tracking and scoring are repeated inside the lambda, so a dependence on
  // thread count in one of them would show. The comparison is exact, without tolerance.
  const auto runs = qv_jobs::under_thread_counts([&] {
    qv_geom::tsdf::TsdfVolume volume({0.3f, 1.2f, 64.0f});
    volume.integrate(t.render(a, 0), t.k, to_mat4(a));
    const auto sample = sample_frame(t.render(b, 3), t.k, p);
    const auto r = track_frame(volume, sample, t.k, a, p);
    const auto fit = ModelView::create(volume, t.k, r.pose, p).fit(sample, to_d(r.pose), 0.25);
    return std::tuple(sample.points, sample.normals, r.pose, r.pairs, r.rms_mm, r.iterations, fit.cost, fit.matched);
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  // Element 3 is the pair count; it rules out runs that agree only because nothing matched.
  EXPECT_GT(std::get<3>(runs[0]), 200u);
}

}  // namespace
}  // namespace qv_scanner::tracking
