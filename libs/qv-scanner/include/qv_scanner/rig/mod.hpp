#pragma once
// The scan rig: a depth scanner beside a dual-axis turntable. The
// calibration record and its file "calibration.json" in the per-user rig
// folder, the rotation about a line, the calibration time stamp, the IMU
// alignment, and the geometry derived from a calibration (where the platter
// stands at given table angles, the working cylinder, the scan's world frame).
//
// Camera coordinates: mm, x right and y down in the image, z the depth; an
// upright scanner sees up as (0, -1, 0). Angles are degrees.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "qv_json/json.hpp"
#include "qv_scanner/pose.hpp"
#include "qv_scanner/scanner.hpp"

namespace qv_scanner::rig {

struct RigCalibration {
  Vec3f axis_point{0, 0, 0};
  Vec3f axis_dir{0, 0, 0};
  Vec3f platter_up{0, 0, 0};
  std::optional<Vec3f> tilt_axis_point;
  std::optional<Vec3f> tilt_axis_dir;
  std::optional<std::string> scanner_serial;
  std::string turntable_id;
  std::string created;
  float fit_rms_deg = 0.0f;
  float fit_rms_mm = 0.0f;
  float angle_gain = 1.0f;
  uint32_t fit_pairs = 0;
  std::optional<Vec3f> imu_up;

  // The rotation from IMU into camera coordinates: the axis-aligned turn that
  // best carries imu_up onto platter_up, corrected by the shortest arc. None
  // without imu_up or when either vector has no usable length.
  std::optional<Quatf> camera_from_imu() const;
  bool operator==(const RigCalibration&) const = default;
};

inline auto json_record(qv_json::Tag<RigCalibration>) {
  using C = RigCalibration;
  return qv_json::record_objects_only<C>(
      "RigCalibration", qv_json::field("axis_point", &C::axis_point), qv_json::field("axis_dir", &C::axis_dir),
      qv_json::field("platter_up", &C::platter_up), qv_json::field_or_empty("tilt_axis_point", &C::tilt_axis_point),
      qv_json::field_or_empty("tilt_axis_dir", &C::tilt_axis_dir),
      qv_json::field_or_empty("scanner_serial", &C::scanner_serial),
      qv_json::field("turntable_id", &C::turntable_id), qv_json::field("created", &C::created),
      qv_json::field_or("fit_rms_deg", &C::fit_rms_deg, 0.0f), qv_json::field_or("fit_rms_mm", &C::fit_rms_mm, 0.0f),
      qv_json::field_or("angle_gain", &C::angle_gain, 1.0f), qv_json::field_or("fit_pairs", &C::fit_pairs, 0u),
      qv_json::optional_field("imu_up", &C::imu_up));
}

inline constexpr std::string_view kCalibrationFile = "calibration.json";

// "quorvex/rig" in the per-user data folder: under APPDATA when that is set
// and absolute (an override), else under $XDG_DATA_HOME, else
// $HOME/.local/share; none when no absolute base is known. Creates nothing.
std::optional<std::filesystem::path> default_rig_dir();
// None (and no error) when the file or the folder does not exist.
ScanResult<std::optional<RigCalibration>> load_calibration(const std::filesystem::path& dir);
// Writes "calibration.json.tmp" and renames it over "calibration.json", so
// a reader never sees half a file. Refuses a record holding a non-finite
// number: it could not be read back.
ScanResult<std::filesystem::path> save_calibration(const std::filesystem::path& dir, const RigCalibration& c);
// The file's bytes for a record (pretty, declaration order, no final break).
ScanResult<std::string> calibration_text(const RigCalibration& c);
// A value writer that keeps each f32 as the double of exactly its value
// (0.1f stays 0.10000000149011612), as the scan window's records show them.
class ExactValueSink final : public qv_json::Sink {
 public:
  void begin_object() override { inner_.begin_object(); }
  void end_object() override { inner_.end_object(); }
  void begin_array() override { inner_.begin_array(); }
  void end_array() override { inner_.end_array(); }
  void key(std::string_view k, qv_json::KeyKind kind) override { inner_.key(k, kind); }
  void null() override { inner_.null(); }
  void boolean(bool b) override { inner_.boolean(b); }
  void integer(int64_t v) override { inner_.integer(v); }
  void uinteger(uint64_t v) override { inner_.uinteger(v); }
  void number(double v) override { inner_.number(v); }
  void number(float v) override;
  void string(std::string_view s) override { inner_.string(s); }
  qv_json::Value take() { return inner_.take(); }

 private:
  qv_json::ValueSink inner_;
};

// The record as a JSON value (sorted keys), null without one.
qv_json::Value calibration_json(const std::optional<RigCalibration>& c);

// x -> R (x - point) + point, R the right-handed turn by angle_deg about
// `axis` (used as given: callers pass a unit vector).
Rigid about(const Vec3f& point, const Vec3f& axis, float angle_deg);
// "YYYY-MM-DDTHH:MM:SSZ" of a time in UTC, whole seconds; times before 1970 give the epoch.
std::string rfc3339(std::chrono::system_clock::time_point t);

// The perpendicular of a unit vector used wherever a fallback direction is needed.
Vec3f perpendicular(const Vec3f& n);

// The calibrated rig as the per-frame code needs it; an immutable value.
struct RigGeometry {
  std::optional<std::pair<Vec3f, Vec3f>> tilt_axis;  // point, unit direction
  Vec3f axis_point{0, 0, 0};
  Vec3f axis_dir{0, 0, 1};
  Vec3f platter_up{0, 0, 1};
  float angle_gain = 1.0f;

  static RigGeometry from_calibration(const RigCalibration& c);

  // Carries a point fixed to the tilting table from tilt 0 to tilt_deg.
  Rigid tilt(float tilt_deg) const;
  // The rotation axis as it lies at that tilt.
  std::pair<Vec3f, Vec3f> axis_at(float tilt_deg) const;
  // Carries a point fixed to the platter from its place at (0, 0) to its
  // place at the given angles: the turn at tilt 0, then the tilt.
  Rigid platter(float rotate_deg, float tilt_deg) const;
  // Camera to the platter's world frame at that tilt: z up, origin on the
  // axis in the platter plane, the camera on the +x side in the plane y = 0.
  Rigid world_from_camera(float tilt_deg) const;
  // Less than 1.5 mm above the platter plane, or below it.
  bool on_platter(const Vec3f& p, float tilt_deg) const;
  // Inside the working cylinder about the platter normal through the axis
  // point, from 1 mm below the platter up to height_mm.
  bool roi(const Vec3f& p, float tilt_deg, float radius_mm, float height_mm) const;

  // The point as it was at tilt 0.
  Vec3f untilted(const Vec3f& p, float tilt_deg) const;
  float height(const Vec3f& v) const;
};

// World frame from an up direction in camera coordinates, origin at the camera.
Rigid gravity_world(const Vec3f& up);
// World x = -camera z, y = camera x, z = -camera y.
Rigid camera_world();

}  // namespace qv_scanner::rig
