/*
 * Changes the stored final-position settings and takes arches back to their initial position. One
 * table of fields drives the settings schema, the names a patch may use and the order of a patch
 * given as an array, so these three stay in step. A change is merged into the JSON form of the
 * stored record, read back into the typed record and checked for range before it is stored; the
 * final position is not computed again. A reset clears the chosen arches and reports the names of
 * what was cleared in a fixed order.
 */
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "qv_base/numtext.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/setup.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "strict.hpp"

namespace qva_module::commands::setup {

namespace {

using qv_case::ScanRole;
using qv_json::Value;
using qv_module_api::schema::Schema;

// Selects the schema type of a field. Number and Flag are plain types; the others each refer to an
// enumeration under $defs. The patch reader does not use it: wrong types show up when the merged
// record is read.
enum class Kind : uint8_t { Number, Flag, Scope, Midline, Priority, IprZone, Leveling };

struct Field {
  // The key in the patch and in the stored record's JSON, so it must match the record's member
  // name exactly.
  std::string_view name;
  Kind kind;
  std::string_view description;
};

// The stored record's order: of the patch, the output and the schema.
constexpr std::array<Field, 30> kFields{{
    {"align_scope", Kind::Scope, "Teeth to align (`anterior`: incisors and canines, `premolars`, `all`)."},
    {"line_sigma_mm", Kind::Number, "Smoothing of the arch line from the cusps (1-20 mm)."},
    {"normal_tol_mm", Kind::Number, "Incisors and canines: distance from the line tolerated (0-2 mm)."},
    {"rot_tol_deg", Kind::Number, "Incisors and canines: rotation tolerated (0-30 degrees)."},
    {"post_normal_tol_mm", Kind::Number, "Premolars and molars: distance from the line tolerated (0-2 mm)."},
    {"post_rot_tol_deg", Kind::Number, "Premolars and molars: rotation tolerated (0-30 degrees)."},
    {"pos_tol_mm", Kind::Number, "Move along the arch tolerated (0-1 mm)."},
    {"contact_tol_mm", Kind::Number, "Tight contact tolerated (0-0.5 mm)."},
    {"fix_molars", Kind::Flag, "First and second molars held along the arch."},
    {"align_fixed", Kind::Flag, "The teeth held along the arch are still derotated and put on the line."},
    {"fix_third", Kind::Flag, "Third molars held."},
    {"midline", Kind::Midline, "Midline (`keep`, `center`, `balance`)."},
    {"incisor_weight", Kind::Number, "Weight of the midline (1-20)."},
    {"priority", Kind::Priority, "Order in which space is made (`exp_ipr_pro`, `ipr_exp_pro`, `exp_pro_ipr`)."},
    {"expansion_upper_mm", Kind::Number, "Largest expansion per side of the upper arch (0-4 mm)."},
    {"expansion_lower_posterior_mm", Kind::Number, "Largest expansion per side of the lower posterior teeth (0-4 mm)."},
    {"expansion_lower_canine_mm", Kind::Number, "Largest expansion per side of the lower canines (0-3 mm)."},
    {"advance_max_mm", Kind::Number, "Largest incisor advancement (0-4 mm)."},
    {"retract_max_mm", Kind::Number, "Largest incisor retraction (0-4 mm)."},
    {"close_spaces", Kind::Flag, "Close the spaces between the teeth."},
    {"ipr_zone", Kind::IprZone, "Contacts where IPR is allowed (`none`, `anterior`, `anterior_premolars`, `all`)."},
    {"ipr_surface_cap_mm", Kind::Number, "Largest IPR per surface (0-0.5 mm)."},
    {"enamel_fraction", Kind::Number, "Largest fraction of the enamel removed (0.1-0.5)."},
    {"distal_max_mm", Kind::Number, "Largest distal movement of the last tooth of each side (0-0.5 mm)."},
    {"leveling", Kind::Leveling, "Vertical levelling (`smooth`, `flat`, `none`)."},
    {"vertical_max_mm", Kind::Number, "Largest vertical correction (0-3 mm)."},
    {"level_tol_mm", Kind::Number, "Vertical step tolerated (0-2 mm)."},
    {"level_canines", Kind::Flag, "Level the canines too."},
    {"adjust_step_mm", Kind::Number,
     "Step of the - and + buttons of \"Move a tooth\" for translations (0.01-1 mm)."},
    {"adjust_step_deg", Kind::Number, "Step of the - and + buttons of \"Move a tooth\" for rotations (0.1-10 degrees)."},
}};

// The names view string literals in kFields, so they stay valid for as long as the program runs.
std::vector<std::string_view> field_names() {
  std::vector<std::string_view> names;
  for (const auto& f : kFields) names.push_back(f.name);
  return names;
}

CommandError param_error(const std::string& text) { return CommandError::invalid("parameters: " + text); }

// The given members by name: null and absent members are not given.
CommandResult<Value> read_patch(const Value& v) {
  Value given = Value::object();
  // No parameters at all is a valid, empty patch: the command then returns the current settings.
  if (v.is_null()) return given;
  if (v.is_object()) {
    // Built at the first call and shared by later ones, since the table is constant.
    static const auto names = field_names();
    for (const auto& [key, e] : v.items()) {
      bool known = false;
      for (std::string_view n : names) known = known || n == key;
      // The name is checked before the value, so an unknown key is refused even when its value is
      // null.
      if (!known) return std::unexpected(param_error(qv_json::unknown_field(key, names).message()));
      // Dropping nulls here matters for the merge in run_settings, where a null would overwrite
      // the stored value.
      if (!e.is_null()) given[key] = e;
    }
    return given;
  }
  if (v.is_array()) {
    // A shorter array is fine and leaves the remaining fields alone. A longer one would index past
    // the end of kFields below. The number in the text is written out and has to follow the size
    // of the table.
    if (v.size() > kFields.size())
      return std::unexpected(param_error("invalid length " + std::to_string(v.size()) +
                                         ", expected struct SettingsPatch with at most 30 elements"));
    // The position decides the field: [null, 5] skips align_scope and sets line_sigma_mm to 5.
    for (size_t i = 0; i < v.size(); ++i)
      if (!v[i].is_null()) given[std::string(kFields[i].name)] = v[i];
    return given;
  }
  return std::unexpected(param_error("invalid type: " + qv_json::dump(v) + ", expected struct SettingsPatch"));
}

// The order in which run_reset reports cleared data. A name that is not listed here does not reach
// the output, even if reset_setup returns it.
constexpr std::array<std::string_view, 17> kClearedOrder{
    "bite_registered", "seeds",    "missing", "labels", "tooth_frames", "tooth_geometry",
    "crowns",          "gingiva",  "diagnosis", "bolton", "complexity",  "setup",
    "stages",          "review",   "ramps",   "visits", "study_models"};

}  // namespace

// --- settings --------------------------------------------------------------------

Value settings_schema() {
  Schema root = Schema::object()
                    .title("SettingsPatch")
                    .description(
                        "Parameters of `aligners.settings.setup`: the final-position settings to change.\nThe "
                        "others stay as they are; each value must lie inside its range.");
  // Adds the members in table order, each nullable with null as default, so that leaving one out
  // means no change.
  for (const auto& f : kFields) {
    Schema s = [&] {
      switch (f.kind) {
        case Kind::Number: return Schema::number();
        case Kind::Flag: return Schema::boolean();
        case Kind::Scope: return Schema::ref("SetupScope");
        case Kind::Midline: return Schema::ref("SetupMidline");
        case Kind::Priority: return Schema::ref("SpacePriority");
        case Kind::IprZone: return Schema::ref("SetupIprZone");
        case Kind::Leveling: return Schema::ref("SetupLeveling");
      }
      // Serves only a kind outside the enumeration; the switch covers all the named ones.
      return Schema::number();
    }();
    root = std::move(root).property(f.name, std::move(s).nullable().description(f.description).default_value(Value()));
  }
  Value v = std::move(root).additional_properties(false).root();
  // One definition for each name used by a reference in the switch above. A new enumeration kind
  // needs both.
  v["$defs"]["SetupScope"] = qva_model::enum_schema<qva_model::SetupScope>();
  v["$defs"]["SetupMidline"] = qva_model::enum_schema<qva_model::SetupMidline>();
  v["$defs"]["SpacePriority"] = qva_model::enum_schema<qva_model::SpacePriority>();
  v["$defs"]["SetupIprZone"] = qva_model::enum_schema<qva_model::SetupIprZone>();
  v["$defs"]["SetupLeveling"] = qva_model::enum_schema<qva_model::SetupLeveling>();
  return v;
}

// Applies a patch to the stored setup settings and returns the full settings after the change.
CommandResult<RunOutput> run_settings(const qv_case::CaseState& state, const Value& params,
                                      const qv_jobs::JobCtx& ctx) {
  auto patch = read_patch(params);
  if (!patch) return std::unexpected(patch.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  // Going through JSON lets the patch be laid over the record by name, without a separate line for
  // each field.
  auto current = qv_json::to_value(s.settings.setup);
  if (!current) return std::unexpected(CommandError::failed(current.error().message()));
  Value merged = std::move(*current);
  // Only members given with a value are in the patch, so the others keep what was stored.
  for (const auto& [k, e] : patch->items()) merged[k] = e;
  // Reading the merged object back is where a wrong type or an unknown enumeration name is
  // refused.
  auto next = qv_json::read<qva_model::SetupSettings>(merged);
  if (!next) return std::unexpected(param_error(next.error().message()));

  // The whole merged record is checked. The message names the offending field with its value and
  // both limits.
  if (const auto bad = next->out_of_range())
    return std::unexpected(messages::invalid("aligners-err-setup-settings-range",
                                             {{"name", std::string(bad->name)},
                                              {"value", qv_base::num_plain(bad->value)},
                                              {"min", qv_base::num_plain(bad->min)},
                                              {"max", qv_base::num_plain(bad->max)}}));
  s.settings.setup = *next;
  // Has to be done before s is moved into the result.
  auto out = qv_json::to_value(s.settings.setup);
  if (!out) return std::unexpected(CommandError::failed(out.error().message()));
  qv_case::CaseState result = state;
  result.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(result), std::move(*out)};
}

// --- back to the initial position -------------------------------------------------

Value reset_schema() {
  Value v = Schema::object()
      .title("ResetParams")
      .description("Parameters of `aligners.planning.setup.reset`.")
      .property("arch", Schema::ref("Arch")
                            .nullable()
                            .description("Arch to reset (`upper` or `lower`); every arch when absent.")
                            .default_value(Value()))
      .additional_properties(false)
      .root();
  // The arch member refers to this definition by name.
  v["$defs"]["Arch"] = qva_algo::anatomy::arch_schema();
  return v;
}

// Resets one arch, or both when none is given, and returns the names of the data that went with
// it.
CommandResult<RunOutput> run_reset(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<ResetParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  // A set, so that a name reported for both arches appears once in the output.
  std::set<std::string> reported;
  const std::vector<Arch> arches = p->arch ? std::vector<Arch>{*p->arch} : std::vector<Arch>{Arch::Upper, Arch::Lower};
  for (Arch a : arches)
    for (const auto& name : s.reset_setup(a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower))
      reported.insert(std::string(name));
  Value cleared = Value::array();
  // Walking the fixed list, not the set, gives its order rather than the alphabetical one: if
  // bolton and seeds were reported, the output is seeds, then bolton.
  for (std::string_view n : kClearedOrder)
    if (reported.contains(std::string(n))) cleared.push_back(n);

  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  // The list is present even when nothing was cleared; it is then empty.
  return RunOutput{std::move(next), Value{{"cleared", std::move(cleared)}}};
}

}  // namespace qva_module::commands::setup
