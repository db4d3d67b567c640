#pragma once
// Where the aligner of an arch ends on each side, and the production
// settings of a case as groups of JSON values.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qva_model/bite.hpp"
#include "qva_model/describe.hpp"
#include "qva_model/settings.hpp"

namespace qva_model {

enum class Side : uint8_t { Right, Left };

constexpr auto enum_info(qv_json::Tag<Side>) {
  return enum_info_of<Side>("Side", "A side of the patient.",
                            {{Side::Right, "right", "Right", "The patient's right (quadrants 1 and 4)."},
                             {Side::Left, "left", "Left", "The patient's left (quadrants 2 and 3)."}});
}

// Quadrants 1, 4, 5, 8 are the patient's right.
Side side_of(qv_case::Fdi t);

struct AlignerEnd {
  std::optional<qv_case::Fdi> right;  // last covered tooth; none: every tooth
  std::optional<qv_case::Fdi> left;
  bool operator==(const AlignerEnd&) const = default;
};

struct AlignerEndSuggestion {
  Side side = Side::Right;
  qv_case::Fdi last = any_tooth();     // the tooth just before the gap
  qv_case::Fdi missing = any_tooth();  // the missing tooth behind it
  bool operator==(const AlignerEndSuggestion&) const = default;
};

inline auto json_record(qv_json::Tag<AlignerEnd>) {
  using namespace qv_json;
  return record<AlignerEnd>("AlignerEnd", field_or_empty("right", &AlignerEnd::right),
                            field_or_empty("left", &AlignerEnd::left));
}

inline auto json_record(qv_json::Tag<AlignerEndSuggestion>) {
  using namespace qv_json;
  using S = AlignerEndSuggestion;
  return record<S>("AlignerEndSuggestion", field("side", &S::side), fdi_field("last", &S::last),
                   fdi_field("missing", &S::missing));
}

using ToothSet = std::set<qv_case::Fdi>;

// The teeth of an arch: those with a crown when there is any, else the
// marked teeth that are not missing. The bite role has none.
ToothSet arch_teeth(qv_case::ScanRole arch, const ToothSet& crowns, const ToothSet& marked, const ToothSet& missing);
// The teeth the aligner covers: on each side up to the end's position.
ToothSet aligner_teeth(const ToothSet& teeth, const AlignerEnd& end);
// The teeth it leaves out, ascending.
std::vector<qv_case::Fdi> out_of_aligner(const ToothSet& teeth, const AlignerEnd& end);
// At most one per side, right first: behind a missing premolar or first or
// second molar that still has a covered tooth behind it, end at the tooth
// just before the gap.
std::vector<AlignerEndSuggestion> aligner_end_suggestions(qv_case::ScanRole arch, const ToothSet& teeth,
                                                          const AlignerEnd& end);

// The group "shell": all three numbers required, no other member.
struct Shell {
  double shell_thickness_mm = 0.0;
  double clearance_mm = 0.0;
  double gum_clearance_mm = 0.0;
  bool operator==(const Shell&) const = default;
};

inline auto json_record(qv_json::Tag<Shell>) {
  using namespace qv_json;
  return record<Shell>("Shell", field("shell_thickness_mm", &Shell::shell_thickness_mm),
                       field("clearance_mm", &Shell::clearance_mm), field("gum_clearance_mm", &Shell::gum_clearance_mm));
}

// What production settings live in: the trim of the state, its settings and
// its bite settings.
struct ProductionParts {
  TrimParams& trim;
  Settings& settings;
  AlignerBite& bite;
};

// {"trim", "shell", "stamp", "bite", "ramps" (without its list), "quality"}.
qv_json::Value production_values(const TrimParams& trim, const Settings& settings, const AlignerBite& bite);

// Reads the group's record from `value` and stores it; the placed ramps are
// kept. An unknown group or a value its reader refuses changes nothing.
std::expected<void, qv_json::JsonError> set_production_group(ProductionParts parts, std::string_view group,
                                                             const qv_json::Value& value);

}  // namespace qva_model
