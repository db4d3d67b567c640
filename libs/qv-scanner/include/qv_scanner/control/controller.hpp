#pragma once
// The scan controller: the one entry point of the scanning stack. Every
// "scan." and "turntable." command is one `execute` call with the command's
// name, its JSON parameters and a cancellation check. The controller has no lock of its
// own: each host keeps it behind one mutex held for the whole call.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"
#include "qv_scanner/control/catalog.hpp"
#include "qv_scanner/editor/editor.hpp"
#include "qv_scanner/reconstruct/reconstruct.hpp"

#include "qv_scanner/rig/control/rig.hpp"
#include "qv_scanner/rig/jobs/auto.hpp"
#include "qv_scanner/rig/status.hpp"
#include "qv_scanner/session/session.hpp"
#include "qv_scanner/sim/sim.hpp"

namespace qv_scanner::control {

using Cancel = std::function<bool()>;

// Options of the simulated scanner; absent members keep the simulator's defaults.
struct SimOptionsParams {
  std::optional<bool> realtime;
  std::optional<uint64_t> frames;
  std::optional<uint64_t> lost_after;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<float> fps;
  std::optional<float> noise_mm;
  std::optional<float> dropout;
  std::optional<uint32_t> period_frames;
  std::optional<uint64_t> seed;
  bool operator==(const SimOptionsParams&) const = default;
};

struct ConnectParams {
  std::optional<std::string> backend;
  std::optional<std::string> device;
  std::optional<SimOptionsParams> options;
  bool operator==(const ConnectParams&) const = default;
};

inline auto json_record(qv_json::Tag<SimOptionsParams>) {
  using S = SimOptionsParams;
  using qv_json::field_or_empty;
  return qv_json::record<S>("SimOptionsParams", field_or_empty("realtime", &S::realtime),
                            field_or_empty("frames", &S::frames), field_or_empty("lost_after", &S::lost_after),
                            field_or_empty("width", &S::width), field_or_empty("height", &S::height),
                            field_or_empty("fps", &S::fps), field_or_empty("noise_mm", &S::noise_mm),
                            field_or_empty("dropout", &S::dropout), field_or_empty("period_frames", &S::period_frames),
                            field_or_empty("seed", &S::seed));
}
inline auto json_record(qv_json::Tag<ConnectParams>) {
  using P = ConnectParams;
  using qv_json::field_or_empty;
  return qv_json::record<P>("ConnectParams", field_or_empty("backend", &P::backend),
                            field_or_empty("device", &P::device), field_or_empty("options", &P::options));
}

// Members given replace the current settings; absent or null ones keep them.
struct SettingsParams {
  std::optional<float> live_voxel_mm;
  std::optional<float> min_depth_mm;
  std::optional<float> max_depth_mm;
  std::optional<uint32_t> exposure_us;  // 0: automatic exposure
  std::optional<float> roi_radius_mm;
  std::optional<float> roi_height_mm;
  std::optional<bool> use_roi;
  std::optional<bool> fill_light;
  std::optional<bool> fast_exposure;
  bool operator==(const SettingsParams&) const = default;
};
inline auto json_record(qv_json::Tag<SettingsParams>) {
  using P = SettingsParams;
  using qv_json::field_or_empty;
  return qv_json::record<P>(
      "SettingsParams", field_or_empty("live_voxel_mm", &P::live_voxel_mm),
      field_or_empty("min_depth_mm", &P::min_depth_mm), field_or_empty("max_depth_mm", &P::max_depth_mm),
      field_or_empty("exposure_us", &P::exposure_us), field_or_empty("roi_radius_mm", &P::roi_radius_mm),
      field_or_empty("roi_height_mm", &P::roi_height_mm), field_or_empty("use_roi", &P::use_roi),
      field_or_empty("fill_light", &P::fill_light), field_or_empty("fast_exposure", &P::fast_exposure));
}

enum class ExportKind { Cloud, Mesh, Stops };
constexpr auto json_enum(qv_json::Tag<ExportKind>) {
  return qv_json::enumeration<ExportKind>(
      "ExportKind", {{ExportKind::Cloud, "cloud"}, {ExportKind::Mesh, "mesh"}, {ExportKind::Stops, "stops"}});
}

struct ExportParams {
  std::string path;
  ExportKind what = ExportKind::Cloud;
  bool operator==(const ExportParams&) const = default;
};
inline auto json_record(qv_json::Tag<ExportParams>) {
  return qv_json::record<ExportParams>("ExportParams", qv_json::field("path", &ExportParams::path),
                                       qv_json::field("what", &ExportParams::what));
}

template <>
qv_json::Value schema_of<ConnectParams>();
template <>
qv_json::Value schema_of<ExportParams>();
template <>
qv_json::Value schema_of<SettingsParams>();
template <>
qv_json::Value schema_of<rig::control::DevicesParams>();
template <>
qv_json::Value schema_of<rig::control::ConnectParams>();
template <>
qv_json::Value schema_of<rig::control::MoveParams>();
template <>
qv_json::Value schema_of<rig::control::SpeedParams>();
template <>
qv_json::Value schema_of<rig::control::CalibrateParams>();
template <>
qv_json::Value schema_of<rig::jobs::AutoParams>();

// The simulator options with every absent member at its default, checked.
ScanResult<sim::SimOptions> resolve_sim_options(const SimOptionsParams& p);

// {backends: [{id, available, error_code?}], devices: [DeviceInfo]}; never fails.
qv_json::Value devices();

// The role named by the parameters of `scan.import`, if any.
ScanResult<std::optional<std::string>> import_role(const qv_json::Value& params);

class ScanController {
 public:
  ScanController();
  ~ScanController();
  ScanController(const ScanController&) = delete;
  ScanController& operator=(const ScanController&) = delete;

  ScanResult<qv_json::Value> execute(std::string_view name, const qv_json::Value& params, const Cancel& cancel);

  ScanResult<DeviceInfo> connect(const ConnectParams& params);
  // Merges the given settings into the session's; the nine settings after it.
  ScanResult<qv_json::Value> settings(const SettingsParams& params);

  // Rebuilds the mesh from the session's kept stops and stores it in the
  // editor as one undo step: {faces, reconstruction, vertices}.
  ScanResult<qv_json::Value> reconstruct(const reconstruct::ReconstructOptions& options, const Cancel& cancel);

  // Writes the cloud, the mesh or the kept stops; changes nothing. Files go
  // to a temporary name beside the target first, so a failure leaves an
  // existing file as it was.
  ScanResult<qv_json::Value> export_scan(const ExportParams& params) const;

  // {state}: the effective state.
  qv_json::Value state_json() const;
  // The editor summary, or null without an editor.
  qv_json::Value editor_json() const;
  // Sets `editor` of an object result to the summary; other kinds stay.
  void add_editor(qv_json::Value& result) const;

  // Writes the editor's mesh as binary PLY "scan-<role>.ply" (or "scan.ply")
  // into the folder for the host's import.
  ScanResult<std::filesystem::path> export_mesh_for_import(const std::filesystem::path& folder,
                                                           std::optional<std::string_view> role) const;

  // --- the rig side -------------------------------------------------------
  // The turntable commands and `scan.auto`.
  ScanResult<qv_json::Value> execute_rig(std::string_view name, const qv_json::Value& params);
  ScanResult<qv_json::Value> connect_table(const rig::control::ConnectParams& params);
  // Never waits for the table: reads the angle reader and the link test.
  rig::TurntableStatus turntable_status() const;
  ScanResult<qv_json::Value> turntable_status_json() const;
  // Gives the session the stored calibration when it belongs to the connected
  // scanner and table, and the table's angle reader; none otherwise.
  void apply_rig();
  // A manual motion on the locked table, with the watcher stopped around it
  // and restarted with the moved axes added.
  ScanResult<void> manual(std::vector<qv_turntable::AxisKind> axes,
                          const std::function<qv_turntable::TurntableResult<void>(qv_turntable::Turntable&)>& op);
  ScanResult<qv_json::Value> calibrate(const rig::control::CalibrateParams& params);
  ScanResult<qv_json::Value> auto_scan(const rig::jobs::AutoParams& params);

  struct JobPrerequisites {
    rig::jobs::SharedTable table;
    std::vector<qv_turntable::AxisInfo> axes;
    qv_turntable::TurntableInfo info;
  };
  ScanResult<JobPrerequisites> job_prerequisites();
  // Collects a finished rig job (with cancel: cancels and waits for a
  // running one first) and an acquisition that ended on its own.
  void reap_rig(bool cancel);
  bool needs_finish() const;
  void finish_ended() { reap_rig(false); }
  std::optional<rig::RigJobStatus> auto_status() const;
  std::optional<rig::RigJobStatus> calibration_job() const;
  std::optional<rig::RigCalibration> calibration() const { return rig_.calibration; }
  ScanResult<void> close_scan();
  void close();
  rig::control::RigState& rig() { return rig_; }
  const rig::control::RigState& rig() const { return rig_; }

  session::ScanSession& session() { return session_; }
  const std::optional<editor::ScanEditor>& editor() const { return editor_; }
  std::optional<editor::ScanEditor>& editor() { return editor_; }
  const std::shared_ptr<sim::SimRig>& sim_rig() const { return sim_rig_; }

 private:
  ScanResult<qv_json::Value> status_json() const;
  ScanResult<qv_json::Value> stop();
  ScanResult<qv_json::Value> mesh_build(float resolution_mm, const Cancel& cancel);

  session::ScanSession session_;
  std::shared_ptr<sim::SimRig> sim_rig_;
  std::optional<editor::ScanEditor> editor_;
  rig::control::RigState rig_;
};

}  // namespace qv_scanner::control
