// Gingiva parameters from JSON, their schema and the error texts.
#include <gtest/gtest.h>

#include "qva_algo/gingiva/params.hpp"

namespace {

using namespace qva_algo::gingiva;
using qva_algo::teeth::Which;
using qv_json::parse;

// Finds no value for any key, so the collar default has to fall back to 2.73.
std::optional<double> no_table(std::string_view) { return std::nullopt; }
// Answers one key only; the 2.0 expected below can appear only if the defaults ask for the collar
// under exactly this name.
std::optional<double> other_table(std::string_view key) {
  return key == "margin_to_crest" ? std::optional(2.0) : std::nullopt;
}

TEST(GingivaParams, DefaultsAndReading) {
  const Params d = Params::defaults();
  // Each field may be left out of the JSON, so an empty object gives the same parameters as
  // defaults().
  EXPECT_EQ(*read_params(*parse("{}")), d);
  EXPECT_EQ(d.arch, Which::All);
  EXPECT_EQ(d.col_mm, 0.5);
  EXPECT_EQ(d.papilla_mm, 3.0);
  EXPECT_EQ(d.collar_mm, 2.73);
  EXPECT_EQ(d.collar_gap_mm, 6.0);
  EXPECT_EQ(d.radius_mm, 8.0);
  EXPECT_EQ(d.root_mm, 3.0);
  EXPECT_EQ(d.root_fade_mm, 3.0);
  // The collar follows the table, looked up on every call.
  EXPECT_EQ(Params::defaults(no_table).collar_mm, 2.73);
  EXPECT_EQ(Params::defaults(other_table).collar_mm, 2.0);

  // An array fills the fields by position: arch, then col_mm, then papilla_mm. Fields past its end
  // keep their defaults, which is why `want` starts as a copy of `d`.
  auto a = read_params(*parse(R"(["lower", 1, 2])"));
  ASSERT_TRUE(a);
  Params want = d;
  want.arch = Which::Lower;
  want.col_mm = 1.0;
  want.papilla_mm = 2.0;
  EXPECT_EQ(*a, want);
  // An object sets fields by name, so two fields far down the list can be given alone; the integer
  // 5 is accepted for a double.
  auto o = read_params(*parse(R"({"radius_mm": 5, "root_fade_mm": 0.25})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->radius_mm, 5.0);
  EXPECT_EQ(o->root_fade_mm, 0.25);
  EXPECT_EQ(o->collar_mm, 2.73);

  struct Row {
    const char* text;
    const char* error;
  };
  // Whole messages are compared, so the field and variant names must also keep their order. The
  // array row has nine elements for eight fields, one too many.
  const Row rows[] = {
      {R"({"collar": 1})",
       "unknown field `collar`, expected one of `arch`, `col_mm`, `papilla_mm`, `collar_mm`, `collar_gap_mm`, "
       "`radius_mm`, `root_mm`, `root_fade_mm`"},
      {R"(["all",1,2,3,4,5,6,7,8])", "invalid length 9, expected fewer elements in array"},
      {R"({"col_mm": "deep"})", "invalid type: string \"deep\", expected f64"},
      {R"({"col_mm": true})", "invalid type: boolean `true`, expected f64"},
      {R"({"arch": "both"})", "unknown variant `both`, expected one of `all`, `upper`, `lower`"},
      {R"(3)", "invalid type: integer `3`, expected struct Params"},
  };
  for (const Row& r : rows) EXPECT_EQ(read_params(*parse(r.text)).error().message(), r.error) << r.text;
  // A repeated key is refused by parse itself, so unlike the rows above it does not get as far as
  // read_params.
  EXPECT_EQ(parse(R"({"col_mm":1,"col_mm":2})").error().message(), "duplicate field `col_mm`");
}

TEST(GingivaParams, Schema) {
  const auto s = params_schema();
  EXPECT_EQ(s["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(s["title"], "Params");
  EXPECT_EQ(s["type"], "object");
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["description"], "Parameters of the gingiva.");
  // No field is required, in step with read_params accepting an empty object.
  EXPECT_FALSE(s.contains("required"));
  const auto& p = s["properties"];
  // These are arch and the seven numbers listed below; a new field changes this count and the
  // unknown-field message above.
  EXPECT_EQ(p.size(), 8u);
  EXPECT_EQ(p["arch"]["$ref"], "#/$defs/Which");
  EXPECT_EQ(p["arch"]["default"], "all");
  EXPECT_EQ(s["$defs"]["Which"]["oneOf"].size(), 3u);
  const std::pair<const char*, double> defaults[] = {{"col_mm", 0.5},        {"papilla_mm", 3.0}, {"collar_mm", 2.73},
                                                     {"collar_gap_mm", 6.0}, {"radius_mm", 8.0},  {"root_mm", 3.0},
                                                     {"root_fade_mm", 3.0}};
  for (const auto& [name, value] : defaults) {
    EXPECT_EQ(p[name]["type"], "number") << name;
    EXPECT_EQ(p[name]["format"], "double") << name;
    EXPECT_EQ(p[name]["default"], value) << name;
  }
  EXPECT_EQ(p["col_mm"]["description"],
            "Depth the membrane under the crowns (and the interdental col) is\nlowered to, mm.");
  const std::string collar = p["collar_mm"]["description"];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // wording after the bracket stays free except for the source checked next.
  EXPECT_EQ(collar.rfind("Soft tissue from the margin to the alveolar crest, following its tooth\nrigidly, mm (", 0), 0u);
  EXPECT_NE(collar.find("Gargiulo 1961"), std::string::npos) << collar;
  // The schema takes the same lookup as Params::defaults, so the default it states follows the
  // table too.
  EXPECT_EQ(params_schema(no_table)["properties"]["collar_mm"]["default"], 2.73);
  EXPECT_EQ(params_schema(other_table)["properties"]["collar_mm"]["default"], 2.0);
}

TEST(GingivaError, Texts) {
  const GingivaError e = GingivaError::invalid("a triangle refers to a missing vertex");
  EXPECT_EQ(e.message(), "invalid input: a triangle refers to a missing vertex");
  EXPECT_EQ(GingivaError::cancelled().message(), "cancelled");
  EXPECT_EQ(GingivaError::cancelled().debug(), "Cancelled");
  EXPECT_EQ(e.debug(), "InvalidInput(\"a triangle refers to a missing vertex\")");
}

}  // namespace
