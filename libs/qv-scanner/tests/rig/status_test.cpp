/*
 * Checks the JSON written for rig jobs and for the turntable, mostly by comparing the dumped text.
 * A job status is first written nearly empty and then filled, which shows how unset fields, NaN
 * and nested reports come out. The reconstruction report is also read back and compared with its
 * source.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_scanner/rig/status.hpp"

namespace qv_scanner::rig {
namespace {

using qv_json::dump;

TEST(RigStatusRecords, JobStatusKeys) {
  RigJobStatus s;
  s.kind = RigJobKind::Calibrate;
  const auto v = rig_job_status_json(s);
  // Unset fields such as finish and reconstruction appear as null, but calibration and quality are
  // missing altogether until they are set.
  EXPECT_EQ(dump(v),
            R"({"error":null,"error_detail":null,"finish":null,"kept_stops":null,"kind":"calibrate","phase":null,)"
            R"("reconnecting":false,"reconnects":0,"reconstruction":null,"state":"running","step":0,"steps":0,)"
            R"("tilt_deg":null})");
  s.kind = RigJobKind::Auto;
  s.phase = RigJobPhase::FillHoles;
  s.tilt_deg = 0.1f;
  s.calibration = CalibrationReport{};
  s.quality = ScanQuality{};
  s.reconstruction = reconstruct::ReconstructionReport{};
  s.reconstruction->resolution_mm = 0.1f;
  // JSON has no NaN, so this value is expected to come out as null.
  s.reconstruction->mean_rms_mm = NAN;
  s.reconstruction->pass_details.push_back({20.0f, 6, 0.5f, 0.1f, 1, 0, false});
  s.finish = qv_geom::finish::FinishReport{};
  s.kept_stops = 24;
  const auto w = rig_job_status_json(s);
  EXPECT_EQ(w["kind"], "auto");
  EXPECT_EQ(w["phase"], "fill-holes");
  // The float 0.1f is widened to double before printing, which exposes the digits of its nearest
  // binary value.
  EXPECT_EQ(dump(w["tilt_deg"]), "0.10000000149011612");
  EXPECT_EQ(dump(w["quality"]),
            R"({"flagged_stops":0,"frames":0,"fused":0,"loop_error_deg":[],"mean_rms_mm":null,"stops":0,"warning":null})");
  EXPECT_TRUE(w["calibration"].is_object());
  EXPECT_EQ(dump(w["reconstruction"]["resolution_mm"]), "0.10000000149011612");
  EXPECT_TRUE(w["reconstruction"]["mean_rms_mm"].is_null());
  EXPECT_EQ(w["reconstruction"].size(), 20u);
  EXPECT_EQ(dump(w["reconstruction"]["pass_details"][0]["corrected_mm"]), "0.10000000149011612");
  EXPECT_TRUE(w["finish"].is_object());
  EXPECT_EQ(w["kept_stops"], 24);
  EXPECT_EQ(rig_job_thread_name(RigJobKind::Auto), "qv-rig-auto");
  // Linux limits a thread name to 15 characters plus the terminating zero.
  EXPECT_LE(rig_job_thread_name(RigJobKind::Calibrate).size(), 15u);

  // The reconstruction report reads back from its form.
  reconstruct::ReconstructionReport r = *s.reconstruction;
  // The NaN was written as null and reads back as an empty optional; besides, NaN never equals
  // itself, so the comparison below needs it cleared first.
  r.mean_rms_mm.reset();
  auto back = qv_json::read<reconstruct::ReconstructionReport>(reconstruct::reconstruction_report_json(r));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);
  // A string in place of the report must fail with a message that names the expected type.
  auto wrong = qv_json::read<reconstruct::ReconstructionReport>(qv_json::Value("x"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("struct ReconstructionReport"), std::string::npos);
}

TEST(RigStatusRecords, TurntableWithoutATable) {
  TurntableStatus t;
  // The flag is written as it stands, even though nothing is connected or calibrated.
  t.calibration_outdated = true;
  EXPECT_EQ(dump(turntable_status_json(t)),
            R"({"axes":[],"busy":false,"calibrated":false,"calibration_job":null,"calibration_outdated":true,)"
            R"("connected":false,"info":null,"rotate_deg":null,"tilt_deg":null})");
  // The optional has to hold a job before its fields can be assigned.
  t.calibration_job = RigJobStatus{};
  t.calibration_job->state = RigJobState::Failed;
  t.calibration_job->error = "calibration-outdated";
  EXPECT_EQ(turntable_status_json(t)["calibration_job"]["state"], "failed");
}

}  // namespace
}  // namespace qv_scanner::rig
