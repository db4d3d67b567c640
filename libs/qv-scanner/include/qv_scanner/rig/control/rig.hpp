#pragma once
// The rig side of the scan controller: the rig state (connected turntable,
// its watcher, the stored calibration and the file stamp it was read at, the
// current rig job and the latest job statuses), the parameter records of the
// turntable commands and the listing of turntables.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_scanner/rig/jobs/jobs.hpp"
#include "qv_scanner/rig/mod.hpp"
#include "qv_turntable/sim/sim.hpp"
#include "qv_turntable/turntable.hpp"

namespace qv_scanner::rig::control {

using qv_turntable::AxisKind;

// What "calibration.json" looked like when the calibration was last set.
struct FileStamp {
  enum class Kind : uint8_t { NeverRead, NoFile, Seen };
  Kind kind = Kind::NeverRead;
  int64_t mtime = 0;  // std::filesystem file time, in its own ticks
  uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of "calibration.json" in the folder: seen, or no file.
FileStamp file_stamp(const std::filesystem::path& dir);

struct Connected {
  qv_turntable::TurntableInfo info;
  std::vector<qv_turntable::AxisInfo> axes;
  jobs::SharedTable handle;
  qv_turntable::ProbeFn angles;
  qv_turntable::LinkFn link;
};

// Follows manual motions: waits each listed axis out on the locked table
// (600 s each) on the thread "qv-table-watch", so the status reads busy.
class Watcher {
 public:
  static ScanResult<Watcher> start(jobs::SharedTable table, std::vector<AxisKind> axes);
  Watcher(Watcher&&) = default;
  Watcher& operator=(Watcher&&) = delete;
  ~Watcher();
  // Asks the thread to end, waits for it and gives back the watch list.
  std::vector<AxisKind> stop();
  bool running() const { return done_ && !done_->load(); }

 private:
  Watcher() = default;
  std::vector<AxisKind> axes_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

inline constexpr const char* kWatcherThread = "qv-table-watch";

struct RigState {
  std::optional<std::filesystem::path> rig_dir = default_rig_dir();
  std::optional<Connected> table;
  std::optional<Watcher> watcher;
  std::optional<RigCalibration> calibration;
  FileStamp stamp;
  std::optional<std::pair<RigJobKind, jobs::Job>> job;
  std::shared_ptr<qv_turntable::sim::SimRig> sim;
  std::shared_ptr<jobs::JobShared> auto_job;         // the latest automatic scan
  std::shared_ptr<jobs::JobShared> calibration_job;  // the latest calibration
  bool calibration_outdated = false;

  ScanResult<const Connected*> connected() const;
  bool job_running() const { return job && !job->second.finished(); }
  bool job_holds_table() const { return job_running() && job->second.shared()->holds_table(); }
  bool watcher_running() const { return watcher && watcher->running(); }
  // Re-reads the calibration when its file changed (time, size, presence).
  ScanResult<void> refresh();
  // Shows table, job and calibration only.
  std::string debug() const;
};

struct DevicesParams {
  std::optional<float> timeout_s;
  bool operator==(const DevicesParams&) const = default;
};
inline auto json_record(qv_json::Tag<DevicesParams>) {
  return qv_json::record<DevicesParams>("DevicesParams",
                                        qv_json::field_or_empty("timeout_s", &DevicesParams::timeout_s));
}

struct SimTableParams {
  std::optional<bool> fast;
  bool operator==(const SimTableParams&) const = default;
};
inline auto json_record(qv_json::Tag<SimTableParams>) {
  return qv_json::record<SimTableParams>("SimTableParams", qv_json::field_or_empty("fast", &SimTableParams::fast));
}

struct ConnectParams {
  std::optional<std::string> backend;
  std::optional<std::string> device;
  std::optional<SimTableParams> options;
  bool operator==(const ConnectParams&) const = default;
};
inline auto json_record(qv_json::Tag<ConnectParams>) {
  using P = ConnectParams;
  return qv_json::record<P>("ConnectParams", qv_json::field_or_empty("backend", &P::backend),
                            qv_json::field_or_empty("device", &P::device),
                            qv_json::field_or_empty("options", &P::options));
}

struct MoveParams {
  AxisKind axis = AxisKind::Rotate;
  std::optional<float> by_deg;
  std::optional<float> to_deg;
  bool operator==(const MoveParams&) const = default;
};
inline auto json_record(qv_json::Tag<MoveParams>) {
  using P = MoveParams;
  return qv_json::record<P>("MoveParams", qv_json::field("axis", &P::axis), qv_json::field_or_empty("by_deg", &P::by_deg),
                            qv_json::field_or_empty("to_deg", &P::to_deg));
}

struct SpeedParams {
  AxisKind axis = AxisKind::Rotate;
  float deg_per_s = 0.0f;
  bool operator==(const SpeedParams&) const = default;
};
inline auto json_record(qv_json::Tag<SpeedParams>) {
  using P = SpeedParams;
  return qv_json::record<P>("SpeedParams", qv_json::field("axis", &P::axis), qv_json::field("deg_per_s", &P::deg_per_s));
}

struct CalibrateParams {
  std::optional<uint32_t> steps;
  std::optional<float> step_deg;
  std::optional<uint32_t> frames_per_stop;
  std::optional<float> settle_s;
  bool operator==(const CalibrateParams&) const = default;
};
inline auto json_record(qv_json::Tag<CalibrateParams>) {
  using P = CalibrateParams;
  using qv_json::field_or_empty;
  return qv_json::record<P>("CalibrateParams", field_or_empty("steps", &P::steps), field_or_empty("step_deg", &P::step_deg),
                            field_or_empty("frames_per_stop", &P::frames_per_stop),
                            field_or_empty("settle_s", &P::settle_s));
}

// `turntable.devices`: every backend's state and the tables they list. Needs
// no controller; only the parameters can fail.
ScanResult<qv_json::Value> turntable_devices(const qv_json::Value& params);

}  // namespace qv_scanner::rig::control
