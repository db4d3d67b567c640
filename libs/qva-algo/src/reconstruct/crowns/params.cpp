/*
 * Supplies the default parameters of the reconstruction, reads them from JSON and describes them
 * as JSON schemas. The neck depth default is looked up through one helper, which the defaults, the
 * record descriptions and the schemas share, so they agree on its value. A read first checks the
 * field names, then the array length, and only then hands over to the JSON library with the record
 * description. The remaining schema describes result counts and is built from a table.
 */
#include "qva_algo/reconstruct/crowns/params.hpp"

#include "../../strict.hpp"
#include "qva_algo/evidence.hpp"

namespace qva_algo::reconstruct {

namespace {

// The fallback 1.66 is the sum 0.69 + 0.97 given in kNeckLong, so the text and this number have to
// change together.
double neck_default() { return evidence::param_f64("neck_depth").value_or(1.66); }

// The default written here only documents the value; the one applied on reading comes from
// json_record, and the two must be kept equal.
qv_json::Value number(const char* text, double def) {
  return {{"type", "number"}, {"format", "double"}, {"description", text}, {"default", def}};
}

constexpr const char* kNeckLong =
    "Depth of the neck (cemento-enamel junction) below the lowest margin\npoint, mm (gingival sulcus 0.69 mm plus "
    "junctional epithelium 0.97 mm, Gargiulo, Wentz and Orban 1961).";
constexpr const char* kApex = "Depth of the end of the closed tooth below the lowest margin point, mm.";
constexpr const char* kScale = "Section of the neck over the section of the crown.";

}  // namespace

// Only the neck depth is set here, because it may come from the evidence lookup; the other members
// keep what default construction gives.
Params Params::defaults() {
  Params p;
  p.neck_depth_mm = neck_default();
  return p;
}

ToothParams ToothParams::defaults() {
  ToothParams p;
  p.neck_depth_mm = neck_default();
  return p;
}

// Carries over the three shape values both types share. The tooth number has no place in Params
// and is dropped, and arch stays as Params constructs it.
Params ToothParams::params() const {
  Params p;
  p.neck_depth_mm = neck_depth_mm;
  p.apex_mm = apex_mm;
  p.neck_scale = neck_scale;
  return p;
}

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  const Params d = Params::defaults();
  // The defaults 3.0 and 0.85 are written out here, in the ToothParams record and in both schemas,
  // so changing one means changing them all.
  return record<Params>("Params", field_or("arch", &Params::arch, teeth::Which::All),
                        field_or("neck_depth_mm", &Params::neck_depth_mm, d.neck_depth_mm),
                        field_or("apex_mm", &Params::apex_mm, 3.0), field_or("neck_scale", &Params::neck_scale, 0.85));
}

inline auto json_record(qv_json::Tag<ToothParams>) {
  using namespace qv_json;
  using T = ToothParams;
  const T d = T::defaults();
  // A record without fdi falls back to 0, the same default that the schema states.
  return record<T>("ToothParams", field_or("fdi", &T::fdi, uint8_t{0}),
                   field_or("neck_depth_mm", &T::neck_depth_mm, d.neck_depth_mm), field_or("apex_mm", &T::apex_mm, 3.0),
                   field_or("neck_scale", &T::neck_scale, 0.85));
}

// A new field has to be added in four places: the json_record above, the name list here, the array
// limit of 4 and the schema properties.
qv_json::Result<Params> read_params(const qv_json::Value& v) {
  if (auto e = qva_algo::detail::check_fields(v, {"arch", "neck_depth_mm", "apex_mm", "neck_scale"}))
    return std::unexpected(*e);
  // An object is not affected by this limit; it stops arrays with more elements than the record
  // has fields.
  if (v.is_array() && v.size() > 4) return std::unexpected(qv_json::JsonError{"invalid length 5, expected fewer than 5 elements"});
  return qv_json::read<Params>(v);
}

qv_json::Result<ToothParams> read_tooth_params(const qv_json::Value& v) {
  if (auto e = qva_algo::detail::check_fields(v, {"fdi", "neck_depth_mm", "apex_mm", "neck_scale"}))
    return std::unexpected(*e);
  if (v.is_array() && v.size() > 4) return std::unexpected(qv_json::JsonError{"invalid length 5, expected fewer than 5 elements"});
  return qv_json::read<ToothParams>(v);
}

qv_json::Value params_schema() {
  // Looked up on each call, so the schema shows the default that a read would use under the same
  // evidence.
  const double nd = neck_default();
  qv_json::Value props = {
      {"arch",
       {{"$ref", "#/$defs/Which"},
        {"description", "Arches to work on (the command uses it; the algorithm works on one\narch at a time)."},
        {"default", "all"}}},
      {"neck_depth_mm", number(kNeckLong, nd)},
      {"apex_mm", number(kApex, 3.0)},
      {"neck_scale", number(kScale, 0.85)},
  };
  // additionalProperties false states for schema users the same closed set of names that
  // read_params passes to check_fields. The $defs entry must keep the name Which, because the $ref
  // of arch points to it.
  return {{"$schema", qva_algo::detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the reconstruction."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", {{"Which", teeth::which_schema()}}}};
}

qv_json::Value tooth_params_schema() {
  const double nd = neck_default();
  // There is no arch here, so this schema needs no $defs. The limits 0 and 255 are the range of
  // the uint8_t that fdi is read into.
  qv_json::Value props = {
      {"fdi",
       {{"type", "integer"},
        {"format", "uint8"},
        {"minimum", 0},
        {"maximum", 255},
        {"description", "FDI number of the tooth to rebuild (required)."},
        {"default", 0}}},
      {"neck_depth_mm", number("Depth of the neck below the lowest margin point, mm.", nd)},
      {"apex_mm", number(kApex, 3.0)},
      {"neck_scale", number(kScale, 0.85)},
  };
  return {{"$schema", qva_algo::detail::kSchemaDraft},
          {"title", "ToothParams"},
          {"description", "Parameters of the reconstruction of a single tooth."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props}};
}

qv_json::Value closed_info_schema() {
  // The single source for this schema: a row added here appears in both properties and required.
  // The keys have to match the names used where the info is written.
  static const std::pair<const char*, const char*> kFields[] = {
      {"crown_vertices", "Vertices of the open crown."},
      {"fill_vertices", "Vertices added to close it."},
      {"bridge_vertices", "Crown vertices of the scanner bridge."},
      {"thin_vertices", "Crown vertices of thin sheets."},
      {"closing_axis", "Index of the closing axis kept (0: the long axis)."},
      {"crossing_faces", "Faces crossing another face."},
      {"convex_held", "Rebuilt vertices held on the convex outline."},
      {"despiked", "Vertices moved by the despiking."},
      {"sharp_left", "Sharp vertices left."},
      {"contact_filled", "Vertices brought to a contact surface."},
      {"tapered", "Rebuilt vertices narrowed under the margin."},
      {"handles_cut", "Tunnels through the scanned crown (handles) cut away."},
  };
  qv_json::Value props = qv_json::Value::object();
  qv_json::Value required = qv_json::Value::array();
  // Each key goes into both lists, so no described count is optional.
  for (const auto& [k, d] : kFields) {
    props[k] = {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}, {"description", d}};
    required.push_back(k);
  }
  return {{"$schema", qva_algo::detail::kSchemaDraft},
          {"title", "ClosedInfo"},
          {"description", "Numbers of one closed tooth (`closed_tooth`'s info)."},
          {"type", "object"},
          {"properties", props},
          {"required", required}};
}

}  // namespace qva_algo::reconstruct
