#pragma once
// The frame both ray engines render: the default simulator options, the
// upper typodont, the orbit pose of frame 0.
#include "qv_scanner/sim/sim.hpp"

namespace bench_scanner {

struct FrameSetup {
  qv_mesh::TriMesh mesh;
  qv_scanner::sim::SceneMesh scene;
  qv_scanner::sim::SimOptions options;
  qv_scanner::CameraIntrinsics intrinsics;
  qv_scanner::sim::CameraPose pose;
  qv_scanner::sim::NoiseSettings noise;
};

inline const FrameSetup& frame_setup() {
  static const FrameSetup s = [] {
    FrameSetup f;
    f.mesh = qv_scanner::sim::typodont_arch(true);
    f.scene = std::move(*qv_scanner::sim::prepare_scene(f.mesh));
    f.intrinsics = qv_scanner::sim::sim_intrinsics(f.options.width, f.options.height);
    f.pose = qv_scanner::sim::camera_pose(*f.mesh.aabb(), 0, f.options);
    f.noise = {f.options.seed, f.options.noise_mm, f.options.dropout};
    return f;
  }();
  return s;
}

}  // namespace bench_scanner
