/*
 * Reads the parameters of a shell job from JSON, describes them as a JSON schema, checks them
 * against limits, and writes the finished report back as JSON. Data runs from read_params to
 * Params, then through Params::design, which fills unset thickness and clearances from the case
 * settings. check takes both results, because some limits can only be tested on the filled-in
 * values. The field names appear in the record, in the accepted-name list and in the schema, and
 * the defaults in the record and the schema, so a change to one place belongs in the others too.
 * Failures travel as ShellError values, worded only when someone asks for the text.
 */
#include "qva_algo/shell/params.hpp"

#include <cmath>

#include "../strict.hpp"
#include "qv_base/numtext.hpp"

namespace qva_algo::shell {

using qv_base::num_debug;
using qv_base::num_plain;

// The meaning of text depends on the kind: for VoxelRange it holds the name of the offending
// field, for Invalid the whole sentence. WallTooThin leaves text out and builds its sentence from
// value, the wall, and voxel.
std::string ShellError::message() const {
  switch (kind) {
    case Kind::Invalid: return text;
    case Kind::VoxelRange:
      return text + " must be between " + num_plain(kVoxelMin) + " and " + num_plain(kVoxelMax) + " mm, got " +
             num_plain(value);
    case Kind::WallTooThin:
      return "the wall (" + num_plain(value) + " mm) must be at least 2 times the shell voxel (" + num_plain(voxel) +
             " mm): use a finer voxel or a thicker wall";
    case Kind::Geometry: return "geometry: " + text;
  }
  return text;
}

// Gives a structured form of the same error, with numbers written by num_debug instead of
// num_plain and no advice to the user.
std::string ShellError::debug() const {
  switch (kind) {
    case Kind::Invalid: return "Invalid(\"" + text + "\")";
    case Kind::VoxelRange: return "VoxelRange { name: \"" + text + "\", value: " + num_debug(value) + " }";
    case Kind::WallTooThin:
      return "WallTooThin { thickness: " + num_debug(value) + ", voxel: " + num_debug(voxel) + " }";
    case Kind::Geometry: return "Geometry(\"" + text + "\")";
  }
  return text;
}

// Keeps only the message of the geometry library's error, so that callers can hand it on through
// their own ShellResult.
ShellError geom(const qv_geom::GeomError& e) { return ShellError::geometry(e.message()); }

// Only an absent value falls back to the case setting. A clearance_mm given as 0 stays 0, even if
// the case says 0.05. The braces fill Design by position, so their order matters.
Design Params::design(const qva_model::Settings& s) const {
  return {thickness_mm.value_or(s.shell_thickness_mm), clearance_mm.value_or(s.clearance_mm),
          gum_clearance_mm.value_or(s.gum_clearance_mm)};
}

// Lists each key with the value used when it is absent. The three optional lengths default to
// empty rather than to a number, which lets Params::design tell "not given" from a chosen value.
inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using P = Params;
  return record<P>("Params", field_or("arch", &P::arch, teeth::Which::All), field_or_empty("stages", &P::stages),
                   field_or("thickness_mm", &P::thickness_mm, std::optional<double>{}),
                   field_or("clearance_mm", &P::clearance_mm, std::optional<double>{}),
                   field_or("gum_clearance_mm", &P::gum_clearance_mm, std::optional<double>{}),
                   field_or("model_voxel_mm", &P::model_voxel_mm, 0.1),
                   field_or("shell_voxel_mm", &P::shell_voxel_mm, 0.1), field_or("blockout_mm", &P::blockout_mm, 0.3),
                   field_or("base_height_mm", &P::base_height_mm, 3.0),
                   field_or("tolerance_mm", &P::tolerance_mm, 0.01),
                   field_or("insertion_axis", &P::insertion_axis, std::array<double, 3>{0.0, 0.0, 1.0}));
}

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  // Null input takes the initial values of the Params members, while an empty object takes the
  // defaults of json_record. The two sets must agree for both inputs to mean the same.
  if (v.is_null()) return Params{};
  // The names are checked before the record is read, so a complaint about the fields comes back
  // ahead of one about a value. A field added to json_record needs its name here as well.
  if (auto e = detail::check_fields(v, {"arch", "stages", "thickness_mm", "clearance_mm", "gum_clearance_mm",
                                        "model_voxel_mm", "shell_voxel_mm", "blockout_mm", "base_height_mm",
                                        "tolerance_mm", "insertion_axis"}))
    return std::unexpected(*e);
  return qv_json::read<Params>(v);
}

// Builds the schema by hand, so nothing ties its defaults to json_record except that the same
// numbers are written in both.
qv_json::Value params_schema() {
  using qv_json::Value;
  const auto num = [](const char* d, double def) {
    return Value{{"type", "number"}, {"format", "double"}, {"description", d}, {"default", def}};
  };
  // Allows null beside a number and defaults to null, matching the empty optional in Params.
  const auto opt = [](const char* d) {
    return Value{{"type", {"number", "null"}}, {"format", "double"}, {"description", d}, {"default", nullptr}};
  };
  Value props = {
      {"arch", {{"$ref", "#/$defs/Which"}, {"description", "Arches to build."}, {"default", "all"}}},
      {"stages",
       {{"type", "array"},
        {"items", {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}, {"maximum", 4294967295u}}},
        {"description", "Stages to build (aligner numbers, `0` the initial situation); empty:\nevery stage of the series."},
        {"default", Value::array()}}},
      {"thickness_mm", opt("Wall thickness of the shell (mm); default the case setting.")},
      {"clearance_mm", opt("Internal clearance between model and shell (mm); default the case\nsetting.")},
      {"gum_clearance_mm",
       opt("Space between the shell and the gingiva it covers (mm, 0 to\n[`GUM_CLEARANCE_MAX_MM`]; [`gum_relieved`]); "
           "default the case setting.")},
      {"model_voxel_mm", num("Detail of the model and of the blockout (mm).", 0.1)},
      {"shell_voxel_mm", num("Detail of the shell (mm).", 0.1)},
      {"blockout_mm", num("Crevices narrower than twice this are filled (mm).", 0.3)},
      {"base_height_mm", num("Height of the flat base below the lowest gingiva (mm).", 3.0)},
      {"tolerance_mm", num("Surface tolerance of the outputs (mm); `0` keeps the full resolution.", 0.01)},
      {"insertion_axis",
       {{"type", "array"},
        {"items", {{"type", "number"}, {"format", "double"}}},
        {"minItems", 3},
        {"maxItems", 3},
        {"description",
         "Insertion direction of the aligner in arch coordinates (the blockout\nfills what is hidden from it); default "
         "occlusal `+Z`."},
        {"default", {0.0, 0.0, 1.0}}}},
  };
  // The "$ref" of the arch property resolves against the "$defs" entry here, so the key "Which"
  // must keep its spelling in both. Extra properties are ruled out, in step with the name list in
  // read_params.
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the print geometry. Thickness and clearance default to the\ncase settings "
                          "([`Params::design`])."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", {{"Which", teeth::which_schema()}}}};
}

// Returns the first rule broken, or nothing if the values pass. The order matters: the early loops
// reject NaN and infinity, which lets the later ceilings use plain comparisons.
std::optional<ShellError> check(const Params& p, const Design& d) {
  const std::pair<const char*, double> positive[] = {{"model_voxel_mm", p.model_voxel_mm},
                                                     {"shell_voxel_mm", p.shell_voxel_mm},
                                                     {"thickness_mm", d.thickness_mm},
                                                     {"base_height_mm", p.base_height_mm}};
  // The test is written as a negated "is good" because comparisons with NaN are false, so NaN
  // lands in the error branch too.
  for (const auto& [name, v] : positive)
    if (!(v > 0.0 && std::isfinite(v)))
      return ShellError::invalid(std::string(name) + " must be positive and finite, got " + num_plain(v));
  // Picks the two voxel sizes by their position in the table above. Reordering that table would
  // apply the voxel range to the wrong fields.
  for (const auto& [name, v] : {positive[0], positive[1]})
    if (!(v >= kVoxelMin && v <= kVoxelMax)) return ShellError::voxel_range(name, v);
  // The 1e-6 slack lets a wall of exactly two voxels pass despite rounding. With a voxel of 0.1
  // mm, a wall of 0.2 mm passes and one of 0.19 mm is refused.
  if (!(d.thickness_mm + 1e-6 >= 2.0 * p.shell_voxel_mm)) return ShellError::wall_too_thin(d.thickness_mm, p.shell_voxel_mm);
  const std::pair<const char*, double> non_negative[] = {{"blockout_mm", p.blockout_mm},
                                                         {"tolerance_mm", p.tolerance_mm},
                                                         {"clearance_mm", d.clearance_mm},
                                                         {"gum_clearance_mm", d.gum_clearance_mm}};
  // Zero is a legal choice for these four. A tolerance of 0, for one, makes reduce_to hand the
  // mesh back unreduced.
  for (const auto& [name, v] : non_negative)
    if (!(v == 0.0 || (v > 0.0 && std::isfinite(v))))
      return ShellError::invalid(std::string(name) + " must be zero or positive, got " + num_plain(v));
  if (d.gum_clearance_mm > GUM_CLEARANCE_MAX_MM)
    return ShellError::invalid("gum_clearance_mm must be at most " + num_plain(GUM_CLEARANCE_MAX_MM) + ", got " +
                               num_plain(d.gum_clearance_mm));
  const auto& a = p.insertion_axis;
  const bool finite = std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
  // The axis need not have unit length; it only has to be long enough, above 1e-9, to give a
  // direction. Finiteness is tested first so that the message covers NaN and infinity as well.
  if (!finite || !(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) > 1e-9))
    return ShellError::invalid("insertion_axis must be a non-zero vector, got [" + num_debug(a[0]) + ", " +
                               num_debug(a[1]) + ", " + num_debug(a[2]) + "]");
  // Upper limits come last, on numbers already known to be finite. Thickness and clearance are
  // taken from the design, so a case setting that is too large is caught like a given one.
  const std::pair<const char*, std::pair<double, double>> ceilings[] = {
      {"blockout_mm", {p.blockout_mm, kMaxBlockoutMm}},
      {"base_height_mm", {p.base_height_mm, kMaxBaseHeightMm}},
      {"thickness_mm", {d.thickness_mm, kMaxThicknessMm}},
      {"clearance_mm", {d.clearance_mm, kMaxClearanceMm}}};
  for (const auto& [name, vm] : ceilings)
    if (vm.first > vm.second)
      return ShellError::invalid(std::string(name) + " must be at most " + num_plain(vm.second) + ", got " +
                                 num_plain(vm.first));
  return std::nullopt;
}

// Uses field without defaults, unlike the record of Params: a report has no value to fall back on.
inline auto json_record(qv_json::Tag<Report>) {
  using namespace qv_json;
  using R = Report;
  return record<R>("Report", field("faces", &R::faces), field("full_faces", &R::full_faces),
                   field("seconds", &R::seconds), field("deviation_mm", &R::deviation_mm),
                   field("thickness_mm", &R::thickness_mm), field("clearance_mm", &R::clearance_mm),
                   field("gum_clearance_mm", &R::gum_clearance_mm));
}

qv_json::Value report_to_json(const Report& r) { return *qv_json::to_value(r); }
std::string report_text(const Report& r) { return *qv_json::to_text(r); }

}  // namespace qva_algo::shell
