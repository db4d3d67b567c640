#pragma once
// The automatic turntable scan: for each tilt of the platter one rotation,
// either stopping every step to capture and fuse a median view
// (stop-and-capture, later rebuilt finely from the kept stops and finished)
// or turning without stopping while every frame is tracked (continuous).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_scanner/rig/jobs/jobs.hpp"

namespace qv_scanner::rig::jobs {

enum class AutoModeParam : uint8_t { StopAndCapture, Continuous };
constexpr auto json_enum(qv_json::Tag<AutoModeParam>) {
  return qv_json::enumeration<AutoModeParam>(
      "AutoModeParam", {{AutoModeParam::StopAndCapture, "stop-and-capture"}, {AutoModeParam::Continuous, "continuous"}});
}

// The parameters of `scan.auto`; the command applies the defaults.
struct AutoParams {
  std::optional<std::vector<float>> tilts_deg;
  std::optional<float> rotation_deg;
  std::optional<AutoModeParam> mode;
  std::optional<float> step_deg;
  std::optional<uint32_t> frames_per_stop;
  std::optional<float> deg_per_s;
  std::optional<float> settle_s;
  std::optional<bool> allow_uncalibrated;
  std::optional<bool> finish;
  std::optional<float> resolution_mm;
  std::optional<bool> refine;
  bool operator==(const AutoParams&) const = default;
};
inline auto json_record(qv_json::Tag<AutoParams>) {
  using P = AutoParams;
  using qv_json::field_or_empty;
  return qv_json::record<P>(
      "AutoParams", field_or_empty("tilts_deg", &P::tilts_deg), field_or_empty("rotation_deg", &P::rotation_deg),
      field_or_empty("mode", &P::mode), field_or_empty("step_deg", &P::step_deg),
      field_or_empty("frames_per_stop", &P::frames_per_stop), field_or_empty("deg_per_s", &P::deg_per_s),
      field_or_empty("settle_s", &P::settle_s), field_or_empty("allow_uncalibrated", &P::allow_uncalibrated),
      field_or_empty("finish", &P::finish), field_or_empty("resolution_mm", &P::resolution_mm),
      field_or_empty("refine", &P::refine));
}

struct StopsMode {
  float step_deg = 7.5f;
  uint32_t frames_per_stop = 3;
};
struct FinishSettings {
  float resolution_mm = 0.1f;
  bool refine = true;
};

// Every value defaulted and checked by `scan.auto`.
struct AutoPlan {
  std::vector<float> tilts_deg;
  std::optional<float> deg_per_s;
  std::optional<StopsMode> stops;  // none: continuous
  std::chrono::nanoseconds settle{500ms};
  std::optional<FinishSettings> finish;
  float rotation_deg = 360.0f;
  bool has_tilt = false;
};

// Progress steps: per pass its start and each stop (or its rotation), plus
// one per finish stage.
uint32_t auto_steps(const AutoPlan& plan);

// The test of the calibration on the first views of the first pass.
struct CalibrationCheck {
  uint32_t tested = 0;
  uint32_t bad = 0;
  std::string detail(float tilt_deg) const;
};

ScanResult<Job> start_auto(SharedTable table, std::shared_ptr<session::Shared> shared, AutoPlan plan);
ScanResult<ScanQuality> auto_stops(Ctx& ctx, const AutoPlan& plan, float step_deg, uint32_t frames_per_stop);
ScanResult<ScanQuality> auto_continuous(Ctx& ctx, const AutoPlan& plan);
// Refuses a scan that fused too little (scan-quality-low).
ScanResult<void> judge(const ScanQuality& q, bool continuous);
// Ends the acquisition, releases the table, rebuilds from the stops and
// finishes the mesh; the pair waits in the job's meshes.
ScanResult<void> finish_scan(Ctx& ctx, const FinishSettings& f);

}  // namespace qv_scanner::rig::jobs
