#pragma once
// The stops folder of a stop-and-capture scan: "stops.json" (format
// "quorvex-scan-stops", version 1) and one raw little-endian f32 depth file
// per stop ("stop000.f32", ...) holding the stop's crop, row by row.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_geom/tsdf_json.hpp"
#include "qv_json/json.hpp"
#include "qv_scanner/reconstruct/stops.hpp"

namespace qv_scanner::reconstruct {

inline constexpr std::string_view kStopsFormat = "quorvex-scan-stops";
inline constexpr uint32_t kStopsVersion = 1;
// Budgets of the reader: the index file, and a stop's full frame.
inline constexpr uint64_t kMaxIndexBytes = uint64_t{64} << 20;
inline constexpr uint64_t kMaxFramePixels = uint64_t{4096} * 4096;

struct StopEntry {
  std::string file;
  std::array<uint32_t, 4> crop{0, 0, 0, 0};  // x0, y0, width, height
  CameraIntrinsics intrinsics;                // of the full frame
  float rotate_deg = 0.0f;
  float tilt_deg = 0.0f;
  Rigid pose;
  bool flagged = false;
  uint64_t valid_px = 0;
};

inline auto json_record(qv_json::Tag<StopEntry>) {
  using E = StopEntry;
  return qv_json::record_objects_only<E>(
      "StopEntry", qv_json::field("file", &E::file), qv_json::field("crop", &E::crop),
      qv_json::field("intrinsics", &E::intrinsics), qv_json::field("rotate_deg", &E::rotate_deg),
      qv_json::field("tilt_deg", &E::tilt_deg), qv_json::field("pose", &E::pose), qv_json::field("flagged", &E::flagged),
      qv_json::field("valid_px", &E::valid_px));
}

struct StopsIndex {
  std::string format;
  uint32_t version = 0;
  Rigid world_from_fusion;
  std::optional<std::array<float, 2>> world_angles_deg;
  std::optional<rig::RigCalibration> calibration;
  std::optional<std::array<float, 2>> roi_mm;
  std::vector<StopEntry> stops;
};

inline auto json_record(qv_json::Tag<StopsIndex>) {
  using I = StopsIndex;
  return qv_json::record_objects_only<I>(
      "StopsIndex", qv_json::field("format", &I::format), qv_json::field("version", &I::version),
      qv_json::field("world_from_fusion", &I::world_from_fusion),
      qv_json::field_or_empty("world_angles_deg", &I::world_angles_deg),
      qv_json::field_or_empty("calibration", &I::calibration), qv_json::field_or_empty("roi_mm", &I::roi_mm),
      qv_json::field("stops", &I::stops));
}

// The name of stop i's depth file.
std::string stop_file_name(size_t i);
ScanResult<size_t> write_stops(const std::filesystem::path& dir, const KeptStops& stops);
ScanResult<KeptStops> read_stops(const std::filesystem::path& dir);

// The reader's steps on bytes, for tools and the fuzz target: the index
// (format and version checked), and one entry's samples from its file's
// bytes (the file's name, the crop, the frame size and the length checked).
// Errors are the detail texts.
std::expected<StopsIndex, std::string> parse_stops_index(std::string_view text);
std::expected<std::vector<StopSample>, std::string> entry_samples(const StopEntry& e, std::string_view bytes);

}  // namespace qv_scanner::reconstruct
