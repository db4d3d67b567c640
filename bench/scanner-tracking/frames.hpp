#pragma once
// Frames of the simulated typodont seen from the orbit camera at 800 x 600,
// rendered once, and a live volume fused from the first of them.
#include <malloc.h>

#include <vector>

#include "qv_geom/tsdf.hpp"
#include "qv_scanner/pose.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "qv_scanner/tracking/tracking.hpp"

namespace bench_tracking {

using namespace qv_scanner;

inline tracking::TrackParams live_params() {
  return {6, 200, 8000, 0.002, {3.0f, 1.2f, 0.5f}, 0.25f, 0.3f, 20.0f, 20.0f, 220, 4.0f, 30.0f};
}

inline constexpr qv_geom::tsdf::TsdfParams kLiveVolume{0.3f, 1.2f, 64.0f};
inline constexpr size_t kFused = 10;   // frames 0 .. 9 build the model
inline constexpr size_t kTracked = 10; // frames 10 .. 19 are tracked

struct Frames {
  CameraIntrinsics k = sim::sim_intrinsics(800, 600);
  std::vector<std::vector<float>> depth;
  std::vector<Rigid> pose;

  Frames() {
    const auto mesh = sim::typodont_arch(true);
    const auto scene = *sim::prepare_scene(mesh);
    const auto box = *mesh.aabb();
    sim::SimOptions o;
    for (uint64_t f = 0; f < kFused + kTracked; ++f) {
      const auto c = sim::camera_pose(box, f, o);
      Rigid r;
      r.cols = {c.x, c.y, c.z};
      r.t = c.origin;
      pose.push_back(r);
      depth.push_back(sim::SimDevice::depth_image(k, {o.seed, o.noise_mm, o.dropout}, c, f, sim::mesh_query(scene)));
    }
  }
};

inline const Frames& frames() {
  static const Frames f;
  return f;
}

inline qv_geom::tsdf::TsdfVolume model_volume() {
  const auto& f = frames();
  qv_geom::tsdf::TsdfVolume v(kLiveVolume);
  for (size_t i = 0; i < kFused; ++i) v.integrate(f.depth[i], f.k, to_mat4(f.pose[i]));
  return v;
}

// Heap bytes in use (what a volume holds, whatever the allocator reuses).
inline double heap_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

}  // namespace bench_tracking
