/*
 * Holds the outcome of one reconstruction as a plain value and maps it to JSON member by member.
 * The report travels inside `Reconstruction`, beside the mesh and poses it describes. Its per-pass
 * entries are `PassReport` values, which bring their own record from stops.hpp.
 */
#pragma once
// The report of a stop-and-capture reconstruction, with its JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_scanner/reconstruct/stops.hpp"

namespace qv_scanner::reconstruct {

struct ReconstructionReport {
  float resolution_mm = 0.0f;
  uint64_t stops = 0;
  uint64_t rejected_stops = 0;
  uint64_t rejected_passes = 0;
  uint64_t rescued_stops = 0;
  uint64_t refined = 0;
  // Empty means there is no mean to give, which a plain 0.0 could not be told apart from.
  std::optional<float> mean_rms_mm;
  std::optional<float> mean_rms_before_mm;
  uint64_t passes = 0;
  uint64_t passes_corrected = 0;
  std::vector<PassReport> pass_details;
  std::optional<std::string> warning;
  uint64_t vertices = 0;
  uint64_t faces = 0;
  uint64_t blocks = 0;
  float memory_mb = 0.0f;
  float seconds = 0.0f;
  float refine_s = 0.0f;
  float fuse_s = 0.0f;
  float extract_s = 0.0f;
  // Compares the timings too, so two runs with equal meshes but different `seconds` are unequal; a
  // NaN in a float makes a report unequal even to itself.
  bool operator==(const ReconstructionReport&) const = default;
};

// Found by argument-dependent lookup through the tag's type argument, so it must stay in the
// namespace of the struct.
inline auto json_record(qv_json::Tag<ReconstructionReport>) {
  using R = ReconstructionReport;
  namespace j = qv_json;
  // A member added to the struct joins the equality by itself but reaches this record only when
  // listed here.
  return j::record<R>("ReconstructionReport", j::field("resolution_mm", &R::resolution_mm),
                      j::field("stops", &R::stops), j::field("rejected_stops", &R::rejected_stops),
                      j::field("rejected_passes", &R::rejected_passes), j::field("rescued_stops", &R::rescued_stops),
                      j::field("refined", &R::refined), j::field_or_empty("mean_rms_mm", &R::mean_rms_mm),
                      j::field_or_empty("mean_rms_before_mm", &R::mean_rms_before_mm), j::field("passes", &R::passes),
                      j::field("passes_corrected", &R::passes_corrected), j::field("pass_details", &R::pass_details),
                      j::field_or_empty("warning", &R::warning), j::field("vertices", &R::vertices),
                      j::field("faces", &R::faces), j::field("blocks", &R::blocks),
                      j::field("memory_mb", &R::memory_mb), j::field("seconds", &R::seconds),
                      j::field("refine_s", &R::refine_s), j::field("fuse_s", &R::fuse_s),
                      j::field("extract_s", &R::extract_s));
}

// The JSON value: each f32 as the double of exactly its value, non-finite as null.
qv_json::Value reconstruction_report_json(const ReconstructionReport& r);

}  // namespace qv_scanner::reconstruct
