#pragma once
// The live scan session of one depth scanner: it opens the scanner, hands
// it to an acquisition thread while scanning (every frame filtered, tracked
// against the live volume and fused), takes the device and the volume back
// when the scan stops and turns the volume into a world-space cloud. One
// caller at a time (the scan controller's lock); the acquisition thread and
// the session meet only in `Shared`: three independent mutexes, never two
// held at once, and four atomic flags.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/cloud.hpp"
#include "qv_scanner/pose.hpp"
#include "qv_scanner/rig/mod.hpp"
#include "qv_scanner/scanner.hpp"
#include "qv_scanner/session/stop.hpp"
#include "qv_scanner/tracking/tracking.hpp"
#include "qv_turntable/turntable.hpp"

namespace qv_scanner::session {

// Name of the acquisition thread (at most 15 bytes).
inline constexpr const char* kAcquisitionThread = "qv-scan-acquire";

struct ScanSettings {
  float live_voxel_mm = 0.3f;
  float min_depth_mm = 100.0f;
  float max_depth_mm = 300.0f;
  std::optional<uint32_t> exposure_us;
  float roi_radius_mm = 45.0f;
  float roi_height_mm = 60.0f;
  bool use_roi = true;
  bool fill_light = true;
  bool fast_exposure = true;

  ScanResult<void> validate() const;
  bool operator==(const ScanSettings&) const = default;
};

inline auto json_record(qv_json::Tag<ScanSettings>) {
  using S = ScanSettings;
  const S d;
  return qv_json::record<S>(
      "ScanSettings", qv_json::field_or("live_voxel_mm", &S::live_voxel_mm, d.live_voxel_mm),
      qv_json::field_or("min_depth_mm", &S::min_depth_mm, d.min_depth_mm),
      qv_json::field_or("max_depth_mm", &S::max_depth_mm, d.max_depth_mm),
      qv_json::field_or_empty("exposure_us", &S::exposure_us),
      qv_json::field_or("roi_radius_mm", &S::roi_radius_mm, d.roi_radius_mm),
      qv_json::field_or("roi_height_mm", &S::roi_height_mm, d.roi_height_mm),
      qv_json::field_or("use_roi", &S::use_roi, d.use_roi), qv_json::field_or("fill_light", &S::fill_light, d.fill_light),
      qv_json::field_or("fast_exposure", &S::fast_exposure, d.fast_exposure));
}

using AnglePair = std::pair<float, float>;  // rotation, tilt (degrees)
using AngleSource = qv_turntable::ProbeFn;

// The live fusion state: owned by the acquisition thread while it runs,
// kept by the session between runs.
struct Fusion {
  Rigid pose;    // volume_from_camera of the last accepted frame
  Rigid motion;  // last accepted frame-to-frame motion
  Rigid world_from_fusion = rig::camera_world();
  std::optional<Vec3f> up_camera;
  uint64_t integrated = 0;
  qv_geom::tsdf::TsdfVolume volume;
  std::vector<StopRecord> stops;
  std::optional<AnglePair> last_angles;
  std::optional<AnglePair> first_angles;
  bool started = false;
  bool rig_world = false;
  bool imu_world = false;

  explicit Fusion(float voxel_mm);
  static qv_geom::tsdf::TsdfParams volume_params(float voxel_mm);
};

// The last 4 s of table positions, for the angles at a frame's capture instant.
class AngleHistory {
 public:
  using time_point = qv_base::Clock::time_point;
  void push(time_point t, std::optional<AnglePair> angles);
  std::optional<AnglePair> at(time_point t) const;
  size_t size() const { return samples_.size(); }
  bool empty() const { return samples_.empty(); }

 private:
  std::vector<std::pair<time_point, AnglePair>> samples_;
};

// The region a frame is cropped to: the rig at a tilt.
struct Region {
  const rig::RigGeometry* geometry;
  float tilt_deg;
};

// Depth outside [min, max] (and, with a region, outside the cylinder) becomes NaN.
std::vector<float> filter_depth(std::span<const float> depth, const CameraIntrinsics& k, const ScanSettings& s,
                                std::optional<Region> region);
// sample_frame, with the platter points marked when a geometry is given.
tracking::FrameSample sample(std::span<const float> depth, const CameraIntrinsics& k,
                             const tracking::TrackParams& params, const rig::RigGeometry* geometry, float tilt_deg);
tracking::TrackParams live_track_params(bool rig_limits);

struct LivePreview {
  Rigid world_from_camera;
  uint64_t generation = 0;
  std::shared_ptr<const qv_mesh::PointCloud> cloud;
  std::shared_ptr<const std::vector<Vec3f>> frame_points;
};

struct Live {
  std::optional<Rigid> world_from_camera;
  std::optional<Vec3f> imu_up;
  std::chrono::nanoseconds latency{0};
  std::optional<LivePreview> preview;
  std::optional<std::pair<std::string, std::string>> error;  // code, text
  std::optional<VendorStatus> vendor;
  uint64_t frames = 0;
  uint64_t fused_frames = 0;
  uint64_t tracking_lost = 0;
  uint64_t previews = 0;
  std::optional<AnglePair> world_angles_deg;
  float fps = 0.0f;
  bool tracking_ok = false;
  bool rig_world = false;
  bool imu_world = false;
};

struct RigInput {
  std::optional<Quatf> imu_alignment;
  std::optional<rig::RigCalibration> calibration;
  AngleSource angle_source;
  std::optional<rig::RigGeometry> geometry;
};

// A rig job's request to the acquisition thread.
struct CaptureRequest {
  float rotate_deg = 0.0f;
  float tilt_deg = 0.0f;
  uint32_t frames = 1;
  uint32_t skip = 0;
  bool fuse = false;
};
struct CloseLoopRequest {
  uint64_t first = 0;
};
struct EndRequest {};
using RigRequest = std::variant<CaptureRequest, CloseLoopRequest, EndRequest>;

// What a capture answers (also the result of fuse_stop).
struct StopOutcome {
  std::optional<uint64_t> stop;
  std::optional<float> rms_mm;
  std::optional<float> paired_fraction;
  std::shared_ptr<const std::vector<float>> depth;
  CameraIntrinsics intrinsics;
  float correction_deg = 0.0f;
  bool flagged = false;
};

struct LoopClosure {
  std::optional<float> error_deg;
  uint64_t removed_px = 0;
  bool rebuilt = false;
};

using RigReply = std::variant<StopOutcome, LoopClosure, std::shared_ptr<const reconstruct::KeptStops>>;

// The rig slot: one request and one reply at a time. Requests are numbered
// and a reply carries the number of the request it answers, so a late
// reply to a withdrawn request is never taken for a newer one.
struct RigIo {
  std::optional<std::pair<uint64_t, RigReply>> reply;
  std::vector<std::shared_ptr<const std::vector<float>>> recorded;
  std::optional<std::pair<uint64_t, RigRequest>> request;
  uint64_t skipped = 0;
  uint64_t next_id = 1;  // survives resets of the slot

  void reset() {
    reply.reset();
    recorded.clear();
    request.reset();
    skipped = 0;
  }
};

struct Shared {
  std::mutex rig_mutex;
  RigInput rig;
  std::mutex live_mutex;
  Live live;
  std::mutex io_mutex;
  RigIo io;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> held{false};
  std::atomic<bool> ended{false};
  std::shared_ptr<const qv_base::Clock> clock = qv_base::system_clock();
};

struct ScanStatus {
  ScanState state = ScanState::Idle;
  std::optional<DeviceInfo> device;
  uint64_t frames = 0;
  uint64_t fused_frames = 0;
  uint64_t tracking_lost = 0;
  bool tracking_ok = false;
  uint64_t points = 0;
  float fps = 0.0f;
  std::optional<std::string> error;
  std::optional<std::string> error_detail;
  std::optional<AnglePair> world_angles_deg;
  std::optional<Rigid> world_from_camera;
  bool rig_world = false;
  bool imu_world = false;
  std::optional<VendorStatus> vendor;

  // The scanner's tilt (positive looking down) and yaw in degrees, from the
  // viewing direction of `world_from_camera`; none without it.
  std::optional<std::pair<float, float>> scanner_deg() const;
  // Keys in ascending order; f32 as the double of exactly its value.
  qv_json::Value to_json() const;
};

// What the acquisition thread hands back when it ends.
struct AcquireOutcome {
  std::unique_ptr<ScannerDevice> device;
  Fusion fusion;
};

// The body of the acquisition thread.
AcquireOutcome acquire(std::unique_ptr<ScannerDevice> device, Fusion fusion, std::shared_ptr<Shared> shared,
                       ScanSettings settings);

// The kept stops of a fusion state (the stop list shared, not copied).
reconstruct::KeptStops kept_stops_of(const Fusion& f, const std::optional<rig::RigCalibration>& calibration,
                                     const ScanSettings& settings);

class ScanSession {
 public:
  explicit ScanSession(ScanSettings settings = {},
                       std::shared_ptr<const qv_base::Clock> clock = qv_base::system_clock());
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  ScanResult<DeviceInfo> connect(std::string_view backend_id, std::string_view device_id);
  ScanResult<DeviceInfo> connect_with(ScannerBackend& backend, std::string_view device_id);
  void disconnect();
  ScanResult<void> start() { return start_with(false); }
  ScanResult<void> start_held() { return start_with(true); }
  ScanResult<void> start_with(bool hold);
  ScanResult<void> pause();
  ScanResult<void> resume();
  void end_hold();
  ScanResult<qv_mesh::PointCloud> stop();
  void reset();
  ScanResult<void> join();
  ScanStatus status() const;
  std::optional<LivePreview> preview() const;
  ScanResult<void> set_settings(const ScanSettings& s);
  const ScanSettings& settings() const { return settings_; }
  void set_rig(std::optional<rig::RigCalibration> calibration, AngleSource angles);
  std::optional<rig::RigCalibration> rig_calibration() const;
  void set_imu_alignment(std::optional<Quatf> q);
  bool stream_failed() const;
  // The stops of a stopped stop-and-capture scan; none otherwise.
  std::optional<reconstruct::KeptStops> kept_stops() const;
  // The effective state: a scan whose loop ended by itself reads as Stopped.
  ScanState state() const;
  std::string debug() const;

  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  struct Running;

  std::optional<DeviceInfo> device_;
  std::optional<Fusion> fusion_;
  ScanSettings settings_;
  std::unique_ptr<ScannerDevice> scanner_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Running> thread_;
  ScanState state_ = ScanState::Idle;
};

}  // namespace qv_scanner::session
