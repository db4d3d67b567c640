/*
 * Checks the command that turns the stages of both arches into wearing calendars. Cases are built
 * by hand from poses of one upper and one lower tooth, so the number of active aligners in each
 * arch is known exactly, and an injected clock fixes today's date. The tests cover how the shorter
 * arch is filled up with passive rows, which dates and intervals are accepted, and how attachments
 * are divided between the arches.
 */
#include <gtest/gtest.h>

#include "qva_module/commands/planning/schedule.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_model/state.hpp"

namespace {

using namespace qva_module::commands::schedule;
using qv_case::Fdi;
using qv_case::Pose;
using qv_json::Value;
using qva_model::AlignersState;

// Needs a valid tooth number, since the result is dereferenced without a check.
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

// Upper tooth 11 moves until stage `upper`, lower tooth 31 until `lower`.
qv_case::CaseState staged(uint32_t upper, uint32_t lower, AlignersState s = {}) {
  // Both arches share one list of stages, so it is as long as the longer arch needs.
  const uint32_t n = std::max(upper, lower);
  for (uint32_t i = 1; i <= n; ++i) {
    qva_model::Stage st;
    st.index = i;
    // min() stops the movement at the last active stage: with staged(20, 14) tooth 31 reaches 1.4
    // at stage 14 and stays there up to stage 20. A length of 0 leaves the tooth still throughout,
    // which stands for an arch without aligners.
    st.poses[fdi(11)] = Pose::make({0.1 * std::min(i, upper), 0, 0}, {0, 0, 0, 1});
    st.poses[fdi(31)] = Pose::make({0.1 * std::min(i, lower), 0, 0}, {0, 0, 0, 1});
    s.stages.push_back(st);
  }
  qv_case::CaseState c{qv_case::Case::make("S")};
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
  return c;
}

// 2026-03-01 12:00 UTC.
const qva_algo::schedule::Clock kDay = [] { return int64_t{1772366400}; };

// Calls run_schedule directly in order to pass the fixed clock, so it reads the parameters itself
// and puts "parameters: " in front of reading errors.
CommandResult<RunOutput> run(const qv_case::CaseState& c, const char* params) {
  auto p = qv_json::read<Params>(qv_json::parse(params).value());
  if (!p) return std::unexpected(qv_command::CommandError::invalid("parameters: " + p.error().message()));
  return run_schedule(c, *p, qv_jobs::JobCtx::detached(), kDay);
}

size_t passive_rows(const Value& cal) {
  size_t n = 0;
  for (const auto& r : cal["rows"]) n += r["passive"].get<bool>() ? 1 : 0;
  return n;
}

TEST(Schedule, ShorterArchGetsPassiveAlignersToTheCommonLength) {
  const qv_case::CaseState c = staged(20, 14);
  auto r = run(c, "{}");
  ASSERT_TRUE(r) << r.error().text;
  const Value& up = r->second["upper"];
  const Value& low = r->second["lower"];
  EXPECT_EQ(up["n_active"], 20);
  EXPECT_EQ(low["n_active"], 14);
  EXPECT_EQ(up["rows"].size(), 20u);
  EXPECT_EQ(low["rows"].size(), 20u);
  EXPECT_EQ(passive_rows(up), 0u);
  EXPECT_EQ(passive_rows(low), 6u);
  // Row indexes start at 0, so 14 to 19 are aligners 15 to 20: the passive ones come at the end,
  // after the 14 active ones.
  for (size_t i = 14; i < 20; ++i) EXPECT_TRUE(low["rows"][i]["passive"].get<bool>()) << i;
  EXPECT_EQ(up["start"], "2026-03-01");  // today, from the injected clock
  EXPECT_EQ(up["end"], low["end"]);
  // Passive aligners exist only in the calendar; the stages in the case are not extended.
  EXPECT_EQ(r->first.module_data<AlignersState>("aligners")->stages,
            c.module_data<AlignersState>("aligners")->stages);
  // The clock is fixed, so the same case must give exactly the same calendar again.
  auto again = run(c, "{}");
  EXPECT_EQ(again->second, r->second);

  // Only the lower arch has aligners: no passive rows, no upper member.
  auto lower_only = run(staged(0, 9), "{}");
  ASSERT_TRUE(lower_only) << lower_only.error().text;
  EXPECT_FALSE(lower_only->second.contains("upper"));
  EXPECT_EQ(lower_only->second["lower"]["rows"].size(), 9u);
  EXPECT_EQ(passive_rows(lower_only->second["lower"]), 0u);
}

TEST(Schedule, DatesIntervalsAndArchesAreChecked) {
  const qv_case::CaseState c = staged(6, 4);
  struct Row {
    const char* params;
    const char* error;  // empty: accepted
  };
  // 5 and 21 are both allowed, 4 and 22 are not. 2026-02-30 has the right form but is no real day,
  // and one bad entry refuses a whole attachment list.
  const Row rows[] = {
      {R"({"interval_days": 5})", ""},
      {R"({"interval_days": 21, "policy": "adaptive", "lang": "it"})", ""},
      {R"({"interval_days": 4})", "interval_days must be between 5 and 21 (got 4)"},
      {R"({"interval_days": 22})", "interval_days must be between 5 and 21 (got 22)"},
      {R"({"start_date": "2026-02-30"})", "invalid start date \"2026-02-30\""},
      {R"({"start_date": "01/03/2026"})", "invalid start date"},
      {R"({"attachments": ["11", "x1"]})", "attachments: x1 is not a tooth number"},
  };
  for (const auto& row : rows) {
    auto r = run(c, row.params);
    if (*row.error == '\0') {
      EXPECT_TRUE(r) << row.params << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << row.params;
      // Compares only the beginning, so a row may give a shortened message.
      EXPECT_TRUE(r.error().text.starts_with(row.error)) << r.error().text;
    }
  }
  // There are five stages, but the upper tooth stands still in them, so a request for the upper
  // arch finds no aligners.
  auto upper = run(staged(0, 5), R"({"arch": "upper"})");
  ASSERT_FALSE(upper);
  EXPECT_NE(upper.error().text.find("there are no aligners yet"), std::string::npos);

  // A malformed date in the settings fails the same way; a good one is used.
  AlignersState s;
  // Month 13 does not exist. The date in the settings is used when the parameters give none, and
  // it is checked just as strictly.
  s.settings.start_date = "2026-13-01";
  EXPECT_FALSE(run(staged(3, 3, s), "{}"));
  s.settings.start_date = "2026-04-02";
  auto set = run(staged(3, 3, s), "{}");
  ASSERT_TRUE(set);
  // The date from the settings takes the place of today's date from the clock.
  EXPECT_EQ(set->second["lower"]["start"], "2026-04-02");

  // Through the registry: unknown keys are refused.
  const auto spec = qva_module::commands::find("aligners.planning.schedule");
  ASSERT_TRUE(spec);
  auto bad = spec->run(c, qv_json::parse(R"({"arches": "all"})").value(), qv_jobs::JobCtx::detached());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("parameters: "));
}

TEST(Schedule, OneAttachmentListGoesToEachToothsOwnArch) {
  auto r = run(staged(4, 4), R"({"attachments": ["13", "33", "23"]})");
  ASSERT_TRUE(r) << r.error().text;
  // Joins the tasks of the first row into one text, so a tooth number can be searched for without
  // knowing the wording around it.
  auto todo = [](const Value& cal) {
    std::string all;
    for (const auto& t : cal["rows"][0]["todo"]) all += t.get<std::string>() + "\n";
    return all;
  };
  // In FDI numbers the first digit is the quadrant: 1 and 2 are upper, 3 and 4 lower. So 13 and 23
  // belong in the upper calendar and 33 in the lower, and each must be absent from the other.
  const std::string up = todo(r->second["upper"]), low = todo(r->second["lower"]);
  EXPECT_NE(up.find("13"), std::string::npos) << up;
  EXPECT_NE(up.find("23"), std::string::npos) << up;
  EXPECT_EQ(up.find("33"), std::string::npos) << up;
  EXPECT_NE(low.find("33"), std::string::npos) << low;
  EXPECT_EQ(low.find("13"), std::string::npos) << low;
  EXPECT_EQ(low.find("23"), std::string::npos) << low;
}

}  // namespace
