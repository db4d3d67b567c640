/*
 * Declares the parameter records, JSON mappings and entry points of two commands. For the settings
 * command, JSON is read into a patch of optional groups whose own fields are optional too, so a
 * request can name a single value and leave the rest as stored. The aligner-end command takes one
 * flat record with an action and defaults. Both run functions receive the case as const and hand
 * back their outcome as a RunOutput, so the caller's state is not edited in place.
 */
#pragma once
// `aligners.settings.production`: the production settings of a case changed
// group by group; `aligners.production.aligner-end`: where the aligner of
// each arch ends.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/bite.hpp"
#include "qva_model/production.hpp"
#include "qva_model/settings.hpp"

namespace qva_module::commands::production {

using qv_module_api::CommandResult;
using qv_module_api::RunOutput;

// Every field optional: absent or null leaves the stored value.
struct TrimPatch {
  std::optional<qva_model::TrimMode> mode;
  std::optional<double> margin_gap_mm;
  std::optional<double> recess_mm;
  std::optional<double> scallop_mm;
  std::optional<double> papilla_relief_mm;
  std::optional<double> equator_offset_mm;
  std::optional<double> extension_mm;
  std::optional<qva_model::InsertionAxis> insertion_axis;
  // Compares field by field, and an empty optional differs from one that holds a value: a patch
  // with recess_mm 0.0 is not equal to a patch without recess_mm.
  bool operator==(const TrimPatch&) const = default;
};

struct ShellPatch {
  std::optional<double> shell_thickness_mm;
  std::optional<double> clearance_mm;
  std::optional<double> gum_clearance_mm;
  bool operator==(const ShellPatch&) const = default;
};

struct StampPatch {
  // Three states: empty keeps the stored switch, false turns it off, true turns it on. Test
  // has_value() before reading it, because an optional holding false still converts to true in a
  // condition.
  std::optional<bool> enabled;
  std::optional<qva_model::StampTooth> tooth;
  std::optional<qva_model::StampFace> face;
  std::optional<qva_model::StampRead> read;
  std::optional<qva_model::StampDate> date;
  std::optional<qva_model::StampDateFormat> date_format;
  std::optional<std::string> code;
  std::optional<double> height_mm;
  std::optional<double> depth_mm;
  std::optional<double> min_wall_mm;
  bool operator==(const StampPatch&) const = default;
};

struct BitePatch {
  std::optional<qva_model::OcclusalMode> mode;
  std::optional<double> thickness_mm;
  std::optional<double> min_thickness_mm;
  std::optional<double> opening_target_mm;
  std::optional<qva_model::BiteClosing> closing;
  std::optional<double> hinge_posterior_mm;
  std::optional<double> hinge_height_mm;
  // Same three states as the other switches: an explicit false is a change, an empty optional is
  // none.
  std::optional<bool> equilibrate;
  // A whole, unsigned count, unlike the millimetre fields around it.
  std::optional<uint32_t> equilibrate_teeth_per_side;
  std::optional<double> equilibrate_max_mm;
  bool operator==(const BitePatch&) const = default;
};

struct RampsPatch {
  std::optional<bool> enabled;
  std::optional<double> width_mm;
  std::optional<double> depth_mm;
  std::optional<double> height_mm;
  std::optional<double> overbite_min_mm;
  bool operator==(const RampsPatch&) const = default;
};

// Two levels of optional: {"trim": {"recess_mm": 0.5}} gives a trim group with only recess_mm set,
// while the other five members stay empty. A group that is present but has no fields set asks for
// no change, just like an absent one.
struct SettingsPatch {
  std::optional<TrimPatch> trim;
  std::optional<ShellPatch> shell;
  std::optional<StampPatch> stamp;
  std::optional<BitePatch> bite;
  std::optional<RampsPatch> ramps;
  // Unlike the other members this is the stored type itself, not a patch, so it is given as one
  // value.
  std::optional<qva_model::Quality> quality;
  bool operator==(const SettingsPatch&) const = default;
};

enum class EndAction : uint8_t { Suggest, Set, Clear };

// A default-constructed record means: suggest, for all arches, with no tooth and no side named.
struct EndParams {
  EndAction action = EndAction::Suggest;
  // Empty means no tooth was named. The type admits any value from 0 to 255, so holding a number
  // does not make it a valid tooth.
  std::optional<uint8_t> fdi;
  qva_algo::teeth::Which arch = qva_algo::teeth::Which::All;
  std::optional<qva_model::Side> side;
  bool operator==(const EndParams&) const = default;
};

// The JSON library picks the overload by its Tag argument, and argument-dependent lookup finds it
// through the record's namespace, so it has to stay in this one. A new field of the struct must
// also be listed here, or it is never read from JSON.
inline auto json_record(qv_json::Tag<TrimPatch>) {
  using namespace qv_json;
  using S = TrimPatch;
  return record<S>("TrimPatch", field_or_empty("mode", &S::mode), field_or_empty("margin_gap_mm", &S::margin_gap_mm),
                   field_or_empty("recess_mm", &S::recess_mm), field_or_empty("scallop_mm", &S::scallop_mm),
                   field_or_empty("papilla_relief_mm", &S::papilla_relief_mm),
                   field_or_empty("equator_offset_mm", &S::equator_offset_mm),
                   field_or_empty("extension_mm", &S::extension_mm),
                   field_or_empty("insertion_axis", &S::insertion_axis));
}
inline auto json_record(qv_json::Tag<ShellPatch>) {
  using namespace qv_json;
  using S = ShellPatch;
  return record<S>("ShellPatch", field_or_empty("shell_thickness_mm", &S::shell_thickness_mm),
                   field_or_empty("clearance_mm", &S::clearance_mm),
                   field_or_empty("gum_clearance_mm", &S::gum_clearance_mm));
}
inline auto json_record(qv_json::Tag<StampPatch>) {
  using namespace qv_json;
  using S = StampPatch;
  return record<S>("StampPatch", field_or_empty("enabled", &S::enabled), field_or_empty("tooth", &S::tooth),
                   field_or_empty("face", &S::face), field_or_empty("read", &S::read),
                   field_or_empty("date", &S::date), field_or_empty("date_format", &S::date_format),
                   field_or_empty("code", &S::code), field_or_empty("height_mm", &S::height_mm),
                   field_or_empty("depth_mm", &S::depth_mm), field_or_empty("min_wall_mm", &S::min_wall_mm));
}
inline auto json_record(qv_json::Tag<BitePatch>) {
  using namespace qv_json;
  using S = BitePatch;
  return record<S>("BitePatch", field_or_empty("mode", &S::mode), field_or_empty("thickness_mm", &S::thickness_mm),
                   field_or_empty("min_thickness_mm", &S::min_thickness_mm),
                   field_or_empty("opening_target_mm", &S::opening_target_mm), field_or_empty("closing", &S::closing),
                   field_or_empty("hinge_posterior_mm", &S::hinge_posterior_mm),
                   field_or_empty("hinge_height_mm", &S::hinge_height_mm),
                   field_or_empty("equilibrate", &S::equilibrate),
                   field_or_empty("equilibrate_teeth_per_side", &S::equilibrate_teeth_per_side),
                   field_or_empty("equilibrate_max_mm", &S::equilibrate_max_mm));
}
inline auto json_record(qv_json::Tag<RampsPatch>) {
  using namespace qv_json;
  using S = RampsPatch;
  return record<S>("RampsPatch", field_or_empty("enabled", &S::enabled), field_or_empty("width_mm", &S::width_mm),
                   field_or_empty("depth_mm", &S::depth_mm), field_or_empty("height_mm", &S::height_mm),
                   field_or_empty("overbite_min_mm", &S::overbite_min_mm));
}
inline auto json_record(qv_json::Tag<SettingsPatch>) {
  using namespace qv_json;
  using S = SettingsPatch;
  // Each group is a nested object, so keys that recur, such as "enabled", "mode" or "height_mm",
  // do not clash between groups.
  return record<S>("SettingsPatch", field_or_empty("trim", &S::trim), field_or_empty("shell", &S::shell),
                   field_or_empty("stamp", &S::stamp), field_or_empty("bite", &S::bite),
                   field_or_empty("ramps", &S::ramps), field_or_empty("quality", &S::quality));
}
// These strings are the JSON spelling of the actions; renaming one breaks callers that send it,
// while renaming the enumerator does not.
constexpr auto json_enum(qv_json::Tag<EndAction>) {
  return qv_json::enumeration<EndAction>(
      "EndAction", {{EndAction::Suggest, "suggest"}, {EndAction::Set, "set"}, {EndAction::Clear, "clear"}});
}
inline auto json_record(qv_json::Tag<EndParams>) {
  using namespace qv_json;
  using S = EndParams;
  // The defaults here repeat the member initialisers of EndParams and must agree with them:
  // parse_params returns a plain T{} for null parameters, whereas an empty object goes through
  // these defaults.
  return record<S>("EndParams", field_or("action", &S::action, EndAction::Suggest), field_or_empty("fdi", &S::fdi),
                   field_or("arch", &S::arch, qva_algo::teeth::Which::All), field_or_empty("side", &S::side));
}

qv_json::Value settings_schema();
qv_json::Value end_schema();
CommandResult<RunOutput> run_settings(const qv_case::CaseState& state, const qv_json::Value& params,
                                      const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_end(const qv_case::CaseState& state, const qv_json::Value& params,
                                 const qv_jobs::JobCtx& ctx);

// "aligners.settings.production", then "aligners.production.aligner-end".
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::production
