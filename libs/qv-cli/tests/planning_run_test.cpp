// Staging, then the case analysis, on the demonstration case through `run`.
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

// Two runs: the first stages the case, changes a setting, analyses and saves; the second opens the
// saved project and edits one value of the analysis.
TEST(PlanningRun, StagingThenDiagnosisOnTheDemonstrationCase) {
  const auto dir = qv_cli_test::fresh_dir("planning");
  const auto project = dir / "demo.qvprj";
  const auto demo = qva_testkit::planning::demo_case();
  ASSERT_TRUE(qv_project::save(project, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z",
                                                                   demo.with_state())));

  std::istringstream in;
  std::ostringstream out, err;
  // The save path has no extension; the file is opened below as after.qvprj.
  const int status = qv_cli::run({"run", "--in", project.string(), "--cmd", "aligners.planning.staging.automatic",
                                  "--cmd", R"(aligners.settings.staging={"interval_days": 10})", "--cmd",
                                  "aligners.diagnosis.space-analysis", "--save", (dir / "after").string()},
                                 in, out, err);
  ASSERT_EQ(status, 0) << err.str();
  const Value v = Value::parse(out.str());
  const Value& results = v["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["id"], "aligners.planning.staging.automatic");
  const Value& staging = results[0]["output"];
  const size_t upper = staging["upper"]["aligners"], lower = staging["lower"]["aligners"];
  EXPECT_GT(upper, 0u);
  EXPECT_GT(lower, 0u);
  // The total is the longer arch, not the sum: 12 upper and 9 lower aligners make 12.
  EXPECT_EQ(staging["total_aligners"], std::max(upper, lower));
  EXPECT_EQ(results[1]["output"]["interval_days"], 10);
  const Value& diagnosis = results[2]["output"];
  // Checks that the measures are there and of the right type, without tying the test to their
  // values.
  for (const char* arch : {"upper", "lower"}) {
    EXPECT_TRUE(diagnosis[arch]["little"].is_number()) << arch;
    EXPECT_TRUE(diagnosis[arch]["classification"].is_object()) << arch;
  }
  EXPECT_TRUE(diagnosis["bolton"]["overall"].is_number());
  EXPECT_TRUE(diagnosis["complexity_score"].is_number());

  // The saved project carries the stages and the analysis.
  std::ostringstream out2, err2;
  ASSERT_EQ(qv_cli::run({"run", "--in", (dir / "after.qvprj").string(), "--cmd",
                         R"(aligners.diagnosis.edit-values={"arch": "lower", "values": {"little": 2}})"},
                        in, out2, err2),
            0)
      << err2.str();
  // Held by value, because the parsed document is a temporary that is gone after this statement.
  const Value edited = Value::parse(out2.str())["results"][0]["output"];
  // An edit of the analysis marks the stages as outdated, which needs the stages of the first run
  // to have been saved.
  EXPECT_EQ(edited["staging_outdated"], true);
  EXPECT_EQ(edited["values"]["little"], 2.0);
  // The edited value stands beside the computed one and does not replace it: the latter still
  // equals the first run's result.
  EXPECT_EQ(edited["computed"]["little"], diagnosis["lower"]["little"]);
  std::filesystem::remove_all(dir);
}

}  // namespace
