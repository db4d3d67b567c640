/*
 * Checks the schema builder in two ways. One test writes sample schemas with instances to a
 * temporary directory and lets Python's jsonschema judge them, which shows that the schemas mean
 * what they should. The other compares built values with exact JSON and needs no Python, so it
 * still runs where the first is skipped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv_module_api/schema.hpp"

namespace qv_module_api::schema {
namespace {

using qv_json::Value;

// One schema with instances it must accept and instances it must refuse; the name labels its lines
// in the script's output.
struct Sample {
  std::string name;
  Value schema;
  std::vector<Value> valid;
  std::vector<Value> invalid;
};

// A parameter record as a module writes it: every builder form appears.
Value params_schema() {
  // Just `iterations` is required, so an instance can leave out the other properties. Closing the
  // object with additional_properties(false) makes an unknown key an error.
  return Schema::object()
      .title("Params")
      .description("Parameters of the frame stage.")
      .property("reference", Schema::ref("Reference").description("Which scan leads.").default_value("auto"))
      .property("side", Schema::ref("Side").nullable().description("Optional side."))
      .property("iterations", Schema::integer<uint32_t>().minimum(1).default_value(10), Schema::Required)
      .property("seed", Schema::integer<uint64_t>())
      .property("offset", Schema::integer<int8_t>().nullable())
      .property("tolerance", Schema::number().exclusive_minimum(0).maximum(5))
      .property("scale", Schema::number_f32().nullable())
      .property("name", Schema::string().min_length(1).max_length(8).nullable())
      .property("teeth", Schema::array(Schema::integer<uint8_t>()).min_items(1).max_items(32))
      .property("point", Schema::tuple({Schema::number(), Schema::number(), Schema::number()}))
      .property("weights", Schema::map(Schema::number()))
      .property("flag", Schema::boolean().default_value(false))
      .property("mode", Schema::constant("fast"))
      .property("extra", Schema::any())
      .property("either", Schema::any_of({Schema::string(), Schema::null()}))
      .property("kind", Schema::one_of({Schema::constant(1), Schema::constant(true)}))
      .additional_properties(false)
      .define("Reference", Schema::choice("Which scan gives the position of the patient.",
                                          {{"auto", "Chosen from the scans."}, {"upper", "The upper arch."},
                                           {"lower", "The lower arch."}}))
      .define("Side", Schema::choice("A side of the patient.", {{"right", ""}, {"left", ""}}))
      .root();
}

std::vector<Sample> samples() {
  std::vector<Sample> out;
  // The instances sit on the limits: iterations takes 4294967295 but not 4294967296, offset takes
  // -128 but not 128, and tolerance takes 5 but not its exclusive lower end 0. Most refused ones
  // carry a valid iterations of 1, so that the other key alone causes the refusal. Null passes for
  // side, which is nullable, and fails for reference, which is not.
  out.push_back({"params",
                 params_schema(),
                 {Value{{"iterations", 1}},
                  Value::parse(R"({"iterations": 4294967295, "reference": "upper", "side": null, "seed": 18446744073709551615,
                     "offset": -128, "tolerance": 5, "scale": null, "name": "ab", "teeth": [11, 255], "point": [1, 2.5, 3],
                     "weights": {"a": 1.5}, "flag": true, "mode": "fast", "extra": [1, {}], "either": null, "kind": true})"),
                  Value::parse(R"({"iterations": 2, "side": "left", "offset": null, "name": null})")},
                 {Value::object(),
                  Value::parse(R"({"iterations": 0})"),
                  Value::parse(R"({"iterations": 4294967296})"),
                  Value::parse(R"({"iterations": 1.5})"),
                  Value::parse(R"({"iterations": 1, "reference": "both"})"),
                  Value::parse(R"({"iterations": 1, "reference": null})"),
                  Value::parse(R"({"iterations": 1, "side": "up"})"),
                  Value::parse(R"({"iterations": 1, "seed": -1})"),
                  Value::parse(R"({"iterations": 1, "offset": 128})"),
                  Value::parse(R"({"iterations": 1, "tolerance": 0})"),
                  Value::parse(R"({"iterations": 1, "name": ""})"),
                  Value::parse(R"({"iterations": 1, "teeth": []})"),
                  Value::parse(R"({"iterations": 1, "teeth": [256]})"),
                  Value::parse(R"({"iterations": 1, "point": [1, 2]})"),
                  Value::parse(R"({"iterations": 1, "point": [1, 2, 3, 4]})"),
                  Value::parse(R"({"iterations": 1, "weights": {"a": "x"}})"),
                  Value::parse(R"({"iterations": 1, "mode": "slow"})"),
                  Value::parse(R"({"iterations": 1, "kind": 2})"),
                  Value::parse(R"({"iterations": 1, "unknown": 1})"),
                  Value::parse("[]")}});
  // A choice is a `oneOf`, so nullable() takes the wrapping path and moves the title and
  // description outward.
  out.push_back({"nullable-choice",
                 Schema::choice("Arch.", {{"upper", "Upper."}, {"lower", "Lower."}}).title("Nullable_Arch").nullable().root(),
                 {Value("upper"), Value(nullptr)},
                 {Value("bite"), Value(1)}});
  out.push_back({"empty-object", Schema::object().additional_properties(false).root(), {Value::object()}, {Value{{"a", 1}}}});
  // An empty schema accepts null already and nullable() leaves it as it is. No value can be
  // refused, so the second list is empty.
  out.push_back({"nullable-any", Schema::any().nullable().root(), {Value(nullptr), Value(3)}, {}});
  return out;
}

// Runs Python's jsonschema over the samples: each schema must pass the
// draft 2020-12 meta-schema check and judge its instances as expected.
TEST(Schema, ValidDraft202012AndMeaningful) {
  // Naming the validator class makes the probe fail also where jsonschema is installed but doesn't
  // know this draft.
  if (std::system("python3 -c 'import jsonschema; jsonschema.Draft202012Validator' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with jsonschema is not installed";
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qv_schema_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Value doc = Value::array();
  for (const Sample& s : samples())
    doc.push_back(Value{{"name", s.name}, {"schema", s.schema}, {"valid", s.valid}, {"invalid", s.invalid}});
  {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before Python reads them.
    std::ofstream(dir / "samples.json") << doc.dump();
    // The script prints a line for each mismatch and "done" at the end. A schema that fails the
    // meta-schema check is reported once and its instances are skipped.
    std::ofstream(dir / "check.py") << R"(import json, sys
from jsonschema import Draft202012Validator
for s in json.load(open(sys.argv[1])):
    try:
        Draft202012Validator.check_schema(s["schema"])
    except Exception as e:
        print(s["name"], "schema:", str(e).splitlines()[0]); continue
    v = Draft202012Validator(s["schema"])
    for i, x in enumerate(s["valid"]):
        errs = list(v.iter_errors(x))
        if errs: print(s["name"], "valid", i, "rejected:", errs[0].message)
    for i, x in enumerate(s["invalid"]):
        if v.is_valid(x): print(s["name"], "invalid", i, "accepted")
print("done")
)";
  }
  // Error output is merged in, so a Python traceback lands in the text compared below and shows up
  // in the failure message.
  const std::string cmd = "python3 " + (dir / "check.py").string() + " " + (dir / "samples.json").string() + " 2>&1";
  std::string out;
  // If the pipe can't be opened, the text stays empty and the comparison fails, so a script that
  // never ran can't pass.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    // A line longer than the buffer arrives in several pieces, which the appending joins again.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  // An exact match means that the script reached its end and found no mismatch on the way.
  EXPECT_EQ(out, "done\n");
}

TEST(Schema, Shapes) {
  // The template takes the limits from the C++ type: 16 unsigned bits give 0 to 65535.
  EXPECT_EQ(Schema::integer<uint16_t>().value(),
            (Value{{"type", "integer"}, {"format", "uint16"}, {"minimum", 0}, {"maximum", 65535}}));
  // Two plain strings in braces make a JSON array here, not a key with its value.
  EXPECT_EQ(Schema::string().nullable().value(), (Value{{"type", {"string", "null"}}}));
  // The description must end up beside `anyOf`, not inside the `$ref` branch.
  EXPECT_EQ(Schema::ref("Arch").description("d").nullable().value(),
            Value::parse(R"({"description": "d", "anyOf": [{"$ref": "#/$defs/Arch"}, {"type": "null"}]})"));
  EXPECT_EQ(Schema::choice("Side.", {{"left", "Left."}}).value(),
            Value::parse(R"({"description": "Side.", "oneOf": [{"type": "string", "const": "left", "description": "Left."}]})"));
  // root() adds the dialect, which the value() results above don't carry.
  const Value root = Schema::object().property("a", Schema::boolean(), Schema::Required).root();
  EXPECT_EQ(root["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(root["required"], Value::array({"a"}));
}

}  // namespace
}  // namespace qv_module_api::schema
