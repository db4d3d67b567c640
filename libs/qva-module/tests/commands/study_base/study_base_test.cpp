/*
 * Checks the study base settings command and the command that builds study models from a case.
 * Settings are changed field by field within fixed ranges, stored in the Aligners state, and later
 * serve as the starting values for the model parameters. The model tests share one demo case with
 * both arches, build solids from it, and look at the reply, the written files and the meshes kept
 * in the returned case. The last test runs both parameter schemas through an external JSON Schema
 * checker.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "../production/schema_check.hpp"
#include "qva_module/commands/study_base.hpp"
#include "qva_testkit/planning.hpp"

namespace {

using namespace qva_module::commands::study_base;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::AlignersState;
namespace fs = std::filesystem;

Value js(const char* t) { return Value::parse(t); }
// A case with Aligners data and no scans, which is enough for commands that touch nothing but the
// settings.
qv_case::CaseState with(const AlignersState& s) {
  qv_case::CaseState c(qv_case::Case::make("P"));
  c.set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
  return c;
}
// Dereferences without a check, so the case must have Aligners data.
const AlignersState& state_of(const qv_case::CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

TEST(StudySettings, ChangesTheGivenFieldsWithinTheirRanges) {
  const auto c = with(AlignersState{});
  struct Case {
    const char* params;
    std::string want;
  };
  // A trailing * in want means that the message has to start with the text before it. The rows sit
  // on the limits: art_fraction excludes both 0 and 1, side_angle_deg includes both 30 and 90, and
  // heel_angle_deg starts at 91, so 90 fails. A zero m_base_mm passes but a zero total_height_mm
  // does not. voxel_mm belongs to the model command and is refused here.
  const Case cases[] = {
      {"null", "ok"},
      {"{}", "ok"},
      {R"({"art_fraction":0.5})", "ok"},
      {R"({"art_fraction":0})", "invalid: art_fraction must be between 0 and 1, got 0"},
      {R"({"art_fraction":1})", "invalid: art_fraction must be between 0 and 1, got 1"},
      {R"({"side_angle_deg":30})", "ok"},
      {R"({"side_angle_deg":90})", "ok"},
      {R"({"side_angle_deg":29.9})", "invalid: side_angle_deg must be within 30..90 degrees, got 29.9"},
      {R"({"heel_angle_deg":90})", "invalid: heel_angle_deg must be within 91..170 degrees, got 90"},
      {R"({"heel_angle_deg":170})", "ok"},
      {R"({"m_base_mm":0})", "ok"},
      {R"({"total_height_mm":0})", "invalid: total_height_mm must be positive, got 0"},
      {R"({"total_height_mm":70,"base_thickness_mm":null})", "ok"},
      {R"({"voxel_mm":0.3})", "invalid: parameters: *"},
      {R"({"style":"modern"})", "invalid: parameters: *"},
  };
  for (const auto& k : cases) {
    auto r = run_settings(c, js(k.params), qv_jobs::JobCtx::detached());
    const std::string got = r ? "ok" : r.error().message();
    // For "invalid: parameters: *" the star is cut off and the rest is compared as a prefix, which
    // keeps the test free of the parser's exact wording.
    if (k.want.ends_with('*'))
      EXPECT_TRUE(got.starts_with(k.want.substr(0, k.want.size() - 1))) << k.params << " -> " << got;
    else
      EXPECT_EQ(got, k.want) << k.params;
  }
  auto abo = run_settings(c, js(R"({"style":"abo"})"), qv_jobs::JobCtx::detached());
  ASSERT_TRUE(abo);
  EXPECT_EQ(abo->second["study_base"]["style"], "abo");
  EXPECT_EQ(abo->second["study_base"]["total_height_mm"], 70.0);
  // The reply holds the whole settings object, not just the changed style, so adding a setting
  // changes this count.
  EXPECT_EQ(abo->second["study_base"].size(), 10u);
  EXPECT_EQ(state_of(abo->first).settings.study_base.style, qva_model::StudyBaseStyle::Abo);
  // Null parameters are fine in themselves, as the first row of the table shows; it is the missing
  // module data that fails here.
  auto none = run_settings(qv_case::CaseState(qv_case::Case::make("E")), Value(), qv_jobs::JobCtx::detached());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid: the case has no Aligners data");

  qva_model::StudyBaseSettings s;
  // The side angle of the settings becomes the lower side angle of the parameters. A value given
  // directly replaces it and is held to the same 30..90 range, so 95 fails.
  s.side_angle_deg = 70;
  auto p = params_from(s, Value::object());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lower_side_angle_deg, 70.0);
  EXPECT_EQ(params_from(s, js(R"({"lower_side_angle_deg":95})")).error().message(),
            "invalid: lower_side_angle_deg must be within 30..90 degrees, got 95");
}

class StudyModels : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qva-study-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Built on first use and shared by the tests of this fixture, because making the demo case is
  // the costly part. It is const: a test that needs another state copies it first.
  static const qv_case::CaseState& both() {
    static const qv_case::CaseState c = [] {
      qva_testkit::planning::DemoOptions o;
      o.setup = false;
      return qva_testkit::planning::demo_case(o).with_state();
    }();
    return c;
  }
  fs::path dir_;
};

TEST_F(StudyModels, BuildsKeepsAndWritesTwoWatertightModels) {
  // Neither "new" nor "x" exists yet, so the command has to create the whole path.
  const Value p = {{"dir", (dir_ / "new" / "x").string()}, {"voxel_mm", 0.5}, {"tolerance_mm", 0.05}};
  auto r = run_study_models(both(), p, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second["kept"], js(R"(["upper","lower"])"));
  ASSERT_EQ(r->second["files"].size(), 2u);
  for (const char* a : {"upper", "lower"}) {
    EXPECT_EQ(r->second["report"]["arches"][a]["watertight"], true) << a;
    EXPECT_EQ(r->second["report"]["arches"][a]["components"], 1) << a;
  }
  EXPECT_EQ(r->second["warnings"], Value::array());
  // The reply lists the parameters as used, including those that the caller left out, such as this
  // angle.
  EXPECT_EQ(r->second["params"]["lower_side_angle_deg"], 65.0);
  for (const auto& f : r->second["files"]) EXPECT_TRUE(fs::is_regular_file(f.get<std::string>()));
  const auto& s = state_of(r->first);
  ASSERT_EQ(s.study_models.size(), 2u);
  // The state holds a key and the mesh lives in the blob store, so the lookup must go through the
  // returned case, not the input.
  const auto model = r->first.blobs.require(s.study_models.at(ScanRole::Upper));
  ASSERT_TRUE(model);
  // Measures the kept mesh itself and does not rely on the report: a closed surface has no edge
  // with a single triangle and none with more than two.
  const auto v = (*model)->validate();
  EXPECT_EQ(v.boundary_edges, 0u);
  EXPECT_EQ(v.non_manifold_edges, 0u);

}

TEST_F(StudyModels, RefusesBadParametersAndMissingArches) {
  // Works on copies, so the shared case keeps its upper labels. The upper scan stays in place;
  // just its tooth colours are gone.
  AlignersState lower_only = state_of(both());
  lower_only.labels.erase(ScanRole::Upper);
  qv_case::CaseState lo = both();
  lo.set_module("aligners", qv_case::ModuleState::make<AlignersState>(lower_only));
  struct Case {
    // Points to cases that live outside the table, so they must be declared before it and outlive
    // the loop.
    const qv_case::CaseState* c;
    const char* params;
    std::string want;
  };
  const qv_case::CaseState empty(qv_case::Case::make("E"));
  // The order of checks shows in the last row: with no Aligners data at all, that is reported
  // before the missing colours of the requested arch.
  const Case cases[] = {
      {&both(), "5", "invalid: parameters: expected an object"},
      {&both(), R"({"arch":null})", "invalid: parameters: arch: *"},
      {&both(), R"({"dir":5})", "invalid: parameters: dir must be a string, got 5"},
      {&both(), R"({"mode":1})", "invalid: parameters: *"},
      {&both(), R"({"art_fraction":1})", "invalid: art_fraction must be between 0 and 1, got 1"},
      {&empty, "null", "invalid: the case has no Aligners data"},
      {&lo, R"({"arch":"upper"})", "invalid: the upper arch has no tooth colours: run Separate teeth and gum first"},
      {&empty, R"({"arch":"upper"})", "invalid: the case has no Aligners data"},
  };
  for (const auto& k : cases) {
    auto r = run_study_models(*k.c, js(k.params), qv_jobs::JobCtx::detached());
    ASSERT_FALSE(r) << k.params;
    const std::string got = r.error().message();
    if (k.want.ends_with('*'))
      EXPECT_TRUE(got.starts_with(k.want.substr(0, k.want.size() - 1))) << k.params << " -> " << got;
    else
      EXPECT_EQ(got, k.want) << k.params;
  }
}

TEST(StudyModelCommands, SchemasPassTheMetaSchema) {
  // The first element of the result tells whether the schema itself is valid, the second has one
  // verdict per sample. Here the style passes and voxel_mm is refused, giving [true,[true,false]].
  const Value a = qva_module_test::jsonschema_check(
      settings_schema(), Value::array({js(R"({"style":"abo"})"), js(R"({"voxel_mm":1})")}));
  ASSERT_TRUE(a.is_array()) << "python3-jsonschema is missing (scripts/setup.sh)";
  EXPECT_EQ(a, js("[true,[true,false]]"));
  // The schema must allow a null dir and the voxel_mm that the settings schema refuses.
  const Value b = qva_module_test::jsonschema_check(
      study_models_schema(), Value::array({js(R"({"arch":"upper","dir":null,"voxel_mm":0.3})")}));
  EXPECT_EQ(b, js("[true,[true]]"));

}

}  // namespace
