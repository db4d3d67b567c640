/*
 * Reads, writes, describes and validates the parameters of the study base. read_params handles
 * names and types only, while check tests the values, so parameters from JSON need both, in that
 * order. A default-constructed Params supplies the numeric defaults to the reader and to the
 * schema alike. The field names appear in json_record, read_params and params_schema, and a new
 * field has to be added to all three.
 */
#include "qva_algo/study_base/params.hpp"

#include <cmath>
#include <utility>

#include "../strict.hpp"
#include "qv_base/numtext.hpp"

namespace qva_algo::study_base {
namespace {

// The order matters: style_text picks index 1 for Abo and index 0 for everything else.
constexpr std::string_view kStyleNames[] = {"european", "abo"};

}  // namespace

std::string_view style_text(Style s) { return kStyleNames[s == Style::Abo ? 1 : 0]; }

// Accepts a plain string or an object with a single null member, so "abo" and {"abo": null} read
// the same. An unknown name reports the two valid ones, and any other shape is a type error.
qv_json::Result<Style> read_style(const qv_json::Value& v) {
  const auto by_name = [](std::string_view t) -> qv_json::Result<Style> {
    if (t == "european") return Style::European;
    if (t == "abo") return Style::Abo;
    return std::unexpected(qv_json::unknown_variant(t, {"european", "abo"}));
  };
  if (v.is_string()) return by_name(v.get_ref<const std::string&>());
  // The externally tagged form of a value without payload: {"abo": null}.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return by_name(v.begin().key());
  return std::unexpected(qv_json::invalid_type(v, "enum Style"));
}

}  // namespace qva_algo::study_base

namespace qv_json {
// This specialisation has to stand before the code that reads or writes Params, because the style
// field needs it when those templates are instantiated.
template <>
struct Codec<qva_algo::study_base::Style> {
  static void write(Sink& s, qva_algo::study_base::Style e) { s.string(qva_algo::study_base::style_text(e)); }
  static Result<qva_algo::study_base::Style> read(const Value& v) { return qva_algo::study_base::read_style(v); }
};
}  // namespace qv_json

namespace qva_algo::study_base {

using qv_base::num_plain;

// Only the Geometry kind uses geom. Every other kind carries its message in text.
std::string StudyBaseError::message() const {
  if (kind == Kind::Geometry) return "geometry: " + geom.message();
  return text;
}

// Unlike message(), this names the kind and quotes the text, so control characters and empty
// messages stay visible in logs.
std::string StudyBaseError::debug() const {
  if (kind == Kind::Geometry) return "Geometry(" + geom.debug() + ")";
  return "Message(" + qv_json::quoted(text) + ")";
}

// The fallback handed over with each field comes from a fresh Params, so changing a member's
// initialiser changes the default here without further edits.
inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using P = Params;
  const Params d{};
  return record<P>("Params", field_or("style", &P::style, d.style),
                   field_or("total_height_mm", &P::total_height_mm, d.total_height_mm),
                   field_or("art_fraction", &P::art_fraction, d.art_fraction),
                   field_or("art_thickness_mm", &P::art_thickness_mm, d.art_thickness_mm),
                   field_or("base_thickness_mm", &P::base_thickness_mm, d.base_thickness_mm),
                   field_or("m_base_mm", &P::m_base_mm, d.m_base_mm),
                   field_or("back_margin_mm", &P::back_margin_mm, d.back_margin_mm),
                   field_or("side_angle_deg", &P::side_angle_deg, d.side_angle_deg),
                   field_or("lower_side_angle_deg", &P::lower_side_angle_deg, d.lower_side_angle_deg),
                   field_or("heel_angle_deg", &P::heel_angle_deg, d.heel_angle_deg),
                   field_or("heel_length_mm", &P::heel_length_mm, d.heel_length_mm),
                   field_or("front_angle_deg", &P::front_angle_deg, d.front_angle_deg),
                   field_or("side_clear_mm", &P::side_clear_mm, d.side_clear_mm),
                   field_or("canine_clear_mm", &P::canine_clear_mm, d.canine_clear_mm),
                   field_or("labial_clear_mm", &P::labial_clear_mm, d.labial_clear_mm),
                   field_or("vestibule_clear_mm", &P::vestibule_clear_mm, d.vestibule_clear_mm),
                   field_or("eu_side_angle_deg", &P::eu_side_angle_deg, d.eu_side_angle_deg),
                   field_or("eu_heels", &P::eu_heels, d.eu_heels),
                   field_or("sulcus_reach_mm", &P::sulcus_reach_mm, d.sulcus_reach_mm),
                   field_or("voxel_mm", &P::voxel_mm, d.voxel_mm),
                   field_or("tolerance_mm", &P::tolerance_mm, d.tolerance_mm));
}

qv_json::Value to_json(const Params& p) { return *qv_json::to_value(p); }

// The name check runs first, so a misspelt key is reported even when another field has a wrong
// type. {"voxel": 1} is refused with the list of known names instead of quietly leaving voxel_mm
// at its default. A value that is not an object passes the name check and is left to the typed
// reader.
qv_json::Result<Params> read_params(const qv_json::Value& v) {
  if (auto e = qva_algo::detail::check_fields(
          v, {"style", "total_height_mm", "art_fraction", "art_thickness_mm", "base_thickness_mm", "m_base_mm",
              "back_margin_mm", "side_angle_deg", "lower_side_angle_deg", "heel_angle_deg", "heel_length_mm",
              "front_angle_deg", "side_clear_mm", "canine_clear_mm", "labial_clear_mm", "vestibule_clear_mm",
              "eu_side_angle_deg", "eu_heels", "sulcus_reach_mm", "voxel_mm", "tolerance_mm"}))
    return std::unexpected(*e);
  return qv_json::read<Params>(v);
}

// The two constants must match the names read_style accepts, or a document could satisfy the
// schema and still be refused.
qv_json::Value style_schema() {
  return {{"description", "Style of the base."},
          {"oneOf",
           {{{"type", "string"},
             {"const", "european"},
             {"description", "European (Leipzig / Italian textbooks): walls at 90°, 10 mm base."}},
            {{"type", "string"},
             {"const", "abo"},
             {"description", "American Board of Orthodontics: 70 mm pair, 65°/115° heptagon."}}}}};
}

qv_json::Value params_schema() {
  using qv_json::Value;
  // Numeric defaults are taken from this instance, so the published schema follows the struct.
  const Params d{};
  const auto num = [](const char* text, double def) {
    return Value{{"type", "number"}, {"format", "double"}, {"description", text}, {"default", def}};
  };
  // For optional numbers: null is a legal value and also the default, standing for "not set".
  const auto opt = [](const char* text) {
    return Value{{"type", {"number", "null"}}, {"format", "double"}, {"description", text}, {"default", nullptr}};
  };
  // The defaults of style and eu_heels are written out by hand, unlike the numeric ones, and must
  // be kept equal to the member initialisers of Params.
  Value props = {
      {"style", {{"$ref", "#/$defs/Style"}, {"description", "Style of the base."}, {"default", "european"}}},
      {"total_height_mm", num("ABO: height of the articulated pair, base to base (mm).", d.total_height_mm)},
      {"art_fraction", num("ABO: fraction of each model taken by the art portion.", d.art_fraction)},
      {"art_thickness_mm", opt("ABO: thickness of the art portion (mm), overriding `art_fraction`.")},
      {"base_thickness_mm", num("European: thickness of the base under the anatomy (mm).", d.base_thickness_mm)},
      {"m_base_mm", num("Clearance of the base plane under the vault and the deepest sulcus (mm).", d.m_base_mm)},
      {"back_margin_mm", num("Distance of the back plane behind the most distal anatomy (mm).", d.back_margin_mm)},
      {"side_angle_deg", num("ABO: angle of the upper side cuts to the back line (degrees).", d.side_angle_deg)},
      {"lower_side_angle_deg",
       num("ABO: angle of the lower side cuts to the back line (degrees).", d.lower_side_angle_deg)},
      {"heel_angle_deg", num("Interior angle of the heels with the back plane (degrees).", d.heel_angle_deg)},
      {"heel_length_mm", num("Length of the heel cuts (mm).", d.heel_length_mm)},
      {"front_angle_deg", num("ABO: angle of the upper front cuts to the back line (degrees).", d.front_angle_deg)},
      {"side_clear_mm", num("ABO: side cuts outside the deepest sulcus (mm).", d.side_clear_mm)},
      {"canine_clear_mm", num("ABO: upper front cuts outside the canine tips (mm).", d.canine_clear_mm)},
      {"labial_clear_mm", num("ABO: lower front arc outside the labial vestibule (mm).", d.labial_clear_mm)},
      {"vestibule_clear_mm", num("European: walls outside the vestibule (mm).", d.vestibule_clear_mm)},
      {"eu_side_angle_deg", opt("European: angle of the sides to the back line (degrees); default\nalong the "
                                "buccal segments of the upper arch.")},
      {"eu_heels",
       {{"type", "boolean"},
        {"description", "European: cut the heels (at `heel_angle_deg`, `heel_length_mm`)."},
        {"default", false}}},
      {"sulcus_reach_mm", num("Reach of the protected gingiva around the teeth, plan (mm).", d.sulcus_reach_mm)},
      {"voxel_mm", num("Detail of the solid (mm).", d.voxel_mm)},
      {"tolerance_mm", num("Surface tolerance of the output (mm); `0` keeps the full resolution.", d.tolerance_mm)},
  };
  // Refusing additional properties mirrors check_fields in read_params. The Style entry under
  // $defs is the target of the $ref in the style property.
  return {{"$schema", qva_algo::detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the bases (defaults from the clinical table)."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", {{"Style", style_schema()}}}};
}

// Returns the first failure only, in the order of the tests below, and nullopt when all pass.
// Fields are tested whatever the style, so a bad ABO angle is refused for a European base too.
std::optional<StudyBaseError> check(const Params& p) {
  const auto fail = [](std::string t) { return StudyBaseError::message_of(std::move(t)); };
  // Zero is refused for these, as are infinity and NaN. The condition is written as a negation
  // because NaN makes each comparison false.
  const std::pair<const char*, double> positive[] = {{"total_height_mm", p.total_height_mm},
                                                     {"base_thickness_mm", p.base_thickness_mm},
                                                     {"heel_length_mm", p.heel_length_mm},
                                                     {"sulcus_reach_mm", p.sulcus_reach_mm},
                                                     {"voxel_mm", p.voxel_mm}};
  for (const auto& [name, v] : positive)
    if (!(std::isfinite(v) && v > 0.0)) return fail(std::string(name) + " must be positive, got " + num_plain(v));
  // Clearances and margins may be zero, which lets a wall touch the anatomy. A tolerance of zero
  // is valid as well and means full resolution.
  const std::pair<const char*, double> non_negative[] = {
      {"m_base_mm", p.m_base_mm},         {"back_margin_mm", p.back_margin_mm},
      {"side_clear_mm", p.side_clear_mm}, {"canine_clear_mm", p.canine_clear_mm},
      {"labial_clear_mm", p.labial_clear_mm}, {"vestibule_clear_mm", p.vestibule_clear_mm},
      {"tolerance_mm", p.tolerance_mm}};
  for (const auto& [name, v] : non_negative)
    if (!(std::isfinite(v) && v >= 0.0))
      return fail(std::string(name) + " must be zero or positive, got " + num_plain(v));
  // Both ends are excluded, so neither 0 nor 1 is accepted. The two comparisons already rule out
  // infinity and NaN.
  if (!(p.art_fraction > 0.0 && p.art_fraction < 1.0))
    return fail("art_fraction must be between 0 and 1, got " + num_plain(p.art_fraction));
  // Tested only when set, since an empty value leaves art_fraction in charge.
  if (p.art_thickness_mm && !(std::isfinite(*p.art_thickness_mm) && *p.art_thickness_mm > 0.0))
    return fail("art_thickness_mm must be positive, got " + num_plain(*p.art_thickness_mm));
  struct Range {
    const char* name;
    double value, lo, hi;
  };
  // Limits are inclusive, so a front angle of exactly 0 or 60 passes. The heel range starts above
  // 90 because design_outline works with its supplement: 91..170 becomes 89..10 degrees.
  const Range angles[] = {{"side_angle_deg", p.side_angle_deg, 30, 90},
                          {"lower_side_angle_deg", p.lower_side_angle_deg, 30, 90},
                          {"heel_angle_deg", p.heel_angle_deg, 91, 170},
                          {"front_angle_deg", p.front_angle_deg, 0, 60},
                          {"eu_side_angle_deg", p.eu_side_angle_deg.value_or(80.0), 30, 90}};
  for (const auto& a : angles)
    if (!(std::isfinite(a.value) && a.value >= a.lo && a.value <= a.hi))
      return fail(std::string(a.name) + " must be within " + num_plain(a.lo) + ".." + num_plain(a.hi) +
                  " degrees, got " + num_plain(a.value));
  return std::nullopt;
}

}  // namespace qva_algo::study_base
