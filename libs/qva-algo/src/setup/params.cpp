/*
 * Builds, reads, describes and checks the parameters of the setup stage. Values come in layers:
 * defaults from the evidence table or its fallbacks, then the stored settings, then the keys a
 * caller gives as JSON. resolve runs the whole path: it writes the settings as JSON, lays the
 * given keys over them, reads the result strictly with read_params and passes it to check. The
 * outcome is then turned into a Config for the upper or lower arch. The key names appear in
 * several lists here (accepted keys, number fields, JSON record and schema), which must be kept in
 * step when a parameter is added or renamed.
 */
#include "qva_algo/setup/params.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "../strict.hpp"
#include "qv_case/fdi.hpp"
#include "qva_algo/evidence.hpp"
#include "qva_model/describe.hpp"

namespace qva_algo::setup {

namespace {

// The number the evidence table has under this key, or the fallback when it has none.
double table_or(std::string_view key, double fallback) { return evidence::param_f64(key).value_or(fallback); }

}  // namespace

// Only the numbers that have a table key are set here. The other members, such as
// max_derotation_deg, distal_max_mm, the switches and the enumerations, keep what Params itself
// starts them with.
Params Params::defaults() {
  Params p;
  p.line_sigma_mm = table_or("cons_line_sigma", 5.0);
  p.pos_tol_mm = table_or("cons_pos_tol", 0.1);
  p.normal_tol_mm = table_or("cons_normal_tol", 0.1);
  p.rot_tol_deg = table_or("cons_rot_tol", 1.0);
  // The fallbacks for premolars and molars are wider than those for the front teeth: 0.3 mm
  // against 0.1 mm from the line, and 5 degrees against 1.
  p.post_normal_tol_mm = table_or("cons_post_normal_tol", 0.3);
  p.post_rot_tol_deg = table_or("cons_post_rot_tol", 5.0);
  p.vertical_max_mm = table_or("vertical_auto_max", 1.0);
  p.level_tol_mm = table_or("cons_level_tol", 0.5);
  p.contact_tol_mm = table_or("cons_contact_tol", 0.15);
  p.incisor_weight = table_or("cons_incisor_weight", 4.0);
  // The upper arch has one limit for molars and canines, the lower arch one for each. The fallback
  // of 0 for the lower canines allows them no expansion.
  p.expansion_upper_mm = table_or("expansion_upper", 2.0);
  p.expansion_lower_posterior_mm = table_or("expansion_lower_posterior", 2.0);
  p.expansion_lower_canine_mm = table_or("expansion_lower_canine", 0.0);
  p.advance_max_mm = table_or("advance_incisors", 1.0);
  p.retract_max_mm = table_or("retract_incisors", 2.0);
  p.ipr_surface_cap_mm = table_or("ipr_surface", 0.25);
  p.enamel_fraction = table_or("ipr_enamel_fraction", 0.5);
  return p;
}

Params Params::from_settings(const qva_model::SetupSettings& s) {
  // Starting from the defaults matters for what the settings are not asked for below:
  // max_derotation_deg, fix_canines, arch, excluded and line keep their default values.
  Params p = defaults();
  p.line_sigma_mm = s.line_sigma_mm;
  p.pos_tol_mm = s.pos_tol_mm;
  p.normal_tol_mm = s.normal_tol_mm;
  p.rot_tol_deg = s.rot_tol_deg;
  p.post_normal_tol_mm = s.post_normal_tol_mm;
  p.post_rot_tol_deg = s.post_rot_tol_deg;
  p.vertical_max_mm = s.vertical_max_mm;
  p.level_tol_mm = s.level_tol_mm;
  p.contact_tol_mm = s.contact_tol_mm;
  p.incisor_weight = s.incisor_weight;
  p.expansion_upper_mm = s.expansion_upper_mm;
  p.expansion_lower_posterior_mm = s.expansion_lower_posterior_mm;
  p.expansion_lower_canine_mm = s.expansion_lower_canine_mm;
  p.advance_max_mm = s.advance_max_mm;
  p.retract_max_mm = s.retract_max_mm;
  p.ipr_surface_cap_mm = s.ipr_surface_cap_mm;
  p.enamel_fraction = s.enamel_fraction;
  p.distal_max_mm = s.distal_max_mm;
  p.level_canines = s.level_canines;
  p.fix_molars = s.fix_molars;
  p.fix_third = s.fix_third;
  p.align_fixed = s.align_fixed;
  p.close_spaces = s.close_spaces;
  // The settings' enumerations list the same values in the same order.
  p.align_scope = static_cast<AlignScope>(static_cast<uint8_t>(s.align_scope));
  p.leveling = static_cast<Leveling>(static_cast<uint8_t>(s.leveling));
  p.midline = static_cast<Midline>(static_cast<uint8_t>(s.midline));
  p.ipr_zone = static_cast<IprZone>(static_cast<uint8_t>(s.ipr_zone));
  // Each setting names its three therapies in the order in which they are tried. There is no
  // default branch, so a value outside these three would leave the priority from defaults().
  switch (s.priority) {
    case qva_model::SpacePriority::ExpIprPro: p.priority = {Therapy::Exp, Therapy::Ipr, Therapy::Pro}; break;
    case qva_model::SpacePriority::IprExpPro: p.priority = {Therapy::Ipr, Therapy::Exp, Therapy::Pro}; break;
    case qva_model::SpacePriority::ExpProIpr: p.priority = {Therapy::Exp, Therapy::Pro, Therapy::Ipr}; break;
  }
  return p;
}

// The settings of one arch for the solving side. Besides the expansion limits everything is copied
// unchanged; arch, excluded and line are not part of the copy, so a caller that needs them takes
// them from Params.
Config Params::config(bool lower) const {
  Config c;
  c.priority = priority;
  c.line_sigma_mm = line_sigma_mm;
  c.pos_tol_mm = pos_tol_mm;
  c.normal_tol_mm = normal_tol_mm;
  c.rot_tol_deg = rot_tol_deg;
  c.max_derotation_deg = max_derotation_deg;
  c.vertical_max_mm = vertical_max_mm;
  c.post_normal_tol_mm = post_normal_tol_mm;
  c.post_rot_tol_deg = post_rot_tol_deg;
  c.level_tol_mm = level_tol_mm;
  c.contact_tol_mm = contact_tol_mm;
  c.incisor_weight = incisor_weight;
  // With the fallback values the lower arch gets 2.0 mm for the posterior teeth and 0.0 mm for the
  // canines, while the upper arch gets the same 2.0 mm for both.
  c.expansion_posterior_mm = lower ? expansion_lower_posterior_mm : expansion_upper_mm;
  c.expansion_canine_mm = lower ? expansion_lower_canine_mm : expansion_upper_mm;
  c.advance_max_mm = advance_max_mm;
  c.retract_max_mm = retract_max_mm;
  c.ipr_surface_cap_mm = ipr_surface_cap_mm;
  c.enamel_fraction = enamel_fraction;
  c.distal_max_mm = distal_max_mm;
  c.level_canines = level_canines;
  c.fix_molars = fix_molars;
  c.fix_third = fix_third;
  c.fix_canines = fix_canines;
  c.align_fixed = align_fixed;
  c.close_spaces = close_spaces;
  c.align_scope = align_scope;
  c.leveling = leveling;
  c.midline = midline;
  c.ipr_zone = ipr_zone;
  return c;
}

// The drawn line as vectors, in the order in which it was drawn. An empty result means that no
// line was given.
std::vector<Vec3> Params::line_points() const {
  std::vector<Vec3> out;
  out.reserve(line.size());
  for (const auto& p : line) out.push_back({p[0], p[1], p[2]});
  return out;
}

}  // namespace qva_algo::setup

namespace qva_algo::setup {

namespace {

// The keys read_params accepts. A field added to json_record but not here would be refused as
// unknown before the record is ever used, so both lists must grow together, along with the
// schema's properties.
constexpr std::string_view kKeys[] = {
    "arch", "align_scope", "line_sigma_mm", "pos_tol_mm", "normal_tol_mm", "rot_tol_deg", "post_normal_tol_mm",
    "post_rot_tol_deg", "max_derotation_deg", "leveling", "vertical_max_mm", "level_tol_mm", "level_canines",
    "fix_molars", "fix_third", "fix_canines", "align_fixed", "contact_tol_mm", "incisor_weight", "midline",
    "close_spaces", "priority", "expansion_upper_mm", "expansion_lower_posterior_mm",
    "expansion_lower_canine_mm", "advance_max_mm", "retract_max_mm", "ipr_zone", "ipr_surface_cap_mm",
    "enamel_fraction", "distal_max_mm", "excluded", "line"};

// The 19 number fields, in declaration order.
constexpr std::pair<std::string_view, double Params::*> kNumbers[] = {
    {"line_sigma_mm", &Params::line_sigma_mm},
    {"pos_tol_mm", &Params::pos_tol_mm},
    {"normal_tol_mm", &Params::normal_tol_mm},
    {"rot_tol_deg", &Params::rot_tol_deg},
    {"post_normal_tol_mm", &Params::post_normal_tol_mm},
    {"post_rot_tol_deg", &Params::post_rot_tol_deg},
    {"max_derotation_deg", &Params::max_derotation_deg},
    {"vertical_max_mm", &Params::vertical_max_mm},
    {"level_tol_mm", &Params::level_tol_mm},
    {"contact_tol_mm", &Params::contact_tol_mm},
    {"incisor_weight", &Params::incisor_weight},
    {"expansion_upper_mm", &Params::expansion_upper_mm},
    {"expansion_lower_posterior_mm", &Params::expansion_lower_posterior_mm},
    {"expansion_lower_canine_mm", &Params::expansion_lower_canine_mm},
    {"advance_max_mm", &Params::advance_max_mm},
    {"retract_max_mm", &Params::retract_max_mm},
    {"ipr_surface_cap_mm", &Params::ipr_surface_cap_mm},
    {"enamel_fraction", &Params::enamel_fraction},
    {"distal_max_mm", &Params::distal_max_mm},
};

}  // namespace

// Defaults come from the table, so the record description is built once at
// first use.
auto json_record(qv_json::Tag<Params>) {
  // One set of defaults feeds all the fields below, so they agree with those params_schema
  // announces.
  const Params d = Params::defaults();
  using qv_json::field_or;
  return qv_json::record_objects_only<Params>(
      "Params", field_or("arch", &Params::arch, d.arch), field_or("align_scope", &Params::align_scope, d.align_scope),
      field_or("line_sigma_mm", &Params::line_sigma_mm, d.line_sigma_mm),
      field_or("pos_tol_mm", &Params::pos_tol_mm, d.pos_tol_mm),
      field_or("normal_tol_mm", &Params::normal_tol_mm, d.normal_tol_mm),
      field_or("rot_tol_deg", &Params::rot_tol_deg, d.rot_tol_deg),
      field_or("post_normal_tol_mm", &Params::post_normal_tol_mm, d.post_normal_tol_mm),
      field_or("post_rot_tol_deg", &Params::post_rot_tol_deg, d.post_rot_tol_deg),
      field_or("max_derotation_deg", &Params::max_derotation_deg, d.max_derotation_deg),
      field_or("leveling", &Params::leveling, d.leveling),
      field_or("vertical_max_mm", &Params::vertical_max_mm, d.vertical_max_mm),
      field_or("level_tol_mm", &Params::level_tol_mm, d.level_tol_mm),
      field_or("level_canines", &Params::level_canines, d.level_canines),
      field_or("fix_molars", &Params::fix_molars, d.fix_molars),
      field_or("fix_third", &Params::fix_third, d.fix_third),
      field_or("fix_canines", &Params::fix_canines, d.fix_canines),
      field_or("align_fixed", &Params::align_fixed, d.align_fixed),
      field_or("contact_tol_mm", &Params::contact_tol_mm, d.contact_tol_mm),
      field_or("incisor_weight", &Params::incisor_weight, d.incisor_weight),
      field_or("midline", &Params::midline, d.midline), field_or("close_spaces", &Params::close_spaces, d.close_spaces),
      field_or("priority", &Params::priority, d.priority),
      field_or("expansion_upper_mm", &Params::expansion_upper_mm, d.expansion_upper_mm),
      field_or("expansion_lower_posterior_mm", &Params::expansion_lower_posterior_mm, d.expansion_lower_posterior_mm),
      field_or("expansion_lower_canine_mm", &Params::expansion_lower_canine_mm, d.expansion_lower_canine_mm),
      field_or("advance_max_mm", &Params::advance_max_mm, d.advance_max_mm),
      field_or("retract_max_mm", &Params::retract_max_mm, d.retract_max_mm),
      field_or("ipr_zone", &Params::ipr_zone, d.ipr_zone),
      field_or("ipr_surface_cap_mm", &Params::ipr_surface_cap_mm, d.ipr_surface_cap_mm),
      field_or("enamel_fraction", &Params::enamel_fraction, d.enamel_fraction),
      field_or("distal_max_mm", &Params::distal_max_mm, d.distal_max_mm),
      field_or("excluded", &Params::excluded, d.excluded), field_or("line", &Params::line, d.line));
}

// Reads parameters strictly, in three passes: unknown keys first, then nulls and the type of the
// enumerations, then the record itself. An unknown key is therefore reported even when an earlier
// key holds a null. Ranges are not looked at here; that is the work of check.
qv_json::Result<Params> read_params(const qv_json::Value& v) {
  if (!v.is_object()) return std::unexpected(qv_json::invalid_type(v, "struct Params"));
  // A misspelt key is an error and not skipped, since the parameter it was meant for would
  // otherwise silently keep its default. The error gets the whole list of accepted keys.
  for (const auto& [k, e] : v.items())
    if (std::find(std::begin(kKeys), std::end(kKeys), k) == std::end(kKeys))
      return std::unexpected(qv_json::unknown_field(k, std::vector<std::string_view>(std::begin(kKeys), std::end(kKeys))));
  for (const auto& [k, e] : v.items()) {
    // A null never means "default"; enumerations take their strings only.
    const bool enumeration = k == "arch" || k == "align_scope" || k == "leveling" || k == "midline" || k == "ipr_zone";
    // Leaving a key out is the way to ask for its default. The key is put in front of the message
    // because the test is made outside the record reader.
    if (e.is_null()) return std::unexpected(qv_json::JsonError{"`" + k + "`: invalid type: null"});
    // A number in place of the text is stopped here, before the record reader sees it.
    if (enumeration && !e.is_string())
      return std::unexpected(qv_json::JsonError{"`" + k + "`: " + qv_json::invalid_type(e, "a string").text});
  }
  auto r = qv_json::read<Params>(v);
  if (!r) return r;
  return r;
}

std::string params_text(const Params& p) { return *qv_json::to_text(p); }

qv_json::Value params_value(const Params& p) { return *qv_json::to_value(p); }

namespace {
using qv_json::Value;

// Schema of a number with its default. It carries no minimum or maximum; the limits are applied by
// check.
Value num(std::string_view d, double def) {
  return {{"type", "number"}, {"format", "double"}, {"description", d}, {"default", def}};
}
Value boolean(std::string_view d, bool def) { return {{"type", "boolean"}, {"description", d}, {"default", def}}; }
// Schema of an enumeration, as a reference to its shared definition. The name must be a key of the
// defs built in params_schema: "Leveling" gives "#/$defs/Leveling".
template <class E>
Value ref(std::string_view name, std::string_view d, E def) {
  // The default is given as the enumeration's text, the form in which read_params takes it, and
  // not as its number.
  return {{"$ref", "#/$defs/" + std::string(name)}, {"description", d}, {"default", qv_json::text_of(def)}};
}
}  // namespace

// JSON schema of the parameters. The defaults shown are those of Params::defaults(), so they
// follow the evidence table but not the stored settings that resolve puts underneath the given
// keys.
Value params_schema() {
  const Params d = Params::defaults();
  // Made as an explicit array so that the default is a JSON list, its texts in the order in which
  // the therapies are tried.
  Value priority = Value::array();
  for (Therapy t : d.priority) priority.push_back(qv_json::text_of(t));
  // The property names must be the ones in kKeys. Types and defaults are all the schema says about
  // the numbers: 0.6 for distal_max_mm fits it and is then refused by check. For the excluded
  // teeth it likewise gives just the range of a byte, and check narrows that to valid FDI numbers.
  Value props = {
      {"arch", ref("Which", "Arches to work on.", d.arch)},
      {"align_scope", ref("AlignScope",
                          "Teeth to align: every tooth by default, so that the final position corrects the whole "
                          "arch, the premolars and molars too.",
                          d.align_scope)},
      {"line_sigma_mm", num("Smoothing of the arch line from the cusps (mm).", d.line_sigma_mm)},
      {"pos_tol_mm", num("Move along the arch below which a tooth stays where it is (mm).", d.pos_tol_mm)},
      {"normal_tol_mm", num("Incisors and canines: distance from the line below which they stay (mm).", d.normal_tol_mm)},
      {"rot_tol_deg", num("Incisors and canines: rotation they keep (degrees); beyond it only the\nexcess is "
                          "derotated ([`MIN_DEROTATION_DEG`]).",
                          d.rot_tol_deg)},
      {"post_normal_tol_mm",
       num("Premolars and molars: distance from the line below which they stay (mm).", d.post_normal_tol_mm)},
      {"post_rot_tol_deg", num("Premolars and molars: rotation they keep (degrees); beyond it only the\nexcess is "
                               "derotated ([`MIN_DEROTATION_DEG`]).",
                               d.post_rot_tol_deg)},
      {"max_derotation_deg", num("Largest derotation (degrees).", d.max_derotation_deg)},
      {"leveling", ref("Leveling", "Vertical levelling.", d.leveling)},
      {"vertical_max_mm", num("Largest vertical correction (mm).", d.vertical_max_mm)},
      {"level_tol_mm", num("Vertical step tolerated (only the excess is corrected, mm).", d.level_tol_mm)},
      {"level_canines", boolean("Level the canines too.", d.level_canines)},
      {"fix_molars", boolean("First and second molars held along the arch (anchorage). Off by default: the molars "
                             "then go mesially as far as the spaces need, never distally.",
                             d.fix_molars)},
      {"fix_third", boolean("Third molars held completely.", d.fix_third)},
      {"fix_canines", boolean("Canines held along the arch.", d.fix_canines)},
      {"align_fixed", boolean("Teeth held along the arch are still derotated and moved onto the line.", d.align_fixed)},
      {"contact_tol_mm", num("Overlap already present left as it is (mm).", d.contact_tol_mm)},
      {"incisor_weight", num("Weight of the central incisors (keeps the midline).", d.incisor_weight)},
      {"midline", ref("Midline", "Midline.", d.midline)},
      {"close_spaces", boolean("Close the spaces between the teeth.", d.close_spaces)},
      {"priority",
       {{"type", "array"}, {"items", {{"$ref", "#/$defs/Therapy"}}}, {"description", "Order in which space is made."},
        {"default", priority}}},
      {"expansion_upper_mm",
       num("Largest expansion per side of the upper arch (molars and canines, mm).", d.expansion_upper_mm)},
      {"expansion_lower_posterior_mm",
       num("Largest expansion per side of the lower posterior sectors (mm).", d.expansion_lower_posterior_mm)},
      {"expansion_lower_canine_mm",
       num("Largest expansion per side of the lower canines (mm).", d.expansion_lower_canine_mm)},
      {"advance_max_mm", num("Largest advancement of the incisors (mm).", d.advance_max_mm)},
      {"retract_max_mm", num("Largest retraction of the incisors to close spaces (mm).", d.retract_max_mm)},
      {"ipr_zone", ref("IprZone", "Contacts where IPR is allowed.", d.ipr_zone)},
      {"ipr_surface_cap_mm", num("Cap of the reduction per surface (mm).", d.ipr_surface_cap_mm)},
      {"enamel_fraction", num("Largest fraction of the enamel removed.", d.enamel_fraction)},
      {"distal_max_mm",
       num("The largest distal movement of the last tooth of each side (0-0.5 mm).\n0 by default: no tooth goes "
           "distally to make room, the space comes\nfrom the spaces of the arch and from IPR; with more, up to that "
           "much\nof the crowding of each side is taken there before any IPR.",
           d.distal_max_mm)},
      {"excluded",
       {{"type", "array"},
        {"items", {{"type", "integer"}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}}},
        {"description", "Teeth left out of the aligner (FDI numbers): they stay where they are."},
        {"default", Value::array()}}},
      {"line",
       {{"type", "array"},
        {"items",
         {{"type", "array"},
          {"items", {{"type", "number"}, {"format", "double"}}},
          {"minItems", 3},
          {"maxItems", 3}}},
        {"description", "Arch line drawn by the clinician (points in case coordinates, mm);\nneeds `arch` upper or "
                        "lower. Empty: from the cusps."},
        {"default", Value::array()}}},
  };
  // The targets of the references above. Therapy is reached from the items of the priority list,
  // the others through ref. The texts listed for a value must be those its enumeration is read and
  // written with, or the schema would offer words the reader refuses.
  Value defs = {
      {"Which", teeth::which_schema()},
      {"AlignScope", qva_model::enum_schema_of("Which teeth are aligned.",
                                               {{"anterior", "Incisors and canines (premolars and molars stay as "
                                                             "they are)."},
                                                {"premolars", "Incisors, canines and premolars."},
                                                {"all", "Every tooth."}},
                                               false)},
      {"Leveling", qva_model::enum_schema_of("Vertical levelling of the aligned teeth.",
                                             {{"smooth", "The height of the smoothed line of the neighbours."},
                                              {"flat", "The least-squares plane of the cusps."},
                                              {"none", "The current height."}},
                                             false)},
      {"Midline", qva_model::enum_schema_of("Where the dental midline goes.",
                                            {{"keep", "Where it is (the central incisors weigh more)."},
                                             {"center", "To the centre of the arch."},
                                             {"balance", "Balanced space (every tooth weighs the same)."}},
                                            false)},
      {"Therapy", qva_model::enum_schema_of("A way to make space.",
                                            {{"ipr", "Interproximal reduction."},
                                             {"exp", "Expansion of the arch."},
                                             {"pro", "Advancement of the incisors."}},
                                            false)},
      {"IprZone", qva_model::enum_schema_of("Contacts where IPR is allowed.",
                                            {{"none", "Nowhere."},
                                             {"anterior", "Between incisors and canines."},
                                             {"anterior_premolars", "Up to the second premolars."},
                                             {"all", "Up to the second molars."}},
                                            false)},
  };
  // Extra properties are ruled out here because read_params refuses unknown keys. No property is
  // marked as required, since a key left out takes its default.
  return {{"$schema", qva_algo::detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the setup stage."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", defs}};
}

// Returns the first problem found as a message, or nullopt when the parameters can be used. The
// general tests come first, so the later ones can rely on finite numbers that are not negative.
std::optional<std::string> check(const Params& p) {
  for (const auto& [name, ptr] : kNumbers) {
    const double v = p.*ptr;
    // isfinite is needed beside the comparison, because a NaN is not less than zero and would pass
    // that half alone.
    if (!std::isfinite(v) || v < 0.0) return "the tolerances and limits must be finite and not negative";
  }
  // Negative values are already gone, so comparing with zero is enough to demand positive ones.
  // For the other numbers zero is a valid choice at this point, such as an expansion limit that
  // allows none.
  if (p.line_sigma_mm == 0.0 || p.incisor_weight == 0.0) return "line_sigma_mm and incisor_weight must be positive";
  // The limit itself is allowed: 0.5 passes and 0.51 does not.
  if (p.distal_max_mm > 0.5) return "distal_max_mm goes from 0 to 0.5 mm";
  if (!p.line.empty()) {
    // The line is one list of points, so it cannot describe both arches at once. This is tested
    // only when a line is given; without one, arch may stay at All.
    if (p.arch == Which::All) return "a drawn arch line belongs to one arch: set arch to upper or lower";
    // Starts with the count and is then narrowed by each point, so a single point and a NaN
    // coordinate end in the same message. A line with two good points and a bad third fails as
    // well.
    bool finite = p.line.size() >= 2;
    for (const auto& q : p.line) finite = finite && std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
    if (!finite) return "the arch line needs at least two finite points";
  }
  // An empty list passes. The type already limits the numbers to 0 to 255, but most of those are
  // no teeth: 19, for example, has no place in a quadrant of eight. to_string takes the byte as an
  // integer, so the message shows digits and not a character.
  for (uint8_t n : p.excluded)
    if (!qv_case::Fdi::is_valid(n)) return "excluded: invalid FDI tooth number: " + std::to_string(n);
  // The stored settings' slider ranges bound what the setup can be trusted
  // with; the parameters hold the same numbers under the same names.
  for (const auto& row : qva_model::SETUP_RANGES) {
    // Rows are matched to members by name. A row that names none of the number fields is passed
    // over, and a number without a row has only the tests above, so a rename on one side would
    // drop its range without an error.
    for (const auto& [name, ptr] : kNumbers) {
      if (name != row.name) continue;
      const double v = p.*ptr;
      // The message gives both ends of the range as JSON numbers, so they read as a caller would
      // write them.
      if (!qva_model::in_range(v, row.min, row.max))
        return std::string(name) + " goes from " + qv_json::dump(Value(row.min)) + " to " + qv_json::dump(Value(row.max));
    }
  }
  return std::nullopt;
}

// The parameters for one run: the given keys win over the stored settings, and those over the
// defaults. A null for the whole of given means no changes, while a null for a single key is
// refused by read_params. Failure to read or to pass check comes back as a message and no
// parameters.
std::expected<Params, std::string> resolve(const qva_model::SetupSettings& settings, const qv_json::Value& given) {
  // The settings are written out as JSON first so that the merge works key by key, and the reader
  // below sees one complete object.
  Value merged = params_value(Params::from_settings(settings));
  if (given.is_object()) {
    // A key is replaced whole, not merged deeper: a given priority or line takes the place of the
    // stored one and is not appended to it. With 0.1 stored for pos_tol_mm, a given 0.2 results in
    // 0.2 and the other keys stay. Unknown keys are copied too, so that read_params can refuse
    // them.
    for (const auto& [k, e] : given.items()) merged[k] = e;
  } else if (!given.is_null()) {
    return std::unexpected("parameters: expected an object, got " + qv_json::dump(given));
  }
  auto r = read_params(merged);
  if (!r) return std::unexpected("parameters: " + r.error().message());
  // The merged result is checked, not just the given keys, so stored settings outside the ranges
  // are refused even when nothing is given. It also catches combinations, such as a given line
  // with arch still at All.
  if (auto e = check(*r)) return std::unexpected(*e);
  return *r;
}

}  // namespace qva_algo::setup
