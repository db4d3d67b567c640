// The automatic pipeline: its plan per case, and its run over stand-in
// commands (progress ranges, skipped bite, arch restart, rewording and
// cancellation).
#include <gtest/gtest.h>

#include <map>

#include "qva_algo/occlusion/arch_check.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/wrappers.hpp"
#include "qva_module/module.hpp"

namespace qva_module::commands::auto_ {
namespace {

using qv_case::Fdi;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::AlignersState;

// Runs during static initialisation, before the tests. The language is set before the message
// loader is first used, because the tests below compare English texts word for word. The constant
// exists only for this side effect.
[[maybe_unused]] const int kPinned = [] {
  ::setenv("LANGUAGE", "en", 1);
  ::setenv("LANG", "C", 1);
  ::setenv("LC_ALL", "C", 1);
  (void)qva_module::loader();
  return 0;
}();

// Dereferences without a check, so pass only valid tooth numbers, such as 11 or 36.
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

struct CaseOpts {
  std::vector<ScanRole> scans{ScanRole::Upper, ScanRole::Lower};
  std::vector<uint8_t> seeds = {};  // marked teeth
  bool labelled = false;  // labels on both arches: the bite is needed
  bool bite_registered = false;
};

// Builds a case that is just complete enough for planning: a single triangle per scan, with seeds
// and labels that say something is there without describing real teeth.
qv_case::CaseState make_case(const CaseOpts& o) {
  qv_case::CaseState state{qv_case::Case::make("AUTO")};
  AlignersState s;
  for (ScanRole r : o.scans) {
    // The role goes into the first vertex's height, which makes the mesh of each role different,
    // so two scans cannot end up as the same mesh.
    qv_mesh::TriMesh m({{0, 0, float(r)}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    qv_case::Scan scan;
    scan.role = r;
    scan.source_name = "scan.stl";
    scan.mesh = state.blobs.insert(m);
    // The scan's own mesh serves as its labels: the tests need labels to be present, not to be
    // right. A bite scan never gets any.
    if (o.labelled && r != ScanRole::Bite) s.labels[r] = scan.mesh;
    state.case_.scans.push_back(scan);
  }
  for (uint8_t n : o.seeds) s.seeds.push_back({fdi(n), {}});
  s.bite_registered = o.bite_registered;
  state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
  return state;
}

std::vector<std::string> ids(const std::vector<Step>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.emplace_back(s.id);
  return out;
}

const std::vector<std::string> kTail{"aligners.preparation.reconstruction.automatic", "aligners.preparation.gingiva",
                                     "aligners.diagnosis.space-analysis"};

// Fixes the whole default order. Steps done per arch come as pairs with the upper arch first, and
// the others appear once for the case.
TEST(AutoPlan, TwoUnmarkedArchesWithDefaults) {
  const auto steps = plan(make_case({}), Params{}).value();
  EXPECT_EQ(ids(steps), (std::vector<std::string>{
                            "aligners.preparation.numbering.automatic", "aligners.preparation.numbering.automatic",
                            "aligners.preparation.orientation.automatic", "aligners.preparation.segmentation.automatic",
                            "aligners.preparation.segmentation.check", "aligners.preparation.segmentation.check",
                            "aligners.preparation.reconstruction.automatic", "aligners.preparation.gingiva",
                            "aligners.diagnosis.space-analysis", "aligners.occlusion.virtual-bite",
                            "aligners.planning.setup.automatic", "aligners.planning.staging.automatic",
                            "aligners.review.classify", "aligners.planning.schedule", "aligners.occlusion.contact-map"}));
  EXPECT_EQ(steps[0].params, Value::parse(R"({"arch":"upper","third_molars":false,"missing":[]})"));
  EXPECT_EQ(steps[1].params["arch"], "lower");
  EXPECT_EQ(steps[4].params, Value::parse(R"({"arch":"upper","correct":true,"third_molars":false,"missing":[]})"));
  EXPECT_EQ(steps[5].params["correct"], true);
  // Only the step at index 9, the virtual bite, depends on whether a bite is needed when the run
  // gets there.
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].when_bite_needed, i == 9) << i;
  // Without a start date the schedule gets an empty object, while orientation at index 2 gets
  // null.
  EXPECT_EQ(steps[13].params, Value::object());
  EXPECT_TRUE(steps[2].params.is_null());
}

TEST(AutoPlan, SeedsChoiceAndChecks) {
  // Hand marks on the upper arch only: the lower is numbered, and only its
  // check corrects.
  auto upper_marked = plan(make_case({.seeds = {11, 21}}), Params{}).value();
  // Teeth 11 and 21 both belong to the upper arch, so just one numbering step remains and the
  // later steps move up by one: the two checks are now at 3 and 4.
  ASSERT_EQ(upper_marked[0].params["arch"], "lower");
  EXPECT_NE(upper_marked[1].id, "aligners.preparation.numbering.automatic");
  EXPECT_EQ(upper_marked[3].params["arch"], "upper");
  // Marks set by hand are not to be corrected by the check; marks the program finds itself are.
  EXPECT_EQ(upper_marked[3].params["correct"], false);
  EXPECT_EQ(upper_marked[4].params["correct"], true);

  // With All, both arches are numbered again although both have marks, so both checks correct. The
  // list of missing teeth is passed on as given: 200 is no tooth number, yet the plan does not
  // refuse it.
  auto all = plan(make_case({.seeds = {11, 31}}), Params{.seeds = Seeds::All, .third_molars = true, .missing = {18, 200}})
                 .value();
  EXPECT_EQ(all[0].params, Value::parse(R"({"arch":"upper","third_molars":true,"missing":[18,200]})"));
  EXPECT_EQ(all[1].params["arch"], "lower");
  EXPECT_EQ(all[4].params["correct"], true);
  EXPECT_EQ(all[5].params["correct"], true);

  // Keep forbids numbering, and tooth 11 marks the upper arch only. The plan itself fails, before
  // any step could run.
  auto keep_fail = plan(make_case({.seeds = {11}}), Params{.seeds = Seeds::Keep});
  ASSERT_FALSE(keep_fail);
  EXPECT_EQ(keep_fail.error().kind, CommandError::Kind::Invalid);
  EXPECT_EQ(keep_fail.error().text, "the lower arch has no tooth marks: mark the teeth, or let the program find them");
  // Tooth 46 is a lower one, so both arches are marked and numbering drops out. The list starts
  // with orientation, and the checks sit at 2 and 3 without correcting.
  auto keep = plan(make_case({.seeds = {11, 46}}), Params{.seeds = Seeds::Keep}).value();
  EXPECT_EQ(keep[0].id, "aligners.preparation.orientation.automatic");
  EXPECT_EQ(keep[2].params["correct"], false);
  EXPECT_EQ(keep[3].params["correct"], false);

  // Module data of another kind.
  qv_case::CaseState odd = make_case({});
  odd.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qv_case::OpaqueModuleData>(9u, Value::object()));
  EXPECT_EQ(plan(odd, Params{}).error().text, "the Aligners data cannot be read");
}

TEST(AutoPlan, BiteContactsAndExport) {
  auto with_bite = ids(plan(make_case({.scans = {ScanRole::Upper, ScanRole::Lower, ScanRole::Bite}}), Params{}).value());
  // With a bite scan the registration takes the very place that the virtual bite has in the
  // default plan.
  EXPECT_EQ(with_bite[9], "aligners.occlusion.bite-registration.icp");

  // One arch needs one numbering and one check, so seven steps come before the bite and it lands
  // at index 7. It is not conditional here, and the plan ends with the schedule because there is
  // no contact map.
  auto one = plan(make_case({.scans = {ScanRole::Lower}}), Params{}).value();
  const auto one_ids = ids(one);
  EXPECT_EQ(std::count(one_ids.begin(), one_ids.end(), "aligners.preparation.segmentation.check"), 1);
  EXPECT_EQ(one_ids[7], "aligners.occlusion.align");
  EXPECT_FALSE(one[7].when_bite_needed);
  EXPECT_EQ(one_ids.back(), "aligners.planning.schedule");

  // Switching occlusion off must remove each step of that group, for one arch as well as for two.
  for (const auto& scans : {std::vector{ScanRole::Lower}, std::vector{ScanRole::Upper, ScanRole::Lower}}) {
    const auto off = ids(plan(make_case({.scans = scans}), Params{.occlusion = false}).value());
    for (const auto& id : off) EXPECT_TRUE(id.find("occlusion") == std::string::npos) << id;
  }

  // A folder of blanks counts as none, yet " out " is handed on with its spaces. Shells or a full
  // report select the report command, otherwise the STL export runs. The quality appears only
  // together with shells, and the dates only when they are set.
  const struct {
    Params p;
    std::string id;    // empty: no export step
    std::string json;  // the export step's parameters
  } exports[] = {
      {Params{.export_dir = "  \t"}, "", ""},
      {Params{.export_dir = " out ", .shells = true}, "aligners.output.report",
       R"({"dir":" out ","shells":true,"quality":"draft"})"},
      {Params{.export_dir = "/x", .full_report = true}, "aligners.output.report", R"({"dir":"/x","shells":false})"},
      {Params{.start_date = "2027-01-04", .interval_days = 10, .export_dir = "/x"}, "aligners.output.export-stl",
       R"({"dir":"/x","start_date":"2027-01-04","interval_days":10})"},
  };
  for (const auto& e : exports) {
    const auto steps = plan(make_case({}), e.p).value();
    if (e.id.empty()) {
      EXPECT_EQ(steps.back().id, "aligners.occlusion.contact-map");
      continue;
    }
    EXPECT_EQ(steps.back().id, e.id);
    EXPECT_EQ(steps.back().params, Value::parse(e.json));
  }
  // The start date reaches the schedule at index 13 even when nothing is exported.
  const auto dated = plan(make_case({}), Params{.start_date = "2027-01-04"}).value();
  EXPECT_EQ(dated[13].params, Value::parse(R"({"start_date":"2027-01-04"})"));
}

TEST(AutoPlan, ParameterReading) {
  // Null stands for all defaults. An array is read by position in field order, so the three values
  // below are seeds, third molars and missing teeth.
  EXPECT_EQ(read_params(Value()).value(), Params{});
  EXPECT_EQ(read_params(Value::parse(R"(["all", true, [18]])")).value(),
            (Params{.seeds = Seeds::All, .third_molars = true, .missing = {18}}));
  // One fault per row: an unknown field, an unknown choice, a tooth number above 255, an unknown
  // quality, and a number where a boolean belongs.
  for (const char* bad : {R"({"arch":"upper"})", R"({"seeds":"some"})", R"({"missing":[256]})",
                          R"({"quality":"best"})", R"({"occlusion":1})"}) {
    auto r = read_params(Value::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid);
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().text;
  }
  const Value schema = params_schema();
  EXPECT_EQ(schema["title"], "Params");
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"].size(), 10u);
  EXPECT_EQ(schema["$defs"]["Seeds"]["oneOf"].size(), 3u);
  EXPECT_EQ(schema["properties"]["quality"]["default"], "draft");
}

// --- running over stand-in commands -----------------------------------------

struct Call {
  std::string id;
  Value params;
  // The progress found on entering the step, before the step itself has done anything.
  float fraction = 0;
  // The part of the whole progress given to this step, as its start and end.
  std::pair<float, float> range;
};

// What each stand-in does; reset per test.
struct Fakes {
  std::vector<Call> calls;
  // The error to return, by command id. The call is still recorded.
  std::map<std::string, CommandError> fail;
  std::string cancel_at;
  Value detect_output = Value::object();
  // Widths the stand-in reconstruction measures, per arch the scan is on.
  std::map<ScanRole, std::map<uint8_t, double>> widths;
  // Doubts the stand-in numbering leaves, per arch it numbers.
  std::map<ScanRole, std::vector<std::string>> numbering_doubts;
  // Collisions the stand-in staging leaves, per arch.
  std::map<ScanRole, std::vector<qva_model::CollisionLeft>> collisions;
  // The id of the latest lookup. The same plain function stands in for each command and is not
  // told its id, so it reads it from here.
  std::string current;
};
Fakes g;

// Records the call before anything else, so steps that fail or are cancelled are counted too.
// Cancelling comes next, then a planned failure, then the few ids that change the case; other ids
// return the case untouched.
CommandResult<RunOutput> fake_run(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  g.calls.push_back({g.current, params, ctx.progress().fraction, step_fraction(ctx)});
  if (g.current == g.cancel_at) {
    // Cancels the token as well as returning the error, as a real cancellation in the middle of a
    // step would show both.
    ctx.cancel_token().cancel();
    return std::unexpected(CommandError::cancelled());
  }
  if (auto it = g.fail.find(g.current); it != g.fail.end()) return std::unexpected(it->second);
  if (g.current == "aligners.case.detect-arch") return RunOutput{state, g.detect_output};
  // Takes part only when a test has planned doubts. Otherwise numbering falls through to the last
  // line and leaves no marks.
  if (g.current == "aligners.preparation.numbering.automatic" && !g.numbering_doubts.empty()) {
    AlignersState s = *state.module_data<AlignersState>(qva_model::kAlignersModuleId);
    const ScanRole role = params.value("arch", "") == "lower" ? ScanRole::Lower : ScanRole::Upper;
    // One mark per numbered arch, 11 or 31, so that the stop can be shown to keep the work of both
    // numberings.
    s.seeds.push_back({fdi(role == ScanRole::Upper ? 11 : 31), {}});
    // An arch without an entry gets an empty list, which means no doubts.
    s.set_numbering_doubts(role, g.numbering_doubts[role]);
    qv_case::CaseState next = state;
    next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
    return RunOutput{next, Value{{"numbered", true}}};
  }
  if (g.current == "aligners.planning.staging.automatic" && !g.collisions.empty()) {
    AlignersState s = *state.module_data<AlignersState>(qva_model::kAlignersModuleId);
    s.staging_collisions = g.collisions;
    qv_case::CaseState next = state;
    next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
    return RunOutput{next, Value{{"staged", true}}};
  }
  if (g.current == "aligners.preparation.reconstruction.automatic") {
    AlignersState s = *state.module_data<AlignersState>(qva_model::kAlignersModuleId);
    // Clears the earlier measurements first. After a scan has changed arch, widths left under the
    // old tooth numbers would mix with the new ones.
    s.tooth_geometry.clear();
    for (const auto& scan : state.case_.scans) {
      // Positions 1 to 7 are added to 10 or 30: position 6 becomes tooth 16 on an upper scan and
      // 36 on a lower one. The widths thus follow the role the scan has at the time of this build.
      const uint8_t quadrant = scan.role == ScanRole::Upper ? 10 : 30;
      for (const auto& [n, w] : g.widths[scan.role]) s.tooth_geometry[fdi(quadrant + n)].width_md = w;
    }
    qv_case::CaseState next = state;
    next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
    return RunOutput{next, Value{{"built", true}}};
  }
  return RunOutput{state, Value{{"ran", g.current}}};
}
Value no_schema() { return Value::object(); }

// Every id is served by the stand-in under its real name key.
std::optional<CommandSpec> fake_lookup(std::string_view id) {
  // The one id that is treated as unknown, for the error of an unregistered step.
  if (id == "aligners.missing.step") return std::nullopt;
  // Remembers the id for fake_run, so a command has to be run before the next lookup.
  g.current = std::string(id);
  // Borrowing the real label key lets the tests see the step names users read in errors. An id the
  // registry does not know is its own label.
  auto real = registered(id);
  return CommandSpec{id, real ? real->label_key : id, "", no_schema, fake_run};
}

class AutoRun : public ::testing::Test {
 protected:
  void SetUp() override { g = Fakes{}; }
  CommandResult<RunOutput> run(const qv_case::CaseState& s, Value params = nullptr,
                               const qv_jobs::JobCtx& ctx = qv_jobs::JobCtx::detached()) {
    return run_auto(s, params, ctx, fake_lookup);
  }
  static std::vector<std::string> called() {
    std::vector<std::string> out;
    for (const auto& c : g.calls) out.push_back(c.id);
    return out;
  }
};

// The recognition of the arch comes before the 15 planned steps, which makes 16 equal shares.
// Labels on both arches make the conditional bite step run.
TEST_F(AutoRun, ProgressRangesPerStepAndConsecutiveIndexes) {
  const auto ctx = qv_jobs::JobCtx::detached();
  auto r = run(make_case({.labelled = true}), nullptr, ctx);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(g.calls.size(), 16u);  // recognition, then P = 15
  EXPECT_EQ(g.calls[0].id, "aligners.case.detect-arch");
  // Recognition runs outside the shares of the plan, so its range still ends at 1.
  EXPECT_EQ(g.calls[0].range.second, 1.0f);
  EXPECT_EQ(g.calls[1].fraction, 1.0f / 16);
  // The step at index k covers k/16 to (k+1)/16, and the last one ends exactly at 1.
  EXPECT_EQ(g.calls[1].range, std::pair(1.0f / 16, 2.0f / 16));
  EXPECT_EQ(g.calls[15].range, std::pair(15.0f / 16, 16.0f / 16));
  EXPECT_EQ(ctx.progress().fraction, 1.0f);
  const Value& out = r->second;
  ASSERT_EQ(out["steps"].size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(out["steps"][i]["step"], i);
    EXPECT_EQ(out["steps"][i]["id"], g.calls[i].id);
    EXPECT_TRUE(out["steps"][i]["seconds"].is_number());
  }
  // Planned index 9, moved by one because the recognition is reported first.
  EXPECT_EQ(out["steps"][10]["id"], "aligners.occlusion.virtual-bite");
  EXPECT_EQ(out["warnings"], Value::array({"Arches put in VIRTUAL occlusion before the final position: for the "
                                           "clinical relation, register the vestibular bite"}));
  EXPECT_EQ(out["arch_check"], Value::object());
  EXPECT_EQ(out["segmentation_doubts"], Value::object());
}

// The plan still holds the bite step, but at run time it is skipped without a report. The setup
// then takes number 10, so the numbering has no gap.
TEST_F(AutoRun, RelatedArchesSkipTheBiteStep) {
  auto r = run(make_case({.labelled = true, .bite_registered = true}));
  ASSERT_TRUE(r);
  const auto c = called();
  EXPECT_EQ(std::count(c.begin(), c.end(), "aligners.occlusion.virtual-bite"), 0);
  EXPECT_EQ(r->second["steps"].size(), 15u);
  EXPECT_EQ(r->second["steps"][10]["id"], "aligners.planning.setup.automatic");
  EXPECT_EQ(r->second["steps"][10]["step"], 10);
  EXPECT_EQ(r->second["warnings"], Value::array());
}

// Every collision the staging leaves is a warning of the run, per pair.
TEST_F(AutoRun, CollisionsLeftAreWarnedPerPair) {
  // Each entry gives the aligner, the two teeth, the depth and the allowed depth. For the first,
  // 0.2229 is shown as 0.22 and the excess of 0.1229 as 0.12. The second is over by 0.0049: it
  // prints as 0.00 and is still warned about.
  g.collisions[ScanRole::Upper] = {{10, fdi(21), fdi(22), 0.2229, 0.1}, {14, fdi(12), fdi(11), 0.1049, 0.1}};
  g.collisions[ScanRole::Lower] = {{3, fdi(32), fdi(33), 0.1656, 0.1}};
  auto r = run(make_case({.labelled = true, .bite_registered = true}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second["warnings"],
            Value::array({"Collision left in the upper arch at aligner 10, teeth 21|22: 0.22 mm, 0.12 mm over the "
                          "allowed (correct the setup, add IPR or slow a tooth)",
                          "Collision left in the upper arch at aligner 14, teeth 12|11: 0.10 mm, 0.00 mm over the "
                          "allowed (correct the setup, add IPR or slow a tooth)",
                          "Collision left in the lower arch at aligner 3, teeth 32|33: 0.17 mm, 0.07 mm over the "
                          "allowed (correct the setup, add IPR or slow a tooth)"}));
}

TEST_F(AutoRun, ErrorsReworded) {
  const auto state = make_case({});
  g.fail["aligners.preparation.segmentation.automatic"] = CommandError::invalid("no teeth here");
  auto r = run(state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid);
  EXPECT_EQ(r.error().text, "Stopped at Separate teeth and gum: no teeth here");

  g = Fakes{};
  g.fail["aligners.planning.staging.automatic"] = CommandError::from(qv_command::StepError::unknown("x"));
  r = run(state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandError::Kind::Failed);
  EXPECT_TRUE(r.error().text.ends_with(": unknown step: x")) << r.error().text;

  g = Fakes{};
  // Cancellation must stay recognisable as such and not become an ordinary failure.
  g.cancel_at = "aligners.planning.setup.automatic";
  r = run(state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandError::Kind::Cancelled);

  EXPECT_EQ(run(make_case(CaseOpts{.scans = {}})).error().text, "The case has no upper or lower scan: import one first.");
  // Calls the step runner directly, with an id for which the lookup returns nothing.
  auto missing = run_step(state, {nullptr, "aligners.missing.step"}, 0, qv_jobs::JobCtx::detached(), fake_lookup);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CommandError::Kind::Failed);
  EXPECT_EQ(missing.error().text, "the step aligners.missing.step is not registered");
}

// A failed export (a full disk) keeps the case that the steps before it
// built, and names the failure; other failures still end the run.
TEST_F(AutoRun, FailedExportKeepsTheBuiltCase) {
  const auto state = make_case({.labelled = true});
  for (bool report : {false, true}) {
    // Reset on each turn, so that the failure planned for one export command is not in force for
    // the other.
    g = Fakes{};
    const std::string id = report ? "aligners.output.report" : "aligners.output.export-stl";
    g.fail[id] = CommandError::failed("/out/upper_stage_03.stl.tmp: No space left on device");
    Value params = Value{{"export_dir", "/out"}};
    if (report) params["full_report"] = true;
    auto r = run(state, params);
    // The run counts as successful although its last step failed; the failure is found in the
    // output only, under "failed" and as the last warning.
    ASSERT_TRUE(r) << r.error().message();
    const Value& out = r->second;
    const std::string failed = out.value("failed", "");
    EXPECT_TRUE(failed.starts_with("Stopped at ")) << failed;
    EXPECT_TRUE(failed.ends_with(": /out/upper_stage_03.stl.tmp: No space left on device")) << failed;
    EXPECT_EQ(out["warnings"].back(), failed);
    // The export was really attempted, yet it gets no step report: the last report is that of the
    // contact map before it.
    EXPECT_EQ(called().back(), id);
    // The case of the completed steps, with the reconstruction's work in it.
    EXPECT_EQ(out["steps"].back()["id"], "aligners.occlusion.contact-map");
    // The module data differs from the starting case, so the result is not just the input handed
    // back.
    EXPECT_NE(r->first.module(qva_model::kAlignersModuleId), state.module(qva_model::kAlignersModuleId));
  }
  g = Fakes{};
  // A cancelled export gets no such leniency: the run ends as cancelled and returns no case.
  g.cancel_at = "aligners.output.export-stl";
  EXPECT_EQ(run(state, Value{{"export_dir", "/out"}}).error().kind, CommandError::Kind::Cancelled);
}

// Doubtful numbers stop the run once both arches are numbered, before the
// segmentation and the setup: the stop is a result, the case as far as it
// went with the doubts of both arches. Marks already there whose doubts
// nobody resolved stop it too; a run after they are resolved goes on.
TEST_F(AutoRun, DoubtfulNumbersStopBeforeTheSetup) {
  g.numbering_doubts[ScanRole::Upper] = {"the numbers of 14, 15 do not fit"};
  g.numbering_doubts[ScanRole::Lower] = {"no crown between 35 and 37"};
  auto r = run(make_case({}));
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  // One line per arch with doubts, the upper arch first.
  EXPECT_EQ(out["stopped"],
            "Stopped before the setup: check the tooth numbers of the upper arch (the numbers of 14, 15 do not fit)\n"
            "Stopped before the setup: check the tooth numbers of the lower arch (no crown between 35 and 37)");
  EXPECT_EQ(out["numbering_doubts"], (Value{{"lower", {"no crown between 35 and 37"}},
                                           {"upper", {"the numbers of 14, 15 do not fit"}}}));
  const auto c = called();
  EXPECT_EQ(std::count(c.begin(), c.end(), "aligners.preparation.numbering.automatic"), 2);
  EXPECT_EQ(c.back(), "aligners.preparation.numbering.automatic");
  // The recognition and the two numberings. The doubts of the upper arch alone did not prevent the
  // lower one from being numbered.
  ASSERT_EQ(out["steps"].size(), 3u);
  EXPECT_EQ(out["steps"][2]["output"], (Value{{"numbered", true}}));
  const auto* s = r->first.module_data<AlignersState>(qva_model::kAlignersModuleId);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->seeds.size(), 2u);  // both arches' marks kept

  // Marks kept from before with their doubts: no numbering, the same stop.
  g = Fakes{};
  // Both arches already have marks, so no numbering is planned and the stop has to come from the
  // stored doubts.
  auto marked = make_case({.seeds = {11, 31}});
  AlignersState m = *marked.module_data<AlignersState>(qva_model::kAlignersModuleId);
  m.set_numbering_doubts(ScanRole::Lower, {"no crown between 35 and 37"});
  marked.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(m));
  r = run(marked);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second["numbering_doubts"], Value({{"lower", {"no crown between 35 and 37"}}}));
  EXPECT_EQ(called(), std::vector<std::string>{"aligners.case.detect-arch"});

  // Resolved (the marks edited): the run goes to the end.
  m.forget_numbering_doubts(ScanRole::Lower);
  marked.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(m));
  r = run(marked);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->second.contains("stopped"));
  const auto all = called();
  EXPECT_EQ(std::count(all.begin(), all.end(), "aligners.planning.setup.automatic"), 1);
}

TEST_F(AutoRun, SpansNestAndAreRestored) {
  const auto ctx = qv_jobs::JobCtx::detached();
  // With no span set, a step owns the whole progress.
  EXPECT_EQ(step_fraction(ctx), std::pair(0.0f, 1.0f));
  // A span set by an outer step is back once the inner step ends.
  struct Outer {
    static CommandResult<RunOutput> run(const qv_case::CaseState& s, const Value&, const qv_jobs::JobCtx& c) {
      g.calls.push_back({"outer-before", {}, 0, step_fraction(c)});
      // The inner span is taken as it stands and not scaled into the outer one. Scaling 0.2 to 0.4
      // into 0.1 to 0.5 would give 0.18 to 0.26, while the test expects 0.2 to 0.4.
      auto inner = with_span(0.2f, 0.4f, [&] { return run_step(s, {nullptr, "inner"}, 0, c, fake_lookup); });
      g.calls.push_back({"outer-after", {}, 0, step_fraction(c)});
      if (!inner) return std::unexpected(inner.error());
      return RunOutput{s, Value()};
    }
  };
  auto outer = [](std::string_view) -> std::optional<CommandSpec> {
    return CommandSpec{"outer", "outer", "", no_schema, Outer::run};
  };
  ASSERT_TRUE(with_span(0.1f, 0.5f, [&] { return run_step(make_case({}), {nullptr, "outer"}, 0, ctx, outer); }));
  ASSERT_EQ(g.calls.size(), 3u);
  EXPECT_EQ(g.calls[0].range, std::pair(0.1f, 0.5f));
  EXPECT_EQ(g.calls[1].range, std::pair(0.2f, 0.4f));
  EXPECT_EQ(g.calls[2].range, std::pair(0.1f, 0.5f));
  // Once the outermost span has ended none is left, so a later run starts from the full range
  // again.
  EXPECT_EQ(step_fraction(ctx), std::pair(0.0f, 1.0f));
  EXPECT_FALSE(current_span().has_value());
}

// Upper crown widths measured on the scan whatever its arch: a lower scan
// measured so is moved to the upper arch.
const std::map<uint8_t, double> kUpperWidths{{1, 8.6}, {2, 6.6}, {3, 7.6}, {4, 7.0}, {5, 6.5}, {6, 10.2}, {7, 9.4}};
// Told apart from the upper set mainly by the incisor against the first molar: 5.4 / 11.2 is about
// 0.48, while 8.6 / 10.2 above is about 0.84.
const std::map<uint8_t, double> kLowerWidths{{1, 5.4}, {2, 5.9}, {3, 6.9}, {4, 7.0}, {5, 7.1}, {6, 11.2}, {7, 10.5}};

// The output of a recognition that judged the single scan by shape and widths to be the given
// arch.
Value detected(const char* arch) {
  return Value{{"scans", Value::array({Value{{"to", arch}, {"detection", Value{{"source", "shape_and_widths"}}}}})}};
}

TEST_F(AutoRun, ArchCheckMovesTheScanAndRestarts) {
  const auto lower_like_upper = qva_algo::arch_check::Trial::of([] {
    qva_algo::autoseed::Widths w;
    for (const auto& [n, v] : kUpperWidths) w[fdi(30 + n)] = v;
    return w;
  }());
  ASSERT_EQ(qva_algo::arch_check::next_arch(Arch::Lower, {{Arch::Lower, lower_like_upper}}), Arch::Upper)
      << "the stand-in widths must look upper";

  g.detect_output = detected("lower");
  g.widths[ScanRole::Lower] = kUpperWidths;
  // The same widths after the move, so the second build agrees with the upper arch and the scan
  // stays there.
  g.widths[ScanRole::Upper] = kUpperWidths;
  auto r = run(make_case({.scans = {ScanRole::Lower}}));
  ASSERT_TRUE(r) << r.error().message();
  const auto c = called();
  // One build on the lower arch, then one on the upper after the restart.
  EXPECT_EQ(std::count(c.begin(), c.end(), "aligners.preparation.reconstruction.automatic"), 2);
  EXPECT_EQ(r->first.case_.scans.at(0).role, ScanRole::Upper);
  const Value& check = r->second["arch_check"];
  EXPECT_EQ(check["detected"], "lower");
  EXPECT_EQ(check["arch"], "upper");
  EXPECT_TRUE(check["tried"].contains("lower") && check["tried"].contains("upper"));
  // Reports of the first build stay and the indexes go on counting.
  const Value& steps = r->second["steps"];
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i]["step"], i);
  // Each call has its report, those of the abandoned first build included.
  EXPECT_EQ(steps.size(), c.size());
}

TEST_F(AutoRun, ArchCheckStartsOnTheLowerArchAndBuildsAtMostThreeTimes) {
  // Recognised as upper: moved to the lower arch before planning.
  g.detect_output = detected("upper");
  g.widths[ScanRole::Lower] = kLowerWidths;
  auto r = run(make_case({.scans = {ScanRole::Upper}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->first.case_.scans.at(0).role, ScanRole::Lower);
  // Keeps what the recognition said, even though the scan was moved and remained on the other
  // arch.
  EXPECT_EQ(r->second["arch_check"]["detected"], "upper");
  EXPECT_EQ(r->second["arch_check"]["arch"], "lower");

  // A scan that looks like the other arch wherever it is: moved up, moved
  // back, and the third build stays.
  auto trial_of = [](const std::map<uint8_t, double>& widths, uint8_t quadrant) {
    qva_algo::autoseed::Widths w;
    for (const auto& [n, v] : widths) w[fdi(quadrant + n)] = v;
    return qva_algo::arch_check::Trial::of(w);
  };
  // Wide and narrow teeth in turn, with an incisor to molar ratio of 12 / 3 = 4. They serve to
  // make the upper build look wrong as well.
  const std::map<uint8_t, double> odd{{1, 12}, {2, 3}, {3, 12}, {4, 3}, {5, 12}, {6, 3}, {7, 12}};
  const qva_algo::arch_check::Trials both{{Arch::Lower, trial_of(kUpperWidths, 30)}, {Arch::Upper, trial_of(odd, 10)}};
  // The scenario needs widths that send the scan back. If the check no longer does so, the else
  // branch fails the test instead of passing over it silently.
  if (qva_algo::arch_check::next_arch(Arch::Upper, both) == Arch::Lower) {
    g = Fakes{};
    g.detect_output = detected("lower");
    g.widths[ScanRole::Lower] = kUpperWidths;
    g.widths[ScanRole::Upper] = odd;
    r = run(make_case({.scans = {ScanRole::Lower}}));
    ASSERT_TRUE(r) << r.error().message();
    const auto c = called();
    // Built on the lower arch, on the upper, and on the lower again. A fourth build would go on
    // for ever with such widths, so the third one is final.
    EXPECT_EQ(std::count(c.begin(), c.end(), "aligners.preparation.reconstruction.automatic"), 3);
    EXPECT_EQ(r->first.case_.scans.at(0).role, ScanRole::Lower);
    EXPECT_EQ(r->second["arch_check"]["arch"], "lower");
  } else {
    ADD_FAILURE() << "the stand-in widths must bounce";
  }

  // With `keep` there is no arch check.
  g = Fakes{};
  // The recognition still offers an arch, but marks that are to be kept settle it: the scan is
  // built once and the check reports nothing.
  g.detect_output = detected("lower");
  r = run(make_case({.scans = {ScanRole::Lower}, .seeds = {31}}), Value{{"seeds", "keep"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second["arch_check"], Value::object());
}

TEST_F(AutoRun, UnusualRatioWarnedWithoutArchCheck) {
  const struct {
    ScanRole arch;
    double incisor, molar;
    const char* warning;  // empty: none
  } cases[] = {
      {ScanRole::Upper, 5.0, 10.0, "Incisor / molar ratio 0.50 unusual for the upper arch: check the arch"},
      {ScanRole::Lower, 8.0, 10.0, "Incisor / molar ratio 0.80 unusual for the lower arch: check the arch"},
      {ScanRole::Upper, 6.0, 10.0, ""},
      {ScanRole::Lower, 6.0, 10.0, ""},
  };
  for (const auto& c : cases) {
    g = Fakes{};
    g.widths[c.arch] = {{1, c.incisor}, {6, c.molar}};
    qva_algo::autoseed::Widths w{{fdi((c.arch == ScanRole::Upper ? 10 : 30) + 1), c.incisor},
                                 {fdi((c.arch == ScanRole::Upper ? 10 : 30) + 6), c.molar}};
    const auto trial = qva_algo::arch_check::Trial::of(w);
    // Makes sure that two widths are enough for a ratio; otherwise the rows that expect no warning
    // would pass for lack of one.
    ASSERT_TRUE(trial.ratio.has_value());
    auto r = run(make_case({}));
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> ratio;
    // Picks out the ratio warnings by their first word, since a run may add others.
    for (const auto& t : r->second["warnings"])
      if (t.get<std::string>().starts_with("Incisor")) ratio.push_back(t);
    if (!*c.warning) {
      EXPECT_TRUE(ratio.empty()) << c.incisor;
    } else {
      ASSERT_EQ(ratio.size(), 1u);
      EXPECT_EQ(ratio[0], c.warning);
    }
  }
}

// --- the compound commands ---------------------------------------------------

TEST_F(AutoRun, TwoStepsInTheHalvesOfTheProgress) {
  namespace w = wrappers;
  const auto ctx = qv_jobs::JobCtx::detached();
  // Two steps share the progress evenly: the first covers 0 to 0.5 and the second 0.5 to 1.
  const std::vector<Step> two{{Value{{"arch", "upper"}}, "aligners.planning.staging.automatic"},
                              {nullptr, "aligners.planning.schedule"}};
  auto r = w::run_steps(make_case({}), two, ctx, fake_lookup);
  ASSERT_TRUE(r);
  ASSERT_EQ(g.calls.size(), 2u);
  EXPECT_EQ(g.calls[0].fraction, 0.0f);
  EXPECT_EQ(g.calls[0].range, std::pair(0.0f, 0.5f));
  EXPECT_EQ(g.calls[1].fraction, 0.5f);
  EXPECT_EQ(g.calls[1].range, std::pair(0.5f, 1.0f));
  EXPECT_EQ(ctx.progress().fraction, 1.0f);
  ASSERT_EQ(r->second.size(), 2u);
  EXPECT_EQ(r->second[1]["step"], 1);
  EXPECT_EQ(r->second[1]["id"], "aligners.planning.schedule");

  // The first failure ends the command; cancelling in the second step too.
  g = Fakes{};
  g.fail["aligners.planning.staging.automatic"] = CommandError::not_available("later");
  auto failed = w::run_steps(make_case({}), two, qv_jobs::JobCtx::detached(), fake_lookup);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CommandError::Kind::NotAvailable);
  EXPECT_EQ(failed.error().text, "Stopped at Aligner sequence: later");
  // The second step was never started after the failure of the first.
  EXPECT_EQ(g.calls.size(), 1u);
  g = Fakes{};
  g.cancel_at = "aligners.planning.schedule";
  EXPECT_EQ(w::run_steps(make_case({}), two, qv_jobs::JobCtx::detached(), fake_lookup).error().kind,
            CommandError::Kind::Cancelled);
}

TEST(Wrappers, StepParametersAndReaders) {
  namespace w = wrappers;
  // The first step receives the arch alone. The second also gets the language, which the caller
  // did not give, and the schedule options where they are set.
  auto steps = w::aligners_steps(w::read_aligners_params(Value{{"arch", "upper"}}).value());
  EXPECT_EQ(steps[0].params, Value::parse(R"({"arch":"upper"})"));
  EXPECT_EQ(steps[1].params, Value::parse(R"({"arch":"upper","lang":"en"})"));
  // By position: arch, start date, interval in days, policy.
  steps = w::aligners_steps(w::read_aligners_params(Value::parse(R"(["lower","2027-02-01",14,"adaptive"])")).value());
  EXPECT_EQ(steps[1].params,
            Value::parse(R"({"arch":"lower","lang":"en","start_date":"2027-02-01","interval_days":14,"policy":"adaptive"})"));
  // A null policy is the same as none, whereas a null arch is refused in the list below. An
  // interval has to be a whole number that is not negative, and a fifth array element is one too
  // many for four fields.
  for (const char* ok : {"null", "{}", "[]", R"({"arch":"upper","policy":null})", R"({"interval_days":14})"})
    EXPECT_TRUE(w::read_aligners_params(Value::parse(ok))) << ok;
  for (const char* bad : {R"({"arch":null})", R"({"arch":"both"})", R"({"interval_days":-3})",
                          R"({"interval_days":14.5})", R"({"foo":1})", R"(["all",null,null,null,1])", "3"}) {
    auto r = w::read_aligners_params(Value::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().text;
  }
  for (const char* ok : {"null", "{}", "[]"}) EXPECT_TRUE(w::read_bite_params(Value::parse(ok))) << ok;
  for (const char* bad : {R"({"foo":1})", "[1]", "true"}) {
    auto r = w::read_bite_params(Value::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().text;
  }
  EXPECT_EQ(w::bite_schema()["title"], "BiteParams");
  // A schema without fields may leave "properties" out or hold it empty; both pass.
  EXPECT_FALSE(w::bite_schema().contains("properties") && !w::bite_schema()["properties"].empty());
  EXPECT_EQ(w::aligners_schema()["properties"].size(), 4u);

  // The method follows from the scans alone: a bite scan leads to registration, and without one
  // the virtual bite is used.
  EXPECT_EQ(w::bite_steps(make_case({.scans = {ScanRole::Upper, ScanRole::Lower, ScanRole::Bite}})).first, "bite_scan");
  const auto [method, bite] = w::bite_steps(make_case({}));
  EXPECT_EQ(method, "virtual_bite");
  EXPECT_EQ(ids(bite), (std::vector<std::string>{"aligners.occlusion.virtual-bite", "aligners.occlusion.contact-map"}));
}

TEST(Wrappers, RealCommandsOnAnUnusableCase) {
  namespace w = wrappers;
  // One arch: the bite answers that it does not apply and runs nothing.
  const auto one = make_case({.scans = {ScanRole::Lower}});
  auto align = w::run_align(one, nullptr, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(align) << align.error().message();
  EXPECT_EQ(align->second["applies"], false);
  EXPECT_EQ(align->second["reason"], "one_arch");
  EXPECT_FALSE(align->second.contains("steps"));
  // Refused although the case has one arch: the parameters are read before the case is looked at,
  // as in the bite commands themselves.
  EXPECT_EQ(w::run_align(one, Value{{"x", 1}}, qv_jobs::JobCtx::detached()).error().text,
            "parameters: unknown field `x`, there are no fields");
  // A numbering that finds nothing stops the command at its first step.
  auto find = w::run_find(make_case({}), nullptr, qv_jobs::JobCtx::detached());
  ASSERT_FALSE(find);
  EXPECT_TRUE(find.error().text.starts_with("Stopped at Number the teeth: ")) << find.error().text;
}

}  // namespace
}  // namespace qva_module::commands::auto_
