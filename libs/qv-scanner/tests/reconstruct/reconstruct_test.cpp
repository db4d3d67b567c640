/*
 * Renders a simulated turntable scan of a known model, reconstructs a mesh from it and measures
 * how far that mesh lies from the model. The fixture builds the stops, their calibration and the
 * transform back to the model once, and both tests read that one instance through scan(), so a
 * test that needs different stops must copy them. The first test covers a complete run with its
 * stage order, report and surface error. The second covers refused options, stops without data and
 * cancellation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_geom/bvh.hpp"
#include "qv_scanner/reconstruct/reconstruct.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "qv_turntable/sim/sim.hpp"

namespace qv_scanner::reconstruct {
namespace {

// Three stops at each of two tilts of the typodont on the simulated rig,
// kept at the poses the true rig geometry gives.

struct Scan {
  std::unique_ptr<sim::SimDevice> device;
  qv_mesh::TriMesh model;
  KeptStops kept;
  Rigid model_from_world;

  Scan() {
    sim::SimOptions o;
    o.width = 112;
    o.height = 84;
    o.realtime = false;
    model = sim::typodont_arch(true);
    device = std::move(*sim::SimDevice::create(sim::SimBackend::info(sim::kUpperId, true), model, o));
    // EXPECT rather than ASSERT, because the ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(device->with_rig(qv_turntable::sim::SimRig::create()));
    const auto c = sim::rig_camera_pose(o);
    Rigid scene_from_camera;
    scene_from_camera.cols = {c.x, c.y, c.z};
    scene_from_camera.t = c.origin;
    // The calibration is expressed in the camera's frame, so the scene's rotation axis (through
    // the origin along +Z) and tilt axis (through z = -10 along +X) go through the inverse camera
    // pose. Points use apply(), directions use rotate() so that the translation does not bend
    // them.
    const Rigid cfs = scene_from_camera.inverse();
    rig::RigCalibration cal;
    cal.axis_point = cfs.apply({0, 0, 0});
    cal.axis_dir = cfs.rotate({0, 0, 1});
    cal.platter_up = cal.axis_dir;
    cal.tilt_axis_point = cfs.apply({0, 0, -10});
    cal.tilt_axis_dir = cfs.rotate({1, 0, 0});
    cal.turntable_id = "sim";
    cal.created = "2025-01-01T00:00:00Z";
    const auto g = rig::RigGeometry::from_calibration(cal);
    kept.calibration = cal;
    kept.world_from_fusion = g.world_from_camera(0.0f);
    kept.world_angles_deg = std::pair{0.0f, 0.0f};
    kept.roi_mm = std::pair{45.0f, 60.0f};
    uint64_t frame = 0;
    // Rotation 0 at tilt 0 has to come first: world_from_fusion, world_angles_deg and
    // model_from_world all take that stop as their reference.
    for (float tilt : {0.0f, 20.0f}) {
      for (int i = 0; i < 3; ++i) {
        const float rot = 120.0f * i;
        const auto f = device->render_rig(frame++, rot, tilt);
        KeptStop s;
        s.intrinsics = f.intrinsics;
        s.rotate_deg = rot;
        s.tilt_deg = tilt;
        s.pose = table_pose(g, 0.0f, 0.0f, rot, tilt);
        auto v = std::make_shared<std::vector<StopSample>>();
        // Samples are sparse pairs of pixel index and depth. Pixels at zero are left out, and so
        // is NaN, since it fails the comparison.
        for (uint32_t p = 0; p < f.depth.size(); ++p)
          if (f.depth[p] > 0.0f) v->push_back({p, f.depth[p]});
        s.samples = std::move(v);
        kept.stops.push_back(std::move(s));
      }
    }
    const auto box = *model.aabb();
    const auto m0 = sim::rig_model_to_scene(box, 0.0f, 0.0f);
    // world -> fusion (camera of stop 0) -> scene -> model.
    const Rigid fusion_from_world = kept.world_from_fusion.inverse();
    Rigid model_from_scene;
    const auto inv = m0.inverse();
    // inv.r is a flat row-major matrix while cols is indexed by column first, so column 2, row 1
    // reads inv.r[5].
    for (int col = 0; col < 3; ++col)
      for (int r = 0; r < 3; ++r) model_from_scene.cols[col][r] = static_cast<float>(inv.r[r * 3 + col]);
    for (int r = 0; r < 3; ++r) model_from_scene.t[r] = static_cast<float>(inv.t[r]);
    model_from_world = model_from_scene.after(scene_from_camera).after(fusion_from_world);
  }
};

// The first call renders all six stops; later calls in the same process return the same object.
const Scan& scan() {
  static const Scan s;
  return s;
}

TEST(Reconstruction, StopsAtTwoTiltsLieOnTheModel) {
  const auto& s = scan();
  std::vector<ReconstructStage> stages;
  // Low resolution here; the benchmark reconstructs full frames at 0.1 mm.
  auto r = reconstruct(s.kept, {0.25f, 1.0f, true}, [&](ReconstructStage st) { stages.push_back(st); },
                       [] { return false; });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(stages, (std::vector{ReconstructStage::Refine, ReconstructStage::Fuse, ReconstructStage::Extract}));
  const auto& rep = r->report;
  // One pass for each tilt, 0 and 20 degrees, with three stops in each.
  EXPECT_EQ(rep.passes, 2u);
  EXPECT_EQ(rep.rejected_stops, 0u);
  EXPECT_EQ(rep.stops, 6u);
  EXPECT_FALSE(rep.warning);
  EXPECT_TRUE(rep.mean_rms_mm);
  EXPECT_EQ(rep.faces, r->mesh.faces.size());
  EXPECT_GT(rep.blocks, 0u);
  const auto bvh = *qv_geom::bvh::Bvh::build(s.model);
  double sq = 0;
  size_t n = 0;
  for (const auto& v : r->mesh.vertices) {
    // A vertex more than 5 mm from the model has no hit and ends the test, so a stray piece of
    // surface cannot hide in the average.
    const auto hit = bvh.closest_point(s.model_from_world.apply(v), 5.0f);
    ASSERT_TRUE(hit);
    sq += static_cast<double>(hit->distance) * hit->distance;
    ++n;
  }
  // An empty mesh gives 0/0, which is NaN and fails the comparison below.
  const double rms = std::sqrt(sq / static_cast<double>(n));
  EXPECT_LT(rms, 0.1) << rms;
  std::printf("reconstruction: %zu vertices, %.4f mm RMS, %llu refined, %.2f s (refine %.2f, fuse %.2f, extract %.2f)\n", n, rms,
              static_cast<unsigned long long>(rep.refined), rep.seconds, rep.refine_s, rep.fuse_s, rep.extract_s);
}

TEST(Reconstruction, RefusalsAndCancellation) {
  const auto& s = scan();
  const struct {
    ReconstructOptions o;
    const char* text;
  } bad[] = {
      {{0.04f, 1.0f, false}, "invalid parameter: resolution_mm 0.04 not in [0.05, 1]"},
      {{NAN, 1.0f, false}, "invalid parameter: resolution_mm NaN not in [0.05, 1]"},
      {{0.1f, -1.0f, false}, "invalid parameter: min_weight -1 must be >= 0"},
      {{0.1f, INFINITY, false}, "invalid parameter: min_weight inf must be >= 0"},
  };
  for (const auto& b : bad) {
    // The stops are empty here too, so these messages also show that options are checked before
    // the stops are.
    auto r = reconstruct(KeptStops{}, b.o, nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), b.text);
  }
  EXPECT_EQ(reconstruct(KeptStops{}, {}, nullptr, nullptr).error().code(), "scan-no-stops");
  KeptStops empty = s.kept;
  // Replaces the sample pointers in the copy; the shared scan keeps its own.
  for (auto& st : empty.stops) st.samples = std::make_shared<const std::vector<StopSample>>();
  EXPECT_EQ(reconstruct(empty, {}, nullptr, nullptr).error().message(), "nothing to process: stops without measurements");
  std::vector<ReconstructStage> stages;
  auto c = reconstruct(s.kept, {0.5f, 1.0f, true}, [&](ReconstructStage st) { stages.push_back(st); }, [] { return true; });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), "cancelled");
  // The stage is announced before the first cancellation poll, so Refine is recorded although no
  // later stage begins.
  EXPECT_EQ(stages, std::vector{ReconstructStage::Refine});
}

}  // namespace
}  // namespace qv_scanner::reconstruct
