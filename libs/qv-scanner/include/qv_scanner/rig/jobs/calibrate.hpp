#pragma once
// The turntable calibration job: one series of rotation stops (median views,
// not fused), then on a table with a tilt axis a stop tilted each way; the
// axes are fitted to them and the new calibration is saved.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "qv_scanner/rig/jobs/jobs.hpp"

namespace qv_scanner::rig::jobs {

struct CalibrationPlan {
  std::string turntable_id;
  std::optional<std::string> scanner_serial;
  std::optional<std::filesystem::path> rig_dir;
  std::optional<float> tilt_deg;  // the tilt amplitude; none without a tilt axis
  std::chrono::nanoseconds settle{500ms};
  uint32_t frames_per_stop = 3;
  uint32_t steps = 24;
  float step_deg = 15.0f;
};

// steps + 1, plus 4 with a tilt.
uint32_t calibration_steps(const CalibrationPlan& plan);

ScanResult<Job> start_calibration(SharedTable table, std::shared_ptr<session::Shared> shared, CalibrationPlan plan);
ScanResult<RigCalibration> calibrate(Ctx& ctx, const CalibrationPlan& plan);

}  // namespace qv_scanner::rig::jobs
