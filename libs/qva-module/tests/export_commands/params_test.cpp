// The parameter records of the print check, the manifest command and
// export-all: reading, refusals, schemas, and the print check's stage filter.
#include <gtest/gtest.h>

#include "../commands/production/schema_check.hpp"
#include "qva_module/commands/export/params.hpp"
#include "qva_module/commands/wrappers.hpp"
#include "qva_module/module.hpp"

namespace qva_module::commands::export_ {
namespace {

using qv_json::Value;

// The initialiser runs before the test bodies and sets the locale variables first, then calls the
// loader, so that the loader already sees them. The last argument of setenv overwrites what the
// environment had. Nothing reads the constant, hence maybe_unused.
[[maybe_unused]] const int kPinned = [] {
  ::setenv("LANGUAGE", "en", 1);
  ::setenv("LANG", "C", 1);
  ::setenv("LC_ALL", "C", 1);
  (void)qva_module::loader();
  return 0;
}();

// Starts from the default parameters and lets f change them, so a table row names just the fields
// that differ from the defaults.
PrintCheckParams with(auto f) {
  PrintCheckParams p;
  f(p);
  return p;
}

TEST(PrintCheckParams, ReadsObjectsArraysAndNull) {
  // Null, an empty object and an empty array all give the defaults. An array is read by position:
  // in [[1, 2]] the outer array is the record and its first element is stages. Repeated stages
  // such as [3, 3] are kept.
  const std::vector<std::pair<const char*, PrintCheckParams>> cases = {
      {"null", {}},
      {"{}", {}},
      {"[]", {}},
      {"[[1, 2]]", with([](auto& p) { p.stages = {1, 2}; })},
      {R"({"stages": [3, 3]})", with([](auto& p) { p.stages = {3, 3}; })},
      {R"({"build_plate_mm": null, "min_thickness_mm": null})", with([](auto& p) {
         // Null clears these two fields, which is not the same as leaving the key out: without the
         // key the default plate and thickness stay. For shells, quality and voxel_mm further
         // down, null equals the default.
         p.build_plate_mm.reset();
         p.min_thickness_mm.reset();
       })},
      {R"({"build_plate_mm": [100, 50.5, 80]})", with([](auto& p) { p.build_plate_mm = std::array{100.0, 50.5, 80.0}; })},
      {R"({"shells": false, "quality": "final", "voxel_mm": 0.2})", with([](auto& p) {
         p.shells = false;
         // The word "final" is read as Quality::Standard, so the accepted text and the
         // enumerator's name differ.
         p.quality = Quality::Standard;
         p.voxel_mm = 0.2;
       })},
      {R"({"shells": null, "quality": null, "voxel_mm": null, "self_intersections": false})",
       with([](auto& p) { p.self_intersections = false; })},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_print_check_params(Value::parse(text));
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_EQ(*r, want) << text;
  }
  // The rows above compare with PrintCheckParams itself and would not notice a changed default, so
  // the default values are pinned here as literals.
  const PrintCheckParams d;
  EXPECT_TRUE(d.stages.empty());
  EXPECT_TRUE(d.self_intersections);
  EXPECT_EQ(d.build_plate_mm, (std::array{203.68, 110.37, 220.0}));
  EXPECT_EQ(d.min_thickness_mm, 0.3);
}

TEST(PrintCheckParams, RefusesWrongTypesAndUnknownKeys) {
  // Null is refused for self_intersections and stages, which have no empty state. The plate needs
  // exactly three numbers, "Standard" fails where "final" is read, and the long array has eight
  // elements for a record of seven fields.
  for (const char* text :
       {R"({"self_intersections": null})", R"({"stages": null})", R"({"stages": [-1]})", R"({"stages": [1.5]})",
        R"({"build_plate_mm": [1, 2]})", R"({"build_plate_mm": [1, 2, 3, 4]})", R"({"voxel_mm": "fine"})",
        R"({"quality": "Standard"})", R"({"stage": 1})", R"([[], true, null, null, null, null, 0.3, 1])", "3"}) {
    auto r = read_print_check_params(Value::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Invalid) << text;
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().message();
  }
  // The message has to name the unknown key, so the caller can find the typing error. For a value
  // of the wrong kind, the bare 3 below, it names the record that was expected.
  auto unknown = read_print_check_params(Value::parse(R"({"stage": 1})"));
  EXPECT_NE(unknown.error().message().find("stage"), std::string::npos) << unknown.error().message();
  auto kind = read_print_check_params(Value(3));
  EXPECT_NE(kind.error().message().find("struct PrintCheckParams"), std::string::npos) << kind.error().message();
}

TEST(ManifestParams, ReadsAndRefuses) {
  // An empty dir is accepted at this level; the command itself refuses it later. Verify is on
  // unless it is switched off, so a call without it checks a folder rather than writing a
  // manifest.
  EXPECT_EQ(*read_manifest_params(Value()), (ManifestParams{"", true}));
  EXPECT_EQ(*read_manifest_params(Value::parse(R"({"dir": "out"})")), (ManifestParams{"out", true}));
  EXPECT_EQ(*read_manifest_params(Value::parse(R"(["out", false])")), (ManifestParams{"out", false}));
  // Null does not stand for the default in either field, and a third array element is one too many
  // for this record.
  for (const char* text : {R"({"dir": null})", R"({"verify": null})", R"({"verify": "no"})", R"({"folder": "x"})",
                           R"(["a", true, 1])"}) {
    auto r = read_manifest_params(Value::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().message();
  }
  EXPECT_NE(read_manifest_params(Value(true)).error().message().find("struct ManifestParams"), std::string::npos);
}

TEST(ParamsSchemas, RootsWithDefaultsAndClosedProperties) {
  const Value pc = print_check_schema();
  EXPECT_EQ(pc["title"], "PrintCheckParams");
  EXPECT_EQ(pc["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(pc["additionalProperties"], false);
  // Each property has a default, as the loop below checks, so none may be required. Together with
  // additionalProperties false this matches the readers, which accept {} and refuse unknown keys.
  EXPECT_FALSE(pc.contains("required"));
  EXPECT_EQ(pc["properties"].size(), 7u);
  EXPECT_EQ(pc["properties"]["stages"]["default"], Value::array());
  EXPECT_EQ(pc["properties"]["stages"]["items"]["format"], "uint32");
  // The minimum of 0 is what makes a validator refuse [-1], as the reader does; the sample below
  // relies on it.
  EXPECT_EQ(pc["properties"]["stages"]["items"]["minimum"], 0);
  EXPECT_EQ(pc["properties"]["build_plate_mm"]["default"], Value::parse("[203.68, 110.37, 220.0]"));
  EXPECT_EQ(pc["properties"]["min_thickness_mm"]["default"], 0.3);
  EXPECT_EQ(pc["properties"]["shells"]["description"],
            "Files from the shell stage (models and aligners): `null` when the\ncase has the closed teeth and the "
            "gingiva, `false` the scans.");
  for (const auto& [k, v] : pc["properties"].items()) EXPECT_TRUE(v.contains("default")) << k;
  EXPECT_TRUE(pc["$defs"].contains("Quality"));

  const Value m = manifest_schema();
  EXPECT_EQ(m["title"], "ManifestParams");
  EXPECT_EQ(m["additionalProperties"], false);
  EXPECT_EQ(m["properties"]["dir"]["default"], "");
  EXPECT_EQ(m["properties"]["verify"]["default"], true);

  const Value ex = wrappers::export_schema();
  EXPECT_EQ(ex["title"], "ExportParams");
  EXPECT_EQ(ex["properties"].size(), 6u);
  for (const auto& [k, v] : ex["properties"].items()) EXPECT_TRUE(v.contains("default")) << k;
  EXPECT_EQ(ex["properties"]["dir"]["default"], "");

  // An independent validator agrees with the readers on samples.
  const std::vector<std::tuple<Value, Value, std::vector<bool>>> checks = {
      {pc, Value::parse(R"([{}, {"stages": [0, 5]}, {"build_plate_mm": null}, {"quality": "high"},
                            {"stage": 1}, {"stages": [-1]}, {"build_plate_mm": [1, 2]}])"),
       {true, true, true, true, false, false, false}},
      {m, Value::parse(R"([{}, {"dir": "x", "verify": false}, {"dir": null}, {"x": 1}])"), {true, true, false, false}},
      {ex, Value::parse(R"([{"dir": "out"}, {"quality": "draft", "lang": "it"}, {"lang": "fr"}, {"foo": 1}])"),
       {true, true, false, false}},
  };
  for (const auto& [schema, samples, want] : checks) {
    // Element 1 of the reply holds one verdict per sample, in the order of the samples.
    const Value r = qva_module_test::jsonschema_check(schema, samples);
    // A null reply means the validator is not installed. The skip leaves the test at once, but the
    // schema checks above have already run by then.
    if (r.is_null()) GTEST_SKIP() << "python3-jsonschema missing";
    EXPECT_EQ(r[0], true) << schema["title"];
    // The loop runs over the expected verdicts, so a new sample needs its own entry in that list
    // or it goes unchecked.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r[1][i], want[i]) << schema["title"] << " sample " << i;
  }
}

TEST(StagesToCheck, FirstAndLastOrTheRequestedUpToLast) {
  using V = std::vector<uint32_t>;
  // An empty request means the first and last stage: with last 12 it gives {0, 12}. Otherwise the
  // request is kept in its order, duplicates included, minus the stages above last: {12, 3, 3, 40}
  // gives {12, 3, 3}, with 12 itself still in. A request wholly above last stays empty and does
  // not fall back to the first and last.
  const std::vector<std::tuple<V, uint32_t, V>> cases = {
      {{}, 12, {0, 12}},
      {{12, 3, 3, 40}, 12, {12, 3, 3}},
      {{0, 5, 40}, 20, {0, 5}},
      {{0, 5, 40}, 18, {0, 5}},
      {{0}, 7, {0}},
      {{40}, 7, {}},
  };
  for (const auto& [req, last, want] : cases) EXPECT_EQ(stages_to_check(req, last), want);
}

TEST(ExportParams, ReadsAndFillsTheReportParameters) {
  using wrappers::ExportParams;
  EXPECT_EQ(*wrappers::read_export_params(Value::parse(R"({"dir": "out"})")), ExportParams{.dir = "out"});
  EXPECT_EQ(*wrappers::read_export_params(Value::parse("{}")), ExportParams{});
  // By position the six fields are folder, start date, interval in days, quality, language and
  // stamp code.
  auto full = wrappers::read_export_params(
      Value::parse(R"(["out", "2027-01-04", 10, "final", "it", "AB-1"])"));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->quality, Quality::Standard);
  EXPECT_EQ(full->lang, qva_algo::schedule::Lang::It);
  // The interval must be a whole number and not negative, so -3 and 14.5 are both refused.
  for (const char* text : {R"({"dir": null})", R"({"quality": "Standard"})", R"({"foo": 1})",
                           R"({"interval_days": -3})", R"({"interval_days": 14.5})"}) {
    auto r = wrappers::read_export_params(Value::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().message();
  }

  // The state supplies what the request leaves open, here the quality and the stamp code.
  qva_model::AlignersState s;
  s.settings.quality = Quality::Light;
  s.settings.stamp.code = "CASE-7";
  // With just a folder given, quality and stamp code come from the state and the language is
  // English. Start date and interval are left out rather than written as null, and the blanks
  // around the folder name are kept.
  EXPECT_EQ(wrappers::report_params(ExportParams{.dir = " out "}, s),
            Value::parse(R"({"dir": " out ", "shells": true, "quality": "light", "stamp_code": "CASE-7",
                             "lang": "en"})"));
  // Values in the request win over the state: AB-1 replaces CASE-7 and standard replaces light.
  // The quality is written as "standard" although it was read from "final".
  EXPECT_EQ(wrappers::report_params(*full, s),
            Value::parse(R"({"dir": "out", "shells": true, "quality": "standard", "stamp_code": "AB-1",
                             "lang": "it", "start_date": "2027-01-04", "interval_days": 10})"));
}

}  // namespace
}  // namespace qva_module::commands::export_
