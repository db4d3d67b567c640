/*
 * Serves the trim parameters to the outside: defaults that a named evidence value can override, a
 * one-line text form, and a JSON schema. The text form is what check_params appends to its range
 * error. The schema reads the five plain lengths' defaults off a default-constructed Params, while
 * the defaults of mode, round_mm and insertion_axis are literals to be kept in step by hand. Both
 * outputs list the fields by name, so a new field has to be added to each.
 */
#include "qva_algo/trim/cut/params.hpp"

#include <cmath>

#include "../../strict.hpp"
#include "qva_algo/evidence.hpp"

namespace qva_algo::trim {

namespace {
// A missing key and a NaN both give the fallback. An infinite value passes through, and it is
// check_params that refuses it later.
double table_or(const char* key, double fallback) {
  const auto v = evidence::param_f64(key);
  return v && !std::isnan(*v) ? *v : fallback;
}
}  // namespace

double default_equator_offset() { return table_or("trim_equator_offset", 0.0); }
double default_extension() { return table_or("trim_extension", 2.0); }

std::string Params::debug() const {
  std::string out = "Params { mode: ";
  out += qva_model::debug_name(mode);
  // round_mm stays out of this table because it is optional and the array holds plain doubles.
  const std::pair<const char*, double> lengths[] = {{"margin_gap_mm", margin_gap_mm},
                                                    {"scallop_mm", scallop_mm},
                                                    {"papilla_relief_mm", papilla_relief_mm},
                                                    {"equator_offset_mm", equator_offset_mm},
                                                    {"extension_mm", extension_mm}};
  for (const auto& [name, v] : lengths) {
    out += ", ";
    out += name;
    out += ": ";
    qva_model::debug_number(out, v);
  }
  out += ", round_mm: ";
  qva_model::debug_into(out, round_mm);
  out += ", insertion_axis: ";
  out += qva_model::debug_name(insertion_axis);
  return out + " }";
}

qv_json::Value mode_schema(bool nullable) { return qva_model::enum_schema<Mode>(nullable); }

qv_json::Value params_schema() {
  using qv_json::Value;
  // Reading the defaults from an instance makes a changed member default show up in the schema
  // without an edit here.
  const Params d;
  const auto num = [](const char* desc, double def) {
    return Value{{"type", "number"}, {"format", "double"}, {"description", desc}, {"default", def}};
  };
  Value props = {
      {"mode", {{"$ref", "#/$defs/Mode"}, {"description", "Shape of the edge."}, {"default", "smooth"}}},
      {"margin_gap_mm", num("SMOOTH: distance of the border from the gingival margin, positive on\nthe crown (mm).",
                            d.margin_gap_mm)},
      {"scallop_mm", num("SMOOTH: height of the scallops (mm).", d.scallop_mm)},
      {"papilla_relief_mm",
       num("SMOOTH: the edge stays at least this far above the gingival margin\nall along the arch, so round every "
           "papilla it passes in a rounded\nnotch, never within 0.5 mm of the contact of the two crowns (mm; `0`:\nthe "
           "plugin's border, which comes down onto the tip of the papilla).",
           d.papilla_relief_mm)},
      {"equator_offset_mm",
       num("EQUATOR: border beyond the equator, towards the gingiva (mm; negative\ntowards the occlusal surface).",
           d.equator_offset_mm)},
      {"extension_mm",
       num("STRAIGHT, SCALLOPED: extension of the border below the gingival\nmargin (mm).", d.extension_mm)},
      {"round_mm",
       {{"type", {"number", "null"}},
        {"format", "double"},
        {"description", "Radius of the rounded rim (mm); default `min(0.3 x wall, 0.3)`, 0 for\na sharp cut."},
        {"default", nullptr}}},
      {"insertion_axis",
       {{"$ref", "#/$defs/InsertionAxis"},
        {"description", "EQUATOR: the insertion axis the equators are surveyed along."},
        {"default", "per_tooth"}}},
  };
  // The definitions are keyed by schema_name, while the properties refer to them by literal paths
  // such as #/$defs/Mode. The two spellings must agree, or the references point at nothing.
  return {{"$schema", qva_algo::detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the trim (the plugin's `trim_*` settings)."},
          {"type", "object"},
          {"properties", props},
          {"$defs",
           {{qva_model::schema_name<Mode>(), mode_schema(false)},
            {qva_model::schema_name<qva_model::InsertionAxis>(), qva_model::enum_schema<qva_model::InsertionAxis>()}}}};
}

}  // namespace qva_algo::trim
