/*
 * Checks the commands that compute, configure and reset the final tooth positions, on demo cases
 * with one or both arches. A run reads its parameters over the stored settings, checks them, then
 * computes the arches and returns a new case with a JSON report; the tests compare the two and
 * confirm that the given case is unchanged. Settings patches go through a whole-record check and
 * leave poses and results alone, while a reset removes computed data for one arch or both. The
 * expected messages also fix the order in which checks refuse.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/occlusion/related.hpp"
#include "qva_module/commands/planning/setup.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_testkit/planning.hpp"

namespace {

using namespace qva_module::commands::setup;
using namespace qva_testkit::planning;
using qv_command::CommandError;
using qv_json::Value;

// The case must hold "aligners" data, since the pointer is not tested; keep the case alive while
// using the reference.
const AlignersState& state_of(const qv_case::CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

// Built once and shared between tests, so a test that changes the case first takes its own copy,
// as in DemoCase d = lower_case().
const DemoCase& lower_case() {
  static const DemoCase d = demo_case({.arches = {Arch::Lower}, .setup = false});
  return d;
}
// Holds both arches with no final positions, and is shared and copied in the same way as
// lower_case.
const DemoCase& both_case() {
  static const DemoCase d = demo_case({.setup = false});
  return d;
}

// A null p stands for no parameters, which leaves the stored settings and the defaults in force.
CommandResult<RunOutput> run(const qv_case::CaseState& c, const Value& p) {
  return run_resolved(c, p, qv_jobs::JobCtx::detached());
}

// Keeps the order of the JSON list, so a comparison with the result checks order as well as
// content.
std::vector<uint8_t> numbers(const Value& list) {
  std::vector<uint8_t> out;
  for (const auto& v : list) out.push_back(v.get<uint8_t>());
  return out;
}

TEST(SetupCommand, ChecksRefuseInTheirOrder) {
  struct Row {
    const char* params;
    const char* error;  // empty: the checks pass
  };
  // A negative tolerance together with a zero line_sigma_mm gives the tolerance message, so that
  // check comes first. -0.0 passes because it does not compare as less than zero. The number of
  // points is tested even when the arch is named, and a valid line still needs a single arch.
  // Excluded numbers are tested only for being tooth numbers: 48 is accepted for the upper arch,
  // though it belongs to the lower.
  const Row rows[] = {
      {R"({"distal_max_mm": 0.5})", ""},
      {R"({"distal_max_mm": 0.500001})", "distal_max_mm goes from 0 to 0.5 mm"},
      {R"({"pos_tol_mm": -1, "line_sigma_mm": 0})", "the tolerances and limits must be finite and not negative"},
      {R"({"pos_tol_mm": -0.0})", ""},
      {R"({"line_sigma_mm": 0})", "line_sigma_mm and incisor_weight must be positive"},
      {R"({"incisor_weight": 0})", "line_sigma_mm and incisor_weight must be positive"},
      {R"({"arch": "upper", "line": [[0, 0, 0]]})", "the arch line needs at least two finite points"},
      {R"({"arch": "all", "line": [[0, 0, 0], [1, 0, 0]]})",
       "a drawn arch line belongs to one arch: set arch to upper or lower"},
      {R"({"excluded": [19]})", "19 is not a tooth number"},
      {R"({"excluded": [48, 0]})", "0 is not a tooth number"},
      {R"({"excluded": [48], "arch": "upper"})", ""},
  };
  for (const auto& row : rows) {
    // Lays the keys of the row over a full set of default parameters, so the reader gets a
    // complete record and each row differs from the defaults only in what it names.
    auto p = qva_algo::setup::read_params([&] {
      Value v = qva_algo::setup::params_value(qva_algo::setup::Params{});
      const Value given = qv_json::parse(row.params).value();
      for (const auto& [k, e] : given.items()) v[k] = e;
      return v;
    }());
    ASSERT_TRUE(p) << row.params;
    auto r = qva_module::commands::setup::check(*p);
    if (*row.error == '\0') {
      EXPECT_TRUE(r) << row.params << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << row.params;
      EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid);
      EXPECT_EQ(r.error().text, row.error) << row.params;
    }
  }
}

TEST(SetupCommand, ParametersAreReadOverTheStoredSettings) {
  const qv_case::CaseState empty{qv_case::Case::make("E")};
  // Nothing separated: the parameters were read and checked, then no arch.
  auto none = run(empty, Value());
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text.find("no arch has tooth colours"), std::string::npos);
  // Naming an arch changes the refusal: the message then speaks of that arch instead of saying
  // that none can be used.
  auto named = run(empty, qv_json::parse(R"({"arch": "upper"})").value());
  ASSERT_FALSE(named);
  EXPECT_NE(named.error().text.find("upper arch has no tooth colours"), std::string::npos);

  // Here null is not a way to leave a number out, unknown keys are refused, and "both" is no arch
  // name, although "all" is one.
  for (const char* bad : {R"({"line_sigma_mm": null})", R"({"bogus": 1})", R"({"arch": "both"})"}) {
    auto r = run(empty, qv_json::parse(bad).value());
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().text;
  }
  auto scalar = run(empty, Value(5));
  ASSERT_FALSE(scalar);
  EXPECT_EQ(scalar.error().text, "parameters: expected an object, got 5");

  // A stored setting out of the algorithm's trust range is refused through
  // the resolved parameters.
  DemoCase d = lower_case();
  // No parameters are passed, so the refusal can come only from this stored value. The settings
  // command would not have accepted it, as its upper limit is 0.5.
  d.s.settings.setup.enamel_fraction = 3.0;
  auto r = run(d.with_state(), Value());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("enamel_fraction"), std::string::npos);
}

TEST(SetupCommand, LowerArchIsComputedWithLockedAndExcludedTeeth) {
  DemoCase d = lower_case();
  // A quarter millimetre along x with no rotation, easy to recognise if it survives the run.
  const Pose held = Pose::make({0.25, 0.0, 0.0}, {0.0, 0.0, 0.0, 1.0});
  // Three kinds of lock: 31 is plainly locked, 41 is locked but also excluded in the call below,
  // and 11 lies in the arch that is not computed.
  d.s.setup.locked = {fdi_of(31), fdi_of(41), fdi_of(11)};
  d.s.setup.poses[fdi_of(31)] = held;
  d.s.setup.poses[fdi_of(41)] = held;
  d.s.setup.poses[fdi_of(11)] = held;  // the other arch, untouched
  // An upper step stored ahead of the run, to show that computing the lower arch replaces only the
  // lower steps.
  d.s.setup.ipr.push_back({{fdi_of(11), fdi_of(21)}, 0.2});
  d.s.setup.poses[fdi_of(38)] = held;  // not measured, not locked: dropped
  const qv_case::CaseState before = d.with_state();
  auto r = run(before, qv_json::parse(R"({"excluded": [41, 32, 18]})").value());
  ASSERT_TRUE(r) << r.error().text;
  const Value& out = r->second;
  ASSERT_FALSE(out.contains("upper"));
  const Value& a = out["lower"];

  // Locked and measured, ascending; the excluded teeth of this arch in the
  // order given (18 belongs to the other arch).
  EXPECT_EQ(numbers(a["locked"]), (std::vector<uint8_t>{31, 41}));
  EXPECT_EQ(numbers(a["excluded"]), (std::vector<uint8_t>{41, 32}));
  EXPECT_EQ(a["sequence"].size(), 14u);
  EXPECT_EQ(a["frame_source"], "seeds");

  const AlignersState& s = state_of(r->first);
  // Locked 31 keeps its pose and is not reported; locked but excluded 41 is
  // treated like the other teeth.
  EXPECT_EQ(s.setup.poses.at(fdi_of(31)), held);
  EXPECT_FALSE(a["teeth"].contains("31"));
  // The planted pose of 41 must not linger: an entry may exist only if the run reported one for
  // that tooth.
  EXPECT_EQ(s.setup.poses.contains(fdi_of(41)), a["teeth"].contains("41"));
  EXPECT_EQ(s.setup.poses.at(fdi_of(11)), held);
  EXPECT_FALSE(s.setup.poses.contains(fdi_of(38)));
  EXPECT_EQ(s.setup.locked, state_of(before).setup.locked);

  // Every reported tooth is stored as reported; the mild malposition moves
  // several teeth.
  EXPECT_GE(a["moved"].size(), 3u);
  // JSON keys are text, so the tooth number is parsed back before its stored pose is looked up;
  // at() throws if a reported tooth was not stored.
  for (const auto& [key, t] : a["teeth"].items()) {
    const Pose& p = s.setup.poses.at(fdi_of(static_cast<uint8_t>(std::stoi(key))));
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(t["translation_mm"][k].get<double>(), p.t[k]);
    EXPECT_GE(t["rotation_deg"].get<double>(), 0.0);
    EXPECT_LT(t["rotation_deg"].get<double>(), 40.0);
  }

  // The upper IPR step survives; lower steps follow the output in order.
  ASSERT_FALSE(s.setup.ipr.empty());
  EXPECT_EQ(s.setup.ipr.front().between.first, fdi_of(11));
  EXPECT_EQ(s.setup.ipr.size(), 1 + a["ipr"].size());
  // The kept upper step occupies index 0, so step i of the report is found at 1 + i in the stored
  // list.
  for (size_t i = 0; i < a["ipr"].size(); ++i) {
    const Value& e = a["ipr"][i];
    EXPECT_EQ(s.setup.ipr[1 + i].between.first.get(), e["a"].get<uint8_t>());
    EXPECT_DOUBLE_EQ(s.setup.ipr[1 + i].amount_mm, e["mm"].get<double>());
  }
  ASSERT_TRUE(s.setup.results.contains(ScanRole::Lower));
  EXPECT_DOUBLE_EQ(s.setup.results.at(ScanRole::Lower).residual_crowding_mm,
                   a["residual_crowding_mm"].get<double>());
  EXPECT_EQ(s.setup.results.at(ScanRole::Lower).notes.size(), a["notes"].size());
  ASSERT_TRUE(s.setup.lines.contains(ScanRole::Lower));
  EXPECT_GE(s.setup.lines.at(ScanRole::Lower).size(), 2u);
  EXPECT_TRUE(s.stages.empty());
  EXPECT_TRUE(state_of(before).setup.results.empty());  // the given case is untouched
}

TEST(SetupCommand, IprSurfacesFollowTheSidesOfTheArch) {
  struct Row {
    uint8_t a, b;
    const char* on_a;
    const char* on_b;
  };
  // The mesial side faces the midline and the distal side faces away from it. Between 11 and 12,
  // tooth 11 is nearer the midline, so its distal side meets the mesial side of 12; swapping the
  // arguments swaps the answers. Across the midline, as with 11 and 21, both sides are mesial. The
  // milk teeth 51, 61, 84 and 85 follow the same rule.
  const Row rows[] = {
      {11, 12, "distal", "mesial"}, {12, 11, "mesial", "distal"}, {11, 21, "mesial", "mesial"},
      {31, 41, "mesial", "mesial"}, {44, 45, "distal", "mesial"}, {33, 34, "distal", "mesial"},
      {51, 61, "mesial", "mesial"}, {84, 85, "distal", "mesial"},
  };
  for (const auto& r : rows) {
    const auto [a, b] = ipr_surfaces(fdi_of(r.a), fdi_of(r.b));
    // The numbers are cast to int because a uint8_t would be printed as a character.
    EXPECT_STREQ(a, r.on_a) << int(r.a) << "-" << int(r.b);
    EXPECT_STREQ(b, r.on_b) << int(r.a) << "-" << int(r.b);
  }
}

TEST(SetupCommand, BothArchesNeedTheBiteAndAFailingLowerStoresNothing) {
  DemoCase d = both_case();
  ASSERT_TRUE(qva_algo::occlusion::bite_needed(d.with_state()));
  {
    // The bite is demanded even though only the upper arch is asked for: what counts is that the
    // case needs one.
    auto r = run(d.with_state(), qv_json::parse(R"({"arch": "upper"})").value());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("the bite comes first"), std::string::npos);
  }
  d.s.bite_registered = true;
  ASSERT_FALSE(qva_algo::occlusion::bite_needed(d.with_state()));
  // With no arch named, both are computed in a single run.
  auto ok = run(d.with_state(), Value());
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_TRUE(ok->second.contains("upper") && ok->second.contains("lower"));

  // Upper computes, then the lower colours do not fit the scan.
  const qv_case::Scan* lower = d.state.case_.scan(ScanRole::Lower);
  qv_mesh::TriMesh short_labels = *d.state.blobs.get(lower->mesh);
  // Label and vertex are removed as a pair, so the mesh stays consistent in itself and differs
  // only from the scan, by one vertex. The faces are emptied because one of them could still point
  // at the removed vertex.
  short_labels.vertex_labels->pop_back();
  short_labels.vertices.pop_back();
  short_labels.faces.clear();
  d.s.labels[ScanRole::Lower] = d.state.blobs.insert(short_labels);
  const qv_case::CaseState before = d.with_state();
  auto r = run(before, Value());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("lower arch do not match the scan"), std::string::npos) << r.error().text;
  // The refusal carries no case, so the upper result computed first is lost with it, and the input
  // case still has no poses.
  EXPECT_TRUE(state_of(before).setup.poses.empty());
}

TEST(SetupSettings, PatchesAreCheckedOverTheWholeRecord) {
  const qv_case::CaseState empty{qv_case::Case::make("E")};
  auto settings = [&](const qv_case::CaseState& c, const char* p) {
    return run_settings(c, qv_json::parse(p).value(), qv_jobs::JobCtx::detached());
  };
  auto same = run_settings(empty, Value(), qv_jobs::JobCtx::detached());
  ASSERT_TRUE(same);
  // The reply lists the complete record of 30 settings, even when the patch gives none.
  EXPECT_EQ(same->second.size(), 30u);
  EXPECT_EQ(state_of(same->first).settings.setup, qva_model::SetupSettings{});

  struct Row {
    const char* patch;
    const char* error;  // empty: accepted
  };
  // 20.0000000005 is 5e-10 over the limit of 20 and passes, 20.01 does not. With two keys in one
  // patch, line_sigma_mm is the one reported although distal_max_mm is written first. A null
  // fix_third is accepted, unlike the null line_sigma_mm that a run refuses. Lists are read by
  // position, and one with 31 entries for 30 settings is refused.
  const Row rows[] = {
      {"{}", ""},
      {R"({"line_sigma_mm": 20.0000000005})", ""},
      {R"({"line_sigma_mm": 20.01})", "line_sigma_mm must be between 1 and 20 (got 20.01)"},
      {R"({"enamel_fraction": 0.05})", "enamel_fraction must be between 0.1 and 0.5 (got 0.05)"},
      {R"({"distal_max_mm": 0.6, "line_sigma_mm": 0})", "line_sigma_mm must be between 1 and 20 (got 0)"},
      {R"({"priority": "exp_ipr_pro", "ipr_zone": "all"})", ""},
      {R"({"ipr_zone": "both"})", "parameters: "},
      {R"({"fix_third": null})", ""},
      {R"({"fixthird": true})", "parameters: "},
      {R"(["premolars", 6])", ""},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31])", "parameters: "},
  };
  for (const auto& row : rows) {
    auto r = settings(empty, row.patch);
    if (*row.error == '\0') {
      ASSERT_TRUE(r) << row.patch << ": " << r.error().text;
      EXPECT_EQ(r->second.size(), 30u);
    } else {
      ASSERT_FALSE(r) << row.patch;
      // Compared by prefix, since some rows give only the "parameters: " start of a longer
      // message.
      EXPECT_TRUE(r.error().text.starts_with(row.error)) << r.error().text;
    }
  }
  // The first entry goes to align_scope and the second to line_sigma_mm; settings beyond the end
  // of the list, such as fix_third, keep their value.
  auto arr = settings(empty, R"(["premolars", 6])");
  const auto& st = state_of(arr->first).settings.setup;
  EXPECT_EQ(st.align_scope, qva_model::SetupScope::Premolars);
  EXPECT_EQ(st.line_sigma_mm, 6.0);
  EXPECT_EQ(st.fix_third, true);
  // The tolerance only lets the value through; it is stored as given and not pulled back to 20.
  EXPECT_EQ(state_of(settings(empty, R"({"line_sigma_mm": 20.0000000005})")->first).settings.setup.line_sigma_mm,
            20.0000000005);
  auto chosen = settings(empty, R"({"priority": "exp_ipr_pro", "ipr_zone": "all"})");
  EXPECT_EQ(chosen->second["priority"], "exp_ipr_pro");
  EXPECT_EQ(chosen->second["ipr_zone"], "all");

  // A stored value out of range fails every patch that leaves it alone.
  DemoCase d;
  d.s.settings.setup.retract_max_mm = 9.0;
  // The patch touches fix_molars alone, yet the stored 9 is what gets refused, because the merged
  // record is checked.
  auto stuck = settings(d.with_state(), R"({"fix_molars": true})");
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().text, "retract_max_mm must be between 0 and 4 (got 9)");

  // Final poses and results stay.
  d.s.settings.setup.retract_max_mm = 2.0;
  d.s.setup.poses[fdi_of(11)] = Pose::make({1, 0, 0}, {0, 0, 0, 1});
  auto kept = settings(d.with_state(), R"({"fix_molars": true})");
  ASSERT_TRUE(kept);
  // Compares the whole setup record, so a settings change that cleared or recomputed any part of
  // it would show here.
  EXPECT_EQ(state_of(kept->first).setup, d.s.setup);
  EXPECT_TRUE(state_of(kept->first).settings.setup.fix_molars);
}

TEST(SetupReset, ClearsTheArchAndNamesWhatWent) {
  auto reset = [](const qv_case::CaseState& c, const Value& p) {
    return run_reset(c, p, qv_jobs::JobCtx::detached());
  };
  const qv_case::CaseState empty{qv_case::Case::make("E")};
  // Having nothing to clear is a success with an empty list, not a refusal.
  auto nothing = reset(empty, Value());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->second, qv_json::parse(R"({"cleared": []})").value());

  DemoCase d;
  const Pose p = Pose::make({1, 0, 0}, {0, 0, 0, 1});
  // Both arches get data of every kind the checks below look at, so a reset that reaches into the
  // wrong arch is noticed.
  for (uint8_t t : {11, 21, 31, 41}) d.s.setup.poses[fdi_of(t)] = p;
  d.s.setup.locked = {fdi_of(31)};
  d.s.setup.ipr = {{{fdi_of(11), fdi_of(21)}, 0.2}, {{fdi_of(31), fdi_of(41)}, 0.3}};
  d.s.setup.lines[ScanRole::Upper] = {{0, 0, 0}, {1, 0, 0}};
  d.s.setup.lines[ScanRole::Lower] = {{0, 0, 0}, {1, 0, 0}};
  d.s.setup.drawn[ScanRole::Lower] = {{0, 0, 0}, {2, 0, 0}};
  d.s.setup.results[ScanRole::Upper] = {};
  d.s.setup.results[ScanRole::Lower] = {};
  qva_model::Stage st;
  st.index = 1;
  for (uint8_t t : {11, 31}) st.poses[fdi_of(t)] = p;
  d.s.stages = {st};

  auto lower = reset(d.with_state(), qv_json::parse(R"({"arch": "lower"})").value());
  ASSERT_TRUE(lower) << lower.error().text;
  EXPECT_EQ(lower->second["cleared"], qv_json::parse(R"(["setup", "stages"])").value());
  const AlignersState& s = state_of(lower->first);
  EXPECT_EQ(s.setup.poses.size(), 2u);
  EXPECT_TRUE(s.setup.poses.contains(fdi_of(11)));
  // The lock and the drawn line of the lower arch survive the reset, while its poses, its computed
  // line and its IPR step go.
  EXPECT_EQ(s.setup.locked, (std::set<Fdi>{fdi_of(31)}));
  EXPECT_TRUE(s.setup.drawn.contains(ScanRole::Lower));
  EXPECT_FALSE(s.setup.lines.contains(ScanRole::Lower));
  EXPECT_TRUE(s.setup.lines.contains(ScanRole::Upper));
  EXPECT_EQ(s.setup.ipr.size(), 1u);
  // The stage itself stays because it still holds the pose of 11; only the pose of 31 is taken out
  // of it.
  ASSERT_EQ(s.stages.size(), 1u);
  EXPECT_TRUE(s.stages[0].poses.contains(fdi_of(11)));
  EXPECT_FALSE(s.stages[0].poses.contains(fdi_of(31)));

  // Only the upper arch has a final position, only the lower has stages.
  DemoCase split;
  split.s.setup.poses[fdi_of(11)] = p;
  qva_model::Stage low;
  low.index = 1;
  low.poses[fdi_of(31)] = p;
  split.s.stages = {low};
  // Without an arch the reset covers both, and the list joins what went from either: "setup" from
  // the upper arch and "stages" from the lower.
  auto both = reset(split.with_state(), Value());
  ASSERT_TRUE(both);
  EXPECT_EQ(both->second["cleared"], qv_json::parse(R"(["setup", "stages"])").value());

  // "all" is a valid arch for a run but not here, where both arches are meant by leaving the arch
  // out.
  for (const char* bad : {R"({"arch": "bite"})", R"({"arch": "all"})", R"({"side": "upper"})"}) {
    auto r = reset(empty, qv_json::parse(bad).value());
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().text;
  }
  auto arr = reset(d.with_state(), qv_json::parse(R"(["upper"])").value());
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->second["cleared"], qv_json::parse(R"(["setup", "stages"])").value());
}

TEST(SetupCommand, SpecsAreRegisteredInOrder) {
  const auto list = specs();
  // The entries are then addressed by index, so a new command needs this count and the order below
  // updated.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "aligners.planning.setup.automatic");
  EXPECT_EQ(list[1].id, "aligners.settings.setup");
  EXPECT_EQ(list[2].id, "aligners.planning.setup.reset");
  for (const auto& s : list) {
    EXPECT_TRUE(qva_module::commands::is_registered(s.id));
    const Value schema = s.schema();
    // The published schema has to agree with the readers, which refuse unknown keys.
    EXPECT_EQ(schema["additionalProperties"], false) << s.id;
  }
  // Must equal the 30 settings in the reply, so a new setting has to be added to the schema as
  // well.
  EXPECT_EQ(settings_schema()["properties"].size(), 30u);
}

}  // namespace
