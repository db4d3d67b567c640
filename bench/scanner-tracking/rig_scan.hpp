/*
 * Builds one simulated scan on first use and shares it read-only with the benchmarks. The
 * constructor renders depth frames, thins them to samples with a pose per stop, and derives the
 * rigid transform from the fusion world back to the model. rms_to_model later uses that transform
 * to measure a reconstructed mesh against the model the frames were rendered from. The steps
 * depend on each other: the calibration gives the geometry, and the geometry gives both the world
 * frame and the stop poses.
 */
#pragma once
// Twelve stops at each of two tilts of the typodont on the simulated rig,
// full 800 x 600 frames, kept at the poses the true rig geometry gives.
#include <cmath>

#include "qv_geom/bvh.hpp"
#include "qv_scanner/reconstruct/reconstruct.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "qv_turntable/sim/sim.hpp"

namespace bench_tracking {

using namespace qv_scanner;
using namespace qv_scanner::reconstruct;

struct RigScan {
  qv_mesh::TriMesh model;
  KeptStops kept;
  Rigid model_from_world;

  RigScan() {
    sim::SimOptions o;
    o.width = 800;
    o.height = 600;
    o.realtime = false;
    model = sim::typodont_arch(true);
    auto device = std::move(*sim::SimDevice::create(sim::SimBackend::info(sim::kUpperId, true), model, o));
    (void)device->with_rig(qv_turntable::sim::SimRig::create());
    const auto c = sim::rig_camera_pose(o);
    Rigid scene_from_camera;
    scene_from_camera.cols = {c.x, c.y, c.z};
    scene_from_camera.t = c.origin;
    // The calibration is expressed in camera coordinates, so the scene's axis points and
    // directions all pass through this inverse; points also get the translation, directions just
    // the rotation.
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
    for (float tilt : {0.0f, 20.0f})
      for (int i = 0; i < 12; ++i) {
        // Steps of 30 degrees give 0 to 330, so no stop repeats the first; the frame number runs
        // on across both tilts, 0 to 23.
        const float rot = 30.0f * i;
        const auto f = device->render_rig(frame++, rot, tilt);
        KeptStop s;
        s.intrinsics = f.intrinsics;
        s.rotate_deg = rot;
        s.tilt_deg = tilt;
        s.pose = table_pose(g, 0.0f, 0.0f, rot, tilt);
        auto v = std::make_shared<std::vector<StopSample>>();
        // Pixels without depth are dropped, so each sample has to carry its pixel index.
        for (uint32_t p = 0; p < f.depth.size(); ++p)
          if (f.depth[p] > 0.0f) v->push_back({p, f.depth[p]});
        s.samples = std::move(v);
        kept.stops.push_back(std::move(s));
      }
    const auto inv = sim::rig_model_to_scene(*model.aabb(), 0.0f, 0.0f).inverse();
    Rigid model_from_scene;
    // inv.r is flat and row by row while Rigid stores columns: inv.r[5], row 1 and column 2, lands
    // in cols[2][1].
    for (int col = 0; col < 3; ++col)
      for (int r = 0; r < 3; ++r) model_from_scene.cols[col][r] = static_cast<float>(inv.r[r * 3 + col]);
    for (int r = 0; r < 3; ++r) model_from_scene.t[r] = static_cast<float>(inv.t[r]);
    // Read from right to left: world to camera, camera to scene, scene to model.
    model_from_world = model_from_scene.after(scene_from_camera).after(kept.world_from_fusion.inverse());
  }
};

inline const RigScan& rig_scan() {
  static const RigScan s;
  return s;
}

// RMS distance of mesh vertices (world frame) to the model.
inline double rms_to_model(const RigScan& scan, const std::vector<qv_mesh::Vec3f>& vertices) {
  const auto bvh = *qv_geom::bvh::Bvh::build(scan.model);
  double sq = 0;
  for (const auto& v : vertices) {
    // A vertex with no hit counts as 5.0 off, which caps its weight: distances of 3 and a miss
    // give sqrt((9 + 25) / 2), about 4.12. An empty mesh returns 0.
    const auto hit = bvh.closest_point(scan.model_from_world.apply(v), 5.0f);
    const double d = hit ? hit->distance : 5.0;
    sq += d * d;
  }
  return vertices.empty() ? 0.0 : std::sqrt(sq / static_cast<double>(vertices.size()));
}

}  // namespace bench_tracking
