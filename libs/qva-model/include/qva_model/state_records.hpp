/*
 * Plain value structs, each paired with a json_record or json_state_record overload that the JSON
 * kit finds through its Tag argument. A member reaches the stored state only when its overload
 * lists it, so a new member has to be added in both places. The helper chosen for a field sets
 * what reading tolerates: field gives no fallback, field_or a stated value, field_or_empty an
 * empty one. Diagnosis and Setup use the state_record form because each holds a member that is
 * left out of the output while it is empty.
 */
#pragma once
// The records nested in the treatment state: tooth marks, tooth frames,
// snapshots of what the teeth were built from, segmentation runs, tooth
// measures and the case analysis, the setup and the stages.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_case/case.hpp"
#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qva_model/describe.hpp"
#include "qva_model/production.hpp"
#include "qva_model/settings.hpp"
#include "qva_model/state_kit.hpp"

namespace qva_model {

using qv_case::BlobRef;
using qv_case::Fdi;
using qv_case::Pose;
using qv_case::ScanRole;
using qv_case::Vec3;

// --- teeth found on the scans -------------------------------------------------

struct Seed {
  // A starting value, so that a Seed can exist before its number is known; code that builds one
  // has to set the real tooth.
  Fdi fdi = any_tooth();
  Vec3 position{};
  bool operator==(const Seed&) const = default;
};

// Tooth number first, then x, y and z; a coordinate is compared after adding
// +0.0 (so -0.0 equals 0.0) by the IEEE total order (so NaNs have a place).
std::strong_ordering seed_order(const Seed& a, const Seed& b);

// The two members live in different coordinate systems: center_of_resistance has to be taken
// through pose before it can be compared with case coordinates or with another tooth's centre.
struct ToothFrame {
  Pose pose;                    // the tooth's axes and origin in case coordinates
  Vec3 center_of_resistance{};  // in the tooth's own frame
  bool operator==(const ToothFrame&) const = default;
};

// What the 3D teeth of an arch were built from.
struct TeethBasis {
  std::optional<BlobRef> labels;
  std::vector<Seed> seeds;   // by tooth number, stored order among equals
  std::vector<Fdi> missing;  // ascending
  bool occlusal_flipped = false;
  // Compares the lists element by element, so the orders noted above are part of the value:
  // missing as {12, 11} differs from {11, 12} although it names the same teeth. Code that fills a
  // basis must sort first, or an unchanged arch will look changed.
  bool operator==(const TeethBasis&) const = default;
};

struct SegmentationRun {
  uint32_t teeth = 0;
  double seconds = 0.0;
  bool operator==(const SegmentationRun&) const = default;
};

inline auto json_record(qv_json::Tag<Seed>) {
  using namespace qv_json;
  return record<Seed>("Seed", fdi_field("fdi", &Seed::fdi), field("position", &Seed::position));
}
inline auto json_record(qv_json::Tag<ToothFrame>) {
  using namespace qv_json;
  return record<ToothFrame>("ToothFrame", field("pose", &ToothFrame::pose),
                            field("center_of_resistance", &ToothFrame::center_of_resistance));
}
inline auto json_record(qv_json::Tag<TeethBasis>) {
  using namespace qv_json;
  using S = TeethBasis;
  // Every member has a fallback, so `{}` reads as a basis without labels, seeds or missing teeth
  // and with occlusal_flipped false.
  return record<S>("TeethBasis", field_or_empty("labels", &S::labels), field_or_empty("seeds", &S::seeds),
                   field_or_empty("missing", &S::missing), field_or("occlusal_flipped", &S::occlusal_flipped, false));
}
inline auto json_record(qv_json::Tag<SegmentationRun>) {
  using namespace qv_json;
  return record<SegmentationRun>("SegmentationRun", field("teeth", &SegmentationRun::teeth),
                                 field("seconds", &SegmentationRun::seconds));
}

// --- measures and case analysis -----------------------------------------------

struct ToothMeasures {
  Vec3 centroid{};
  Vec3 reference{};
  double width_md = 0.0;
  double width_bl = 0.0;
  double height = 0.0;
  Vec3 tip{};
  Vec3 cej{};
  Vec3 crest{};
  Vec3 apex{};
  Vec3 contact_m{};
  Vec3 contact_d{};
  double rot_dev_deg = 0.0;
  double axis_tilt_deg = 0.0;
  int8_t md_sign = 1;
  bool operator==(const ToothMeasures&) const = default;
};

struct ArchSpace {
  double available_mm = 0.0;
  double required_mm = 0.0;
  double little_index_mm = 0.0;
  bool operator==(const ArchSpace&) const = default;
};

// Kept apart from ArchSpace, whose fields have no fallback: here each value may be absent from the
// JSON and then reads as zero.
struct ArchDetails {
  double largest_space_mm = 0.0;
  double midline_offset_mm = 0.0;
  uint32_t catcat_score = 0;
  bool operator==(const ArchDetails&) const = default;
};

// Values of the analysis written by hand; each wins over the measured one
// while present.
struct ArchEdits {
  // Optional rather than a plain number, because 0.0 is a valid hand-written value and must stay
  // distinct from "no edit".
  std::optional<double> discrepancy_mm;
  std::optional<double> little_index_mm;
  std::optional<double> midline_offset_mm;
  std::optional<double> largest_space_mm;

  // Tests presence, not value: a midline_offset_mm edited to 0.0 still makes this false. A new
  // edit member has to join this test, or a record holding just that edit would pass as empty.
  bool is_empty() const { return !discrepancy_mm && !little_index_mm && !midline_offset_mm && !largest_space_mm; }
  bool operator==(const ArchEdits&) const = default;
};

struct Diagnosis {
  // The maps arches, details and edits are independent: nothing here ties their keys together, so
  // an arch can have edits while arches has no entry for it. Look each one up on its own.
  std::map<ScanRole, ArchSpace> arches;
  std::optional<double> bolton_anterior;
  std::optional<double> bolton_overall;
  std::optional<double> complexity_score;
  std::map<ScanRole, ArchDetails> details;
  std::map<ScanRole, ArchEdits> edits;

  // The values in force: a hand-written value wins over the measured one.
  // The three space values are absent while the arch has no analysis.
  std::optional<double> crowding_mm(ScanRole arch) const;
  std::optional<double> discrepancy_mm(ScanRole arch) const;
  std::optional<double> little_index_mm(ScanRole arch) const;
  // 0.0 for an arch without analysis and without edits.
  double largest_space_mm(ScanRole arch) const;
  double midline_offset_mm(ScanRole arch) const;
  // Returns a copy, so changing the result leaves the diagnosis as it was; a changed set of edits
  // has to be put back into the edits map.
  ArchEdits edits_of(ScanRole arch) const;

  std::string debug() const;
  bool operator==(const Diagnosis&) const = default;
};

inline auto json_record(qv_json::Tag<ToothMeasures>) {
  using namespace qv_json;
  using S = ToothMeasures;
  // No measure has a fallback, so a stored tooth has to carry the complete set; a member added
  // here with plain field would make records written before it unreadable unless an upgrade step
  // supplies the key.
  return record<S>("ToothMeasures", field("centroid", &S::centroid), field("reference", &S::reference),
                   field("width_md", &S::width_md), field("width_bl", &S::width_bl), field("height", &S::height),
                   field("tip", &S::tip), field("cej", &S::cej), field("crest", &S::crest), field("apex", &S::apex),
                   field("contact_m", &S::contact_m), field("contact_d", &S::contact_d),
                   field("rot_dev_deg", &S::rot_dev_deg), field("axis_tilt_deg", &S::axis_tilt_deg),
                   field("md_sign", &S::md_sign));
}
inline auto json_record(qv_json::Tag<ArchSpace>) {
  using namespace qv_json;
  using S = ArchSpace;
  return record<S>("ArchSpace", field("available_mm", &S::available_mm), field("required_mm", &S::required_mm),
                   field("little_index_mm", &S::little_index_mm));
}
inline auto json_record(qv_json::Tag<ArchDetails>) {
  using namespace qv_json;
  using S = ArchDetails;
  // These fallbacks repeat the member initializers of ArchDetails. Keep the two equal, or a record
  // read from `{}` will differ from a default-constructed one.
  return record<S>("ArchDetails", field_or("largest_space_mm", &S::largest_space_mm, 0.0),
                   field_or("midline_offset_mm", &S::midline_offset_mm, 0.0),
                   field_or("catcat_score", &S::catcat_score, 0u));
}
inline auto json_record(qv_json::Tag<ArchEdits>) {
  using namespace qv_json;
  using S = ArchEdits;
  return record<S>("ArchEdits", optional_field("discrepancy_mm", &S::discrepancy_mm),
                   optional_field("little_index_mm", &S::little_index_mm),
                   optional_field("midline_offset_mm", &S::midline_offset_mm),
                   optional_field("largest_space_mm", &S::largest_space_mm));
}
inline auto json_state_record(qv_json::Tag<Diagnosis>) {
  using namespace qv_json;
  using S = Diagnosis;
  // Only edits disappears from the output while empty; arches and details are written even as
  // empty maps. On reading, any of the six keys may be absent.
  return state_record<S>("Diagnosis", field_or_empty("arches", &S::arches),
                         field_or_empty("bolton_anterior", &S::bolton_anterior),
                         field_or_empty("bolton_overall", &S::bolton_overall),
                         field_or_empty("complexity_score", &S::complexity_score),
                         field_or_empty("details", &S::details), omit_empty("edits", &S::edits));
}

// --- setup and staging ----------------------------------------------------------

using ArchLine = std::vector<Vec3>;

struct SetupSummary {
  double expansion_posterior_mm = 0.0;
  double expansion_canine_mm = 0.0;
  double advance_mm = 0.0;
  double residual_crowding_mm = 0.0;
  double spacing_mm = 0.0;
  // Raw JSON values, so reading and writing a setup needs no knowledge of what shape a note has.
  std::vector<qv_json::Value> notes;  // kept as given
  // setup_end_changed compares this copy with the arch's present end. A summary stored without the
  // key reads as the default end, which limits neither side, so it counts as changed once the
  // state holds a different end for that arch.
  AlignerEnd aligner_end;             // the end in force when the setup was computed
  bool operator==(const SetupSummary&) const = default;
};

struct IprStep {
  // Both halves need a starting tooth number, since a pair built without arguments would have to
  // default-construct Fdi.
  std::pair<Fdi, Fdi> between{any_tooth(), any_tooth()};
  double amount_mm = 0.0;
  std::string debug() const;
  bool operator==(const IprStep&) const = default;
};

struct Setup {
  std::map<Fdi, Pose> poses;
  std::set<Fdi> locked;
  std::vector<IprStep> ipr;
  std::map<ScanRole, ArchLine> lines;
  std::map<ScanRole, ArchLine> drawn;
  std::map<ScanRole, SetupSummary> results;

  std::string debug() const;
  bool operator==(const Setup&) const = default;
};

struct Stage {
  uint32_t index = 0;
  std::map<Fdi, Pose> poses;
  std::vector<IprStep> ipr;
  bool operator==(const Stage&) const = default;
};

struct StagingSummary {
  uint32_t aligners = 0;
  StagingPattern pattern = StagingPattern::Auto;
  std::string level;
  std::map<Fdi, double> slowed;
  uint32_t collisions_left = 0;
  bool overcorrection = false;
  bool operator==(const StagingSummary&) const = default;
};

struct CollisionLeft {
  uint32_t stage = 0;
  Fdi a = any_tooth();
  Fdi b = any_tooth();
  double penetration_mm = 0.0;
  double allowed_mm = 0.0;
  bool operator==(const CollisionLeft&) const = default;
};

inline auto json_record(qv_json::Tag<SetupSummary>) {
  using namespace qv_json;
  using S = SetupSummary;
  return record<S>("SetupSummary", field_or("expansion_posterior_mm", &S::expansion_posterior_mm, 0.0),
                   field_or("expansion_canine_mm", &S::expansion_canine_mm, 0.0),
                   field_or("advance_mm", &S::advance_mm, 0.0),
                   field_or("residual_crowding_mm", &S::residual_crowding_mm, 0.0),
                   field_or("spacing_mm", &S::spacing_mm, 0.0), field_or_empty("notes", &S::notes),
                   field_or_empty("aligner_end", &S::aligner_end));
}
inline auto json_record(qv_json::Tag<IprStep>) {
  using namespace qv_json;
  using S = IprStep;
  // Written out as a Field so that the default pair can be given explicitly. The flag is Required,
  // so a missing "between" is an error and the any_tooth() pair never stands in for it.
  return record<S>("IprStep",
                   Field<S, std::pair<Fdi, Fdi>>{"between", &S::between, Required, {any_tooth(), any_tooth()}},
                   field("amount_mm", &S::amount_mm));
}
inline auto json_state_record(qv_json::Tag<Setup>) {
  using namespace qv_json;
  using S = Setup;
  // Declaration order matters beyond the look of the output, because a positional array is read by
  // index: drawn is the fifth of six elements. An array of four therefore leaves drawn and results
  // empty, and one that skipped drawn would have its results read as lines. Append new fields at
  // the end. In object form, only drawn is left out while empty.
  return state_record<S>("Setup", field_or_empty("poses", &S::poses), field_or_empty("locked", &S::locked),
                         field_or_empty("ipr", &S::ipr), field_or_empty("lines", &S::lines),
                         omit_empty("drawn", &S::drawn), field_or_empty("results", &S::results));
}
inline auto json_record(qv_json::Tag<Stage>) {
  using namespace qv_json;
  // A stage without ipr reads as one with no steps, but index and poses have no fallback: a stage
  // that moves nothing still has to store its poses map.
  return record<Stage>("Stage", field("index", &Stage::index), field("poses", &Stage::poses),
                       field_or_empty("ipr", &Stage::ipr));
}
inline auto json_record(qv_json::Tag<StagingSummary>) {
  using namespace qv_json;
  using S = StagingSummary;
  // All six keys may be absent, so a summary from `{}` equals a default-constructed one: no
  // aligners, pattern Auto and no slowed teeth.
  return record<S>("StagingSummary", field_or("aligners", &S::aligners, 0u),
                   field_or("pattern", &S::pattern, StagingPattern::Auto), field_or_empty("level", &S::level),
                   field_or_empty("slowed", &S::slowed), field_or("collisions_left", &S::collisions_left, 0u),
                   field_or("overcorrection", &S::overcorrection, false));
}
inline auto json_record(qv_json::Tag<CollisionLeft>) {
  using namespace qv_json;
  using S = CollisionLeft;
  return record<S>("CollisionLeft", field("stage", &S::stage), fdi_field("a", &S::a), fdi_field("b", &S::b),
                   field("penetration_mm", &S::penetration_mm), field("allowed_mm", &S::allowed_mm));
}

}  // namespace qva_model
