/*
 * Runs the staging commands on small in-memory cases and checks the new case in r->first together
 * with the JSON reply in r->second. A settings patch is merged over the stored record and the
 * merged record is range checked, so the tests cover stored values as well as given ones. The
 * tooth speed tests add the link to staging: a new speed restages the arch when it has final
 * positions and just stores the number when it has none. Refusals are compared by message text, so
 * rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "qva_testkit/planning.hpp"
#include "qva_module/commands/planning/staging.hpp"

namespace {

using namespace qva_module::commands::staging;
using namespace qva_testkit::planning;
using qv_json::Value;

// Dereferences the module data unchecked, so the case must already hold an "aligners" entry, as
// the result of a successful run does.
const AlignersState& state_of(const qv_case::CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

// Plants a state directly, without passing through run_settings, which is how a test gets an
// out-of-range value into a case.
qv_case::CaseState with(const AlignersState& s) {
  qv_case::CaseState c(qv_case::Case::make("S"));
  c.set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
  return c;
}

// Folds success and refusal into one string, so a table row or a one-line check can expect either
// "ok" or the exact message.
std::string outcome(const qv_case::CaseState& c, const Value& params) {
  auto r = run_settings(c, params, qv_jobs::JobCtx::detached());
  return r ? "ok" : r.error().message();
}

TEST(StagingSettings, StoresOnlyWhatIsGivenAndReturnsTheSettingsInForce) {
  const qv_case::CaseState empty(qv_case::Case::make("S"));
  // Null and an empty object both count as a patch that gives nothing; the case starts without
  // module data and must come back with a default state.
  for (const Value& p : {Value(), Value::object()}) {
    auto r = run_settings(empty, p, qv_jobs::JobCtx::detached());
    ASSERT_TRUE(r);
    EXPECT_EQ(state_of(r->first), AlignersState{});
    EXPECT_EQ(r->second["interval_days"], 14);
    EXPECT_EQ(r->second["interval_policy"], "fixed");
    EXPECT_TRUE(r->second["start_date"].is_null());
    EXPECT_EQ(r->second["staging"].size(), 11u);
    EXPECT_EQ(r->second["staging"]["step_rotation_round_deg"], 1.5);
  }
  // Both odd numbers lie 5e-10 outside their range (0.5 at the top, 0 at the bottom) and pass,
  // while the refusal table below goes 2e-9 outside and fails, so the tolerance lies between the
  // two. The date loses its leading space and trailing no-break space, and month and day are
  // padded to two digits.
  auto r = run_settings(empty,
                        {{"step_linear_mm", 0.5000000005},
                         {"pattern", "structured"},
                         {"interval_policy", "adaptive"},
                         {"start_date", " 2026-3-1\u00a0"},
                         {"collision_tol_mm", -0.0000000005}},
                        qv_jobs::JobCtx::detached());
  ASSERT_TRUE(r) << r.error().message();
  const auto& st = state_of(r->first).settings;
  EXPECT_EQ(st.staging.step_linear_mm, 0.5000000005);  // not clamped
  EXPECT_EQ(st.staging.collision_tol_mm, -0.0000000005);
  EXPECT_EQ(st.staging.pattern, qva_model::StagingPattern::Structured);
  EXPECT_EQ(st.interval_policy, qva_model::IntervalPolicy::Adaptive);
  EXPECT_EQ(st.start_date, "2026-03-01");
  EXPECT_EQ(r->second["start_date"], "2026-03-01");
  EXPECT_EQ(r->second["staging"]["pattern"], "structured");

  // A patch without a policy or date keeps them; an empty date clears it.
  auto again = run_settings(r->first, {{"interval_days", 21}}, qv_jobs::JobCtx::detached());
  EXPECT_EQ(state_of(again->first).settings.interval_policy, qva_model::IntervalPolicy::Adaptive);
  EXPECT_EQ(state_of(again->first).settings.start_date, "2026-03-01");
  // Blanks are trimmed before the date is read, so three spaces clear it just as an empty string
  // does.
  for (const char* blank : {"", "   "}) {
    auto cleared = run_settings(r->first, {{"start_date", blank}}, qv_jobs::JobCtx::detached());
    EXPECT_FALSE(state_of(cleared->first).settings.start_date);
    EXPECT_TRUE(cleared->second["start_date"].is_null());
  }
}

TEST(StagingSettings, RangesIntervalAndDateRefusals) {
  const qv_case::CaseState empty(qv_case::Case::make("S"));
  struct Row {
    Value params;
    // Empty for a patch that already fails while being read, such as -1 days or an unknown key;
    // then just the start of the message is compared.
    std::string text;
  };
  // Rows with several bad values fix the order of the checks. With collision_tol_mm,
  // step_angular_deg and interval_days all wrong, step_angular_deg is named, so neither the
  // written nor the alphabetical order decides. An interval of 22 is reported ahead of the
  // unreadable date "x".
  const Row rows[] = {
      {{{"step_linear_mm", 0.500000002}}, "invalid: step_linear_mm must be between 0.05 and 0.5 (got 0.500000002)"},
      {{{"collision_tol_mm", -0.000000002}}, "invalid: collision_tol_mm must be between 0 and 0.5 (got -0.000000002)"},
      {{{"collision_tol_mm", 0.7}, {"step_angular_deg", 4}, {"interval_days", 2}},
       "invalid: step_angular_deg must be between 0.1 and 3 (got 4)"},
      {{{"interval_days", 4}}, "invalid: interval_days must be between 5 and 21 (got 4)"},
      {{{"interval_days", 22}, {"start_date", "x"}}, "invalid: interval_days must be between 5 and 21 (got 22)"},
      {{{"start_date", "2026-02-30"}},
       "invalid: the start date 2026-02-30 is not a date: write it as YYYY-MM-DD, or leave it empty for the day the "
       "calendar is made"},
      {{{"interval_days", -1}}, ""},
      {{{"colour", 1}}, ""},
  };
  for (const Row& row : rows) {
    const std::string got = outcome(empty, row.params);
    if (row.text.empty())
      EXPECT_EQ(got.rfind("invalid: parameters: ", 0), 0u) << got;
    else
      EXPECT_EQ(got, row.text) << row.params.dump();
  }
  // Both ends of the interval range are allowed.
  for (int days : {5, 21}) EXPECT_EQ(outcome(empty, {{"interval_days", days}}), "ok");

  // A stored value out of range blocks every call until one fixes it.
  AlignersState old;
  old.settings.staging.max_crown_step_mm = 0.9;
  EXPECT_EQ(outcome(with(old), Value()), "invalid: max_crown_step_mm must be between 0.05 and 0.6 (got 0.9)");
  // The patch replaces the stored 0.9 before the check runs, so the merged record is valid again.
  EXPECT_EQ(outcome(with(old), {{"max_crown_step_mm", 0.4}}), "ok");
  AlignersState days;
  days.settings.interval_days = 30;
  EXPECT_EQ(outcome(with(days), Value::object()), "invalid: interval_days must be between 5 and 21 (got 30)");
}

TEST(ToothSpeed, RoundingToleranceAndTheToothCheck) {
  // Without final positions there is nothing to restage, so these runs show the stored number
  // alone.
  DemoCase d = demo_case({.arches = {Arch::Lower}, .setup = false});
  const qv_case::CaseState c = d.with_state();
  const auto ctx = qv_jobs::JobCtx::detached();
  struct Row {
    double speed;
    // Empty when no entry may remain, which stands for normal speed.
    std::optional<double> stored;
  };
  // Speeds are rounded to two decimals and a result of 1 is not stored: 0.994 becomes 0.99 and
  // stays, 0.996 becomes 1 and leaves no entry. 0.625 is exact in binary and must round up to
  // 0.63, which rounding half to even would turn into 0.62. 0.1999999995 passes the lower limit by
  // tolerance and is stored as 0.2.
  for (const Row& row : {Row{0.5, 0.5}, Row{0.994, 0.99}, Row{0.996, std::nullopt}, Row{1.0, std::nullopt},
                         Row{0.1999999995, 0.2}, Row{1.0000000005, std::nullopt}, Row{0.625, 0.63}}) {
    auto r = run_tooth_speed(c, {{"fdi", 36}, {"speed", row.speed}}, ctx);
    ASSERT_TRUE(r) << row.speed;
    const auto& speeds = state_of(r->first).tooth_speed;
    if (row.stored) {
      EXPECT_EQ(speeds.at(fdi_of(36)), *row.stored) << row.speed;
      EXPECT_EQ(r->second["speed"], *row.stored);
    } else {
      EXPECT_FALSE(speeds.contains(fdi_of(36))) << row.speed;
      EXPECT_TRUE(r->second["speed"].is_null());
    }
    EXPECT_EQ(r->second["restaged"], false);  // no final position in the arch
    EXPECT_TRUE(r->second["staging"].is_null());
  }
  d.s.tooth_speed[fdi_of(36)] = 0.4;
  // A missing speed, a null speed and a positional list with just the tooth all remove the stored
  // 0.4.
  for (const Value& p : {Value{{"fdi", 36}}, Value{{"fdi", 36}, {"speed", nullptr}}, Value::array({36})}) {
    auto r = run_tooth_speed(d.with_state(), p, ctx);
    ASSERT_TRUE(r) << p.dump();
    EXPECT_FALSE(state_of(r->first).tooth_speed.contains(fdi_of(36)));
  }

  // Takes the error without testing for one, so pass it only parameters that must be refused.
  auto err = [&](const Value& p) { return run_tooth_speed(c, p, ctx).error().message(); };
  EXPECT_EQ(err({{"fdi", 36}, {"speed", 0.19}}), "invalid: the speed of a tooth goes from 0.2 to 1 (got 0.19)");
  EXPECT_EQ(err({{"fdi", 36}, {"speed", 1.01}}), "invalid: the speed of a tooth goes from 0.2 to 1 (got 1.01)");
  // The speed of 7 is out of range too, yet the message names the tooth: the tooth check comes
  // before the speed check.
  for (int tooth : {0, 19, 49, 90, 16})  // 16: not built in this case
    EXPECT_EQ(err({{"fdi", tooth}, {"speed", 7}}), "invalid: tooth " + std::to_string(tooth) +
                                                       " is not one of the 3D teeth of the case: build the teeth "
                                                       "first with 3D teeth");
  // Null parameters leave the tooth at 0 and fail the tooth check, whereas an object without fdi
  // is refused while being read, as the last line shows.
  EXPECT_EQ(err(Value()), "invalid: tooth 0 is not one of the 3D teeth of the case: build the teeth first with 3D teeth");
  EXPECT_EQ(err({{"fdi", 256}}).rfind("invalid: parameters: ", 0), 0u);
  EXPECT_EQ(err({{"speed", 0.5}}), "invalid: parameters: missing field `fdi`");
}

TEST(ToothSpeed, SlowingAToothRestagesItsArchInTheSameVersion) {
  DemoCase d = demo_case({.arches = {Arch::Lower}});
  const auto ctx = qv_jobs::JobCtx::detached();
  auto r = run_tooth_speed(d.with_state(), {{"fdi", 31}, {"speed", 0.5}}, ctx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second["restaged"], true);
  EXPECT_EQ(r->second["fdi"], 31);
  const Value& staging = r->second["staging"];
  EXPECT_EQ(staging["lower"]["speed"], (Value{{"31", 0.5}}));
  const AlignersState& s = state_of(r->first);
  EXPECT_EQ(s.staging_results.at(ScanRole::Lower).slowed.at(fdi_of(31)), 0.5);

  // The same speed is planted by hand and the arch staged from scratch; reply and stages must
  // match those of run_tooth_speed, so restaging has no result of its own.
  AlignersState slowed = d.s;
  slowed.tooth_speed[fdi_of(31)] = 0.5;
  DemoCase direct = d;
  direct.s = slowed;
  Params lower;
  lower.arch = Which::Lower;
  auto fresh = run_automatic(direct.with_state(), lower, ctx);
  EXPECT_EQ(staging, fresh->second);
  EXPECT_EQ(s.stages, state_of(fresh->first).stages);
  Params normal = lower;
  auto before = run_automatic(d.with_state(), normal, ctx);
  EXPECT_GE(staging["lower"]["teeth"]["31"]["aligners"].get<int>(),
            before->second["lower"]["teeth"]["31"]["aligners"].get<int>());

  // A restaging that fails keeps nothing.
  d.s.settings.staging.collision_tol_mm = 0.6;
  // The stored tolerance of 0.6 makes the staging step fail, and that error becomes the result of
  // the whole command, so no case with the new speed is returned.
  auto failed = run_tooth_speed(d.with_state(), {{"fdi", 31}, {"speed", 0.5}}, ctx);
  EXPECT_EQ(failed.error().message(), "invalid: collision_tol_mm must be between 0 and 0.5 (got 0.6)");
}

}  // namespace
