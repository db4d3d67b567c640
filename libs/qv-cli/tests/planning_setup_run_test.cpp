// Final position, aligners, clinical review and calendar on the
// demonstration pair through `run`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_project/write.hpp"
#include "qva_testkit/planning.hpp"
#include "support/run_env.hpp"

namespace {

using qv_json::Value;

// Seven commands in one run, each building on the case the ones before it left: the final
// position, then the stages, the analysis, the review and the calendar.
TEST(PlanningRun, FinalPositionAlignersReviewAndCalendarOnTheDemonstrationPair) {
  const auto dir = qv_cli_test::fresh_dir("setup");
  const auto project = dir / "demo.qvprj";
  // Without a ready setup, so the teeth that move are the work of the first command.
  auto demo = qva_testkit::planning::demo_case({.setup = false});
  demo.s.bite_registered = true;  // the pair stands in a registered bite
  ASSERT_TRUE(qv_project::save(project, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z",
                                                                   demo.with_state())));

  std::istringstream in;
  std::ostringstream out, err;
  const int status = qv_cli::run(
      {"run", "--in", project.string(), "--cmd", R"(aligners.planning.setup.automatic={"close_spaces": false})",
       "--cmd", "aligners.planning.staging.automatic", "--cmd", "aligners.diagnosis.space-analysis", "--cmd",
       "aligners.review.classify", "--cmd", R"(aligners.review.decide={"key": "upper:complexity:arch"})", "--cmd",
       "aligners.review.bulk", "--cmd",
       R"(aligners.planning.schedule={"start_date": "2027-01-04", "attachments": ["13", "33"]})"},
      in, out, err);
  ASSERT_EQ(status, 0) << err.str();
  const Value v = Value::parse(out.str());
  const Value& results = v["results"];
  // One result for each command, in the order given, so the indices below follow the argument
  // list.
  ASSERT_EQ(results.size(), 7u);
  const Value& setup = results[0]["output"];
  const Value& staging = results[1]["output"];
  const Value& review = results[3]["output"];
  const Value& decided = results[4]["output"];
  const Value& bulk = results[5]["output"];
  const Value& calendar = results[6]["output"];
  // Both arches classified, lower records first, nothing restaged; one
  // decision, then every unflagged proposal confirmed.
  const size_t records = review["records"].size();
  // Must hold before the last record is read: with none, records - 1 would wrap round to a huge
  // index.
  ASSERT_GT(records, 0u);
  EXPECT_TRUE(review["records"][0].get<std::string>().starts_with("lower:"));
  EXPECT_TRUE(review["records"][records - 1].get<std::string>().starts_with("upper:"));
  EXPECT_EQ(review["counts"]["pending"], records);
  EXPECT_TRUE(review["restaged"].empty());
  EXPECT_EQ(decided["status"], "accepted");
  EXPECT_EQ(decided["counts"]["accepted"], 1);
  // A record is confirmed in bulk, is the one decided by hand, or is still pending. Of 20 records,
  // 16 confirmed and 3 pending leave exactly that one.
  EXPECT_EQ(bulk["confirmed"].get<size_t>() + 1 + bulk["counts"]["pending"].get<size_t>(), records);
  for (const char* arch : {"upper", "lower"}) {
    EXPECT_FALSE(setup[arch]["moved"].empty()) << arch;
    EXPECT_EQ(setup[arch]["frame_source"], "seeds") << arch;
    EXPECT_GT(staging[arch]["aligners"].get<size_t>(), 0u) << arch;
    EXPECT_EQ(calendar[arch]["start"], "2027-01-04") << arch;
  }
  const size_t upper = staging["upper"]["aligners"], lower = staging["lower"]["aligners"];
  // Both arches share one calendar length, that of the arch with more aligners.
  const size_t longest = std::max(upper, lower);
  for (const char* arch : {"upper", "lower"}) {
    const Value& rows = calendar[arch]["rows"];
    ASSERT_EQ(rows.size(), longest) << arch;
    // The shorter arch is filled up with passive rows: with 12 upper and 9 lower aligners, both
    // have 12 rows, of which the upper has no passive ones and the lower 3.
    size_t passive = 0;
    for (const auto& r : rows) passive += r["passive"].get<bool>() ? 1 : 0;
    EXPECT_EQ(passive, longest - staging[arch]["aligners"].get<size_t>()) << arch;
  }
  // Follows from the same start date and the same number of rows in both arches.
  EXPECT_EQ(calendar["upper"]["end"], calendar["lower"]["end"]);
  std::filesystem::remove_all(dir);
}

}  // namespace
