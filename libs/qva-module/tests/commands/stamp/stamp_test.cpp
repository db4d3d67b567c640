/*
 * Checks how stamp parameters are put together from case settings and given fields, what a run on
 * a segmented demo arch writes, and which inputs are refused. The parameter reader splits off
 * fields such as the output directory, and the rest go over the case settings to make the stamp's
 * own parameters. The run test goes through the reader first, then reads the STL back from disk
 * and compares it with the scan. Files go to a per-test temporary directory that is removed
 * afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "qva_module/commands/stamp.hpp"
#include "qva_testkit/planning.hpp"

namespace {

using namespace qva_module::commands::stamp;
using qv_json::Value;
using qva_model::AlignersState;
namespace fs = std::filesystem;

Value js(const char* t) { return Value::parse(t); }

TEST(CaseStampParams, CaseSettingsUnderGivenFields) {
  const auto d = case_stamp_params({}, Value::object());
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, qva_algo::stamp::Params::defaults());

  qva_model::StampSettings s;
  s.tooth = qva_model::StampTooth::SecondPremolarLeft;
  s.face = qva_model::StampFace::Buccal;
  s.read = qva_model::StampRead::Outside;
  s.date_format = qva_model::StampDateFormat::YyMmDd;
  s.code = "ab-12";
  s.enabled = false;
  s.date = qva_model::StampDate::Start;
  auto p = case_stamp_params(s, Value::object());
  ASSERT_TRUE(p);
  const Value v = qv_json::to_value(*p).value();
  EXPECT_EQ(v["placement"], js(R"({"face":"buccal","mode":"tooth","read":"outside","tooth":"PM5L"})"));
  EXPECT_EQ(v["date_format"], "YYMMDD");
  EXPECT_EQ(v["code"], "ab-12");  // cleaned by the stamp, not here

  // Given fields win and the others keep the settings: height becomes 1.2 while depth stays at the
  // settings' depth_mm.
  auto h = case_stamp_params(s, js(R"({"height":1.2,"kind":"shell","number":12,"passive":true})"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->height, 1.2);
  EXPECT_EQ(h->depth, s.depth_mm);
  EXPECT_EQ(h->number, 12u);
  EXPECT_TRUE(h->passive);
  EXPECT_EQ(h->kind, qva_algo::stamp::Kind::Shell);
  // A given placement replaces the one built from the settings, so the variant switches from tooth
  // to manual.
  auto m = case_stamp_params(s, js(R"({"placement":{"mode":"manual","point":[0,0,0],"normal":[0,0,1],"up":[0,1,0]}})"));
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::holds_alternative<qva_algo::stamp::ManualPlacement>(m->placement));
  // A bad field fails the call with an Invalid error; it does not fall back to the value in the
  // settings.
  for (const char* bad : {R"({"tooth":"M6R"})", R"({"placement":{"mode":"tooth","tooth":"M9R"}})", R"({"height":"x"})"}) {
    auto r = case_stamp_params(s, js(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Invalid);
  }
}

class StampCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number keep parallel runs apart. The directory is not created
    // here, so the command has to do it; remove_all accepts a path that does not exist.
    dir_ = fs::temp_directory_path() / ("qva-stamp-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(StampCommand, StampsAMolarOfEachSegmentedArchAndWritesCaseCoordinates) {
  qva_testkit::planning::DemoOptions o;
  o.arches = {qva_testkit::Arch::Upper};
  o.faces = 40'000;
  o.setup = false;
  static const qv_case::CaseState c = qva_testkit::planning::demo_case(o).with_state();
  const fs::path out = dir_ / "a" / "b";
  auto r = run_stamp(c, read_stamp_params(Value{{"dir", out.string()}, {"date", "2026-10-13"}, {"text", "{arch} {number}"}, {"height", 0.5}}).value(),
                     qv_jobs::JobCtx::detached());
  ASSERT_TRUE(r) << r.error().message();
  // No arch was asked for by name, so the missing lower arch is left out without an error.
  EXPECT_FALSE(r->second.contains("lower"));
  const Value& up = r->second["upper"];
  ASSERT_EQ(up["stamped"], true) << up.dump();
  EXPECT_TRUE(up["placed"]["tooth"].is_number());
  EXPECT_EQ(up["file"], (out / "upper_stamped.stl").string());
  auto written = qv_mesh::io::read_with(out / "upper_stamped.stl", qv_mesh::io::MeshFormat::Stl, 0.0f);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->faces.size(), up["faces"].get<size_t>());
  // Back in case coordinates: the same box as the scan, give or take the relief.
  const auto scan = c.blobs.require(c.case_.scans[0].mesh).value();
  // Compares the lowest coordinate on x, y and z in turn. A mesh written in another frame would
  // show up here as a shift.
  for (int k = 0; k < 3; ++k) {
    auto lo = [&](const qv_mesh::TriMesh& m) {
      float v = 1e9f;
      for (const auto& p : m.vertices) v = std::min(v, p[k]);
      return v;
    };
    EXPECT_NEAR(lo(*written), lo(*scan), 0.1) << k;
  }
  EXPECT_EQ(r->first.case_.scans, c.case_.scans);

  std::string err;
  // An arch asked for by name must be usable. Tooth placement needs colours, so that check speaks
  // first even though the scan is missing too; the manual placement below needs no tooth and so
  // gets as far as the missing scan.
  auto lower = run_stamp(c, read_stamp_params(js(R"({"arch":"lower"})")).value(), qv_jobs::JobCtx::detached());
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().message(),
            "invalid: the lower arch has no tooth colours: run Separate teeth and gum first");
  auto lower_by_hand = run_stamp(
      c, read_stamp_params(js(R"({"arch":"lower","placement":{"mode":"manual","point":[0,0,0],"normal":[0,0,1],"up":[0,1,0]}})"))
             .value(),
      qv_jobs::JobCtx::detached());
  ASSERT_FALSE(lower_by_hand);
  EXPECT_EQ(lower_by_hand.error().message(), "invalid: the case has no lower scan");
  const qv_case::CaseState empty(qv_case::Case::make("E"));
  auto none = run_stamp(empty, read_stamp_params(Value{{"dir", (dir_ / "x").string()}}).value(),
                        qv_jobs::JobCtx::detached());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "invalid: no arch has a scan to stamp: import a scan or generate the demo arch");
  EXPECT_TRUE(fs::is_directory(dir_ / "x"));  // made before any arch was tried
}

TEST(StampParamsReader, RefusesBeforeAnyWork) {
  // A null arch is refused, while a null dir further down is accepted.
  for (const char* bad : {R"({"tooth":"M6R"})", R"({"arch":null})", R"({"arch":"both"})", R"({"dir":5})", "[1]"}) {
    EXPECT_FALSE(read_stamp_params(js(bad))) << bad;
  }
  // A null dir counts as not given, and it is taken out of the fields that go on to the stamp:
  // just height remains.
  auto ok = read_stamp_params(js(R"({"dir":null,"height":1})"));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->dir);
  EXPECT_EQ(ok->fields, js(R"({"height":1})"));
  EXPECT_EQ(stamp_schema()["required"], js(R"(["arch"])"));
  EXPECT_TRUE(stamp_schema()["properties"].contains("placement"));
}

}  // namespace
