/*
 * Gathers the parameters of the staging and turns them into the largest movement a tooth may make
 * per aligner. A Params starts from the evidence table and is overlaid by stored settings, or is
 * read from JSON with the table filling in missing step limits. limits() combines it with the
 * periodontal condition and the tooth position, and tooth_limits() adds the tooth's own speed. The
 * JSON schema takes its step limits from the same defaults. StagingError carries the failures and
 * words them.
 */
#include "qva_algo/staging/params.hpp"

#include <cmath>

#include "../strict.hpp"
#include "qv_base/numtext.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/evidence.hpp"
#include "qva_model/describe.hpp"

namespace qva_algo::staging {

namespace {
// Radians per degree: the parameters hold degrees, while the angular limits handed out by limits()
// are in radians.
constexpr double kDeg = 0.017453292519943295;

double table_or(std::string_view key, double fallback) {
  return evidence::param_f64(key).value_or(fallback);
}
// The value of p indexes both arrays, so their order must follow the Perio enum and a new
// condition needs an entry in each. The fallback serves both a missing table row and a row that
// lacks this entry.
double perio_entry(Perio p) {
  static constexpr std::array<std::string_view, 4> names{"HEALTHY", "STAGE1", "STAGE2", "STAGE3"};
  static constexpr std::array<double, 4> fallback{0.25, 0.18, 0.15, 0.10};
  const size_t i = static_cast<size_t>(p);
  if (const evidence::Param* row = evidence::param("perio_step"))
    if (auto e = row->entry(names[i])) return *e;
  return fallback[i];
}
// min that ignores an operand that is not a number.
double min_num(double a, double b) {
  // With std::min alone the result would depend on which operand is not a number. Here (NaN, 0.15)
  // and (0.15, NaN) both give 0.15; only two NaN give NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
}  // namespace

// Only the step limits come from the table, each with a built-in fallback in case the table has no
// value for the key. The other fields keep the initial values of a new Params.
Params Params::defaults() {
  Params p;
  p.step_linear_mm = table_or("step_linear", 0.25);
  p.step_vertical_mm = table_or("step_vertical", 0.25);
  p.step_rotation_deg = table_or("step_rotation", 2.0);
  p.step_rotation_round_deg = table_or("step_rotation_round", 1.5);
  p.step_angular_deg = table_or("step_angular", 1.0);
  p.max_crown_step_mm = table_or("max_crown_step", 0.33);
  return p;
}

// Starting from defaults() matters for the fields that are not copied here, such as seq_overlap,
// delay_step and sample_points: they keep their default values. The step limits are all
// overwritten, so the table has no say in them on this path.
Params Params::from_settings(const qva_model::StagingSettings& s) {
  Params p = defaults();
  p.step_linear_mm = s.step_linear_mm;
  p.step_vertical_mm = s.step_vertical_mm;
  p.step_rotation_deg = s.step_rotation_deg;
  p.step_rotation_round_deg = s.step_rotation_round_deg;
  p.step_angular_deg = s.step_angular_deg;
  p.max_crown_step_mm = s.max_crown_step_mm;
  p.collision_tol_mm = s.collision_tol_mm;
  p.perio = s.perio;
  p.pattern = s.pattern;
  p.collision = s.collision_check;
  p.overcorrection = s.overcorrection;
  return p;
}

double perio_step_mm(Perio p) { return perio_entry(p); }

// Gives the largest change per aligner on each of the six pose axes, three translations in mm and
// then three angles in radians, plus the limit on the travel of a crown point. The third
// translation is the vertical one and the last angle is the rotation.
Limits limits(Fdi tooth, const Params& p) {
  double linear = p.step_linear_mm, vertical = p.step_vertical_mm, crown = p.max_crown_step_mm, factor = 1.0;
  // A healthy case skips the cap altogether, so a configured step of 0.4 mm stays 0.4 mm.
  // Otherwise the periodontal step can only lower the limits in mm, never raise them.
  if (p.perio != Perio::Healthy) {
    const double s = perio_entry(p.perio);
    linear = min_num(linear, s);
    vertical = min_num(vertical, s);
    crown = min_num(crown, s);
    // The angles scale with the periodontal step, with 0.25 mm as full size. For a step of 0.15
    // the factor is 0.6, so 1.0 deg of torque becomes 0.6 deg, or about 0.0105 rad, and a 1.5 deg
    // rotation becomes 0.9 deg.
    factor = 4.0 * s;
  }
  const unsigned pos = anatomy::position(tooth);
  const double rot = (pos >= 3 && pos <= 5) ? p.step_rotation_round_deg : p.step_rotation_deg;
  const double a = p.step_angular_deg * factor * kDeg;
  const double r = rot * factor * kDeg;
  return {{linear, linear, vertical, a, a, r}, crown};
}

// Speed scales the crown travel too, because stages_needed() obeys the strictest limit and an
// unscaled one would hold back a faster tooth. At speed 0.5 a 0.25 mm step becomes 0.125 mm, so 1
// mm takes 8 aligners instead of 4. A speed of 0 leaves no usable limit, and build_schedule() then
// reports too many stages.
Limits tooth_limits(const ToothMove& m, const Params& p) {
  Limits l = limits(m.fdi, p);
  for (double& v : l.axes) v *= m.speed;
  l.crown *= m.speed;
  return l;
}

qv_json::Value ipr_stage_json(const IprStage& s) {
  return {{"between", {s.a.get(), s.b.get()}}, {"stage", s.stage}};
}

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  // Field names are checked before values are read, so a wrong name is reported ahead of a wrong
  // type. A new parameter has to be listed here as well as in params_schema().
  if (auto e = detail::check_fields(
          v, {"step_linear_mm", "step_vertical_mm", "step_rotation_deg", "step_rotation_round_deg",
              "step_angular_deg", "max_crown_step_mm", "perio", "pattern", "collision", "collision_tol_mm",
              "overcorrection", "overcorrection_fractions", "seq_overlap", "delay_step", "max_iter",
              "sample_points", "delay_against_still", "delay_without_gain"}))
    return std::unexpected(*e);
  if (v.is_object())
    if (auto it = v.find("overcorrection_fractions"); it != v.end())
      if (auto e = detail::check_fields(*it, {"torque", "tip", "rotation", "extrusion", "intrusion"}))
        return std::unexpected(*e);
  if (!v.is_object()) return std::unexpected(qv_json::invalid_type(v, "struct Params"));
  auto r = qv_json::read<Params>(v);
  if (!r) return r;
  // Missing step limits come from the table, like Params::defaults().
  const Params d = Params::defaults();
  // After the read a missing limit can no longer be told from a given one, so the input object
  // itself is asked which keys it had. Input with only step_linear_mm = 0.2 keeps that value,
  // while step_rotation_deg comes from the table, or is 2.0 if the table has none.
  for (auto [key, ptr] : std::initializer_list<std::pair<const char*, double Params::*>>{
           {"step_linear_mm", &Params::step_linear_mm},
           {"step_vertical_mm", &Params::step_vertical_mm},
           {"step_rotation_deg", &Params::step_rotation_deg},
           {"step_rotation_round_deg", &Params::step_rotation_round_deg},
           {"step_angular_deg", &Params::step_angular_deg},
           {"max_crown_step_mm", &Params::max_crown_step_mm}})
    if (!v.contains(key)) (*r).*ptr = d.*ptr;
  return r;
}

namespace {
using qv_json::Value;
Value num(std::string_view description, double def, std::string_view format = "double") {
  return {{"type", "number"}, {"format", format}, {"description", description}, {"default", def}};
}
Value boolean(std::string_view description, bool def) {
  return {{"type", "boolean"}, {"description", description}, {"default", def}};
}
Value uint32(std::string_view description, uint32_t def) {
  return {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}, {"maximum", 4294967295u},
          {"description", description}, {"default", def}};
}
Value pattern_schema(bool nullable) {
  return qva_model::enum_schema_of(
      "Distribution pattern of the movement over the aligners.",
      {{"auto", "Chosen from the complexity of the case."},
       {"proportional", "All teeth move together and finish together (lowest force)."},
       {"max_velocity", "All teeth start together at maximum velocity (\"X\" pattern)."},
       {"sequential_distal", "Sequential distalization (\"V\" pattern)."},
       {"structured", "Space creation, alignment, then vertical movements."}},
      nullable);
}
Value perio_schema(bool nullable) {
  return qva_model::enum_schema_of("Periodontal condition (reduces the movement per aligner).",
                                   {{"healthy", "Healthy periodontium."},
                                    {"stage1", "Stage I."},
                                    {"stage2", "Stage II."},
                                    {"stage3", "Stage III."}},
                                   nullable);
}
}  // namespace

// Returns the shared definitions by name. The keys are the targets of the $ref strings, so
// renaming one means changing its references, and a schema that uses Complexity must also carry
// Level and Nullable_Pattern. The overcorrection defaults are taken from a newly made
// Overcorrection rather than repeated as numbers.
Value schema_defs() {
  const Overcorrection o;
  Value over = {{"type", "object"},
                {"description",
                 "Overcorrection fractions: the final movement is increased by this fraction of itself."},
                {"additionalProperties", false},
                {"properties",
                 {{"torque", num("Torque.", o.torque)},
                  {"tip", num("Tip.", o.tip)},
                  {"rotation", num("Rotation.", o.rotation)},
                  {"extrusion", num("Extrusion.", o.extrusion)},
                  {"intrusion", num("Intrusion.", o.intrusion)}}}};
  Value level = qva_model::enum_schema_of("Difficulty level of the case (CAT-CAT consensus).",
                                          {{"easy", "Score up to 20."},
                                           {"moderate", "Score up to 40."},
                                           {"difficult", "Score up to 60."},
                                           {"very_complex", "Score above 60."}},
                                          false);
  Value complexity = {
      {"type", "object"},
      {"description", "What the staging needs to know about the complexity of the case."},
      {"additionalProperties", false},
      {"properties",
       {{"level", {{"$ref", "#/$defs/Level"}, {"description", "Difficulty level."}, {"default", "easy"}}},
        {"crowding_mm", num("Crowding (mm, positive when crowded).", 0.0)},
        {"little_mm", num("Little irregularity index (mm).", 0.0)},
        {"distalization_mm", num("Distal movement of the molars (mm, positive when distal).", 0.0)},
        {"pattern_override",
         {{"$ref", "#/$defs/Nullable_Pattern"},
          {"description", "Pattern decided by the clinician; overrides the automatic choice."},
          {"default", nullptr}}}}}};
  auto tooth = [](std::string_view d) {
    return Value{{"type", "integer"}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}, {"description", d}};
  };
  Value ipr = {{"type", "object"},
               {"description", "Interproximal reduction planned on a contact."},
               {"additionalProperties", false},
               {"required", {"a", "b", "mm"}},
               {"properties",
                {{"a", tooth("First tooth of the contact.")},
                 {"b", tooth("Second tooth of the contact.")},
                 {"mm", {{"type", "number"},
                         {"format", "double"},
                         {"description", "Enamel to remove, in total over both surfaces (mm)."}}}}}};
  return {{"Perio", perio_schema(false)},       {"Nullable_Perio", perio_schema(true)},
          {"Pattern", pattern_schema(false)},   {"Nullable_Pattern", pattern_schema(true)},
          {"Level", level},                     {"Overcorrection", over},
          {"Complexity", complexity},           {"IprPlan", ipr}};
}

// The step limits show the values of Params::defaults(), so the published defaults follow the
// table. Other defaults, such as 0.1 mm for the tolerance or 300 iterations, are written out here
// and have to be changed together with the ones in Params.
Value params_schema() {
  const Params d = Params::defaults();
  const Overcorrection o;
  Value props = {
      {"step_linear_mm", num("Largest translation per aligner (mm).", d.step_linear_mm)},
      {"step_vertical_mm", num("Largest intrusion or extrusion per aligner (mm).", d.step_vertical_mm)},
      {"step_rotation_deg", num("Largest rotation per aligner (deg).", d.step_rotation_deg)},
      {"step_rotation_round_deg",
       num("Largest rotation per aligner for canines and premolars (deg).", d.step_rotation_round_deg)},
      {"step_angular_deg", num("Largest torque and tip per aligner (deg).", d.step_angular_deg)},
      {"max_crown_step_mm", num("Largest move of any crown point per aligner (mm).", d.max_crown_step_mm)},
      {"perio", {{"$ref", "#/$defs/Perio"}, {"description", "Periodontal condition."}, {"default", "healthy"}}},
      {"pattern", {{"$ref", "#/$defs/Pattern"}, {"description", "Distribution pattern."}, {"default", "auto"}}},
      {"collision", boolean("Delay the movement of teeth that would collide with a neighbour.", true)},
      {"collision_tol_mm", num("Interpenetration of adjacent crowns tolerated at a stage (mm).", 0.1)},
      {"overcorrection", boolean("Increase the final movement by the overcorrection fractions.", false)},
      {"overcorrection_fractions",
       {{"$ref", "#/$defs/Overcorrection"},
        {"description", "The fractions of the overcorrection."},
        {"default",
         {{"torque", o.torque}, {"tip", o.tip}, {"rotation", o.rotation}, {"extrusion", o.extrusion},
          {"intrusion", o.intrusion}}}}},
      {"seq_overlap", num("Share of a phase after which the next one starts.", 0.5)},
      {"delay_step", uint32("Smallest anti-collision delay (aligners).", 2)},
      {"max_iter", uint32("Most anti-collision iterations.", 300)},
      {"sample_points",
       {{"type", {"integer", "null"}},
        {"format", "uint"},
        {"minimum", 0},
        {"description",
         "Crown points of each tooth used by the collision measure (at most this many, evenly spaced); null "
         "for every point above the cervical band."},
        {"default", nullptr}}},
      {"delay_against_still",
       boolean("Also delay a tooth that collides with a neighbour that never moves in the plan.", false)},
      {"delay_without_gain",
       boolean("Accept every allowed delay, without testing whether it lowers the pair's worst interpenetration.",
               false)},
  };
  Value defs = schema_defs();
  // Only the definitions that the properties refer to are copied. A property with a new $ref needs
  // its target added here, or the reference leads nowhere.
  Value used = {{"Perio", defs["Perio"]}, {"Pattern", defs["Pattern"]}, {"Overcorrection", defs["Overcorrection"]}};
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the staging; the defaults are the values of the clinical defaults table."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", used}};
}

// Like the other factories, sets only the fields that belong to its kind; the rest keep their
// initial values.
StagingError StagingError::param(std::string_view name, double v) {
  StagingError e;
  e.kind = StagingErrorKind::ParamOutOfRange;
  e.name = name;
  e.value = v;
  return e;
}
// The bounds low and high that message() prints are not set here: they come from the initial
// values of the error.
StagingError StagingError::speed(Fdi t, double speed) {
  StagingError e;
  e.kind = StagingErrorKind::SpeedOutOfRange;
  e.tooth = t;
  e.value = speed;
  return e;
}
StagingError StagingError::not_finite(Fdi t, std::string_view what) {
  StagingError e;
  e.kind = StagingErrorKind::NotFinite;
  e.tooth = t;
  e.name = what;
  return e;
}
StagingError StagingError::too_many(Fdi t, int64_t limit) {
  StagingError e;
  e.kind = StagingErrorKind::TooManyStages;
  e.tooth = t;
  e.limit = limit;
  return e;
}

std::string StagingError::message() const {
  using qv_base::num_plain;
  switch (kind) {
    case StagingErrorKind::Cancelled:
      return "cancelled";
    case StagingErrorKind::ParamOutOfRange:
      return "the staging parameter " + name + " is out of its range (got " + num_plain(value) + ")";
    case StagingErrorKind::SpeedOutOfRange:
      return "tooth " + tooth.to_string() + ": the speed " + num_plain(value) + " is outside " + num_plain(low) +
             "-" + num_plain(high);
    case StagingErrorKind::NotFinite:
      return "tooth " + tooth.to_string() + ": the " + name + " is not a finite number";
    case StagingErrorKind::TooManyStages:
      return "tooth " + tooth.to_string() + " needs more than " + std::to_string(limit) +
             " aligners: check its step limits and speed";
  }
  return {};
}

// kind indexes the names, so their order must match StagingErrorKind. A cancelled run gives
// "Cancelled: cancelled".
std::string StagingError::debug() const {
  static constexpr std::array<std::string_view, 5> names{"Cancelled", "ParamOutOfRange", "SpeedOutOfRange",
                                                         "NotFinite", "TooManyStages"};
  return std::string(names[static_cast<size_t>(kind)]) + ": " + message();
}

}  // namespace qva_algo::staging
