#pragma once
// Depth scanners behind one small interface: what a family of scanners
// offers (`ScannerBackend`), what an opened scanner offers (`ScannerDevice`),
// the device records, one depth frame, the fixed list of backends, and
// `ScanError`, the one error of the whole scanning stack. Every error has a
// stable kebab-case code (`code`) next to its English text (`message`);
// codes never change once given.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_geom/tsdf_json.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_turntable/turntable.hpp"

namespace qv_scanner {

using CameraIntrinsics = qv_geom::tsdf::CameraIntrinsics;

// One scanner that a backend can open.
struct DeviceInfo {
  std::string backend;  // "revopoint-sdk", "revopoint-usb" or "sim"
  std::string id;       // unique within the backend; the argument of its open
  std::string name;
  std::optional<std::string> serial;
  bool operator==(const DeviceInfo&) const = default;
};

inline auto json_record(qv_json::Tag<DeviceInfo>) {
  return qv_json::record<DeviceInfo>("DeviceInfo", qv_json::field("backend", &DeviceInfo::backend),
                                     qv_json::field("id", &DeviceInfo::id), qv_json::field("name", &DeviceInfo::name),
                                     qv_json::field_or_empty("serial", &DeviceInfo::serial));
}

// The device-specific settings of an open scanner, shown next to the live view.
struct VendorStatus {
  std::string fill_light;  // "on", "off", "unsupported", "error:<code>"
  std::optional<std::string> fill_light_note;
  std::string fast_exposure;  // "pending", "applied", "off", "unsupported", "error:<code>"
  std::optional<std::string> fast_exposure_note;
  std::string calibration;  // "estimate", "user", "factory", "factory-cached"
  std::optional<std::string> calibration_note;
  float fx = 0.0f;
  float fy = 0.0f;
  float cx = 0.0f;
  float cy = 0.0f;
  bool operator==(const VendorStatus&) const = default;
};

inline auto json_record(qv_json::Tag<VendorStatus>) {
  using V = VendorStatus;
  return qv_json::record<V>(
      "VendorStatus", qv_json::field("fill_light", &V::fill_light),
      qv_json::field_or_empty("fill_light_note", &V::fill_light_note),
      qv_json::field("fast_exposure", &V::fast_exposure),
      qv_json::field_or_empty("fast_exposure_note", &V::fast_exposure_note),
      qv_json::field("calibration", &V::calibration), qv_json::field_or_empty("calibration_note", &V::calibration_note),
      qv_json::field("fx", &V::fx), qv_json::field("fy", &V::fy), qv_json::field("cx", &V::cx),
      qv_json::field("cy", &V::cy));
}

// One depth image: millimetres along the optical axis (camera-space z), row
// by row from the top-left pixel; 0 means no measurement. Pixel (u, v) with
// depth d is the point ((u - cx) d / fx, (v - cy) d / fy, d), x right, y down.
struct DepthFrame {
  std::optional<std::array<float, 3>> imu_up;  // unit up vector in the sensor's axes
  std::vector<float> depth;                    // width * height values
  CameraIntrinsics intrinsics;
};

// The state of a scan session, as named in InvalidState.
enum class ScanState : uint8_t { Idle, Connected, Scanning, Paused, Stopped };

constexpr auto json_enum(qv_json::Tag<ScanState>) {
  return qv_json::enumeration<ScanState>("ScanState", {{ScanState::Idle, "idle"},
                                                       {ScanState::Connected, "connected"},
                                                       {ScanState::Scanning, "scanning"},
                                                       {ScanState::Paused, "paused"},
                                                       {ScanState::Stopped, "stopped"}});
}

// "Idle", "Connected", "Scanning", "Paused", "Stopped".
std::string_view scan_state_debug(ScanState s);

enum class ScanErrorKind : uint8_t {
  UnknownBackend,
  DeviceNotFound,
  Device,
  NotConnected,
  InvalidState,
  InvalidParams,
  Empty,
  Cancelled,
  Geometry,
  Mesh,
  NoMesh,
  SdkMissing,
  PlatformUnsupported,
  PlatformCaptureDenied,
  DeviceLost,
  CameraAccessDenied,
  ProgramLocation,
  Turntable,
  Calibration,
  RigUncalibrated,
  CalibrationRefused,
  CalibrationOutdated,
  ScanQualityLow,
  ScanNoStops,
};

struct ScanError {
  ScanErrorKind kind = ScanErrorKind::Device;
  // The payload text: backend or device id, message, `what` of Empty,
  // `action` of InvalidState.
  std::string text;
  std::string refused_code;  // CalibrationRefused
  ScanState state = ScanState::Idle;  // InvalidState
  qv_geom::GeomError geometry;             // Geometry
  qv_mesh::MeshError mesh;                 // Mesh
  qv_turntable::TurntableError turntable;  // Turntable

  // The variants without payload and those with one text.
  static ScanError of(ScanErrorKind kind, std::string text = {});
  static ScanError invalid_state(std::string action, ScanState state);
  static ScanError calibration_refused(std::string code, std::string message);
  // Turntable Cancelled and InvalidParams become the scanner's own; every
  // other turntable error is wrapped unchanged.
  static ScanError from(qv_turntable::TurntableError e);
  // A cancelled geometry error becomes Cancelled; others are wrapped.
  static ScanError from(qv_geom::GeomError e);
  static ScanError from(qv_mesh::MeshError e);

  // The stable code ("device-not-found"; CalibrationRefused: the carried code).
  std::string code() const;
  // English display text.
  std::string message() const;
  std::string debug() const;
  // The source of a wrapped error (for Geometry, Mesh and Turntable; the
  // wrapped error itself is not its own source), else none.
  std::optional<std::string> source() const;
};

template <class T>
using ScanResult = std::expected<T, ScanError>;

// One opened scanner: used by one thread at a time, movable between threads.
class ScannerDevice {
 public:
  virtual ~ScannerDevice() = default;
  virtual DeviceInfo info() const = 0;
  virtual ScanResult<void> start() = 0;
  virtual void stop() = 0;
  // Waits up to about `timeout`; no frame is the normal answer when none
  // arrived in time, an error means the device failed or is gone.
  virtual ScanResult<std::optional<DepthFrame>> next_frame(std::chrono::nanoseconds timeout) = 0;
  virtual ScanResult<void> set_exposure_us(uint32_t) { return {}; }
  virtual ScanResult<void> set_fill_light(bool) { return {}; }
  virtual ScanResult<void> set_fast_exposure(bool) { return {}; }
  // How long before its delivery a frame was captured.
  virtual std::chrono::nanoseconds latency() const { return std::chrono::nanoseconds(0); }
  virtual std::optional<VendorStatus> vendor_status() const { return std::nullopt; }
};

// One family of scanners.
class ScannerBackend {
 public:
  virtual ~ScannerBackend() = default;
  virtual std::string_view id() const = 0;
  // Whether the backend can work here at all; opens no device.
  virtual ScanResult<void> availability() = 0;
  virtual ScanResult<std::vector<DeviceInfo>> list() = 0;
  virtual ScanResult<std::unique_ptr<ScannerDevice>> open(std::string_view device_id) = 0;
};

// "revopoint-sdk", "revopoint-usb", "sim", in order of preference. Building
// the list opens no library and no device.
std::vector<std::unique_ptr<ScannerBackend>> backends();
// The backend whose id equals `id` exactly, else UnknownBackend.
ScanResult<std::unique_ptr<ScannerBackend>> backend(std::string_view id);

}  // namespace qv_scanner
