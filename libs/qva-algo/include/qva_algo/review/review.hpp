#pragma once
// The clinical review of a case: per arch the proposed complexity, staging
// pattern and aligner suitability, and per tooth the movement risk, the
// attachment, the segmentation plausibility and the tooth type, each a
// ReviewRecord with the clinician's decision. A new classification run
// keeps a decision only while the record's key and computed value stay the
// same. Plain computations on values; nothing touches files.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/diagnosis/diagnosis.hpp"
#include "qva_algo/staging/params.hpp"
#include "qva_model/review.hpp"
#include "qva_model/state.hpp"

namespace qva_algo::review {

using diagnosis::CatcatItems;
using qv_case::Fdi;
using qv_case::ScanRole;
using qva_model::AlignersState;
using qva_model::ReviewKind;
using qva_model::ReviewRecord;
using qva_model::ReviewStatus;
using staging::Pattern;

struct Movement {
  std::optional<uint32_t> aligners;  // absent while the arch has no stages
  double mesial_mm = 0.0;
  double buccal_mm = 0.0;
  double extrusion_mm = 0.0;
  double torque_deg = 0.0;
  double tip_deg = 0.0;
  double rotation_deg = 0.0;
  bool operator==(const Movement&) const = default;
};
inline auto json_record(qv_json::Tag<Movement>) {
  using namespace qv_json;
  using S = Movement;
  return record<S>("Movement", optional_field("aligners", &S::aligners), field("mesial_mm", &S::mesial_mm),
                   field("buccal_mm", &S::buccal_mm), field("extrusion_mm", &S::extrusion_mm),
                   field("torque_deg", &S::torque_deg), field("tip_deg", &S::tip_deg),
                   field("rotation_deg", &S::rotation_deg));
}

struct ToothInput {
  Fdi fdi = qva_model::any_tooth();
  std::optional<Movement> movement;  // absent while the arch has no setup
  double width_md = 0.0;
  double width_bl = 0.0;
  double height = 0.0;
  bool operator==(const ToothInput&) const = default;
};
inline auto json_record(qv_json::Tag<ToothInput>) {
  using namespace qv_json;
  using S = ToothInput;
  return record<S>("ToothInput", qva_model::fdi_field("fdi", &S::fdi), optional_field("movement", &S::movement),
                   field("width_md", &S::width_md), field("width_bl", &S::width_bl), field("height", &S::height));
}

struct ReviewInput {
  std::vector<ToothInput> teeth;  // ascending tooth number
  double crowding_mm = 0.0;
  double little_mm = 0.0;
  double distalization_mm = 0.0;
  bool complex_case = false;
  double discrepancy_mm = 0.0;
  double distal_mm = 0.0;
  uint32_t score = 0;
  CatcatItems items;
  ScanRole arch = ScanRole::Upper;
  bool operator==(const ReviewInput&) const = default;
};

// None without a diagnosis, a discrepancy or a measured present tooth.
std::optional<ReviewInput> arch_input(const AlignersState& state, ScanRole arch);
// The tooth's movement from its setup pose (identity when it has none).
Movement movement_of(const AlignersState& state, Fdi tooth, int8_t md_sign);
// In how many stages, by stage number, the tooth's pose changes.
uint32_t moving_aligners(const AlignersState& state, Fdi tooth);

// Pending records of one arch: the three arch records, then per tooth in
// arch order movement risk and attachment (with a movement), segmentation
// and tooth type.
std::vector<ReviewRecord> build_records(const ReviewInput& input);
// The case's list after a classification run: records of other arches
// kept, decisions carried over where key and computed value are unchanged,
// the upper arch's records last.
std::vector<ReviewRecord> store(const std::vector<ReviewRecord>& old, std::vector<ReviewRecord> fresh);

struct Decision {
  enum class Kind : uint8_t { Confirm, Computed, Set, Reset } kind = Kind::Confirm;
  std::string text;  // Set
  static Decision confirm() { return {Kind::Confirm, {}}; }
  static Decision computed() { return {Kind::Computed, {}}; }
  static Decision set(std::string t) { return {Kind::Set, std::move(t)}; }
  static Decision reset() { return {Kind::Reset, {}}; }
};

struct ReviewError {
  std::string key;   // the record's key
  std::string text;  // the refused value
  std::vector<std::string> options;
  // "'x' is not an option of upper:staging_pattern:arch (proportional,
  // structured, sequential_distal, max_velocity)"
  std::string message() const;
  bool operator==(const ReviewError&) const = default;
};

// A Set to a text outside the record's options is refused and leaves the
// record as it was.
std::expected<void, ReviewError> decide(ReviewRecord& record, const Decision& decision, uint64_t time);
// Confirms every pending record without a note; how many it confirmed.
uint32_t decide_all(std::vector<ReviewRecord>& records, uint64_t time);

struct Counts {
  uint64_t pending = 0, accepted = 0, rejected = 0, modified = 0, notes = 0;
  qv_json::Value to_json() const;
  bool operator==(const Counts&) const = default;
};
Counts counts(std::span<const ReviewRecord> records);

// Proportional, max velocity, sequential distal and structured by their
// texts; anything else (also "auto") none.
std::optional<Pattern> pattern_of(std::string_view text);
// The reviewed staging pattern of the arch when it differs from `current`.
std::optional<Pattern> pattern_override(const AlignersState& state, ScanRole arch, Pattern current);

ReviewRecord record(ScanRole arch, ReviewKind kind, std::optional<Fdi> tooth, std::string value,
                    std::vector<std::string> options, qv_json::Value detail, std::vector<std::string> refs);
std::vector<std::string> strings(std::span<const std::string_view> words);

}  // namespace qva_algo::review
