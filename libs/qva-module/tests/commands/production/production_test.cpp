/*
 * Runs the production settings and aligner-end commands directly on small in-memory cases. A
 * command takes a case and JSON parameters and returns either a new case with a JSON reply or an
 * error, so the tests chain calls by passing the case of one result to the next. The settings
 * tests cover partial changes, ranges and refusals; the end tests cover set, clear and suggest.
 * The last test checks that both commands are registered and that their schemas accept and refuse
 * sample parameters, using an external Python validator.
 */
#include <gtest/gtest.h>

#include "../../fixtures.hpp"
#include "qva_module/commands/production.hpp"
#include "qva_module/commands/registry.hpp"
#include "schema_check.hpp"

namespace {

using namespace qva_module::commands::production;
using qva_module_test::fdi;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::AlignersState;

Value js(const char* text) { return Value::parse(text); }

// Builds a case that carries the given state under the "aligners" key, the same key state_of
// reads.
qv_case::CaseState with(const AlignersState& s) {
  qv_case::CaseState c(qv_case::Case::make("P"));
  c.set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
  return c;
}
// Dereferences without a check, so the case must already have an aligners module. The commands add
// one to an empty case, which is why their results can be read this way.
const AlignersState& state_of(const qv_case::CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

// Folds the result into one string, so that a table can compare success and failure alike. The
// message starts with the error kind, as in "invalid: ".
std::string settings_outcome(const qv_case::CaseState& c, const Value& p) {
  auto r = run_settings(c, p, qv_jobs::JobCtx::detached());
  return r ? "ok" : r.error().message();
}

TEST(ProductionSettings, ChangesOnlyTheGivenFieldsAndReturnsEveryGroup) {
  const qv_case::CaseState empty(qv_case::Case::make("P"));
  // Null and {} both mean that nothing is to be changed; the reply still lists all six groups:
  // quality, shell, trim, bite, ramps and stamp.
  for (const Value& p : {Value(), Value::object()}) {
    auto r = run_settings(empty, p, qv_jobs::JobCtx::detached());
    ASSERT_TRUE(r);
    EXPECT_EQ(state_of(r->first), AlignersState{});  // gains the default state
    EXPECT_EQ(r->second.size(), 6u);
    EXPECT_EQ(r->second["quality"], "standard");
    EXPECT_EQ(r->second["shell"], js(R"({"clearance_mm":0.0,"gum_clearance_mm":0.3,"shell_thickness_mm":1.0})"));
    EXPECT_EQ(r->second["trim"]["mode"], "smooth");
    EXPECT_EQ(r->second["bite"]["hinge_posterior_mm"], 78.0);
    // The reply gives the settings of the ramps but leaves out the list of placed ramps.
    EXPECT_FALSE(r->second["ramps"].contains("ramps"));
  }
  AlignersState s;
  // A ramp placed by hand, which must survive a patch that only switches the ramps on.
  s.aligner_bite.ramps.ramps.push_back(qva_model::Ramp{fdi(11), {}, {3, 2, 1.5}, qva_model::RampKind::Manual});
  // One patch touches all the groups at once. A null member counts as not given, so margin_gap_mm
  // keeps 1.5. The quality "final" is accepted, and both the state and the reply then say
  // standard.
  auto r = run_settings(with(s),
                        js(R"({"shell":{"clearance_mm":0.2},"trim":{"mode":"straight","margin_gap_mm":null},
                               "quality":"final","ramps":{"enabled":true},"bite":{"closing":"vertical"},
                               "stamp":{"code":"AB-12cd","face":"buccal","read":"outside"}})"),
                        qv_jobs::JobCtx::detached());
  ASSERT_TRUE(r) << r.error().message();
  const AlignersState& got = state_of(r->first);
  EXPECT_EQ(got.settings.clearance_mm, 0.2);
  EXPECT_EQ(got.settings.shell_thickness_mm, 1.0);
  EXPECT_EQ(got.settings.gum_clearance_mm, 0.3);
  EXPECT_EQ(got.trim.mode, qva_model::TrimMode::Straight);
  EXPECT_EQ(got.trim.margin_gap_mm, 1.5);
  EXPECT_EQ(got.settings.quality, qva_model::Quality::Standard);
  EXPECT_EQ(r->second["quality"], "standard");
  EXPECT_TRUE(got.aligner_bite.ramps.enabled);
  EXPECT_EQ(got.aligner_bite.ramps.ramps, s.aligner_bite.ramps.ramps);
  EXPECT_EQ(got.aligner_bite.occlusal.closing, qva_model::BiteClosing::Vertical);
  EXPECT_EQ(got.aligner_bite.occlusal.hinge_height_mm, 38.0);
  EXPECT_EQ(got.settings.stamp.code, "AB-12cd");
  EXPECT_EQ(got.settings.stamp.face, qva_model::StampFace::Buccal);
  EXPECT_EQ(r->second["stamp"]["read"], "outside");
  // Positional records.
  auto pos = run_settings(with(s), js(R"({"trim":["straight",1.0]})"), qv_jobs::JobCtx::detached());
  ASSERT_TRUE(pos);
  // An array is read by position: mode first, margin_gap_mm second. The members after the end of
  // the array keep their stored values, here scallop_mm at 1.5.
  EXPECT_EQ(state_of(pos->first).trim.margin_gap_mm, 1.0);
  EXPECT_EQ(state_of(pos->first).trim.scallop_mm, 1.5);
}

TEST(ProductionSettings, RefusesWithoutChangingAnything) {
  const auto c = with(AlignersState{});
  const std::string range = "invalid: ";
  struct Case {
    const char* params;
    std::string want;  // exact text, or a prefix ending in "*"
  };
  // The first two rows bracket the rounding slack at the 0.3 limit: 0.0000000005 above it passes,
  // 0.000000002 above it does not. Where two values are wrong, the rows fix which one is reported:
  // bite before trim, and the stamp height before the stamp code. Values of a wrong type, unknown
  // members and unknown names fail earlier, while the parameters are read, and only the start of
  // that text is compared.
  const Case cases[] = {
      {R"({"shell":{"clearance_mm":0.3000000005}})", "ok"},
      {R"({"shell":{"clearance_mm":0.300000002}})",
       range + "shell.clearance_mm must be between 0 and 0.3 (got 0.300000002)"},
      {R"({"trim":{"margin_gap_mm":7},"bite":{"thickness_mm":5}})",
       range + "bite.thickness_mm must be between 0.3 and 2 (got 5)"},
      {R"({"shell":{"shell_thickness_mm":2}})", "ok"},
      {R"({"shell":{"shell_thickness_mm":0.29}})",
       range + "shell.shell_thickness_mm must be between 0.3 and 2 (got 0.29)"},
      {R"({"ramps":{"overbite_min_mm":0.5}})", range + "ramps.overbite_min_mm must be between 1 and 8 (got 0.5)"},
      {R"({"bite":{"equilibrate_teeth_per_side":0}})",
       range + "bite.equilibrate_teeth_per_side must be between 1 and 6 (got 0)"},
      {R"({"stamp":{"code":"ABCDEFGHI"}})",
       range + "the case code ABCDEFGHI cannot be stamped: at most 8 letters, digits and -"},
      {R"({"stamp":{"code":"AB 12"}})", range + "the case code AB 12 cannot be stamped: at most 8 letters, digits and -"},
      {R"({"stamp":{"code":""}})", "ok"},
      {R"({"stamp":{"height_mm":9,"code":"A B"}})", range + "stamp.height_mm must be between 0.3 and 2.5 (got 9)"},
      {R"({"bite":{"equilibrate_teeth_per_side":2.5}})", "invalid: parameters: *"},
      {R"({"quality":"ultra"})", "invalid: parameters: *"},
      {R"({"stamp":{"face":"palatal"}})", "invalid: parameters: *"},
      {R"({"trim":{"recess":1}})", "invalid: parameters: *"},
      {R"({"trim":["straight",1,0,1,1,0,2,"vertical",5]})", "invalid: parameters: *"},
      {R"(["x"])", "invalid: parameters: *"},
      {R"(5)", "invalid: parameters: *"},
  };
  for (const auto& k : cases) {
    const std::string got = settings_outcome(c, js(k.params));
    // The star is a mark of this table and not part of the message; it is cut off before the
    // prefix is compared.
    if (k.want.ends_with('*'))
      EXPECT_TRUE(got.starts_with(k.want.substr(0, k.want.size() - 1))) << k.params << " -> " << got;
    else
      EXPECT_EQ(got, k.want) << k.params;
  }

  // A stored value out of range blocks its group until it is brought back.
  AlignersState bad;
  // Two groups are bad at once: 3 is above the recess limit of 2.5, and the code contains a space.
  bad.trim.recess_mm = 3;
  bad.settings.stamp.code = "NO WAY";
  EXPECT_EQ(settings_outcome(with(bad), js(R"({"trim":{"mode":"equator"}})")),
            range + "trim.recess_mm must be between 0 and 2.5 (got 3)");
  // Passes although the stamp code is still bad: only the groups named in the patch are checked,
  // after the patch is merged in.
  EXPECT_EQ(settings_outcome(with(bad), js(R"({"trim":{"recess_mm":2}})")), "ok");
  EXPECT_NE(settings_outcome(with(bad), js(R"({"stamp":{"height_mm":1}})")), "ok");
  EXPECT_EQ(settings_outcome(with(bad), js(R"({"stamp":{"code":"OK"}})")), "ok");
  // The shell patch names neither bad group, so neither of them stops it.
  EXPECT_EQ(settings_outcome(with(bad), js(R"({"shell":{"clearance_mm":0.1}})")), "ok");
}

// A case with crowns for all permanent teeth but 18, 28 and 38. Leaving 48 in gives the lower
// right side a tooth behind 47, and leaving 18 out gives a tooth number that is valid but not in
// the case. The solids are default references, as just the tooth numbers matter here.
struct EndCase {
  AlignersState s;
  EndCase() {
    for (int n : {11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27, 31, 32, 33, 34, 35, 36, 37, 41, 42, 43, 44,
                  45, 46, 47, 48})
      s.crowns[fdi(uint8_t(n))] = qv_case::BlobRef{};
  }
};

TEST(AlignerEnd, SetClearAndSuggest) {
  EndCase k;
  // Starts again from the given state on each call; the steps that must build on an earlier result
  // call run_end with that result's case instead.
  auto run = [](const AlignersState& s, const char* p) { return run_end(with(s), js(p), qv_jobs::JobCtx::detached()); };

  // Null parameters ask for suggestions on both arches, hence two entries in the reply.
  auto none = run_end(with(k.s), Value(), qv_jobs::JobCtx::detached());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->second.size(), 2u);
  EXPECT_EQ(none->second["lower"]["end"], js(R"({"left":null,"right":null})"));
  EXPECT_EQ(state_of(none->first), k.s);  // suggest changes nothing

  // 47 lies in the lower right quadrant, so the right end of the lower arch is set and only that
  // arch is reported. 48 lies behind the new end and is listed as out of the aligner.
  auto set = run(k.s, R"({"action":"set","fdi":47})");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->second.size(), 1u);
  EXPECT_EQ(set->second["lower"]["end"], js(R"({"left":null,"right":47})"));
  EXPECT_EQ(set->second["lower"]["out_of_aligner"], js("[48]"));
  EXPECT_EQ(set->second["lower"]["setup_outdated"], false);
  EXPECT_FALSE(set->second["lower"].contains("warning"));

  // The arch and side given here contradict the tooth. The tooth wins: 37 becomes the lower left
  // end, and the right end set before stays at 47.
  auto left = run_end(set->first, js(R"({"action":"set","fdi":37,"arch":"upper","side":"right"})"),
                      qv_jobs::JobCtx::detached());
  EXPECT_EQ(left->second["lower"]["end"], js(R"({"left":37,"right":47})"));
  auto right_off = run_end(left->first, js(R"({"action":"clear","arch":"lower","side":"right"})"),
                           qv_jobs::JobCtx::detached());
  EXPECT_EQ(right_off->second["lower"]["end"], js(R"({"left":37,"right":null})"));
  auto all_off = run_end(right_off->first, js(R"({"action":"clear","arch":"lower","side":"left"})"),
                         qv_jobs::JobCtx::detached());
  EXPECT_EQ(all_off->second["lower"]["end"], js(R"({"left":null,"right":null})"));
  // Once both sides are cleared the arch's entry is gone altogether, so the state holds no trace
  // of an end that was set and removed.
  EXPECT_TRUE(state_of(all_off->first).aligner_end.empty());

  auto clear = run(k.s, R"({"action":"clear"})");
  ASSERT_TRUE(clear);
  // Clearing works when no end was set, too, and the resulting case still carries the aligners
  // state. With no arch given, both arches are reported.
  EXPECT_TRUE(clear->first.module_data<AlignersState>("aligners"));
  EXPECT_EQ(clear->second.size(), 2u);

  // A space at 14 with covered teeth behind it: end at 13.
  AlignersState gap = k.s;
  // With 14 gone, 15, 16 and 17 remain behind the space, so the suggestion is to stop at 13, the
  // last tooth in front of it.
  gap.crowns.erase(fdi(14));
  auto sugg = run(gap, R"({"arch":"upper"})");
  EXPECT_EQ(sugg->second["upper"]["suggestions"], js(R"([{"last":13,"missing":14,"side":"right"}])"));
  // With the end already at 13 there is nothing left to suggest.
  gap.aligner_end[ScanRole::Upper].right = fdi(13);
  EXPECT_EQ(run(gap, R"({"arch":"upper"})")->second["upper"]["suggestions"], js("[]"));

  // A setup computed with no end is outdated once an end is set.
  AlignersState setup = k.s;
  // A default result stands for a setup that was computed while no end was set.
  setup.setup.results[ScanRole::Upper] = {};
  auto outdated = run(setup, R"({"action":"set","fdi":16})");
  EXPECT_EQ(outdated->second["upper"]["setup_outdated"], true);
  EXPECT_EQ(outdated->second["upper"]["warning"].get<std::string>().substr(0, 30), "The final position and the ali");
  // Removing the end brings back the conditions the setup was computed under, so it is current
  // again without a new computation.
  auto back = run_end(outdated->first, js(R"({"action":"clear","arch":"upper"})"), qv_jobs::JobCtx::detached());
  EXPECT_EQ(back->second["upper"]["setup_outdated"], false);
}

TEST(AlignerEnd, RefusesBadTeeth) {
  EndCase k;
  AlignersState marks;  // no crowns: the marked teeth that are not missing
  // 46 is marked but also listed as missing, so without crowns to go by it does not count as a
  // tooth of the case.
  marks.seeds.push_back({fdi(46), {}});
  marks.missing.insert(fdi(46));
  const std::string tooth = " is not a tooth of the case: the aligner can end only on a tooth of its arch";
  struct Case {
    const AlignersState* s;
    const char* params;
    std::string want;
  };
  // 19, 56 and 18 can be read as numbers and are then refused as teeth; 300 already fails while
  // the parameters are read, with the other kind of message.
  const Case cases[] = {
      {&k.s, R"({"action":"set"})", "invalid: give the last tooth the aligner covers (fdi)"},
      {&k.s, R"({"action":"set","fdi":19})", "invalid: 19" + tooth},
      {&k.s, R"({"action":"set","fdi":56})", "invalid: 56" + tooth},
      {&k.s, R"({"action":"set","fdi":18})", "invalid: 18" + tooth},
      {&marks, R"({"action":"set","fdi":46})", "invalid: 46" + tooth},
      {&k.s, R"({"action":"set","fdi":300})", "invalid: parameters: *"},
      {&k.s, R"({"action":"grow"})", "invalid: parameters: *"},
      {&k.s, R"({"tooth":11})", "invalid: parameters: *"},
  };
  for (const auto& c : cases) {
    auto r = run_end(with(*c.s), js(c.params), qv_jobs::JobCtx::detached());
    ASSERT_FALSE(r) << c.params;
    if (c.want.ends_with('*'))
      EXPECT_TRUE(r.error().message().starts_with(c.want.substr(0, c.want.size() - 1))) << r.error().message();
    else
      EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(ProductionCommands, RegisteredWithSchemasTheValidatorAccepts) {
  const auto list = specs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "aligners.settings.production");
  EXPECT_EQ(list[1].id, "aligners.production.aligner-end");
  // Being in the module's own list is not enough: the shared registry must know both ids as well.
  for (const auto& s : list) EXPECT_TRUE(qva_module::commands::is_registered(s.id));
  const Value settings = settings_schema();
  EXPECT_EQ(settings["title"], "SettingsPatch");
  EXPECT_EQ(settings["additionalProperties"], false);
  // The answer is [true, [one result per sample]]. The first two samples are valid, among them a
  // null group; the last two use member names the schema does not know.
  const Value a = qva_module_test::jsonschema_check(
      settings, Value::array({js(R"({"shell":{"clearance_mm":0.2},"quality":"high"})"), js(R"({"trim":null})"),
                              js(R"({"trim":{"recess":1}})"), js(R"({"stamp":{"tooth":"M8R"}})")}));
  // The helper gives null when the validator cannot run, so this stops with a hint instead of a
  // puzzling comparison.
  ASSERT_TRUE(a.is_array()) << "python3-jsonschema is missing (scripts/setup.sh)";
  EXPECT_EQ(a, js("[true,[true,true,false,false]]"));
  const Value b = qva_module_test::jsonschema_check(
      end_schema(), Value::array({js(R"({"action":"set","fdi":16})"), js(R"({"side":null})"), js(R"({"fdi":300})"),
                                  js(R"({"arch":"both"})")}));
  EXPECT_EQ(b, js("[true,[true,true,false,false]]"));
}

}  // namespace
