/*
 * Supplies the gingiva parameters to the rest of the program: default values, reading from JSON, a
 * JSON schema, and the texts of the error type. Params::defaults is the common source, used both
 * to fill fields absent from the input and to print defaults in the schema. The field names stand
 * in three places, the name check in read_params, the record in json_record and the properties in
 * params_schema, and these have to change together.
 */
#include "qva_algo/gingiva/params.hpp"

#include "../strict.hpp"
#include "qva_algo/evidence.hpp"

namespace qva_algo::gingiva {

namespace {

// A null lookup means the evidence table. If the lookup has no value for the key, the fixed
// fallback is used, so a default always exists.
double collar_default(DefaultLookup lookup) {
  return (lookup ? lookup : evidence::param_f64)("margin_to_crest").value_or(kCollarFallbackMm);
}

// The citation comes from the evidence table even when the caller passed its own lookup for the
// value. If the row is missing or cites nothing, the built-in reference is named, so the brackets
// are never left without a source.
std::string collar_description() {
  std::string text = "Soft tissue from the margin to the alveolar crest, following its tooth\nrigidly, mm";
  const evidence::Param* row = evidence::param("margin_to_crest");
  const std::string source = row ? evidence::cite(row->refs) : std::string();
  text += " (the supracrestal tissue measured by " + (source.empty() ? std::string("Gargiulo 1961") : source) + ")";
  return text + ".";
}

qv_json::Value length_schema(double value, std::string description) {
  return {{"type", "number"}, {"format", "double"}, {"description", std::move(description)}, {"default", value}};
}

}  // namespace

// Only the collar is looked up; the other fields keep the values a new Params starts with.
Params Params::defaults(DefaultLookup lookup) {
  Params p;
  p.collar_mm = collar_default(lookup);
  return p;
}

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  // Uses the evidence table, as no lookup can be passed in here. A schema made with another lookup
  // may therefore show a collar default that differs from the one used in reading.
  const Params d = Params::defaults();
  return record<Params>("Params", field_or("arch", &Params::arch, d.arch), field_or("col_mm", &Params::col_mm, d.col_mm),
                        field_or("papilla_mm", &Params::papilla_mm, d.papilla_mm),
                        field_or("collar_mm", &Params::collar_mm, d.collar_mm),
                        field_or("collar_gap_mm", &Params::collar_gap_mm, d.collar_gap_mm),
                        field_or("radius_mm", &Params::radius_mm, d.radius_mm),
                        field_or("root_mm", &Params::root_mm, d.root_mm),
                        field_or("root_fade_mm", &Params::root_fade_mm, d.root_fade_mm));
}

// Field names are checked first, so an error there is returned before any value is read. An object
// with only col_mm changes that one field and leaves the others at their defaults.
qv_json::Result<Params> read_params(const qv_json::Value& v) {
  if (auto e = detail::check_fields(v, {"arch", "col_mm", "papilla_mm", "collar_mm", "collar_gap_mm", "radius_mm",
                                        "root_mm", "root_fade_mm"}))
    return std::unexpected(*e);
  return qv_json::read<Params>(v);
}

qv_json::Value params_schema(DefaultLookup lookup) {
  const Params d = Params::defaults(lookup);
  qv_json::Value props = qv_json::Value::object();
  // This default is written out and not taken from d, so a change of the default arch has to be
  // made here as well. The reference resolves to the Which entry under $defs below.
  props["arch"] = {{"$ref", "#/$defs/Which"},
                   {"description", "Arches to work on (the command uses it)."},
                   {"default", "all"}};
  props["col_mm"] =
      length_schema(d.col_mm, "Depth the membrane under the crowns (and the interdental col) is\nlowered to, mm.");
  props["papilla_mm"] =
      length_schema(d.papilla_mm, "Margins nearer than this blend their teeth (the papilla follows\nboth), mm.");
  props["collar_mm"] = length_schema(d.collar_mm, collar_description());
  props["collar_gap_mm"] = length_schema(
      d.collar_gap_mm, "The collar is rigid only where the next tooth's margin is this much\nfarther, mm.");
  props["radius_mm"] =
      length_schema(d.radius_mm, "Beyond the collar the gingiva stops following the teeth this far, mm.");
  props["root_mm"] = length_schema(d.root_mm, "Within this of the margins the weights of a vertex sum to one, mm.");
  props["root_fade_mm"] = length_schema(d.root_fade_mm, "Fade back to the smooth weights over this, mm.");
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the gingiva."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", {{"Which", teeth::which_schema()}}}};
}

// The detail appears for invalid input only; a cancelled run has a fixed text that callers can
// show as it is.
std::string GingivaError::message() const {
  return kind == Kind::Cancelled ? std::string("cancelled") : "invalid input: " + detail;
}

std::string GingivaError::debug() const {
  return kind == Kind::Cancelled ? std::string("Cancelled") : "InvalidInput(\"" + detail + "\")";
}

}  // namespace qva_algo::gingiva
