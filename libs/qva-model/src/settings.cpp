/*
 * Gives the numeric settings access by name and checks them against their ranges. Each settings
 * struct has a table that ties a key to a member, and lookup and first_out walk that table on
 * behalf of the public methods. Setting a number does not check it, so a caller stores values
 * first and then asks out_of_range, which reports the first offender. Production values take a
 * similar check straight from JSON. The rest maps the quality and space choices to fixed values,
 * checks stamp codes and reads a quality from JSON.
 */
#include "qva_model/settings.hpp"

#include <cmath>

namespace qva_model {

// Both ends are inclusive with a slack of 1e-9, so with a max of 0.5 the value 0.5000000005 passes
// and 0.50000001 fails. The isfinite test is needed because NaN makes both comparisons false, and
// their negations would let it through.
bool in_range(double v, double min, double max) {
  return std::isfinite(v) && !(v > max + 1e-9) && !(v < min - 1e-9);
}

namespace {

// Pairs a key with a pointer to member, so one constant table serves every object of type S.
template <class S>
struct NumberField {
  std::string_view name;
  double S::*ptr;
};

constexpr NumberField<StagingSettings> kStagingNumbers[] = {
    {"step_linear_mm", &StagingSettings::step_linear_mm},
    {"step_vertical_mm", &StagingSettings::step_vertical_mm},
    {"step_rotation_deg", &StagingSettings::step_rotation_deg},
    {"step_rotation_round_deg", &StagingSettings::step_rotation_round_deg},
    {"step_angular_deg", &StagingSettings::step_angular_deg},
    {"max_crown_step_mm", &StagingSettings::max_crown_step_mm},
    {"collision_tol_mm", &StagingSettings::collision_tol_mm},
};

constexpr NumberField<SetupSettings> kSetupNumbers[] = {
    {"line_sigma_mm", &SetupSettings::line_sigma_mm},
    {"normal_tol_mm", &SetupSettings::normal_tol_mm},
    {"rot_tol_deg", &SetupSettings::rot_tol_deg},
    {"post_normal_tol_mm", &SetupSettings::post_normal_tol_mm},
    {"post_rot_tol_deg", &SetupSettings::post_rot_tol_deg},
    {"pos_tol_mm", &SetupSettings::pos_tol_mm},
    {"contact_tol_mm", &SetupSettings::contact_tol_mm},
    {"incisor_weight", &SetupSettings::incisor_weight},
    {"expansion_upper_mm", &SetupSettings::expansion_upper_mm},
    {"expansion_lower_posterior_mm", &SetupSettings::expansion_lower_posterior_mm},
    {"expansion_lower_canine_mm", &SetupSettings::expansion_lower_canine_mm},
    {"advance_max_mm", &SetupSettings::advance_max_mm},
    {"retract_max_mm", &SetupSettings::retract_max_mm},
    {"ipr_surface_cap_mm", &SetupSettings::ipr_surface_cap_mm},
    {"enamel_fraction", &SetupSettings::enamel_fraction},
    {"distal_max_mm", &SetupSettings::distal_max_mm},
    {"vertical_max_mm", &SetupSettings::vertical_max_mm},
    {"level_tol_mm", &SetupSettings::level_tol_mm},
    {"adjust_step_mm", &SetupSettings::adjust_step_mm},
    {"adjust_step_deg", &SetupSettings::adjust_step_deg},
};

// The number tables and the range tables list the same keys in the same
// order, so one index serves both.
constexpr bool same_keys(const auto& numbers, const auto& ranges) {
  // The sizes are compared first, so the loop below cannot index past the end of the number table.
  if (std::size(numbers) != ranges.size()) return false;
  for (size_t i = 0; i < ranges.size(); ++i)
    if (numbers[i].name != ranges[i].name) return false;
  return true;
}
// A key added to one table only, or put in a different place, stops the build here. Without this
// check first_out would test a value against the range of another setting.
static_assert(same_keys(kStagingNumbers, STAGING_RANGES));
static_assert(same_keys(kSetupNumbers, SETUP_RANGES));

// Returns a pointer into s itself, so it lives no longer than that object. An unknown name gives
// nullptr.
template <class S, class Table>
double* lookup(S& s, const Table& table, std::string_view name) {
  for (const auto& f : table)
    if (f.name == name) return &(s.*f.ptr);
  return nullptr;
}

// Stops at the first value out of range in table order, so after a correction the check has to run
// again to find the next one. The bounds reported are the plain ones, without the slack in_range
// allows.
template <class S, class Table, class Ranges>
std::optional<OutOfRange> first_out(const S& s, const Table& table, const Ranges& ranges) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    const double v = s.*table[i].ptr;
    if (!in_range(v, ranges[i].min, ranges[i].max)) return OutOfRange{ranges[i].name, v, ranges[i].min, ranges[i].max};
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> StagingSettings::number(std::string_view name) const {
  // The cast lets the const reader share number_mut. It changes nothing, because number_mut only
  // forms an address and the value is read through a pointer to const.
  const double* p = const_cast<StagingSettings*>(this)->number_mut(name);
  return p ? std::optional<double>(*p) : std::nullopt;
}
double* StagingSettings::number_mut(std::string_view name) { return lookup(*this, kStagingNumbers, name); }
// Stores the value without a range check; out_of_range finds a bad one afterwards. An unknown name
// returns false and changes nothing.
bool StagingSettings::set_number(std::string_view name, double v) {
  double* p = number_mut(name);
  if (p) *p = v;
  return p != nullptr;
}
std::optional<OutOfRange> StagingSettings::out_of_range() const {
  return first_out(*this, kStagingNumbers, STAGING_RANGES);
}

// Works as its StagingSettings counterpart does, over kSetupNumbers.
std::optional<double> SetupSettings::number(std::string_view name) const {
  const double* p = const_cast<SetupSettings*>(this)->number_mut(name);
  return p ? std::optional<double>(*p) : std::nullopt;
}
double* SetupSettings::number_mut(std::string_view name) { return lookup(*this, kSetupNumbers, name); }
bool SetupSettings::set_number(std::string_view name, double v) {
  double* p = number_mut(name);
  if (p) *p = v;
  return p != nullptr;
}
std::optional<OutOfRange> SetupSettings::out_of_range() const { return first_out(*this, kSetupNumbers, SETUP_RANGES); }

std::array<SpaceSource, 3> space_order(SpacePriority p) {
  switch (p) {
    case SpacePriority::ExpIprPro: return {SpaceSource::Expansion, SpaceSource::Ipr, SpaceSource::Advancement};
    case SpacePriority::IprExpPro: return {SpaceSource::Ipr, SpaceSource::Expansion, SpaceSource::Advancement};
    case SpacePriority::ExpProIpr: return {SpaceSource::Expansion, SpaceSource::Advancement, SpaceSource::Ipr};
  }
  // Reached only by a value that is none of the enumerators; it then gets the same order as
  // IprExpPro.
  return {SpaceSource::Ipr, SpaceSource::Expansion, SpaceSource::Advancement};
}

namespace {
// The tolerance is held twice, in millimetres and in whole micrometres, so both must change
// together: 0.05 goes with 50.
struct QualityLevel {
  double detail_mm;
  double tolerance_mm;
  unsigned tolerance_um;
};
// The accessors below use the enumerator's integer value as the row index without a bounds check,
// so the rows must stay in the order of Quality and a new enumerator needs its own row.
constexpr QualityLevel kQuality[] = {{0.25, 0.05, 50}, {0.15, 0.03, 30}, {0.1, 0.01, 10}, {0.08, 0.005, 5}};
}  // namespace

double quality_detail_mm(Quality q) { return kQuality[static_cast<size_t>(q)].detail_mm; }
double quality_tolerance_mm(Quality q) { return kQuality[static_cast<size_t>(q)].tolerance_mm; }
unsigned quality_tolerance_um(Quality q) { return kQuality[static_cast<size_t>(q)].tolerance_um; }

std::optional<OutOfRange> production_out_of_range(std::string_view group, const qv_json::Value& values) {
  for (const auto& row : PRODUCTION_RANGES) {
    if (row.group != group) continue;
    // Starts as NaN, which in_range rejects. A field that is absent or not a number, or a document
    // that is not an object, is thus reported as out of range instead of being skipped.
    double v = std::nan("");
    if (values.is_object()) {
      auto it = values.find(row.field);
      if (it != values.end() && it->is_number()) v = it->get<double>();
    }
    if (!in_range(v, row.min, row.max)) return OutOfRange{row.field, v, row.min, row.max};
  }
  // Also the result for a group that matches no row, so an unknown group name does not count as an
  // error here.
  return std::nullopt;
}

bool StampSettings::code_ok(std::string_view code) {
  // Characters, not bytes: a multi-byte character counts once (and fails).
  size_t chars = 0;
  for (unsigned char c : code)
    if ((c & 0xC0) != 0x80) ++chars;
  if (chars > 8) return false;
  for (unsigned char c : code) {
    // Plain ASCII ranges keep the result independent of the locale. An empty code passes, as
    // neither loop finds fault with it.
    const bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

// Both keys are written even when no tooth is missing; the list is then an empty array.
qv_json::Value FindTeethSettings::leaf_params() const {
  qv_json::Value out = qv_json::Value::object();
  out["third_molars"] = third_molars;
  qv_json::Value list = qv_json::Value::array();
  for (uint8_t n : missing) list.push_back(static_cast<unsigned>(n));
  out["missing"] = std::move(list);
  return out;
}

}  // namespace qva_model

namespace qv_json {

Result<qva_model::Quality> Codec<qva_model::Quality>::read(const Value& v) {
  using qva_model::Quality;
  auto from = [](std::string_view t) -> Result<Quality> {
    // A second spelling of Standard, tested before the table is searched.
    if (t == "final") return Quality::Standard;
    for (const auto& it : qva_model::enum_info(Tag<Quality>{}).items)
      if (it.json == t) return it.value;
    return std::unexpected(unknown_variant(t, {"draft", "light", "final", "standard", "high"}));
  };
  if (v.is_string()) return from(v.get_ref<const std::string&>());
  // Besides a plain string, an object with one key and a null value is read, such as {"high":
  // null}. The size test comes first, so begin() is valid when it is used.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return from(v.begin().key());
  return std::unexpected(invalid_type(v, "enum Quality"));
}

}  // namespace qv_json
