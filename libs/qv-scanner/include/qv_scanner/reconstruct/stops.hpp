#pragma once
// Turntable stops of a stop-and-capture scan and the measures shared by the
// stop capture, the loop closure, the stops folder, the stop refinement and
// the reconstruction: the sparse stop records and their dense forms, the
// crop of a kept stop, the sampling of a prepared stop, the agreement of a
// stop with a volume, the decomposition of a pose correction about the
// turntable axis, the relative pose of two table positions and the mean of
// finite values. Lengths mm, angles degrees; poses camera-to-fusion.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qv_geom/tsdf.hpp"
#include "qv_scanner/pose.hpp"
#include "qv_scanner/rig/mod.hpp"
#include "qv_scanner/tracking/tracking.hpp"

namespace qv_scanner {

// (pixel index y * width + x of the full frame, depth mm > 0 and finite),
// in increasing index order.
using StopSample = std::pair<uint32_t, float>;
// Shared and immutable: copies of a stop share it; a changer copies first.
using StopSamples = std::shared_ptr<const std::vector<StopSample>>;

// The fields every stop record carries.
struct StopFields {
  Rigid pose;
  StopSamples samples = std::make_shared<const std::vector<StopSample>>();
  CameraIntrinsics intrinsics;
  float rotate_deg = 0.0f;
  float tilt_deg = 0.0f;
  bool flagged = false;  // fused at its predicted pose: tracking refused it

  size_t sample_count() const { return samples ? samples->size() : 0; }
};

}  // namespace qv_scanner

namespace qv_scanner::reconstruct {

using qv_geom::tsdf::TsdfVolume;

struct StopCrop {
  std::vector<float> depth;  // crop width x height, NaN without a measurement
  CameraIntrinsics intrinsics;
  uint32_t x0 = 0;
  uint32_t y0 = 0;
};

struct KeptStop : StopFields {
  // The bounding box of the samples plus 4 pixels; none without samples or
  // when a sample lies past the last row.
  std::optional<StopCrop> crop() const;
  // The full frame, NaN without a measurement; samples outside it skipped.
  std::vector<float> depth() const;
};

struct KeptStops {
  std::optional<rig::RigCalibration> calibration;
  Rigid world_from_fusion;
  std::vector<KeptStop> stops;
  std::optional<std::pair<float, float>> world_angles_deg;  // rotation, tilt
  std::optional<std::pair<float, float>> roi_mm;            // radius, height
};

struct Prepared {
  std::vector<float> depth;
  std::vector<float> weights;
  CameraIntrinsics intrinsics;
  float rotate_deg = 0.0f;
  float tilt_deg = 0.0f;
};

struct Agreement {
  uint64_t points = 0;
  uint64_t pairs = 0;
  uint64_t close = 0;   // |r| <= 0.25 mm
  uint64_t behind = 0;  // r < -0.5 mm
  double median_mm = 0.0;
};

struct StopCorrection {
  double about_deg = 0.0;
  double off_axis_deg = 0.0;
  double shift_mm = 0.0;
};

struct PassReport {
  float tilt_deg = 0.0f;
  uint64_t stops = 0;
  float corrected_deg = 0.0f;
  float corrected_mm = 0.0f;
  uint64_t rescued_stops = 0;
  uint64_t rejected_stops = 0;
  bool rejected = false;
  bool operator==(const PassReport&) const = default;
};

inline auto json_record(qv_json::Tag<PassReport>) {
  using P = PassReport;
  return qv_json::record<P>("PassReport", qv_json::field("tilt_deg", &P::tilt_deg), qv_json::field("stops", &P::stops),
                            qv_json::field("corrected_deg", &P::corrected_deg),
                            qv_json::field("corrected_mm", &P::corrected_mm),
                            qv_json::field("rescued_stops", &P::rescued_stops),
                            qv_json::field("rejected_stops", &P::rejected_stops),
                            qv_json::field("rejected", &P::rejected));
}
// The JSON value: each f32 as the double of exactly its value.
qv_json::Value pass_report_json(const PassReport& p);

// The tracking record the refinement samples prepared stops with.
tracking::TrackParams refine_sample_params(uint64_t target_samples);
// The stop fusion's and loop closure's tracking record.
tracking::TrackParams stop_track_params();

// Pixels without weight dropped, then sampled.
tracking::FrameSample samples(const Prepared& p, uint64_t target_samples);
Agreement agreement(const TsdfVolume& volume, const Prepared& p, const tracking::FrameSample& s, const Rigid& pose);
// The motion a -> b (a^-1 o b) about the turntable axis at that tilt.
StopCorrection stop_correction(const rig::RigGeometry& g, const Rigid& a, const Rigid& b, float tilt_deg);
// platter(a) o platter(b)^-1.
Rigid table_pose(const rig::RigGeometry& g, float rotate_a_deg, float tilt_a_deg, float rotate_b_deg,
                 float tilt_b_deg);
std::optional<float> mean(const std::vector<float>& values);

}  // namespace qv_scanner::reconstruct
