#pragma once
// The turntable calibration's records and its measuring tools: the stops of
// a calibration turn, the report and the two outcomes of a measurement; the
// back-projection, median, single-view volume, registration, consistency,
// circle centre and platter measures; the per-pixel statistics over frames
// (background, median depth, object depths). Camera frame, mm, degrees.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/tsdf.hpp"
#include "qv_json/json.hpp"
#include "qv_scanner/pose.hpp"
#include "qv_scanner/rig/fit.hpp"
#include "qv_scanner/scanner.hpp"
#include "qv_scanner/tracking/tracking.hpp"

namespace qv_scanner::rig {

using DepthImage = std::shared_ptr<const std::vector<float>>;

// The per-pixel background of images taken from one place: the farthest
// depth that enough of them agree on, NaN where none was agreed.
struct Background {
  std::vector<float> depth;
  float tolerance_mm = 0.0f;

  static Background from_frames(const std::vector<DepthImage>& images, float tolerance_mm);
  static Background from_frames_with(const std::vector<DepthImage>& images, float tolerance_mm, float fraction);
  // Whether v at pixel i counts as background.
  bool is_background(size_t i, float v) const {
    return i < depth.size() && std::isfinite(depth[i]) && std::fabs(v - depth[i]) <= tolerance_mm;
  }
  uint64_t known() const;
};

struct CalibrationStop {
  DepthImage depth;
  float angle_deg = 0.0f;
  float tilt_deg = 0.0f;
};

struct CalibrationReport {
  std::optional<float> rms_deg;
  std::optional<float> rms_mm;
  uint32_t pairs = 0;
  uint32_t pairs_expected = 0;
  std::optional<float> angle_gain;
  std::optional<bool> loop_verified;
  std::optional<float> axis_distance_mm;
  std::optional<float> view_angle_deg;
  std::optional<float> tilt_rms_deg;
  std::optional<float> tilt_rms_mm;
  uint32_t object_pixels = 0;
  bool operator==(const CalibrationReport&) const = default;
};

inline auto json_record(qv_json::Tag<CalibrationReport>) {
  using R = CalibrationReport;
  return qv_json::record<R>(
      "CalibrationReport", qv_json::field_or_empty("rms_deg", &R::rms_deg),
      qv_json::field_or_empty("rms_mm", &R::rms_mm), qv_json::field("pairs", &R::pairs),
      qv_json::field("pairs_expected", &R::pairs_expected), qv_json::field_or_empty("angle_gain", &R::angle_gain),
      qv_json::field_or_empty("loop_verified", &R::loop_verified),
      qv_json::field_or_empty("axis_distance_mm", &R::axis_distance_mm),
      qv_json::field_or_empty("view_angle_deg", &R::view_angle_deg),
      qv_json::field_or_empty("tilt_rms_deg", &R::tilt_rms_deg),
      qv_json::field_or_empty("tilt_rms_mm", &R::tilt_rms_mm), qv_json::field("object_pixels", &R::object_pixels));
}
// The JSON value: each f32 as the double of exactly its value, non-finite as null.
qv_json::Value report_json(const CalibrationReport& r);

struct CalibrationMeasurement {
  std::optional<AxisFit> tilt;
  CalibrationReport report;
  AxisFit axis;
  Vec3f platter_centre{0, 0, 0};
  Vec3f platter_up{0, 0, 1};
  float angle_gain = 1.0f;
};

struct CalibrationFailure {
  ScanError error;  // always CalibrationRefused
  CalibrationReport report;
};

namespace calib {

using qv_geom::tsdf::TsdfVolume;

tracking::TrackParams track_params();
inline constexpr qv_geom::tsdf::TsdfParams kSingleView{0.3f, 1.2f, 64.0f};

// Camera points of the valid depths at flat pixel indices 0, step, 2 step, ...
std::vector<Vec3f> points(std::span<const float> depth, const CameraIntrinsics& k, uint32_t step);
// The value at index count / 2 in IEEE total order (the upper middle).
std::optional<float> median(std::vector<float> values);
TsdfVolume single_view(std::span<const float> depth, const CameraIntrinsics& k);
// Registers the image onto the volume from the predicted pose.
tracking::TrackResult register_view(const TsdfVolume& v, std::span<const float> depth, const CameraIntrinsics& k,
                                    const Rigid& predicted);
// The points that the other view, moved by the pose, sees within 1 mm.
std::vector<Vec3f> consistent(std::vector<Vec3f> pts, const Rigid& pose, const CameraIntrinsics& k,
                              std::span<const float> other);
// Centre of the circle the points describe about d; their mean when no
// circle can be trusted.
Vec3f circle_centre(const std::vector<Vec3f>& pts, const Vec3f& d);
// The platter's top surface on the axis and its up direction.
ScanResult<std::pair<Vec3f, Vec3f>> platter(const AxisFit& axis, const std::vector<Vec3f>& pts);

// Per pixel: the median of the valid depths when most images have one.
std::vector<float> median_depth(const std::vector<DepthImage>& images);
// Each stop's depth where it shows the object (moved against the
// background, near the object's median depth and centre), NaN elsewhere.
std::vector<std::vector<float>> object_depths(const std::vector<CalibrationStop>& stops, const Background& b,
                                              const CameraIntrinsics& k);

}  // namespace calib
}  // namespace qv_scanner::rig

namespace qv_scanner::rig::calib {

template <class T>
using Measured = std::expected<T, CalibrationFailure>;

// The tilt axis from the tilted stops, registered against the last stop of
// the turn; fills the report's tilt residuals on success.
Measured<AxisFit> measure_tilt(const CameraIntrinsics& k, const std::vector<CalibrationStop>& stops,
                               const std::vector<CalibrationStop>& tilt_stops, const Background& background,
                               const Vec3f& platter_centre, const Vec3f& platter_up, CalibrationReport& report);
// The rotation axis, gain, platter and (with tilt stops) the tilt axis of
// one turn of the table, or a coded refusal with the report so far.
Measured<CalibrationMeasurement> measure(const CameraIntrinsics& k, const std::vector<CalibrationStop>& stops,
                                         const std::vector<CalibrationStop>& tilt_stops);
// The unit normal of the plane through the centroids, facing the camera.
std::optional<Vec3f> centroid_plane_normal(const std::vector<Vec3f>& c);

}  // namespace qv_scanner::rig::calib
