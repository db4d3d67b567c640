/*
 * Supplies the analysis parameters, their JSON form and schema, the texts of the analysis errors
 * and the entry check for meshes. Defaults come from the evidence table with built-in fallbacks,
 * and the same defaults fill absent JSON fields and appear in the schema. A field added to Params
 * has to be added to json_record, to the name list in read_params and to params_schema together.
 */
#include "qva_algo/visits/params.hpp"

#include <cmath>

#include "../strict.hpp"
#include "qva_algo/evidence.hpp"

namespace qva_algo::visits {

Params Params::defaults(DefaultLookup lookup) {
  // A null lookup means the evidence table. Each threshold falls back on its own, so one missing
  // entry does not disturb the others; two_pass is not looked up and keeps its initial value.
  const DefaultLookup f = lookup ? lookup : evidence::param_f64;
  Params p;
  p.linear_mm = f("tracking_linear").value_or(kLinearFallbackMm);
  p.angular_deg = f("tracking_angular").value_or(kAngularFallbackDeg);
  p.lag_speed = f("lag_speed").value_or(kLagSpeedFallback);
  return p;
}

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  // Defaults are fetched when the record is built, so a JSON object holding just lag_speed gets
  // its other fields from the same source as a null value does.
  const Params d = Params::defaults();
  return record<Params>("Params", field_or("linear_mm", &Params::linear_mm, d.linear_mm),
                        field_or("angular_deg", &Params::angular_deg, d.angular_deg),
                        field_or("lag_speed", &Params::lag_speed, d.lag_speed),
                        field_or("two_pass", &Params::two_pass, d.two_pass));
}

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  if (v.is_null()) return Params::defaults();
  // The names are checked before reading because the record knows just its own four fields, and
  // the schema likewise declares that no additional properties are accepted.
  if (auto e = detail::check_fields(v, {"linear_mm", "angular_deg", "lag_speed", "two_pass"}))
    return std::unexpected(*e);
  return qv_json::read<Params>(v);
}

namespace {
qv_json::Value number(double value, const char* description) {
  return {{"type", "number"}, {"format", "double"}, {"description", description}, {"default", value}};
}
}  // namespace

qv_json::Value params_schema(DefaultLookup lookup) {
  // A lookup passed here changes the advertised defaults alone; read_params takes its own from the
  // evidence table.
  const Params d = Params::defaults(lookup);
  qv_json::Value props = qv_json::Value::object();
  props["linear_mm"] = number(d.linear_mm,
                              "Linear deviation (mm) beyond which a tooth is not on track (evidence\n"
                              "`tracking_linear`).");
  props["angular_deg"] = number(d.angular_deg,
                                "Angular deviation (degrees) beyond which a tooth is not on track\n"
                                "(evidence `tracking_angular`).");
  props["lag_speed"] = number(d.lag_speed,
                              "Velocity factor of the teeth that are behind, in the new aligners\n"
                              "(evidence `lag_speed`), inside [`LAG_SPEED`].");
  props["two_pass"] = {{"type", "boolean"},
                       {"description",
                        "Repeat the registration of every tooth on the scan points that are\n"
                        "closer to it than to its neighbours."},
                       {"default", d.two_pass}};
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the analysis."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props}};
}

std::string VisitError::message() const {
  // what is used for ArchFrame alone, and NoTooth ignores text. The return after the switch covers
  // a value outside the enumerators.
  switch (kind) {
    case Kind::Input: return text;
    case Kind::ArchFrame: return "the arch frame of the " + what + " cannot be estimated: " + text;
    case Kind::Registration: return "the scan cannot be registered to the plan: " + text;
    case Kind::NoTooth: return "no tooth was recognised on the control scan: check the arch";
  }
  return text;
}

std::string VisitError::debug() const {
  switch (kind) {
    case Kind::Input: return "Input(\"" + text + "\")";
    case Kind::ArchFrame: return "ArchFrame { what: \"" + what + "\", error: \"" + text + "\" }";
    case Kind::Registration: return "Registration(\"" + text + "\")";
    case Kind::NoTooth: return "NoTooth";
  }
  return text;
}

VisitResult<void> MeshRef::check(std::string_view name) const {
  const std::string n(name);
  // The first failure found is returned, in the order size, indices, coordinates. An index equal
  // to the vertex count is already out of range: with 3 vertices, 2 passes and 3 fails. Vertices
  // that no face uses must be finite too.
  if (vertices.size() < 3 || faces.empty()) return std::unexpected(VisitError::input("the " + n + " is empty"));
  const size_t nv = vertices.size();
  for (const Tri& f : faces)
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv)
      return std::unexpected(VisitError::input("the " + n + " has a triangle with a vertex out of range"));
  for (const Vec3& v : vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      return std::unexpected(VisitError::input("the " + n + " has a vertex that is not finite"));
  return {};
}

}  // namespace qva_algo::visits
