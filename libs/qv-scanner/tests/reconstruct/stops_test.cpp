/*
 * Checks the helpers around kept stops: expanding sparse pixel and depth pairs into full images
 * and crops, measuring how samples agree with a fused volume, splitting a pose change into parts
 * about and off the turntable axis, and averaging and serialising report values. The tests are
 * independent of one another and build their small inputs with of() and k_of(). Missing
 * measurements are NaN throughout, which is why they are tested with isnan rather than by
 * equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv_scanner/reconstruct/stops.hpp"
#include "qv_scanner/session/stop.hpp"

namespace qv_scanner::reconstruct {
namespace {

StopSamples of(std::vector<StopSample> v) { return std::make_shared<const std::vector<StopSample>>(std::move(v)); }

// Puts the principal point at the middle of the pixel grid, counting from pixel centres: a width
// of 10 gives cx = 4.5.
CameraIntrinsics k_of(uint32_t w, uint32_t h, float f = 100.0f) {
  return {w, h, f, f, (static_cast<float>(w) - 1) / 2, (static_cast<float>(h) - 1) / 2};
}

TEST(StopRecords, DenseImagesAndCrops) {
  session::StopRecord empty;
  empty.intrinsics = k_of(6, 5);
  const auto d = empty.depth();
  ASSERT_EQ(d.size(), 30u);
  for (float v : d) EXPECT_TRUE(std::isnan(v));

  KeptStop s;
  s.intrinsics = k_of(10, 8);
  // Without samples there is nothing to bound, so there is no crop.
  EXPECT_FALSE(s.crop());
  s.samples = of({{0, 120.0f}});
  auto c = s.crop();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->x0, 0u);
  EXPECT_EQ(c->y0, 0u);
  // The crop reaches four pixels past the sample and is clamped at the frame: pixel 0 gives
  // columns 0 to 4, five wide.
  EXPECT_EQ(c->intrinsics.width, 5u);
  EXPECT_EQ(c->intrinsics.height, 5u);
  EXPECT_EQ(c->intrinsics.cx, s.intrinsics.cx);
  EXPECT_EQ(c->intrinsics.cy, s.intrinsics.cy);
  EXPECT_EQ(c->depth[0], 120.0f);
  EXPECT_TRUE(std::isnan(c->depth[1]));

  // The last pixel: the crop ends at the frame's last column and row.
  s.samples = of({{79, 130.0f}});
  c = s.crop();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->x0 + c->intrinsics.width, 10u);
  EXPECT_EQ(c->y0 + c->intrinsics.height, 8u);
  EXPECT_EQ(c->x0, 5u);
  // Index 79 is column 9, row 7, so the crop starts at column 9 - 4 = 5. The principal point moves
  // by the same 5 pixels, which keeps each pixel on its original viewing ray.
  EXPECT_EQ(c->intrinsics.cx, s.intrinsics.cx - 5.0f);
  EXPECT_EQ(c->depth.back(), 130.0f);

  // A pair past the last row: no crop, and the full image skips it.
  s.samples = of({{12, 100.0f}, {80, 101.0f}});
  // A 10 x 8 frame ends at index 79, so 80 is the first index outside it.
  EXPECT_FALSE(s.crop());
  const auto full = s.depth();
  ASSERT_EQ(full.size(), 80u);
  EXPECT_EQ(full[12], 100.0f);
  EXPECT_EQ(std::count_if(full.begin(), full.end(), [](float v) { return !std::isnan(v); }), 1);
}

TEST(StopMeasures, AgreementWithAWall) {
  const auto k = k_of(64, 48);
  TsdfVolume wall({0.3f, 1.2f, 64.0f});
  wall.integrate(std::vector<float>(64 * 48, 100.0f), k, to_mat4(Rigid::identity()));
  Prepared p;
  p.intrinsics = k;
  tracking::FrameSample s;
  // x and y are slopes, scaled by z, so a point stays on the same camera ray whatever its depth.
  auto put = [&](float x, float y, float z) {
    s.points.push_back({x * z, y * z, z});
    s.normals.push_back({0, 0, -1});
  };
  // Residual = 100 - z along the wall's normal (towards the camera).
  put(-0.1f, 0.0f, 101.0f);
  put(0.0f, 0.0f, 99.9f);
  put(0.1f, 0.05f, 99.8f);
  put(0.05f, -0.1f, 99.7f);
  auto a = agreement(wall, p, s, Rigid::identity());
  EXPECT_EQ(a.points, 4u);
  EXPECT_EQ(a.pairs, 4u);
  EXPECT_EQ(a.close, 2u);
  EXPECT_EQ(a.behind, 1u);
  // The absolute residuals are 0.1, 0.2, 0.3 and 1.0; with an even count the upper of the two
  // middle values is reported. The point at 101 is the one counted as behind.
  EXPECT_NEAR(a.median_mm, 0.3, 0.02);

  tracking::FrameSample front;
  for (float z : {90.0f, 95.0f, 99.0f}) {
    front.points.push_back({0, 0, z});
    front.normals.push_back({0, 0, -1});
  }
  // Points 1 mm or more in front of the wall form no pairs here, although the point 1 mm behind it
  // did above. With no pairs the median is NaN, not zero.
  a = agreement(wall, p, front, Rigid::identity());
  EXPECT_EQ(a.pairs, 0u);
  EXPECT_EQ(a.close, 0u);
  EXPECT_EQ(a.behind, 0u);
  EXPECT_TRUE(std::isnan(a.median_mm));
}

TEST(StopMeasures, CorrectionAboutTheAxisAndTablePose) {
  rig::RigCalibration c;
  c.axis_point = {2, 20, 180};
  c.axis_dir = {0, -0.8660254f, -0.5f};
  c.platter_up = c.axis_dir;
  c.tilt_axis_point = Vec3f{2, 28, 185};
  c.tilt_axis_dir = Vec3f{1, 0, 0};
  const auto g = rig::RigGeometry::from_calibration(c);
  const Rigid a = rig::about({5, 5, 150}, {0.6f, 0.0f, 0.8f}, 23.0f);

  const auto same = stop_correction(g, a, a, 15.0f);
  EXPECT_NEAR(same.about_deg, 0.0, 1e-4);
  EXPECT_NEAR(same.off_axis_deg, 0.0, 1e-2);
  EXPECT_NEAR(same.shift_mm, 0.0, 1e-4);

  const auto [p, d] = g.axis_at(15.0f);
  // The turn is applied before the pose, about the axis as it lies at tilt 15. It must appear
  // wholly as about_deg, even though turning about an axis away from the origin also changes the
  // translation.
  const auto turn = stop_correction(g, a, a.after(rig::about(p, d, 10.0f)), 15.0f);
  EXPECT_NEAR(turn.about_deg, 10.0, 1e-3);
  EXPECT_NEAR(turn.off_axis_deg, 0.0, 2e-2);
  EXPECT_NEAR(turn.shift_mm, 0.0, 1e-3);

  Rigid shift;
  shift.t = {0.3f, -0.4f, 0.0f};
  const auto moved = stop_correction(g, a, a.after(shift), 15.0f);
  EXPECT_NEAR(moved.about_deg, 0.0, 1e-4);
  EXPECT_NEAR(moved.off_axis_deg, 0.0, 1e-2);
  // The length of (0.3, -0.4, 0) is 0.5, and the rotation in the pose does not change it.
  EXPECT_NEAR(moved.shift_mm, 0.5, 1e-4);

  // Equal reference and stop angles leave nothing to move, so the pose is the identity.
  const Rigid id = table_pose(g, 40.0f, 15.0f, 40.0f, 15.0f);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(id.cols[k][j], k == j ? 1.0f : 0.0f, 1e-6f);
  for (float t : id.t) EXPECT_NEAR(t, 0.0f, 1e-4f);
}

TEST(StopMeasures, MeanAndPassReportJson) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values that are not finite are skipped: (1 + 3) / 2 = 2. If none remain the result is empty.
  EXPECT_EQ(mean({nan, 1.0f, 3.0f, INFINITY}), 2.0f);
  EXPECT_FALSE(mean({}));
  EXPECT_FALSE(mean({nan}));

  PassReport r{0.1f, 12, 0.5f, nan, 1, 2, false};
  const auto v = pass_report_json(r);
  // JSON has no NaN, so corrected_mm becomes null. The long tilt value is 0.1f widened to double.
  EXPECT_EQ(qv_json::dump(v),
            R"({"corrected_deg":0.5,"corrected_mm":null,"rejected":false,"rejected_stops":2,"rescued_stops":1,)"
            R"("stops":12,"tilt_deg":0.10000000149011612})");
  // NaN never equals itself, so the field needs a real number before the round trip can be
  // compared.
  r.corrected_mm = 0.25f;
  auto back = qv_json::read<PassReport>(pass_report_json(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  auto wrong = qv_json::read<PassReport>(qv_json::Value("x"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("struct PassReport"), std::string::npos);
}

}  // namespace
}  // namespace qv_scanner::reconstruct
