#pragma once
// The rig link: how a rig job on its own thread asks the acquisition thread
// for a stop capture, a loop closure or the end of the acquisition, through
// the session's one rig slot; and the stop operations that run on the
// acquisition thread (fusing a stop, replaying recorded stops).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qv_scanner/session/loop.hpp"
#include "qv_scanner/session/session.hpp"

namespace qv_scanner::session {

using CancelCheck = std::function<bool()>;

class RigLink {
 public:
  explicit RigLink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Places the request, then polls every 2 ms for its reply; withdraws it on
  // cancellation, an acquisition error or stop, or the time-out.
  ScanResult<RigReply> ask(RigRequest request, std::chrono::nanoseconds timeout, const CancelCheck& cancel) const;
  ScanResult<StopOutcome> capture(const CaptureRequest& r, std::chrono::nanoseconds timeout,
                                  const CancelCheck& cancel) const;
  ScanResult<LoopClosure> close_loop(uint64_t first, std::chrono::nanoseconds timeout, const CancelCheck& cancel) const;
  ScanResult<std::shared_ptr<const reconstruct::KeptStops>> end_acquisition(std::chrono::nanoseconds timeout,
                                                                           const CancelCheck& cancel) const;
  std::optional<Vec3f> imu_up() const;
  uint64_t frames() const;
  uint64_t fused_frames() const;
  float fps() const;
  std::chrono::nanoseconds latency() const;
  bool paused() const { return shared_->paused.load(); }
  void set_hold(bool hold) const { shared_->held.store(hold); }

 private:
  std::shared_ptr<Shared> shared_;
};

// Fuses one stop's depth into the fusion state at the pose predicted from
// the rig and refined by tracking, and records it.
StopOutcome fuse_stop(Fusion& f, const std::optional<rig::RigGeometry>& g,
                      std::shared_ptr<const std::vector<float>> depth, const CameraIntrinsics& k, float rotate_deg,
                      float tilt_deg);

struct RecordedStop {
  float rotate_deg = 0.0f;
  float tilt_deg = 0.0f;
  std::shared_ptr<const std::vector<float>> depth;
};

struct ReplayedStop {
  std::optional<float> rms_mm;
  std::optional<float> paired_fraction;
  float correction_deg = 0.0f;
  bool recorded = false;
  bool flagged = false;
};

struct RecordedFusion {
  Rigid world_from_fusion;
  reconstruct::KeptStops kept;
  qv_mesh::PointCloud cloud;
  std::optional<float> error_deg;
  uint64_t removed_px = 0;
  bool rebuilt = false;
  std::vector<ReplayedStop> replayed;
  bool calibration_outdated = false;
};

// The offline replay of recorded stops through the same stop fusion, the
// same outdated-calibration test as an automatic scan and the loop closure.
RecordedFusion fuse_recorded_stops(const ScanSettings& settings, const rig::RigCalibration& calibration,
                                   const CameraIntrinsics& k, const std::vector<RecordedStop>& stops);

// Whether a run of stops at one tilt says the calibration no longer fits:
// six stops after the first take part, at least five flagged and hardly paired.
class OutdatedTest {
 public:
  void add(const StopOutcome& o, float tilt_deg);
  bool outdated() const { return taking == 6 && bad >= 5; }

 private:
  std::optional<float> first_tilt_;
  bool same_tilt_ = true;
  unsigned taking = 0;
  unsigned bad = 0;
};

}  // namespace qv_scanner::session
