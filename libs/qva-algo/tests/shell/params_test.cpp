/*
 * Checks the shell parameters from JSON text to the design lengths, the range checks, the report
 * text and the published schema. Most parsing cases go through read_ok and read_err, which parse
 * the text, hand the value to read_params and return the parameters or the error message. The
 * other tests build Params, Design or Report directly and compare exact messages or text, so a
 * change of wording fails here. The last test runs python3 with jsonschema and gives the same
 * samples to the schema and to the reader, so the two cannot drift apart on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../autoseed/oracle.hpp"
#include "qva_algo/shell/params.hpp"

namespace qva_algo::shell {
namespace {

using qv_json::Value;

// A refusal is recorded without ending the test, and the defaults are returned so that the
// caller's own comparisons still run.
Params read_ok(const char* text) {
  auto v = qv_json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto p = read_params(*v);
  EXPECT_TRUE(p.has_value()) << text << ": " << (p ? "" : p.error().message());
  return p.value_or(Params{});
}

// Takes text that parses as JSON, because the parse result is dereferenced at once; the repeated
// key below is therefore tested on the parser itself.
std::string read_err(const char* text) {
  auto p = read_params(*qv_json::parse(text));
  EXPECT_FALSE(p.has_value()) << text;
  return p ? std::string{} : p.error().message();
}

TEST(ShellParams, EmptyObjectArrayAndNullGiveTheDefaults) {
  const Params d{};
  EXPECT_EQ(d.arch, teeth::Which::All);
  EXPECT_TRUE(d.stages.empty());
  // These three are optional: the test is whether a length is set, not whether it is zero. One set
  // length is enough to fail it.
  EXPECT_FALSE(d.thickness_mm || d.clearance_mm || d.gum_clearance_mm);
  EXPECT_EQ(d.model_voxel_mm, 0.1);
  EXPECT_EQ(d.shell_voxel_mm, 0.1);
  EXPECT_EQ(d.blockout_mm, 0.3);
  EXPECT_EQ(d.base_height_mm, 3.0);
  EXPECT_EQ(d.tolerance_mm, 0.01);
  EXPECT_EQ(d.insertion_axis, (std::array<double, 3>{0, 0, 1}));
  for (const char* t : {"{}", "[]", "null"}) EXPECT_EQ(read_ok(t), d) << t;
}

TEST(ShellParams, ReadsObjectsAndThePositionalForm) {
  // Array elements fill the fields in their order, arch and then stages; fields past the end of
  // the array keep their defaults.
  const Params pos = read_ok(R"(["upper", [1, 2]])");
  EXPECT_EQ(pos.arch, teeth::Which::Upper);
  EXPECT_EQ(pos.stages, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(pos.model_voxel_mm, 0.1);
  // A null leaves an optional length unset, while the same null is refused below for
  // model_voxel_mm, which has no unset state. The integer 2 is accepted for a floating-point
  // field.
  const Params obj = read_ok(R"({"thickness_mm": null, "base_height_mm": 2, "insertion_axis": [0, 0, -1],
                                 "clearance_mm": 0.05})");
  EXPECT_FALSE(obj.thickness_mm);
  EXPECT_EQ(obj.clearance_mm, 0.05);
  EXPECT_EQ(obj.base_height_mm, 2.0);
  EXPECT_EQ(obj.insertion_axis, (std::array<double, 3>{0, 0, -1}));

  const std::string unknown = read_err(R"({"voxel_mm": 0.1})");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the field list open.
  EXPECT_EQ(unknown.rfind("unknown field `voxel_mm`, expected one of `arch`, `stages`", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("`insertion_axis`"), std::string::npos);
  EXPECT_NE(read_err(R"({"model_voxel_mm": null})").find("invalid type: null"), std::string::npos);
  EXPECT_NE(read_err(R"("upper")").find("struct Params"), std::string::npos);
  // Eleven fields exist, so the twelfth element makes the array too long although the first eleven
  // are acceptable.
  EXPECT_NE(read_err("[\"all\",[],null,null,null,0.1,0.1,0.3,3,0.01,[0,0,1],1]").find("invalid length 12"),
            std::string::npos);
  EXPECT_FALSE(qv_json::parse(R"({"arch": "all", "arch": "upper"})").has_value());  // repeated key
}

TEST(ShellParams, DesignTakesMissingLengthsFromTheSettings) {
  qva_model::Settings s;
  s.shell_thickness_mm = 0.8;
  s.clearance_mm = 0.02;
  s.gum_clearance_mm = 0.4;
  Params p;
  p.thickness_mm = 0.6;
  // The 0.6 set in the parameters wins over the 0.8 in the settings; the two unset lengths come
  // from the settings.
  EXPECT_EQ(p.design(s), (Design{0.6, 0.02, 0.4}));
}

TEST(ShellParams, RangeChecksInTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // A plain function pointer accepts only lambdas without captures, which is why the cases spell
    // out their NaN instead of using the local one.
    void (*edit)(Params&, Design&);
    const char* text;
  };
  // The third case breaks two rules, a shell voxel of 0.6 above 0.5 and a thickness of -1, and the
  // thickness must be reported. The wall rule is tried just below its limit for two voxels: 0.19
  // against 2 * 0.1 and 0.39 against 2 * 0.2.
  const Case cases[] = {
      {[](Params& p, Design&) { p.model_voxel_mm = 0; }, "model_voxel_mm must be positive and finite, got 0"},
      {[](Params& p, Design&) { p.model_voxel_mm = 0.6; }, "model_voxel_mm must be between 0.04 and 0.5 mm, got 0.6"},
      {[](Params& p, Design& d) { p.shell_voxel_mm = 0.6, d.thickness_mm = -1; },
       "thickness_mm must be positive and finite, got -1"},
      {[](Params& p, Design& d) { p.shell_voxel_mm = 0.1, d.thickness_mm = 0.19; },
       "the wall (0.19 mm) must be at least 2 times the shell voxel (0.1 mm): use a finer voxel or a thicker wall"},
      {[](Params& p, Design& d) { p.shell_voxel_mm = 0.2, d.thickness_mm = 0.39; },
       "the wall (0.39 mm) must be at least 2 times the shell voxel (0.2 mm): use a finer voxel or a thicker wall"},
      {[](Params& p, Design&) { p.base_height_mm = std::numeric_limits<double>::infinity(); },
       "base_height_mm must be positive and finite, got inf"},
      {[](Params& p, Design&) { p.tolerance_mm = -0.1; }, "tolerance_mm must be zero or positive, got -0.1"},
      {[](Params&, Design& d) { d.clearance_mm = std::numeric_limits<double>::quiet_NaN(); },
       "clearance_mm must be zero or positive, got NaN"},
      {[](Params&, Design& d) { d.gum_clearance_mm = 1.5; }, "gum_clearance_mm must be at most 1, got 1.5"},
      {[](Params&, Design& d) { d.gum_clearance_mm = 1.0000001; },
       "gum_clearance_mm must be at most 1, got 1.0000001"},
      {[](Params& p, Design&) { p.insertion_axis = {0, 0, 0}; },
       "insertion_axis must be a non-zero vector, got [0.0, 0.0, 0.0]"},
      {[](Params& p, Design&) { p.insertion_axis = {0, std::numeric_limits<double>::quiet_NaN(), 1}; },
       "insertion_axis must be a non-zero vector, got [0.0, NaN, 1.0]"},
      {[](Params& p, Design&) { p.blockout_mm = 50; }, "blockout_mm must be at most 5, got 50"},
      {[](Params&, Design& d) { d.thickness_mm = 1e9; }, "thickness_mm must be at most 5, got 1000000000"},
      {[](Params&, Design& d) { d.clearance_mm = 7; }, "clearance_mm must be at most 5, got 7"},
      {[](Params& p, Design&) { p.base_height_mm = 1e6; }, "base_height_mm must be at most 50, got 1000000"},
  };
  (void)nan;
  for (const Case& c : cases) {
    // Fresh values for each case keep edits from adding up. The base design passes by itself, with
    // a wall of 0.6 against the required 0.2, so the error comes from the edit.
    Params p;
    Design d{0.6, 0.0, 0.3};
    c.edit(p, d);
    const auto e = check(p, d);
    ASSERT_TRUE(e.has_value()) << c.text;
    EXPECT_EQ(e->message(), c.text);
  }
  Params p;
  // Doubling a double is exact, so 2 * 0.2 equals 0.4 and the wall meets its limit without
  // rounding.
  p.shell_voxel_mm = 0.2;
  EXPECT_FALSE(check(p, {0.4, 0, 1.0}));  // exactly two voxels and the largest gum clearance
  // A downward axis is valid: the direction has to be non-zero, not upward.
  p.insertion_axis = {0, 0, -1};
  EXPECT_FALSE(check(p, {0.4, 0, 0}));
  EXPECT_EQ(ShellError::voxel_range("voxel_mm", 0.0399).message(), "voxel_mm must be between 0.04 and 0.5 mm, got 0.0399");
  EXPECT_EQ(ShellError::geometry("band must be finite").message(), "geometry: band must be finite");
}

TEST(ShellParams, ReportWritesItsKeysInOrder) {
  Report r;
  r.thickness_mm = 0.75;
  r.gum_clearance_mm = 0.3;
  EXPECT_EQ(report_text(r),
            R"({"faces":{},"full_faces":{},"seconds":{},"deviation_mm":{},"thickness_mm":0.75,"clearance_mm":0.0,"gum_clearance_mm":0.3})");
  // Shell is listed first but model is written first: the keys come out sorted by name, not in
  // insertion order.
  r.faces = {{"shell", 10}, {"model", 4}};
  r.seconds = {{"shell", 0.5}, {"parts", 0.25}};
  // The first 50 characters end just inside the "seconds" key, so its values are not compared.
  EXPECT_EQ(report_text(r).substr(0, 50), R"({"faces":{"model":4,"shell":10},"full_faces":{},"s)");
}

TEST(ShellParams, SchemaValidatesWhatTheReaderAccepts) {
  const Value schema = params_schema();
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["description"],
            "Parameters of the print geometry. Thickness and clearance default to the\ncase settings ([`Params::design`]).");
  // Each invalid sample breaks one rule: an unknown field, an unknown arch, an axis of two
  // components, a negative stage, and null where a number is required.
  const Value in = {{"schema", schema},
                    {"valid", {Value::object(), *qv_json::parse(R"({"arch":"lower","stages":[0,3],"thickness_mm":null,
                                 "tolerance_mm":0,"insertion_axis":[0.1,0,1]})")}},
                    {"invalid",
                     {*qv_json::parse(R"({"voxel_mm":0.1})"), *qv_json::parse(R"({"arch":"both"})"),
                      *qv_json::parse(R"({"insertion_axis":[0,1]})"), *qv_json::parse(R"({"stages":[-1]})"),
                      *qv_json::parse(R"({"model_voxel_mm":null})")}}};
  // The script sees the samples as IN and answers through OUT. check_schema raises on a malformed
  // schema before any sample is tried.
  const auto out = autoseed::oracle::run_python(R"PY(
from jsonschema import Draft202012Validator as V
V.check_schema(IN["schema"])
v = V(IN["schema"])
OUT = [all(v.is_valid(x) for x in IN["valid"]), [v.is_valid(x) for x in IN["invalid"]]]
)PY",
                                                in);
  ASSERT_TRUE(out.is_array()) << "python3 with jsonschema did not answer: " << out.dump();
  // One flag covers the valid samples together; the invalid ones get a flag each, so a wrongly
  // accepted sample shows by its position.
  EXPECT_EQ(out, Value({true, {false, false, false, false, false}}));
  for (const auto& x : in["valid"]) EXPECT_TRUE(read_params(x).has_value());
  for (const auto& x : in["invalid"]) EXPECT_FALSE(read_params(x).has_value()) << x.dump();
}

}  // namespace
}  // namespace qva_algo::shell
