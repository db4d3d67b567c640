/*
 * Pins the numbers a print job is estimated by: mesh and union volumes, preheating time, resin
 * left in the vat and printing time. The later cases change one input at a time on a copy of the
 * same machine parameters, then check how summary and part records turn into JSON and back.
 */
#include <gtest/gtest.h>

#include "print_fixture.hpp"

using namespace qv_print;

TEST(JobEstimate, Volumes) {
  auto cube = shapes::box({0, 0, 0}, {10, 10, 10});
  EXPECT_DOUBLE_EQ(job::mesh_volume_mm3(cube), 1000.0);
  auto flipped = cube;
  shapes::flip(flipped);
  EXPECT_DOUBLE_EQ(job::mesh_volume_mm3(flipped), -1000.0);
  // Two 10 mm cubes sharing half their volume.
  auto two = cube;
  shapes::append(two, shapes::box({5, 0, 0}, {15, 10, 10}));
  const double u = job::union_volume_mm3(two).value();
  EXPECT_NEAR(u, 1500.0, 15.0);
  EXPECT_DOUBLE_EQ(job::union_volume_mm3(qv_mesh::TriMesh{}).value(), 0.0);
  auto bad = cube;
  bad.vertices[0][0] = NAN;
  EXPECT_EQ(job::union_volume_mm3(bad).error().kind, job::JobError::Kind::Goo);
}

TEST(JobEstimate, PreheatVatAndTimes) {
  auto m = machine::MachineParams::dental_45();
  EXPECT_EQ(job::preheat_s(m), 450u);
  EXPECT_EQ(job::preheat_s(std::nullopt), 0u);
  auto warm = m;
  warm.preheat_target_c = 35;
  EXPECT_EQ(job::preheat_s(warm), 270u);
  warm.preheat_target_c = 20;
  EXPECT_EQ(job::preheat_s(warm), 0u);
  EXPECT_NEAR(job::resin_left_ml(m), 139.568, 1e-9);
  // Filling to exactly 870 ml is allowed: with 139.568 ml left, 730.432 ml still fits and 730.433
  // ml does not.
  EXPECT_FALSE(job::vat_overflows(m, 870.0 - job::resin_left_ml(m)));
  EXPECT_TRUE(job::vat_overflows(m, 730.433));

  goo::JobSettings s;
  s.bottom_layers = 3;
  s.bottom_exposure_s = 30.0f;
  s.exposure_s = 2.5f;
  s.rest_s = 1.0f;
  // Three bottom layers take 31 s each and the other seven 3.5 s each, 93 + 24.5 s in total, and
  // the half second rounds up.
  EXPECT_EQ(job::estimate_time_s(s, std::nullopt, machine::ReleaseMode::Slow, 10), 118u);  // 117.5

  // Slow release: 8.42 s of motion per layer for the first 50, 4.41 s after.
  auto motion = m;
  motion.estimate_correction_ms = 0.0;
  motion.first_layers_rest_s = 0.0;
  goo::JobSettings still;
  EXPECT_EQ(job::estimate_time_s(still, motion, machine::ReleaseMode::Slow, 60), 915u);  // 450 + 421 + 44.1
  still.rest_s = 2.0f;
  EXPECT_EQ(job::estimate_time_s(still, motion, machine::ReleaseMode::Slow, 60), 1035u);  // every layer rests 2 s
}

TEST(JobEstimate, SummaryRecordsAsJson) {
  job::PlateSummary s;
  // JSON has no NaN, so a height that is not finite is written as null.
  s.height_mm = NAN;
  const auto v = part::to_json(s).value();
  EXPECT_TRUE(v.at("tank_target_c").is_null());
  EXPECT_TRUE(v.at("height_mm").is_null());
  EXPECT_EQ(v.at("release"), "slow");
  EXPECT_EQ(v.size(), 10u);
  job::PartPlan p;
  p.height_mm = 0.35f;
  p.offset_mm = {0.1f, 2.0f};
  const auto t = qv_json::dump(part::to_json(p).value());
  // The float is widened to double before printing, which shows more digits than were typed but
  // lets the record read back equal.
  EXPECT_NE(t.find("\"height_mm\":0.3499999940395355"), std::string::npos) << t;
  EXPECT_NE(t.find("\"offset_mm\":[0.10000000149011612,2.0]"), std::string::npos) << t;
  EXPECT_EQ(qv_json::read<job::PartPlan>(part::to_json(p).value()).value(), p);
  EXPECT_NE(qv_json::read<job::PlateSummary>(qv_json::Value(1)).error().text.find("struct PlateSummary"),
            std::string::npos);
}
