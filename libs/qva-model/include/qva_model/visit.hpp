/*
 * Value records for a visit, nested from Visit through ToothTracking down to ToothDeviation, with
 * the descriptions that store them as JSON. The count on_track and the decision are stored next to
 * the per-tooth map and not derived from it, so code that changes teeth has to bring both up to
 * date. lagging reads the per-tooth results back as a list of teeth.
 */
#pragma once
// Control visits: a progress scan of one arch compared tooth by tooth with
// the plan at the aligner the patient wears.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qva_model/describe.hpp"

namespace qva_model {

enum class Decision : uint8_t { OnTrack, Refinement };

constexpr auto enum_info(qv_json::Tag<Decision>) {
  return enum_info_of<Decision>(
      "Decision", "The outcome of a visit.",
      {{Decision::OnTrack, "on_track", "OnTrack", "Every tracked tooth is on track: the plan goes on."},
       {Decision::Refinement, "refinement", "Refinement", "At least one tracked tooth is behind: a refinement."}});
}

struct ToothDeviation {
  double mesial_mm = 0.0;
  double buccal_mm = 0.0;
  double extrusion_mm = 0.0;
  double torque_deg = 0.0;
  double tip_deg = 0.0;
  double rotation_deg = 0.0;
  bool operator==(const ToothDeviation&) const = default;
};

struct ToothTracking {
  bool on_track = false;
  double linear_mm = 0.0;
  double angular_deg = 0.0;
  // Empty when there is no percentage to give, which keeps that case apart from a real efficacy of
  // 0.0.
  std::optional<double> efficacy_pct;
  double planned_mm = 0.0;
  double rms_mm = 0.0;
  uint32_t scan_points = 0;
  ToothDeviation deviation;
  qv_case::Pose achieved;
  bool operator==(const ToothTracking&) const = default;
};

struct Visit {
  uint32_t number = 0;
  std::string date;
  qv_case::ScanRole arch = qv_case::ScanRole::Upper;
  uint32_t stage = 0;
  std::string source_name;
  double registration_rms_mm = 0.0;
  std::array<double, 2> thresholds{};  // linear mm, angular degrees
  std::map<qv_case::Fdi, ToothTracking> teeth;
  std::vector<qv_case::Fdi> untracked;
  // A count here, but a flag in ToothTracking under the same JSON key; the nesting level tells
  // them apart.
  uint32_t on_track = 0;
  // Starts as OnTrack while each ToothTracking starts with on_track false, so a half-filled visit
  // contradicts itself; set the decision after the teeth.
  Decision decision = Decision::OnTrack;
  std::map<qv_case::Fdi, double> speed;
  std::optional<qv_case::BlobRef> scan;
  bool segmented = false;

  // The tracked teeth that are not on track, ascending.
  std::vector<qv_case::Fdi> lagging() const;
  bool operator==(const Visit&) const = default;
};

inline auto json_record(qv_json::Tag<ToothDeviation>) {
  using namespace qv_json;
  using S = ToothDeviation;
  // Single deviations may be absent and read as 0.0, yet the enclosing "deviation" key has no
  // fallback in ToothTracking, so an empty object is the least that can be stored.
  return record<S>("ToothDeviation", field_or("mesial_mm", &S::mesial_mm, 0.0),
                   field_or("buccal_mm", &S::buccal_mm, 0.0), field_or("extrusion_mm", &S::extrusion_mm, 0.0),
                   field_or("torque_deg", &S::torque_deg, 0.0), field_or("tip_deg", &S::tip_deg, 0.0),
                   field_or("rotation_deg", &S::rotation_deg, 0.0));
}

inline auto json_record(qv_json::Tag<ToothTracking>) {
  using namespace qv_json;
  using S = ToothTracking;
  return record<S>("ToothTracking", field("on_track", &S::on_track), field("linear_mm", &S::linear_mm),
                   field("angular_deg", &S::angular_deg), field_or_empty("efficacy_pct", &S::efficacy_pct),
                   field("planned_mm", &S::planned_mm), field("rms_mm", &S::rms_mm),
                   field("scan_points", &S::scan_points), field("deviation", &S::deviation),
                   field("achieved", &S::achieved));
}

inline auto json_record(qv_json::Tag<Visit>) {
  using namespace qv_json;
  using S = Visit;
  // Only scan may be absent. Empty lists and maps such as untracked and speed still need their
  // keys, and a field added without a fallback would stop stored visits from being read.
  return record<S>("Visit", field("number", &S::number), field("date", &S::date), field("arch", &S::arch),
                   field("stage", &S::stage), field("source_name", &S::source_name),
                   field("registration_rms_mm", &S::registration_rms_mm), field("thresholds", &S::thresholds),
                   field("teeth", &S::teeth), field("untracked", &S::untracked), field("on_track", &S::on_track),
                   field("decision", &S::decision), field("speed", &S::speed), field_or_empty("scan", &S::scan),
                   field("segmented", &S::segmented));
}

}  // namespace qva_model
