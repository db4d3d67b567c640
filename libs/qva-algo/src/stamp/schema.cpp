/*
 * Builds two JSON Schema documents as value trees: one for the parameters a caller sends, one for
 * the placement reported back. Small helpers make the recurring shapes, and the larger functions
 * work from the inside out: definitions first, then the properties that refer to them, then the
 * root object. Some defaults come from Params::defaults() and others are literals here, which have
 * to be kept in step by hand. Nothing is kept between calls.
 */
#include "qva_algo/stamp/params.hpp"

namespace qva_algo::stamp {

namespace {
using qv_json::Value;

// Uses oneOf with a const for each value instead of a plain enum, so that a value can carry its
// own description. The values have to differ: oneOf accepts exactly one match, so a value listed
// twice would be refused.
Value choice(const char* description, std::initializer_list<std::pair<const char*, const char*>> items) {
  Value one = Value::array();
  for (const auto& [k, d] : items) one.push_back({{"const", k}, {"description", d}, {"type", "string"}});
  return {{"description", description}, {"oneOf", one}};
}

// Equal minItems and maxItems fix the length: [0, 0, 1] passes, [0, 1] and [0, 0, 0, 1] do not. A
// zero vector passes too.
Value vec3(const char* description) {
  return {{"type", "array"},
          {"items", {{"type", "number"}, {"format", "double"}}},
          {"minItems", 3},
          {"maxItems", 3},
          {"description", description}};
}

// Ranges stand in the description text alone, so a validator does not apply them: a depth of 5
// passes the schema, and range checks belong to the code that takes the parameters.
Value number(const char* description, double def) {
  return {{"type", "number"}, {"format", "double"}, {"description", description}, {"default", def}};
}
}  // namespace

Value params_schema() {
  const Params d = Params::defaults();
  Value defs = {
      {"Kind", choice("What the stamp is made on.",
                      {{"model", "The model the sheet is thermoformed on: the text is embossed."},
                       {"shell", "The aligner (printed directly): the text is engraved in the wall,\nfrom the side of "
                                 "the tooth, never raised towards the tooth."}})},
      {"Face", choice("Face of the tooth the text goes on.",
                      {{"lingual", "Lingual / palatal (towards the centre of the arch)."}, {"buccal", "Buccal / labial."}})},
      {"Read", choice("From where the text is read.",
                      {{"inside", "From inside the aligner (looking at the wall from the tooth)."},
                       {"outside", "From outside, through the transparent wall."}})},
      {"DateFormat", choice("Format of the date in the text.", {{"DDMMYY", "Day, month, year: `131026`."},
                                                                {"DD.MM.YY", "With dots: `13.10.26`."},
                                                                {"YYMMDD", "Year first: `261013`."}})},
      {"ToothChoice", choice("Tooth the text is tried on first (then the others of the list).",
                             {{"M6R", "First molar, patient's right."},
                              {"M6L", "First molar, patient's left."},
                              {"M7R", "Second molar, patient's right."},
                              {"M7L", "Second molar, patient's left."},
                              {"PM5R", "Second premolar, patient's right."},
                              {"PM5L", "Second premolar, patient's left."}})},
      {"Method", choice("How the text is put on the surface.",
                        {{"local", "Refine the surface under the text and move its points (fast, keeps\nthe rest of the "
                                   "surface as it is)."},
                         {"sdf", "Rebuild the whole surface with the text in it (slow, changes every\npoint of the "
                                 "surface)."}})},
  };
  // Only mode is required: {"mode": "tooth"} is a complete placement. A default in JSON Schema is
  // an annotation that a validator need not fill in, so the reader of the parameters has to apply
  // M6R, lingual and inside itself.
  Value tooth = {{"type", "object"},
                 {"description", "On a tooth of the arch, found by the search of the plugin: the chosen\ntooth first, "
                                 "then the other molars and second premolars that are\npresent. Needs the teeth in the "
                                 "[`Input`]."},
                 {"properties",
                  {{"mode", {{"const", "tooth"}, {"type", "string"}}},
                   {"tooth", {{"$ref", "#/$defs/ToothChoice"}, {"description", "Tooth tried first."}, {"default", "M6R"}}},
                   {"face", {{"$ref", "#/$defs/Face"}, {"description", "Face tried first (then the other one)."},
                             {"default", "lingual"}}},
                   {"read", {{"$ref", "#/$defs/Read"}, {"description", "From where the text is read."},
                             {"default", "inside"}}}}},
                 {"required", {"mode"}}};
  // No search fills gaps here, so the point and both directions are required and have no defaults.
  Value manual = {
      {"type", "object"},
      {"description", "At a point of the surface given by hand, read from outside looking at\nthe surface. The text is "
                      "not moved if it does not fit well: it fails\nwhen the surface under it is not continuous."},
      {"properties",
       {{"mode", {{"const", "manual"}, {"type", "string"}}},
        {"point", vec3("Centre of the text on the surface (coordinates of the scan, mm).")},
        {"normal", vec3("Outward normal of the surface there.")},
        {"up", vec3("Direction of the top of the text (made perpendicular to the normal).")}}},
      {"required", {"mode", "point", "normal", "up"}}};
  // The differing mode constants make the two alternatives exclusive, as oneOf needs: "manual"
  // fails the first and "tooth" the second. A further kind of placement needs a mode of its own.
  defs["Placement"] = {{"description", "Where the stamp goes."}, {"oneOf", {tooth, manual}}};
  // Puts a description and a default beside $ref, which draft 2020-12 allows; draft 7 ignores
  // keywords next to $ref, so the $schema line below matters. ref has to name an entry of defs and
  // def one of its constants, as nothing here checks either.
  auto def_of = [&](const char* ref, const char* description, const char* def) {
    return Value{{"$ref", std::string("#/$defs/") + ref}, {"description", description}, {"default", def}};
  };
  // date and resolution_mm list null among their types because null is their default and means
  // that no value was chosen. The maximum of number is the largest uint32, 2^32 - 1.
  Value props = {
      {"text", {{"type", "string"},
                {"description", "Text template with `{arch}`, `{number}`, `{passive}`, `{date}` and\n`{code}`; lines are "
                                "separated by `\\n`. Only `A-Z 0-9 space - . / : _ #`\ncan be stamped."},
                {"default", d.text}}},
      {"number", {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}, {"maximum", 4294967295u},
                  {"description", "Aligner number."}, {"default", d.number}}},
      {"passive", {{"type", "boolean"}, {"description", "The aligner is a passive one (a `P` after the number)."},
                   {"default", false}}},
      {"code", {{"type", "string"}, {"description", "Case code (letters, digits and `-`, at most 8)."}, {"default", ""}}},
      {"date", {{"type", {"string", "null"}}, {"description", "Date of the text, `YYYY-MM-DD` (default today)."},
                {"default", nullptr}}},
      {"date_format", def_of("DateFormat", "Format of the date.", "DDMMYY")},
      {"height", number("Height of the characters, measured on the digit `0` (mm, 0.3 to 2.5).", d.height)},
      {"depth", number("Depth of the engraving, or height of the relief (mm, 0.02 to 0.30).", d.depth)},
      {"min_wall", number("Wall that stays under an engraving (mm, 0.2 to 1.0; shell only).", d.min_wall)},
      {"margin", number("Free border around the text on the face (mm).", d.margin)},
      {"clearance", number("Inner clearance of the shell (mm; shell only).", d.clearance)},
      {"kind", def_of("Kind", "What the stamp is made on: a model (embossed) or a shell (engraved).", "model")},
      {"placement", {{"$ref", "#/$defs/Placement"}, {"description", "Where the text goes."},
                     {"default", {{"mode", "tooth"}, {"tooth", "M6R"}, {"face", "lingual"}, {"read", "inside"}}}}},
      {"method", def_of("Method", "How the text is put on the surface.", "local")},
      {"resolution_mm",
       {{"type", {"number", "null"}}, {"format", "double"},
        {"description", "Longest edge of the refined surface under the text, or grid size of\nthe SDF method (mm, 0.01 "
                        "to 0.2; default character height / 24, between\n0.02 and 0.05). It is also the width of the "
                        "wall of an engraving."},
        {"default", nullptr}}},
  };
  // There is no required list, so an empty object is valid and stands for the defaults. Unknown
  // names are refused, so a misspelt "heigth" is an error, and a new parameter has to be entered
  // in props before a caller can send it.
  return {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
          {"title", "Params"},
          {"description", "Parameters of the stamp."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", defs}};
}

Value placed_schema() {
  // Unlike number() above it sets no default, since these values are results.
  auto num = [](const char* d) { return Value{{"type", "number"}, {"format", "double"}, {"description", d}}; };
  Value props = {
      {"text", {{"type", "string"}, {"description", "The text on one line."}}},
      {"lines", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "The lines of the text, from the top."}}},
      {"tooth", {{"type", {"integer", "null"}}, {"format", "uint8"}, {"description", "Tooth number, for a placement on a tooth."}}},
      {"face", {{"anyOf", {{{"enum", {"lingual", "buccal"}}}, {{"type", "null"}}}},
                {"description", "Face of the tooth, for a placement on a tooth."}}},
      {"tilt_deg", num("Tilt of the text towards the occlusal side (degrees).")},
      {"center", vec3("Centre of the text on the surface (mesh coordinates).")},
      {"normal", vec3("Outward normal of the surface at the centre.")},
      {"up", vec3("Direction of the top of the text.")},
      {"width_mm", num("Width of the ink (mm).")},
      {"height_mm", num("Height of the ink (mm).")},
      {"depth_mm", num("Depth of the engraving / height of the relief (mm).")},
      {"engraved", {{"type", "boolean"}, {"description", "Engraved (`true`) or embossed."}}},
  };
  // The required names are read from props itself, so a field added there becomes required without
  // a second edit. tooth and face are therefore present for a manual placement too, as null, which
  // their types allow.
  Value req = Value::array();
  for (auto it = props.begin(); it != props.end(); ++it) req.push_back(it.key());
  // Without additionalProperties, a result with further fields still validates.
  return {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
          {"title", "Placed"},
          {"description", "Where the stamp was put."},
          {"type", "object"},
          {"properties", props},
          {"required", req}};
}

}  // namespace qva_algo::stamp
