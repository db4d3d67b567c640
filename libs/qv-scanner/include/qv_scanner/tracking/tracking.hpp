#pragma once
// Frame tracking: a depth frame becomes a sparse sample of camera-space
// points with normals, the fusion volume is ray-cast from a predicted pose
// into a small model view, and the sample is pulled onto that view by
// projective association and a robust (biweight) point-to-plane ICP over
// three pair distances, coarse to fine. One verdict, `ok`, says whether the
// pose can be trusted. Stateless; failures are values in the result.
//
// Depth images are row-major f32 mm with the intrinsics' width; a depth is
// valid when > 0 and finite. Poses are world_from_camera; the world is the
// volume's frame. Results do not depend on the number of worker threads.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/tsdf.hpp"
#include "qv_scanner/pose.hpp"
#include "qv_scanner/scanner.hpp"

namespace qv_scanner::tracking {

using qv_geom::tsdf::TsdfVolume;

struct FrameSample {
  std::vector<Vec3f> points;   // camera frame, row-major pixel order
  std::vector<Vec3f> normals;  // unit, facing the camera (n . p <= 0)
  // Per point: lies on the turntable platter. Such points steer the
  // alignment but are left out of every count, residual and score.
  std::vector<bool> platter;

  bool on_platter(size_t i) const { return i < platter.size() && platter[i]; }
  uint64_t counted() const;
};

struct TrackParams {
  uint64_t max_iterations;  // per level; 0 only scores the prediction
  uint64_t min_pairs;
  uint64_t target_samples;
  double min_eigen_ratio;
  std::array<float, 3> max_distance_mm;  // coarse to fine; the last also scores
  float min_paired_fraction;
  float max_rms_mm;
  float max_shift_mm;
  float max_rotation_deg;
  uint32_t view_width;
  float max_depth_slope;
  float max_normal_deg;

  // Sampling stride for that many valid pixels (at least 1).
  uint32_t stride(uint64_t valid) const;
};

struct Pair {
  Vec3d point;   // sample point in the world at the current pose
  Vec3d target;  // view vertex
  Vec3d normal;  // unit view normal
  bool counted;
};

struct ViewFit {
  double cost = 0.0;  // mm^2
  double rms_mm = 0.0;
  uint64_t matched = 0;
};

// The volume's surface seen from one pose at reduced resolution.
struct ModelView {
  std::vector<Vec3f> vertices;  // world; NaN where no surface
  std::vector<Vec3f> normals;   // world, not unit; NaN where no surface
  CameraIntrinsics intrinsics;
  RigidD camera_from_world;
  double min_normal_cos = 1.0;

  static ModelView create(const TsdfVolume& volume, const CameraIntrinsics& full, const Rigid& world_from_camera,
                          const TrackParams& params);
  // The one candidate at the projected pixel, or none.
  std::optional<std::pair<Vec3d, Vec3d>> partner(const Vec3d& p, const Vec3d& m, double limit) const;
  std::vector<Pair> pairs(const FrameSample& s, const RigidD& world_from_camera, double limit) const;
  ViewFit fit(const FrameSample& s, const RigidD& world_from_camera, double limit) const;
};

struct TrackResult {
  Rigid pose;
  uint64_t pairs = 0;
  uint64_t iterations = 0;
  double conditioning = 0.0;
  float rms_mm = 0.0f;
  bool degenerate = false;
  bool ok = false;
};

// Reads only target_samples and max_depth_slope of the params.
FrameSample sample_frame(std::span<const float> depth, const CameraIntrinsics& k, const TrackParams& params);
TrackResult track_in_view(const ModelView& view, const FrameSample& s, const Rigid& predicted,
                          const TrackParams& params);
// ModelView::create and track_in_view from the same prediction.
TrackResult track_frame(const TsdfVolume& volume, const FrameSample& s, const CameraIntrinsics& k,
                        const Rigid& predicted, const TrackParams& params);

inline constexpr double kDegPerRad = 57.29577951308232;

}  // namespace qv_scanner::tracking
