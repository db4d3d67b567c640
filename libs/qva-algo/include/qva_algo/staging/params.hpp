/*
 * Supplies the staging with its tunable inputs and with plain value records, and ties both to
 * JSON. A Params can come from its member defaults, from defaults(), from the case settings or
 * from a JSON object. limits() turns it into the bounds of one tooth, and tooth_limits() scales
 * those by the tooth's speed. Each json_record overload lists a record's keys beside the members
 * they fill, so a renamed or added member has to be followed there. Some fallback values are
 * written both in the struct and in its json_record, and the two must change together.
 */
#pragma once
// Staging parameters with their per-aligner limits, the records that the
// staging takes and returns, and the staging error.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_case/fdi.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_model/settings.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::staging {

// The case settings' enumerations: same variants, texts and order.
using Pattern = qva_model::StagingPattern;
using Perio = qva_model::PerioStage;

// These five numbers stand again as literals in the json_record of this type. If only one place
// changes, a JSON object without the key gives another fraction than a default-constructed record.
struct Overcorrection {
  double torque = 0.205;
  double tip = 0.145;
  double rotation = 0.284;
  double extrusion = 0.117;
  double intrusion = 0.22;
  bool operator==(const Overcorrection&) const = default;
};

// Angles are in degrees here but in radians in Limits, so a value must be converted on its way
// there: 2.0 degrees is about 0.0349 rad. Equality is exact on the doubles, with no tolerance.
struct Params {
  double step_linear_mm = 0.25;
  double step_vertical_mm = 0.25;
  double step_rotation_deg = 2.0;
  double step_rotation_round_deg = 1.5;
  double step_angular_deg = 1.0;
  double max_crown_step_mm = 0.33;
  Perio perio = Perio::Healthy;
  Pattern pattern = Pattern::Auto;
  bool collision = true;
  double collision_tol_mm = 0.1;
  bool overcorrection = false;
  Overcorrection overcorrection_fractions;
  double seq_overlap = 0.5;
  uint32_t delay_step = 2;
  uint32_t max_iter = 300;
  // Optional, so that "no count given" stays distinct from a count of zero.
  std::optional<uint64_t> sample_points;
  bool delay_against_still = false;
  bool delay_without_gain = false;

  // Step limits from the clinical defaults table.
  static Params defaults();
  static Params from_settings(const qva_model::StagingSettings& s);
  bool operator==(const Params&) const = default;
};

// Largest linear step per aligner of a periodontal condition (mm).
double perio_step_mm(Perio p);

// The two members have the shapes that stages_needed takes as its six axis limits and its crown
// limit. The axes follow the component order of Q, lengths first and then angles, so one index
// must not be read in the other's unit.
struct Limits {
  Q axes{};            // mm for 0..2, radians for 3..5
  double crown = 0.0;  // mm
  bool operator==(const Limits&) const = default;
};

// Leaves the tooth's speed out; code that has a ToothMove and needs the speed counted takes
// tooth_limits() instead.
Limits limits(Fdi tooth, const Params& p);
// limits() scaled by the tooth's speed.
Limits tooth_limits(const ToothMove& m, const Params& p);

// --- records ------------------------------------------------------------------

enum class Level : uint8_t { Easy, Moderate, Difficult, VeryComplex };

// Stays in the namespace of Level so that argument-dependent lookup can find it through
// Tag<Level>. The quoted texts are the JSON form: renaming an enumerator leaves written data
// readable, changing a text does not.
constexpr auto json_enum(qv_json::Tag<Level>) {
  return qv_json::enumeration<Level>("Level", {{Level::Easy, "easy"},
                                               {Level::Moderate, "moderate"},
                                               {Level::Difficult, "difficult"},
                                               {Level::VeryComplex, "very_complex"}});
}

struct Complexity {
  Level level = Level::Easy;
  double crowding_mm = 0.0;
  double little_mm = 0.0;
  double distalization_mm = 0.0;
  // Empty means that no pattern is imposed, which differs from holding Pattern::Auto.
  std::optional<Pattern> pattern_override;
  bool operator==(const Complexity&) const = default;
};

struct IprPlan {
  Fdi a = qva_model::any_tooth();
  Fdi b = qva_model::any_tooth();
  double mm = 0.0;
  bool operator==(const IprPlan&) const = default;
};

// Has no json_record here: ipr_stage_json writes it, with both teeth together under "between"
// instead of as keys "a" and "b".
struct IprStage {
  uint32_t stage = 0;
  Fdi a = qva_model::any_tooth();
  Fdi b = qva_model::any_tooth();
  bool operator==(const IprStage&) const = default;
};

// The aligner state keeps the same record for the collisions left.
using Unresolved = qva_model::CollisionLeft;

// Same members as IprPlan, yet a type of its own, so that overloads on the tag can give each its
// own record name.
struct Overlap {
  Fdi a = qva_model::any_tooth();
  Fdi b = qva_model::any_tooth();
  double mm = 0.0;
  bool operator==(const Overlap&) const = default;
};

struct OverLimit {
  Fdi fdi = qva_model::any_tooth();
  std::string what;
  double step = 0.0;
  double limit = 0.0;
  bool operator==(const OverLimit&) const = default;
};

inline auto json_record(qv_json::Tag<Overcorrection>) {
  using namespace qv_json;
  using S = Overcorrection;
  return record_objects_only<S>("Overcorrection", field_or("torque", &S::torque, 0.205),
                                field_or("tip", &S::tip, 0.145), field_or("rotation", &S::rotation, 0.284),
                                field_or("extrusion", &S::extrusion, 0.117),
                                field_or("intrusion", &S::intrusion, 0.22));
}
inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using S = Params;
  // The step limits, the crown step, perio and pattern take their fallbacks from this object and
  // follow the member initialisers by themselves. The later fallbacks, such as 0.1 for
  // collision_tol_mm or 300 for max_iter, are literals to be kept equal to the initialisers by
  // hand.
  const Params d;
  return record_objects_only<S>(
      "Params", field_or("step_linear_mm", &S::step_linear_mm, d.step_linear_mm),
      field_or("step_vertical_mm", &S::step_vertical_mm, d.step_vertical_mm),
      field_or("step_rotation_deg", &S::step_rotation_deg, d.step_rotation_deg),
      field_or("step_rotation_round_deg", &S::step_rotation_round_deg, d.step_rotation_round_deg),
      field_or("step_angular_deg", &S::step_angular_deg, d.step_angular_deg),
      field_or("max_crown_step_mm", &S::max_crown_step_mm, d.max_crown_step_mm),
      field_or("perio", &S::perio, d.perio), field_or("pattern", &S::pattern, d.pattern),
      field_or("collision", &S::collision, true), field_or("collision_tol_mm", &S::collision_tol_mm, 0.1),
      field_or("overcorrection", &S::overcorrection, false),
      field_or_empty("overcorrection_fractions", &S::overcorrection_fractions),
      field_or("seq_overlap", &S::seq_overlap, 0.5), field_or("delay_step", &S::delay_step, 2u),
      field_or("max_iter", &S::max_iter, 300u), field_or_empty("sample_points", &S::sample_points),
      field_or("delay_against_still", &S::delay_against_still, false),
      field_or("delay_without_gain", &S::delay_without_gain, false));
}
inline auto json_record(qv_json::Tag<Complexity>) {
  using namespace qv_json;
  using S = Complexity;
  return record_objects_only<S>("Complexity", field_or("level", &S::level, Level::Easy),
                                field_or("crowding_mm", &S::crowding_mm, 0.0),
                                field_or("little_mm", &S::little_mm, 0.0),
                                field_or("distalization_mm", &S::distalization_mm, 0.0),
                                field_or_empty("pattern_override", &S::pattern_override));
}
inline auto json_record(qv_json::Tag<IprPlan>) {
  using namespace qv_json;
  using S = IprPlan;
  // Unlike the Complexity fields, "mm" is listed without a fallback value.
  return record_objects_only<S>("IprPlan", qva_model::fdi_field("a", &S::a), qva_model::fdi_field("b", &S::b),
                                field("mm", &S::mm));
}
inline auto json_record(qv_json::Tag<Overlap>) {
  using namespace qv_json;
  using S = Overlap;
  return record_objects_only<S>("Overlap", qva_model::fdi_field("a", &S::a), qva_model::fdi_field("b", &S::b),
                                field("mm", &S::mm));
}
inline auto json_record(qv_json::Tag<OverLimit>) {
  using namespace qv_json;
  using S = OverLimit;
  return record_objects_only<S>("OverLimit", qva_model::fdi_field("fdi", &S::fdi), field("what", &S::what),
                                field("step", &S::step), field("limit", &S::limit));
}

// {"between": [a, b], "stage": n}
qv_json::Value ipr_stage_json(const IprStage& s);

// Reads a parameter object: unknown properties are refused, missing ones
// take their defaults.
qv_json::Result<Params> read_params(const qv_json::Value& v);
// Draft 2020-12 schema of Params; additional properties are refused.
qv_json::Value params_schema();
// Schema definitions of the records: "Perio", "Pattern", "Level",
// "Overcorrection", "Complexity", "IprPlan" and the "Nullable_" forms of
// "Perio" and "Pattern".
qv_json::Value schema_defs();

// --- errors -------------------------------------------------------------------

enum class StagingErrorKind : uint8_t { Cancelled, ParamOutOfRange, SpeedOutOfRange, NotFinite, TooManyStages };

// `kind` decides which other members carry meaning; the rest keep their initial values.
struct StagingError {
  StagingErrorKind kind = StagingErrorKind::Cancelled;
  std::string name;  // ParamOutOfRange: JSON name; NotFinite: the part
  double value = 0.0;
  Fdi tooth = qva_model::any_tooth();
  double low = 0.2, high = 1.0;
  // Equals kStageLimit of the schedule header. That header includes this one, so the constant
  // cannot be used here, and the number, repeated in too_many(), must be changed along with it.
  int64_t limit = 999;

  // Relies on Cancelled being the initial `kind`: a default-constructed error is a cancellation.
  static StagingError cancelled() { return {}; }
  // The text ends up in a std::string member, so the error may outlive the characters behind the
  // view.
  static StagingError param(std::string_view name, double v);
  static StagingError speed(Fdi t, double speed);
  static StagingError not_finite(Fdi t, std::string_view what);
  static StagingError too_many(Fdi t, int64_t limit = 999);
  std::string message() const;
  std::string debug() const;
  // Compares members that the kind does not use as well, and an error whose value is NaN is
  // unequal even to itself.
  bool operator==(const StagingError&) const = default;
};

}  // namespace qva_algo::staging
