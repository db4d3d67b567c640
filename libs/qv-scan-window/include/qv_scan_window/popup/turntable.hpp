#pragma once
// The rig as the scan window reads it: small records rebuilt every frame
// from the controller's JSON by readers that never fail, the turntable
// panel's state, and the texts and numbers its blocks show (tilt lists, the
// parameters of an automatic scan, calibration age and grade, speed hint).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_scan_window/failure.hpp"

namespace qv_scan_window::turntable {

struct CalReport {
  std::optional<float> rms_deg, rms_mm;
  uint32_t pairs = 0, pairs_expected = 0;
  std::optional<float> angle_gain;
  bool operator==(const CalReport&) const = default;
};

struct QualityReport {
  uint32_t stops = 0, flagged_stops = 0;
  uint64_t frames = 0, fused = 0;
  std::optional<float> mean_rms_mm;
  std::vector<float> loop_error_deg;
  std::optional<std::string> warning;
  // The largest magnitude of the loop errors (asked only when there is one).
  float loop_error() const;
  bool operator==(const QualityReport&) const = default;
};

struct PassSnap {
  float tilt_deg = 0;
  uint64_t stops = 0;
  float corrected_deg = 0, corrected_mm = 0;
  uint64_t rescued_stops = 0, rejected_stops = 0;
  bool rejected = false;
  static PassSnap from_json(const qv_json::Value& v);
  bool operator==(const PassSnap&) const = default;
};

struct ReconSnap {
  std::optional<float> resolution_mm;
  uint64_t stops = 0, refined = 0;
  std::optional<float> mean_rms_before_mm, mean_rms_mm;
  uint64_t vertices = 0, faces = 0;
  std::optional<float> seconds;
  uint64_t rejected_stops = 0, rejected_passes = 0, rescued_stops = 0;
  std::vector<PassSnap> pass_details;
  std::optional<std::string> warning;
  static std::optional<ReconSnap> from_json(const qv_json::Value& v);
  bool operator==(const ReconSnap&) const = default;
};

struct FinishSnap {
  uint64_t islands_removed = 0, nonmanifold_fixed = 0, holes_filled = 0, holes_left = 0;
  uint64_t faces_before = 0, faces_after = 0;
  std::optional<float> max_error_mm;
  static std::optional<FinishSnap> from_json(const qv_json::Value& v);
  bool operator==(const FinishSnap&) const = default;
};

struct JobSnap {
  uint32_t steps = 0;
  uint32_t step = 1;
  bool running = false;
  bool paused = false;
  std::optional<ScanFailure> failure;
  std::optional<float> tilt_deg;
  std::optional<std::string> phase;
  std::optional<CalReport> calibration;
  std::optional<QualityReport> quality;
  std::optional<ReconSnap> reconstruction;
  std::optional<FinishSnap> finish;
  uint32_t reconnects = 0;
  bool reconnecting = false;
  std::optional<uint32_t> kept_stops;
  static std::optional<JobSnap> from_json(const qv_json::Value& v);
  // The job when it runs or is paused.
  static std::optional<JobSnap> running_of(const std::optional<JobSnap>& j);
  bool operator==(const JobSnap&) const = default;
};

struct CalSnap {
  std::optional<std::string> turntable_id;
  std::optional<std::string> scanner_serial;
  std::optional<uint64_t> created;  // Unix seconds
  float fit_rms_deg = 0, fit_rms_mm = 0;
  static std::optional<CalSnap> from_json(const qv_json::Value& v);
  bool operator==(const CalSnap&) const = default;
};

struct TableInfo {
  std::string backend, id, name;
  static std::optional<TableInfo> from_json(const qv_json::Value& v);
  bool operator==(const TableInfo&) const = default;
};

struct TableSnap {
  std::optional<std::pair<float, float>> tilt_range;
  bool connected = false;
  std::optional<TableInfo> info;
  std::optional<float> rotate_deg, tilt_deg;
  bool busy = false;
  bool calibration_outdated = false;
  static TableSnap from_json(const qv_json::Value& v);
  bool operator==(const TableSnap&) const = default;
};

// Unix seconds of an RFC 3339 date and time; none for text that does not
// read or lies before 1970.
std::optional<uint64_t> rfc3339_secs(std::string_view text);
// One decimal, U+2212 for negatives, magnitudes below 0.05 as "0.0".
std::string deg(float v);
// The rotation folded into (-180, 180].
float fold_deg(float v);
// The message key of a job phase; none for "acquire".
std::optional<std::string> phase_key(std::string_view phase);
// Fixed-point text with `decimals` digits.
std::string fixed(double v, int decimals);

// --- the turntable panel and the automatic scan --------------------------

inline constexpr float kArch[] = {-20, -10, 0, 10, 20};
inline constexpr float kResolutions[] = {0.08f, 0.10f, 0.15f, 0.20f, 0.30f};
float resolution_of(size_t index);

struct Backend {
  std::string id;
  std::optional<std::string> error_code;
  bool operator==(const Backend&) const = default;
};

std::string tilts_text(std::span<const float> tilts);
// One typed tilt: U+2212 read as '-', '°' dropped, leading '+' dropped.
std::optional<float> parse_tilts(std::string_view item, float min_deg, float max_deg);

struct TableUi {
  std::vector<TableInfo> devices;
  std::vector<Backend> backends;
  size_t selected = 0;
  float step_deg = 45, tilt_deg = 0, speed_deg_s = 8;
  bool open = true;
  size_t preset = 0;  // 0 Arch, 1 Quick, 2 Custom
  std::string tilts_text = turntable::tilts_text(kArch);
  float rotation_deg = 360;
  size_t mode = 0;  // 0 stop and capture, 1 continuous
  float stop_step_deg = 7.5f, stop_frames = 3;
  size_t resolution = 1;
  bool refine = true, finish = true;
  bool focus_calibrate = false;
  std::optional<qv_json::Value> pending_auto;

  void listed(const qv_json::Value& output);
  void connected(const qv_json::Value& output);
  std::optional<std::vector<float>> tilts(float min_deg, float max_deg) const;
  qv_json::Value auto_params(std::span<const float> tilts, bool calibrated) const;
};

// The display name of a turntable backend; the id itself when unknown.
std::string backend_name(std::string_view id);
std::optional<std::string> speed_hint(float deg_per_s, float fps);

enum class Grade : uint8_t { Good, Fair, Poor };
std::optional<Grade> grade(const CalSnap& c);
// The age text of a calibration made `secs` seconds ago.
std::string calibrated_ago(uint64_t secs);
// Whole seconds since `created` at `now`, 0 when the clock is earlier.
uint64_t age_secs(std::optional<uint64_t> created, int64_t now_unix);

}  // namespace qv_scan_window::turntable
