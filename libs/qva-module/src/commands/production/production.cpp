/*
 * Builds the schemas and handlers of two commands: one patches the production settings by group,
 * the other suggests, sets or clears the last tooth an aligner covers. Both handlers read their
 * parameters, check for cancellation and take the aligners data out of the case as a working copy.
 * Changes go to that copy, and `stored` puts it into a copy of the case once the checks have
 * passed, so a failed run leaves the given case as it was. The reply is worked out from the
 * changed copy before that copy is moved away.
 */
#include "qva_module/commands/production.hpp"

#include <array>
#include <string_view>

#include "qv_base/numtext.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_model/state.hpp"
#include "qva_module/commands/bite/occlusion.hpp"
#include "qva_module/commands/messages.hpp"
#include "../planning/strict.hpp"

namespace qva_module::commands::production {

namespace {

using qv_case::Fdi;
using qv_case::ScanRole;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }

// The null default gives a left-out member and an explicit null the same meaning, keep the stored
// value, because `merged` skips nulls. A number as default would tell callers that leaving the
// member out resets the setting, which is not what happens.
Schema nullable_num(std::string_view d) { return Schema::number().nullable().description(d).default_value(Value()); }
Schema nullable_flag(std::string_view d) { return Schema::boolean().nullable().description(d).default_value(Value()); }
// `def` has to be a name that the root schema passes to `define`, since the reference is resolved
// there and not in the patch that uses it.
Schema nullable_ref(std::string_view def, std::string_view d) {
  return Schema::ref(def).nullable().description(d).default_value(Value());
}

// The millimetre ranges in these texts are descriptions; no numeric bound is set on the schema.
// `run_settings` takes its limits from `production_out_of_range`, so a limit changed there needs
// its text changed here as well.
Schema trim_patch() {
  return Schema::object()
      .description("The trim line.")
      .property("mode", nullable_ref("TrimMode", "Shape of the edge (`equator`, `straight`, `scalloped`, `smooth`)."))
      .property("margin_gap_mm", nullable_num("Edge above the gingival margin, positive on the tooth (-2 to 5 mm)."))
      .property("recess_mm",
                nullable_num("Smooth edge: how far inside the tangents to the two crowns the\nblock-out of the "
                             "embrasure under every contact stands, the depth of\nthe bridge of the shell from one "
                             "crown to the other (0 to 2.5 mm;\n0 for a straight bridge)."))
      .property("scallop_mm", nullable_num("Height of the scallops (0 to 4 mm)."))
      .property("papilla_relief_mm",
                nullable_num("Smooth edge: least height above the gingival margin, so round every\npapilla (0 to 3 "
                             "mm; 0: the edge may come down onto the papilla)."))
      .property("equator_offset_mm", nullable_num("Edge beyond the equator (-2 to 1.5 mm)."))
      .property("extension_mm", nullable_num("Edge extension (0 to 4 mm)."))
      .property("insertion_axis",
                nullable_ref("InsertionAxis", "Axis of insertion (`vertical`, `common`, `per_tooth`)."))
      .additional_properties(false);
}

// A given 0 is a real value: `merged` tests for null, not for zero. With 0.2 stored, a
// `gum_clearance_mm` of 0 replaces it, while null keeps the 0.2.
Schema shell_patch() {
  return Schema::object()
      .description("The shell.")
      .property("shell_thickness_mm", nullable_num("Wall thickness (0.3 to 2 mm)."))
      .property("clearance_mm", nullable_num("Inner clearance between tooth and shell (0 to 0.3 mm)."))
      .property("gum_clearance_mm",
                nullable_num("Space between the shell and the gingiva it covers, the papillae too\n(0 to 1 mm; 0: the "
                             "shell lies on the gingiva)."))
      .additional_properties(false);
}

// `code` spells out its nullable string because the helpers above cover numbers, flags and
// references. Its limit of 8 characters stands in the text alone; `run_settings` applies `code_ok`
// to the merged stamp.
Schema stamp_patch() {
  return Schema::object()
      .description("The identification text.")
      .property("enabled", nullable_flag("The aligners carry the text."))
      .property("tooth",
                nullable_ref("StampTooth", "Tooth tried first (`M6R`, `M6L`, `M7R`, `M7L`, `PM5R`, `PM5L`)."))
      .property("face", nullable_ref("StampFace", "Face tried first (`lingual`, `buccal`)."))
      .property("read", nullable_ref("StampRead", "Read from `inside` or `outside`."))
      .property("date", nullable_ref("StampDate", "Date of the text (`production`, `start`)."))
      .property("date_format",
                nullable_ref("StampDateFormat", "Format of the date (`DDMMYY`, `DD.MM.YY`, `YYMMDD`)."))
      .property("code", Schema::string()
                            .nullable()
                            .description("Case code: at most 8 letters, digits and `-`; never the patient's name.")
                            .default_value(Value()))
      .property("height_mm", nullable_num("Height of the characters (0.3 to 2.5 mm)."))
      .property("depth_mm", nullable_num("Depth (0.02 to 0.3 mm)."))
      .property("min_wall_mm", nullable_num("Wall under the engraving (0.2 to 1 mm)."))
      .additional_properties(false);
}

// `equilibrate_teeth_per_side` is a count, so it is declared as an integer. `nullable_num` would
// let a fraction such as 2.5 pass the schema.
Schema bite_patch() {
  return Schema::object()
      .description("The bite with the aligners worn.")
      .property("mode", nullable_ref("OcclusalMode", "Occlusal thickness (`auto`, `manual`, `same`)."))
      .property("thickness_mm", nullable_num("Occlusal thickness of the manual mode (0.3 to 2 mm)."))
      .property("min_thickness_mm", nullable_num("Smallest occlusal thickness (0.3 to 1.5 mm)."))
      .property("opening_target_mm", nullable_num("Largest opening at the molars (0 to 5 mm)."))
      .property("closing", nullable_ref("BiteClosing", "How the mouth closes (`hinge`, `vertical`)."))
      .property("hinge_posterior_mm", nullable_num("Hinge axis: distance (40 to 120 mm)."))
      .property("hinge_height_mm", nullable_num("Hinge axis: height (0 to 80 mm)."))
      .property("equilibrate", nullable_flag("Equilibrate the contacts (virtual grinding)."))
      .property("equilibrate_teeth_per_side", Schema::integer<uint32_t>()
                                                  .nullable()
                                                  .description("Teeth in contact per side (1 to 6).")
                                                  .default_value(Value()))
      .property("equilibrate_max_mm", nullable_num("Largest grinding (0.05 to 1 mm)."))
      .additional_properties(false);
}

// The flag has three states: true and false overwrite the stored value, null keeps it. A plain
// boolean could not express "unchanged".
Schema ramps_patch() {
  return Schema::object()
      .description("The ramps.")
      .property("enabled", nullable_flag("The ramps of the case enter the aligners."))
      .property("width_mm", nullable_num("Width of a new ramp (0.5 to 8 mm)."))
      .property("depth_mm", nullable_num("Depth of a new ramp (0.5 to 6 mm)."))
      .property("height_mm", nullable_num("Height of a new ramp (0.2 to 4 mm)."))
      .property("overbite_min_mm", nullable_num("Overbite beyond which the ramps are proposed (1 to 8 mm)."))
      .additional_properties(false);
}

// The group values of the state as its production settings give them.
Value values_of(const AlignersState& s) { return qva_model::production_values(s.trim, s.settings, s.aligner_bite); }

// Members given (not null) replace the stored ones; a non-object replaces
// the whole value.
Value merged(const Value& stored, const Value& given) {
  // This is the path of `quality`, which arrives as a string and has no members to merge.
  if (!given.is_object()) return given;
  // Starting from the stored group keeps the members the request does not name. Stored ramps with
  // `width_mm` 3 and `depth_mm` 2, patched with a null width and a depth of 4, give 3 and 4. It
  // follows that a null cannot clear a stored member.
  Value out = stored;
  for (const auto& [k, v] : given.items())
    if (!v.is_null()) out[k] = v;
  return out;
}

template <class T>
Value group_json(const std::optional<T>& g) {
  // An absent group becomes null, and the loop in `run_settings` passes over nulls, so that group
  // is neither checked nor written.
  if (!g) return Value();
  auto v = qv_json::to_value(*g);
  return v ? std::move(*v) : Value();
}

// Both keys are written even when a side has no end, so a reader finds null and not a missing key.
// With 46 alone on the right the result is `left` null and `right` 46.
Value end_json(const qva_model::AlignerEnd& e) {
  Value out = Value::object();
  out["left"] = e.left ? Value(e.left->get()) : Value();
  out["right"] = e.right ? Value(e.right->get()) : Value();
  return out;
}

// A tooth counts as soon as it has a crown or a seed, so teeth that are marked but have no solid
// yet are included. `run_end` accepts a tooth against this set and `arch_member` builds the reply
// from it, so the two agree on which teeth the arch has.
qva_model::ToothSet teeth_of(const AlignersState& s, ScanRole role) {
  qva_model::ToothSet crowns, marked;
  for (const auto& [t, _] : s.crowns) crowns.insert(t);
  for (const auto& seed : s.seeds) marked.insert(seed.fdi);
  return qva_model::arch_teeth(role, crowns, marked, s.missing);
}

// Reads `s` as it stands at the call, so `run_end` must make its change first; otherwise the reply
// would describe the old end.
Value arch_member(const AlignersState& s, ScanRole role) {
  const qva_model::ToothSet teeth = teeth_of(s, role);
  const qva_model::AlignerEnd end = qva_model::aligner_end_of(s, role);
  Value out = Value::object();
  out["end"] = end_json(end);
  Value left = Value::array();
  for (Fdi t : qva_model::out_of_aligner(teeth, end)) left.push_back(t.get());
  out["out_of_aligner"] = std::move(left);
  Value sugg = Value::array();
  for (const auto& g : qva_model::aligner_end_suggestions(role, teeth, end)) sugg.push_back(qv_json::to_value(g).value());
  out["suggestions"] = std::move(sugg);
  // `setup_outdated` is written in both cases, `warning` just when it is true. Callers should test
  // the flag and treat the text as optional.
  const bool outdated = qva_model::setup_end_changed(s, role);
  out["setup_outdated"] = outdated;
  if (outdated) out["warning"] = messages::tr("aligners-warn-aligner-end-setup");
  return out;
}

// `state` is copied before the module data is replaced, so the caller's case stays as it was. `s`
// comes by value and is moved in, which means a reply that depends on it has to be computed before
// this call.
CommandResult<RunOutput> stored(const qv_case::CaseState& state, AlignersState s, Value out) {
  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace

// The patches use shared types such as `TrimMode` that are defined here, at the root, beside the
// patches themselves. A new reference in a patch therefore needs a `define` below. A new group
// needs a property here, its patch definition and an entry in the `given` object of
// `run_settings`, or it would be accepted and then have no effect.
Value settings_schema() {
  return Schema::object()
      .title("SettingsPatch")
      .description("Parameters of `aligners.settings.production`: the settings to change by\ngroup (the others stay).")
      .property("trim", nullable_ref("TrimPatch", "The trim line."))
      .property("shell", nullable_ref("ShellPatch", "The shell."))
      .property("stamp", nullable_ref("StampPatch", "The identification text."))
      .property("bite", nullable_ref("BitePatch", "The bite with the aligners worn."))
      .property("ramps", nullable_ref("RampsPatch", "The ramps."))
      .property("quality",
                nullable_ref("Quality", "Quality of the print files (`draft`, `light`, `standard`, `high`)."))
      .additional_properties(false)
      .define("TrimPatch", trim_patch())
      .define("ShellPatch", shell_patch())
      .define("StampPatch", stamp_patch())
      .define("BitePatch", bite_patch())
      .define("RampsPatch", ramps_patch())
      .define("TrimMode",
              Schema::choice("Shape of the edge.",
                             {{"equator", "Ends on the equator of each crown."},
                              {"straight", "Straight line beyond the gingival zenith."},
                              {"scalloped", "Follows the gingival margin with scallops."},
                              {"smooth", "Smooth line along the gingival margin with soft scallops."}}))
      .define("InsertionAxis",
              Schema::choice("Axis of insertion.",
                             {{"vertical", "One axis for the whole arch, perpendicular to the occlusal plane."},
                              {"common", "One rigid axis for the whole arch, tilted like on a surveyor."},
                              {"per_tooth", "Every tooth has its own axis."}}))
      .define("StampTooth", Schema::choice("Tooth of the text.", {{"M6R", "First molar, patient's right."},
                                                                  {"M6L", "First molar, patient's left."},
                                                                  {"M7R", "Second molar, patient's right."},
                                                                  {"M7L", "Second molar, patient's left."},
                                                                  {"PM5R", "Second premolar, patient's right."},
                                                                  {"PM5L", "Second premolar, patient's left."}}))
      .define("StampFace",
              Schema::choice("Face of the text.", {{"lingual", "Lingual / palatal."}, {"buccal", "Buccal / labial."}}))
      .define("StampRead", Schema::choice("Side the text is read from.",
                                          {{"inside", "From inside the aligner."},
                                           {"outside", "From outside, through the transparent wall."}}))
      .define("StampDate",
              Schema::choice("Date of the text.",
                             {{"production", "The day of the export (the same for every file of a delivery)."},
                              {"start", "The day the patient starts the aligner (calendar)."}}))
      .define("StampDateFormat", Schema::choice("Format of the date.", {{"DDMMYY", "`131026`."},
                                                                         {"DD.MM.YY", "`13.10.26`."},
                                                                         {"YYMMDD", "`261013`."}}))
      .define("OcclusalMode",
              Schema::choice("Occlusal thickness.",
                             {{"auto", "Computed from the bite with the aligners worn: the thickness that\nbrings the "
                                       "opening at the first molars to the target."},
                              {"manual", "The thickness of [`OcclusalSettings::thickness_mm`]."},
                              {"same", "The whole shell of the wall thickness (no occlusal shaping)."}}))
      .define("BiteClosing",
              Schema::choice("How the mouth closes.",
                             {{"hinge", "Rotation about the hinge axis of the condyles: the incisors open more\nthan "
                                        "the molars."},
                              {"vertical", "Translation along the occlusal axis (as the closed mouth of the\nstages)."}}))
      .define("Quality",
              Schema::choice("Quality of the print files.",
                             {{"draft", "Quick look and tests: 0.25 mm detail, 0.05 mm tolerance."},
                              {"light", "Light: 0.15 mm detail, 0.03 mm tolerance."},
                              {"standard", "Standard, the production files: 0.1 mm detail, 0.01 mm tolerance."},
                              {"high", "High: 0.08 mm detail, 0.005 mm tolerance."}}))
      .root();
}

// Which members matter depends on the action. `set` reads `fdi` and takes arch and side from the
// tooth; `clear` reads `arch` and `side`; `suggest` reads `arch`. The schema cannot show this
// dependence, so a `set` without `fdi` passes it and is turned down in `run_end`.
Value end_schema() {
  return Schema::object()
      .title("EndParams")
      .description("Parameters of `aligners.production.aligner-end`.")
      .property("action", Schema::ref("EndAction").description("`suggest` (default), `set` or `clear`."))
      .property("fdi", Schema::integer<uint8_t>()
                           .nullable()
                           .description("`set`: the last tooth the aligner covers (FDI); its arch and side\nare its own.")
                           .default_value(Value()))
      .property("arch", Schema::ref("Which")
                            .description("`suggest` and `clear`: the arches (`all`, `upper`, `lower`).")
                            .default_value("all"))
      .property("side",
                nullable_ref("Side", "`clear`: the side (`right`, `left`; both when missing)."))
      .additional_properties(false)
      .define("EndAction", Schema::choice("What `aligners.production.aligner-end` does.",
                                          {{"suggest", "List the ends suggested; nothing changes."},
                                           {"set", "End the aligner with tooth `fdi` on its side."},
                                           {"clear", "The aligner covers every tooth again (of `arch`, on `side`)."}}))
      .define("Which", Schema::choice("The arches.", {{"all", "Every arch that has a scan and labels."},
                                                      {"upper", "The upper arch only."},
                                                      {"lower", "The lower arch only."}}))
      .define("Side", Schema::choice("A side of the patient.", {{"right", "The patient's right (quadrants 1 and 4)."},
                                                                {"left", "The patient's left (quadrants 2 and 3)."}}))
      .root();
}

// Groups are merged, checked and written to `s` one after another, but the new case is built after
// the loop. If `bite` is fine and `trim` is out of range, neither change reaches the case, because
// the error returns before `stored`.
CommandResult<RunOutput> run_settings(const qv_case::CaseState& state, const Value& params,
                                      const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<SettingsPatch>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = occlusion::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  // Taken before the loop writes to `s`, so merging starts from the values the case came with.
  // `before.at(group)` throws on an unknown key, so the names used in `given` must also be names
  // that `production_values` writes.
  const Value before = values_of(s);

  Value given = Value::object();
  given["bite"] = group_json(p->bite);
  // The enum becomes its text so that it can travel through the same loop as the object groups.
  given["quality"] = p->quality ? Value(std::string(qva_model::json_text(*p->quality))) : Value();
  given["ramps"] = group_json(p->ramps);
  given["shell"] = group_json(p->shell);
  given["stamp"] = group_json(p->stamp);
  given["trim"] = group_json(p->trim);

  // Keys in ascending order: the first failing group in that order is named.
  for (const auto& [group, value] : given.items()) {
    // Null marks a group the request left out. Without this test `merged` would return the null
    // itself as the new value of the group.
    if (value.is_null()) continue;
    // The check gets the merged group and not the bare patch, so stored members are looked at
    // together with the given ones. The name in the message joins the group and the name the check
    // returned, with a dot between them.
    const Value m = merged(before.at(group), value);
    if (auto bad = qva_model::production_out_of_range(group, m))
      return std::unexpected(messages::invalid("aligners-err-production-settings-range",
                                               {{"name", group + "." + std::string(bad->name)},
                                                {"value", qv_base::num_plain(bad->value)},
                                                {"min", qv_base::num_plain(bad->min)},
                                                {"max", qv_base::num_plain(bad->max)}}));
    // The code is tested after merging, so a stamp patch that changes the height alone also tests
    // the stored code. A missing or null `code` is tested as empty text, because
    // `get<std::string>` throws on a value that is not a string.
    if (group == "stamp") {
      const auto code = m.find("code");
      const std::string text = code != m.end() && code->is_string() ? code->get<std::string>() : std::string();
      if (!qva_model::StampSettings::code_ok(text))
        return std::unexpected(messages::invalid("aligners-err-production-stamp-code", {{"code", text}}));
    }
    // The group is written to parts of `s`, which `values_of` reads again after the loop. A
    // refusal here is reported as a failed command, unlike the two checks above, which report
    // invalid parameters.
    if (auto ok = qva_model::set_production_group({s.trim, s.settings, s.aligner_bite}, group, m); !ok)
      return std::unexpected(CommandError::failed(ok.error().message()));
  }
  // Computed before `s` is moved into the case. The reply gives the groups as they now stand,
  // untouched ones included, so a caller need not merge its own patch.
  Value out = values_of(s);
  return stored(state, std::move(s), std::move(out));
}

// `arches` decides which arches are changed and reported. `set` fills it with the arch of its
// tooth, the other two actions with the arches asked for. The reply is then built the same way for
// the three actions.
CommandResult<RunOutput> run_end(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<EndParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = occlusion::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  std::vector<Arch> arches;
  if (p->action == EndAction::Set) {
    if (!p->fdi) return std::unexpected(messages::invalid("aligners-err-aligner-end-fdi"));
    // Dereferences `fdi`, so it may be called only after the test above. It serves two failures
    // with one message: a number that is not a valid FDI tooth, and a tooth that `teeth_of` does
    // not find in its arch.
    const auto bad = [&] {
      return std::unexpected(messages::invalid("aligners-err-aligner-end-tooth", {{"fdi", std::to_string(*p->fdi)}}));
    };
    const auto tooth = Fdi::try_from(*p->fdi);
    if (!tooth) return bad();
    // The tooth fixes its own arch and side: 46 is lower right. The `arch` and `side` parameters
    // are not read for `set`, so they cannot contradict it.
    const Arch arch = qva_algo::anatomy::arch_of(*tooth);
    const ScanRole role = role_of(arch);
    if (!teeth_of(s, role).contains(*tooth)) return bad();
    // Starting from the stored end keeps the other side. With 37 stored on the left, setting 46
    // gives left 37 and right 46; an empty end here would lose the 37.
    qva_model::AlignerEnd end = qva_model::aligner_end_of(s, role);
    (qva_model::side_of(*tooth) == qva_model::Side::Right ? end.right : end.left) = *tooth;
    s.aligner_end[role] = end;
    arches.push_back(arch);
  } else {
    arches = qva_algo::teeth::arches(p->arch);
  }
  if (p->action == EndAction::Clear) {
    for (Arch arch : arches) {
      const ScanRole role = role_of(arch);
      auto it = s.aligner_end.find(role);
      // An arch without an entry has nothing to clear; it still appears in the reply.
      if (it == s.aligner_end.end()) continue;
      if (p->side == qva_model::Side::Right) it->second.right.reset();
      if (p->side == qva_model::Side::Left) it->second.left.reset();
      // Without a side the whole entry goes. With a side, the entry goes once both ends are empty,
      // so clearing leaves no entry without an end. From left 37 and right 46, clearing the right
      // keeps 37, and clearing the left afterwards erases the entry. `it` is invalid after the
      // erase and must not be used again.
      if (!p->side || (!it->second.right && !it->second.left)) s.aligner_end.erase(it);
    }
  }

  Value out = Value::object();
  for (Arch arch : arches) out[arch == Arch::Upper ? "upper" : "lower"] = arch_member(s, role_of(arch));
  // `suggest` hands back the case it was given. `s` has not been changed on this path and is
  // dropped.
  if (p->action == EndAction::Suggest) return RunOutput{state, std::move(out)};
  return stored(state, std::move(s), std::move(out));
}

// The schema functions are listed uncalled, beside their handlers. Both pairs have the same types,
// so a schema put next to the wrong handler would still compile.
std::vector<qv_module_api::CommandSpec> specs() {
  return {
      {"aligners.settings.production", "aligners-cmd-production-settings", "aligners-cmd-production-settings-doc",
       settings_schema, run_settings},
      {"aligners.production.aligner-end", "aligners-cmd-production-aligner-end",
       "aligners-cmd-production-aligner-end-doc", end_schema, run_end},
  };
}

}  // namespace qva_module::commands::production
