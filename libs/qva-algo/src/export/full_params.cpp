/*
 * Reads the parameters of the full export from JSON and describes them in a JSON Schema. The
 * reader rejects a failed field check before it converts anything, and the schema states the same
 * closed set of fields with their types, texts and defaults. Small helpers compose the schema from
 * shared type fragments, and larger types are referred to by name through $defs. The list of
 * accepted names, the properties and the struct have to be changed together.
 */
#include "qva_algo/export/full_params.hpp"

#include "../strict.hpp"
#include "qva_model/describe.hpp"

namespace qva_algo::export_::package {

// Narrows the full set to the six fields of Params. The initialisation is positional, so the order
// here has to follow the member order of Params.
Params FullParams::base() const { return {dir, start_date, interval_days, policy, lang, title}; }

qv_json::Result<FullParams> read_full_params(const qv_json::Value& v) {
  // A null value means that no parameters were given and yields the defaults of the struct, not an
  // error.
  if (v.is_null()) return FullParams{};
  // Each name here also has an entry in the schema's properties. A field added to only one of the
  // two would be described but not listed here, or listed here but not described.
  if (auto e = detail::check_fields(
          v, {"dir", "start_date", "interval_days", "policy", "lang", "title", "workflow", "print_check",
              "self_intersections", "min_thickness_mm", "build_plate_mm", "report", "embed_renders", "threads",
              "generated", "shells", "quality", "voxel_mm", "stamp", "stamp_code", "parallel"}))
    return std::unexpected(*e);
  return qv_json::read<FullParams>(v);
}

namespace {

// Widens a type to admit null. {"type": "string"} becomes {"type": ["string", "null"]}, and other
// keywords stay, since limits such as minimum or minItems apply only to values of their own type.
// A $ref has no type of its own to extend, so it is wrapped in anyOf beside a null type.
qv_json::Value nullable(qv_json::Value type) {
  if (type.contains("$ref")) return {{"anyOf", {type, {{"type", "null"}}}}};
  type["type"] = {type["type"], "null"};
  return type;
}

// Takes the schema by value, so fragments such as str and boolean can be reused for several
// properties without picking up each other's description.
qv_json::Value with(qv_json::Value s, const char* description, qv_json::Value def) {
  s["description"] = description;
  s["default"] = std::move(def);
  return s;
}

}  // namespace

// The defaults are written out by hand, and nothing here compares them with the struct that
// read_full_params fills, so a changed default has to be changed in both places.
qv_json::Value full_params_schema() {
  using qv_json::Value;
  const Value str = {{"type", "string"}}, boolean = {{"type", "boolean"}};
  const Value f64 = {{"type", "number"}, {"format", "double"}};
  // 4294967295 is 2^32 - 1, the largest value a uint32 can hold.
  const Value u32 = {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}, {"maximum", 4294967295u}};
  const Value usize = {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}};
  // Equal minItems and maxItems fix the length at exactly three numbers.
  const Value plate = {{"type", "array"}, {"items", f64}, {"minItems", 3}, {"maxItems", 3}};
  // Builds a pointer such as "#/$defs/Policy"; the name has to be a key of defs below, or the
  // reference leads nowhere.
  auto ref = [](const char* n) { return Value{{"$ref", std::string("#/$defs/") + n}}; };
  // A null default marks a value that is settled elsewhere, as its description tells: from the
  // case, the current date or the machine. For min_thickness_mm and build_plate_mm null is instead
  // a choice that skips the check, so their defaults are numbers.
  Value props = {
      {"dir", with(str, "Target directory (created if it does not exist).", "")},
      {"start_date", with(nullable(str), "Delivery date of the first aligner, `YYYY-MM-DD` (default today).", nullptr)},
      {"interval_days", with(nullable(u32), "Days of wear of each aligner (default: the one of the case, 14).", nullptr)},
      {"policy", with(nullable(ref("Policy")), "Interval policy of the calendar (default fixed).", nullptr)},
      {"lang", with(ref("Lang"), "Language of the report, the patient programmes and the calendar.", "en")},
      {"title", with(str, "Name of the case in the calendar events and the report.", "aligners")},
      {"workflow", with(ref("Workflow"),
                        "Which print files to make: models for thermoforming, aligners to\nprint directly, or both.",
                        "both")},
      {"print_check", with(boolean, "Run the print check on every file.", true)},
      {"self_intersections", with(boolean, "Count the self-intersections in the print check (the slow part).", true)},
      {"min_thickness_mm",
       with(nullable(f64), "Thinnest wall allowed in an aligner (mm); `null` skips the thickness.", 0.3)},
      {"build_plate_mm",
       with(nullable(plate),
            "Room on the build plate of the printer `[x, y, z]` (mm); default the\nElegoo Saturn 4 Ultra 16K inside "
            "its 4 mm nesting margin\n(203.68 x 110.37 x 220); `null` skips the fit.",
            Value::array({203.68, 110.37, 220.0}))},
      {"report", with(boolean, "Write the report.", true)},
      {"embed_renders", with(boolean, "Embed the renders in the report (the caller supplies them).", true)},
      {"threads", with(nullable(usize), "Threads of the export (default: all the cores).", nullptr)},
      {"generated", with(nullable(str),
                         "Date written in the files, `YYYY-MM-DD` (default today). Fixing it\nmakes two exports of the "
                         "same case byte for byte equal.",
                         nullptr)},
      {"shells", with(nullable(boolean),
                      "Print files from the shell stage (the printable model and the\ntrimmed aligner): `null` when "
                      "the case has the closed teeth and the\ngingiva, else the deformed scans as the models and no "
                      "aligner;\n`true` requires them, `false` uses the scans.",
                      nullptr)},
      {"quality", with(nullable(ref("Quality")),
                       "Quality of the shell-stage files (detail and surface tolerance);\ndefault the quality stored "
                       "in the case.",
                       nullptr)},
      {"voxel_mm", with(nullable(f64), "Detail of the models and shells (mm), instead of the quality's.", nullptr)},
      {"stamp", with(nullable(boolean),
                     "Identification stamp: embossed on the models, engraved in the\naligners (arch, number, date of "
                     "the export, `stamp_code`); default\nthe stamp setting of the case (on).",
                     nullptr)},
      {"stamp_code", with(str,
                          "Case code in the stamp (letters, digits, `-`; at most 8; never the\nname of the patient); "
                          "empty: the code of the stamp settings.",
                          "")},
      {"parallel", with(nullable(usize),
                        "Files built at the same time (default: what one build can afford, at\nmost the threads).",
                        nullptr)},
  };
  // The keys are the four names that ref is called with above. Policy and Lang spell out their
  // values here, while Workflow and Quality take their schema from functions.
  Value defs = {
      {"Policy", qva_model::enum_schema_of("Interval policy of the calendar.",
                                           {{"fixed", "Every aligner for the same number of days."},
                                            {"adaptive", "7 or 14 days, depending on the movements of the aligner."}},
                                           false)},
      {"Lang", qva_model::enum_schema_of("Language of the texts.", {{"en", "English."}, {"it", "Italian."}}, false)},
      {"Workflow", workflow_schema()},
      {"Quality", qva_model::enum_schema<Quality>()},
  };
  return {{"$schema", detail::kSchemaDraft},
          {"title", "FullParams"},
          {"description", "Parameters of the full export."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", defs}};
}

// A failed conversion is not reported; the caller gets a default-constructed Value.
qv_json::Value report_value(const FullReport& r) { return qv_json::to_value(r).value_or(qv_json::Value()); }

}  // namespace qva_algo::export_::package
