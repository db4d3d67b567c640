#pragma once
// Aligner meshes kept for the 3D view, and the key that says whether a kept
// aligner still matches the design of the case.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qva_model/describe.hpp"
#include "qva_model/settings.hpp"

namespace qva_model {

struct AlignerBase {
  qv_case::ScanRole arch = qv_case::ScanRole::Upper;
  uint32_t stage = 0;
  qv_case::BlobRef mesh;
  bool exact = false;
  double voxel_mm = 0.0;
  double tolerance_mm = 0.0;
  std::string key;  // view key of the case when it was built
  double seconds = 0.0;
  bool operator==(const AlignerBase&) const = default;
};

struct AlignerView {
  bool shown = false;
  std::vector<AlignerBase> bases;

  // Bases of the arch built under `key`, by stage, exact ones first within
  // a stage, list order among equals.
  std::vector<const AlignerBase*> current(qv_case::ScanRole arch, std::string_view key) const;
  // The current base nearest to `stage`: ties to the lower stage, then to
  // the exact one; none when there is no current base.
  const AlignerBase* nearest(qv_case::ScanRole arch, std::string_view key, uint32_t stage) const;
  bool operator==(const AlignerView&) const = default;
};

inline auto json_record(qv_json::Tag<AlignerBase>) {
  using namespace qv_json;
  using S = AlignerBase;
  return record<S>("AlignerBase", field("arch", &S::arch), field("stage", &S::stage), field("mesh", &S::mesh),
                   field("exact", &S::exact), field("voxel_mm", &S::voxel_mm),
                   field("tolerance_mm", &S::tolerance_mm), field("key", &S::key), field("seconds", &S::seconds));
}

inline auto json_record(qv_json::Tag<AlignerView>) {
  using namespace qv_json;
  return record<AlignerView>("AlignerView", field_or("shown", &AlignerView::shown, false),
                             field_or_empty("bases", &AlignerView::bases));
}

// --- view key ---------------------------------------------------------------
// The key hashes the compact text of a reduced copy of the aligner state
// together with the case's scans. The state builds its reduced copy (with
// `view_key_settings` for its settings) and hands its compact text here.

// The settings with everything that does not shape the aligners at fixed
// values: the staging, study base, find-teeth, segmentation and setup
// defaults, no start date, no wear hours, no interval, the fixed policy.
Settings view_key_settings(const Settings& s);

// Whether the bite settings take part in the key: not when the case has
// exactly one of the two arch scans.
bool view_key_keeps_bite(const qv_case::Case& c);

// BLAKE3 of "[" + state text + "," + [[role, mesh, import pose], ...] + "]"
// as 64 lower-case hex digits.
std::string view_key(std::string_view state_compact_json, std::span<const qv_case::Scan> scans);

}  // namespace qva_model
