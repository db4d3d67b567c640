/*
 * Models one proposal of the planning as a ReviewRecord: the arch, the kind of question, perhaps
 * the tooth, what was computed, what is proposed, and the clinician's decision beside them. The
 * two enumerations take their JSON texts from the enum_info tables, and review_kind_from_id goes
 * the other way for the kind. key() joins arch, kind and tooth into one text, which names the item
 * without its figures or its decision.
 */
#pragma once
// Clinical review items: what the planning proposes, item by item, with the
// clinician's decision.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qva_model/describe.hpp"

namespace qva_model {

enum class ReviewKind : uint8_t {
  Complexity,
  StagingPattern,
  AlignerSuitability,
  MovementRisk,
  Attachment,
  Segmentation,
  ToothType,
};
enum class ReviewStatus : uint8_t { Pending, Accepted, Rejected, Modified };

// The second column is what gets stored and what review_kind_from_id compares with, so rewording a
// text there breaks the match with saved records. The last column only feeds the schema.
constexpr auto enum_info(qv_json::Tag<ReviewKind>) {
  return enum_info_of<ReviewKind>(
      "ReviewKind", "What a review record classifies.",
      {{ReviewKind::Complexity, "complexity", "Complexity", "Difficulty of the case (per arch)."},
       {ReviewKind::StagingPattern, "staging_pattern", "StagingPattern", "The aligner pattern (per arch)."},
       {ReviewKind::AlignerSuitability, "aligner_suitability", "AlignerSuitability",
        "Whether aligners alone can treat the arch."},
       {ReviewKind::MovementRisk, "movement_risk", "MovementRisk", "Predictability risk of the tooth's movement."},
       {ReviewKind::Attachment, "attachment", "Attachment", "The attachment the tooth calls for."},
       {ReviewKind::Segmentation, "segmentation", "Segmentation", "Whether the crown measures are plausible."},
       {ReviewKind::ToothType, "tooth_type", "ToothType", "The tooth type its number names."}});
}
constexpr auto enum_info(qv_json::Tag<ReviewStatus>) {
  return enum_info_of<ReviewStatus>(
      "ReviewStatus", "The state of the clinician's decision.",
      {{ReviewStatus::Pending, "pending", "Pending", "Still to review."},
       {ReviewStatus::Accepted, "accepted", "Accepted", "The value in effect was confirmed."},
       {ReviewStatus::Rejected, "rejected", "Rejected", "The computed value was kept over the proposal."},
       {ReviewStatus::Modified, "modified", "Modified", "Another option than the proposal was chosen."}});
}

// The kind whose JSON text is exactly `id`.
std::optional<ReviewKind> review_kind_from_id(std::string_view id);

struct ReviewRecord {
  qv_case::ScanRole arch = qv_case::ScanRole::Upper;
  ReviewKind kind = ReviewKind::Complexity;
  // None for an item about the whole arch; key() then ends in "arch" in place of the tooth number.
  std::optional<qv_case::Fdi> fdi;
  std::string computed;
  std::string proposed;
  std::vector<std::string> options;
  qv_json::Value detail;  // free figures behind the proposal; null when none
  std::vector<std::string> refs;
  std::optional<std::string> note;
  // Pending is also what a record read without a status gets, so an undecided item needs none in
  // its JSON.
  ReviewStatus status = ReviewStatus::Pending;
  std::string decided;
  std::optional<uint64_t> decided_at;

  // "lower:attachment:33", "upper:complexity:arch".
  std::string key() const;
  bool operator==(const ReviewRecord&) const = default;
};

inline auto json_record(qv_json::Tag<ReviewRecord>) {
  using namespace qv_json;
  using S = ReviewRecord;
  // The entries made with `field` are required: arch, kind, computed, proposed and options. The
  // others may be absent from the JSON.
  return record<S>("ReviewRecord", field("arch", &S::arch), field("kind", &S::kind), optional_field("fdi", &S::fdi),
                   field("computed", &S::computed), field("proposed", &S::proposed), field("options", &S::options),
                   field_or_empty("detail", &S::detail), field_or_empty("refs", &S::refs),
                   optional_field("note", &S::note), field_or("status", &S::status, ReviewStatus::Pending),
                   field_or_empty("decided", &S::decided), optional_field("decided_at", &S::decided_at));
}

}  // namespace qva_model
