// Setup parameters: JSON reader and writer, schema, checks, settings.
#include <gtest/gtest.h>

#include "../autoseed/oracle.hpp"
#include "qva_algo/setup/params.hpp"

namespace qva_algo::setup {
namespace {

using qv_json::Value;

// Dereferenced without a test, so the tables may hold only well-formed JSON; what they try out is
// the reader.
Value parse(const char* text) { return *qv_json::parse(text); }

TEST(SetupParams, DefaultsWrittenInDeclarationOrderAndReadBack) {
  const Params d = Params::defaults();
  EXPECT_EQ(d, Params{});  // the table holds the documented values
  const std::string text = params_text(d);
  // Sorted keys would put align_scope before arch, so this prefix is enough to tell declaration
  // order from the sorted order of the notes.
  EXPECT_EQ(text.substr(0, 60), R"({"arch":"all","align_scope":"all","line_sigma_mm":5.0,"pos_t)");
  EXPECT_NE(text.find(R"("priority":["ipr","exp","pro"])"), std::string::npos);
  // Pins the end of the text, where the empty lists are still written.
  EXPECT_NE(text.find(R"("ipr_zone":"anterior_premolars","ipr_surface_cap_mm":0.25,"enamel_fraction":0.5,)"
                      R"("distal_max_mm":0.0,"excluded":[],"line":[]})"),
            std::string::npos);
  // A new parameter changes this count and the one in the schema test.
  EXPECT_EQ(params_value(d).size(), 33u);
  // A missing key takes its default, so an empty object gives the full defaults.
  EXPECT_EQ(*read_params(Value::object()), d);
  EXPECT_EQ(*read_params(params_value(d)), d);
  // The reader keeps these values as they are: a shortened priority list, 255 as a tooth and a
  // line with no single arch chosen. Whether they make sense is left to check.
  Params odd = d;
  odd.priority = {Therapy::Pro};
  odd.excluded = {11, 255};
  odd.line = {{1, 2, 3}, {4, 5, 6}};
  odd.midline = Midline::Balance;
  EXPECT_EQ(*read_params(params_value(odd)), odd);
}

TEST(SetupParams, ReaderTable) {
  struct Case {
    const char* json;
    bool ok;
    const char* names;  // a part of the error text
  };
  // The reader judges form only: known keys, exact names, JSON types and tooth numbers that fit a
  // byte. So 19 and a line of one point are read here, though check refuses both, while 256 and
  // 11.0 fail already in reading.
  const Case cases[] = {
      {R"({"line_sigma_mm": 3})", true, ""},
      {R"({"priority": []})", true, ""},
      {R"({"priority": ["ipr", "ipr"]})", true, ""},
      {R"({"excluded": [19]})", true, ""},
      {R"({"line": [[0, 0, 0]], "arch": "upper"})", true, ""},
      {R"({"line_sigma_mm": null})", false, "line_sigma_mm"},
      {R"({"sigma": 1})", false, "sigma"},
      {R"({"ipr_zone": "Anterior"})", false, "Anterior"},
      {R"({"ipr_zone": {"anterior": null}})", false, "ipr_zone"},
      {R"({"excluded": [256]})", false, ""},
      {R"({"excluded": [11.0]})", false, ""},
      {R"({"line": [[0, 0]]})", false, ""},
      {R"({"fix_third": 1})", false, ""},
      {R"({"pos_tol_mm": "0.1"})", false, ""},
      {R"([1, 2])", false, ""},
  };
  for (const Case& c : cases) {
    auto r = read_params(parse(c.json));
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    // Only a refused row has an error to look into.
    if (!r) {
      EXPECT_NE(r.error().message().find(c.names), std::string::npos) << r.error().message();
    }
  }
  EXPECT_EQ(read_params(parse(R"({"line_sigma_mm": 3})"))->line_sigma_mm, 3.0);
  // An unknown key is named with the accepted names.
  const std::string msg = read_params(parse(R"({"sigma": 1})")).error().message();
  // The input never mentions enamel_fraction, so finding it shows that the message lists the
  // accepted names.
  EXPECT_NE(msg.find("enamel_fraction"), std::string::npos) << msg;
}

TEST(SetupParams, CommandChecksInOrder) {
  // Each case edits its own fresh defaults, so no edit carries over to the next. Only one message
  // comes back, which is why cases with two errors show the order of the checks.
  auto with = [](auto edit) {
    Params p = Params::defaults();
    edit(p);
    return check(p).value_or("");
  };
  EXPECT_EQ(with([](Params&) {}), "");
  // The upper limit itself is allowed.
  EXPECT_EQ(with([](Params& p) { p.distal_max_mm = 0.5; }), "");
  EXPECT_EQ(with([](Params& p) { p.distal_max_mm = 0.6; }), "distal_max_mm goes from 0 to 0.5 mm");
  // Zero is not negative, so it gets past the sign test and is stopped by the stricter one for
  // these two fields.
  EXPECT_EQ(with([](Params& p) { p.incisor_weight = 0; }), "line_sigma_mm and incisor_weight must be positive");
  // Two errors at once: the sign test comes first, so -1 is reported and the zero weight is not.
  EXPECT_EQ(with([](Params& p) {
              p.line_sigma_mm = -1;
              p.incisor_weight = 0;
            }),
            "the tolerances and limits must be finite and not negative");
  // Every comparison with NaN is false, so a bare test for negative values would let it through.
  EXPECT_EQ(with([](Params& p) { p.max_derotation_deg = std::nan(""); }),
            "the tolerances and limits must be finite and not negative");
  // This line is also too short, but with arch still at all the arch message comes first. The next
  // case sets the arch, and the same single point is then reported.
  EXPECT_EQ(with([](Params& p) { p.line = {{0, 0, 0}}; }),
            "a drawn arch line belongs to one arch: set arch to upper or lower");
  EXPECT_EQ(with([](Params& p) {
              p.line = {{0, 0, 0}};
              p.arch = Which::Upper;
            }),
            "the arch line needs at least two finite points");
  // Two points are enough in number, but one coordinate is not finite.
  EXPECT_EQ(with([](Params& p) {
              p.line = {{0, 0, 0}, {1, 0, std::nan("")}};
              p.arch = Which::Lower;
            }),
            "the arch line needs at least two finite points");
  EXPECT_EQ(with([](Params& p) { p.excluded = {19}; }), "excluded: invalid FDI tooth number: 19");
  // Past the sign tests, the stored settings' ranges: no more enamel
  // removed than the tooth has.
  EXPECT_EQ(with([](Params& p) {
              // Both values are above 0.5 and the message names the surface cap, so its range is
              // tested before that of enamel_fraction.
              p.enamel_fraction = 3;
              p.ipr_surface_cap_mm = 2;
            }),
            "ipr_surface_cap_mm goes from 0.0 to 0.5");
  EXPECT_EQ(with([](Params& p) { p.enamel_fraction = 1.5; }), "enamel_fraction goes from 0.1 to 0.5");
  // 0.5 is positive and passes the earlier test; only the range refuses it.
  EXPECT_EQ(with([](Params& p) { p.line_sigma_mm = 0.5; }), "line_sigma_mm goes from 1.0 to 20.0");
}

TEST(SetupParams, SettingsAndArchConfig) {
  qva_model::SetupSettings s;
  s.priority = qva_model::SpacePriority::ExpProIpr;
  s.align_scope = qva_model::SetupScope::Premolars;
  s.ipr_zone = qva_model::SetupIprZone::All;
  s.fix_third = false;
  s.enamel_fraction = 0.3;
  const Params p = Params::from_settings(s);
  // One stored value unfolds into the ordered list of therapies.
  EXPECT_EQ(p.priority, (std::vector<Therapy>{Therapy::Exp, Therapy::Pro, Therapy::Ipr}));
  EXPECT_EQ(p.align_scope, AlignScope::Premolars);
  EXPECT_EQ(p.ipr_zone, IprZone::All);
  EXPECT_FALSE(p.fix_third);
  EXPECT_EQ(p.enamel_fraction, 0.3);
  // Nothing was set on s for the values from here on.
  EXPECT_EQ(p.arch, Which::All);
  EXPECT_FALSE(p.fix_canines);
  EXPECT_EQ(p.max_derotation_deg, 35.0);
  EXPECT_TRUE(p.excluded.empty() && p.line.empty());

  Params q = Params::defaults();
  q.expansion_upper_mm = 1.5;
  q.expansion_lower_posterior_mm = 2.0;
  q.expansion_lower_canine_mm = 0.0;
  // The flag picks the lower arch. The upper arch has one expansion value, so 1.5 goes to both
  // posterior teeth and canines. The lower has two, and a canine value of 0.0 must stay 0.0 and
  // not take over the posterior 2.0.
  const Config up = q.config(false), lo = q.config(true);
  EXPECT_EQ(up.expansion_posterior_mm, 1.5);
  EXPECT_EQ(up.expansion_canine_mm, 1.5);
  EXPECT_EQ(lo.expansion_posterior_mm, 2.0);
  EXPECT_EQ(lo.expansion_canine_mm, 0.0);
  EXPECT_TRUE(q.line_points().empty());
  q.line = {{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(q.line_points(), (std::vector<Vec3>{{1, 2, 3}, {4, 5, 6}}));
}

TEST(SetupParams, ResolvedAgainstTheCase) {
  qva_model::SetupSettings s;
  s.rot_tol_deg = 2.0;
  // A null request means no overrides, so the stored settings apply alone.
  auto r = resolve(s, Value(nullptr));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rot_tol_deg, 2.0);
  // The request is laid over the settings: 3 replaces the stored 2.
  r = resolve(s, parse(R"({"rot_tol_deg": 3, "arch": "lower"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rot_tol_deg, 3.0);
  EXPECT_EQ(r->arch, Which::Lower);
  EXPECT_EQ(resolve(s, Value(5)).error(), "parameters: expected an object, got 5");
  // Null is accepted for the whole request but not for a single parameter. Errors from reading
  // carry the 12-character prefix; those from check, as in the next line, come without it.
  EXPECT_EQ(resolve(s, parse(R"({"rot_tol_deg": null})")).error().substr(0, 12), "parameters: ");
  EXPECT_EQ(resolve(s, parse(R"({"distal_max_mm": 0.7})")).error(), "distal_max_mm goes from 0 to 0.5 mm");
}

TEST(SetupParams, SchemaValidAndDefaultsValidAgainstIt) {
  const Value schema = params_schema();
  EXPECT_EQ(schema["title"], "Params");
  EXPECT_EQ(schema["additionalProperties"], false);
  // With no required keys an empty object is valid, in step with the reader filling in defaults.
  EXPECT_FALSE(schema.contains("required"));
  EXPECT_EQ(schema["properties"].size(), 33u);
  EXPECT_EQ(schema["properties"]["priority"]["default"], Value({"ipr", "exp", "pro"}));
  EXPECT_EQ(schema["$defs"]["IprZone"]["oneOf"].size(), 4u);
  EXPECT_EQ(schema["$defs"]["Which"]["description"], "Which arches the command works on.");
  // Collects the schema's own defaults into an object and reads it, so a default changed in only
  // one of the two places fails here.
  Value defaults = Value::object();
  for (const auto& [k, v] : schema["properties"].items()) defaults[k] = v["default"];
  EXPECT_EQ(*read_params(defaults), Params::defaults());
  // The invalid samples are rows that the reader table refuses too, which holds schema and reader
  // to the same verdicts.
  const Value in = {{"schema", schema},
                    {"valid", {params_value(Params::defaults()), defaults, Value::object()}},
                    {"invalid", {parse(R"({"sigma": 1})"), parse(R"({"ipr_zone": "Anterior"})"),
                                 parse(R"({"line": [[0, 0]]})"), parse(R"({"excluded": [256]})")}}};
  // check_schema raises on a malformed schema before any sample is judged. The two flags say that
  // all valid samples pass and that no invalid one does.
  const auto out = autoseed::oracle::run_python(R"PY(
from jsonschema import Draft202012Validator as V
V.check_schema(IN["schema"])
v = V(IN["schema"])
OUT = [all(v.is_valid(x) for x in IN["valid"]), not any(v.is_valid(x) for x in IN["invalid"])]
)PY",
                                                in);
  // Python with jsonschema is needed: without an answer the test fails here, apart from a wrong
  // verdict below.
  ASSERT_TRUE(out.is_array()) << "python3 with jsonschema did not answer: " << out.dump();
  EXPECT_EQ(out, Value({true, true}));
}

}  // namespace
}  // namespace qva_algo::setup
