/*
 * Pins down the numeric rules behind turntable calibration with small images and point sets whose
 * answers can be worked out by hand. Depth statistics come first: the agreed background, the
 * per-pixel median and the object left once the background is removed. Geometric measures follow:
 * points from depth, consistency between views, circle centres and the platter plane. The rest
 * covers the JSON report and identical results on different thread counts. Holes enter as 0 or
 * NaN, and unknown pixels leave the statistics as NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv_jobs/thread_counts.hpp"
#include "qv_scanner/rig/calib.hpp"

namespace qv_scanner::rig {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

DepthImage img(std::vector<float> v) { return std::make_shared<const std::vector<float>>(std::move(v)); }

TEST(DepthStatistics, BackgroundAgreement) {
  EXPECT_TRUE(Background::from_frames({}, 1.5f).depth.empty());
  EXPECT_EQ(Background::from_frames({}, 1.5f).known(), 0u);
  // One image: nothing agrees; two: both valid and within tolerance, the farther wins.
  EXPECT_TRUE(std::isnan(Background::from_frames({img({300})}, 1.5f).depth[0]));
  // Pixel by pixel: 300 and 301.5 agree and give the farther value, 300 and 302 are 2 mm apart and
  // fail, and 0 is a hole that can't agree with anything.
  auto two = Background::from_frames({img({300, 300, 300}), img({301.5f, 302, 0})}, 1.5f);
  EXPECT_EQ(two.depth[0], 301.5f);  // exactly the tolerance apart
  EXPECT_TRUE(std::isnan(two.depth[1]));
  EXPECT_TRUE(std::isnan(two.depth[2]));
  // Common length only.
  EXPECT_EQ(Background::from_frames({img({1, 2, 3}), img({1, 2})}, 1.5f).depth.size(), 2u);

  // Treats values as the history of one pixel, one image per value. The fraction is the share of
  // images that must agree on a depth.
  auto pixel = [](std::vector<float> values, float fraction) {
    std::vector<DepthImage> ims;
    for (float v : values) ims.push_back(img({v}));
    return Background::from_frames_with(ims, 1.5f, fraction).depth[0];
  };
  // Three of five images reach the 0.6 share exactly. The next line swaps the majority, so the
  // nearer depth wins when more images support it.
  EXPECT_EQ(pixel({300, 250, 300, 250, 300}, 0.6f), 300.0f);
  EXPECT_EQ(pixel({300, 250, 250, 300, 250}, 0.6f), 250.0f);
  EXPECT_TRUE(std::isnan(pixel({300, 300, 250, 250}, 0.6f)));  // four need three
  // Three of five is only 0.6, below 0.85; nine of ten on the next line is 0.9 and passes.
  EXPECT_TRUE(std::isnan(pixel({300, 300, 300, 250, 250}, 0.85f)));
  EXPECT_EQ(pixel({300, 300, 300, 300, 300, 300, 300, 300, 300, 250}, 0.85f), 300.0f);
  // known() counts pixels with an agreed depth. Two matching zeros are still holes and don't
  // count.
  EXPECT_EQ(Background::from_frames({img({300, 0}), img({300, 0})}, 1.5f).known(), 1u);
}

TEST(DepthStatistics, MedianDepth) {
  EXPECT_TRUE(calib::median_depth({}).empty());
  auto one = calib::median_depth({img({120, 0})});
  EXPECT_EQ(one[0], 120.0f);
  EXPECT_TRUE(std::isnan(one[1]));
  EXPECT_EQ(calib::median_depth({img({100}), img({102})})[0], 101.0f);
  // Four images need three values.
  auto four = calib::median_depth({img({1, 1, 1}), img({2, 2, 2}), img({4, 4, kNaN}), img({8, kNaN, kNaN})});
  EXPECT_EQ(four[0], 3.0f);
  EXPECT_EQ(four[1], 2.0f);
  EXPECT_TRUE(std::isnan(four[2]));
}

TEST(DepthStatistics, ObjectDepthsCropToTheObject) {
  // A 40 x 40 image: background at 300 everywhere, the object a patch at 250.
  const CameraIntrinsics k{40, 40, 50, 50, 19.5f, 19.5f};
  auto frame = [&](float far_pixel) {
    std::vector<float> d(1600, 300.0f);
    for (int y = 15; y < 25; ++y)
      for (int x = 15; x < 25; ++x) d[y * 40 + x] = 250.0f;
    // This pixel lies outside the patch but differs from the background when set to 189 or 190, so
    // only the crop around the object's depth can remove it.
    d[14 * 40 + 20] = far_pixel;  // just above the patch
    return img(d);
  };
  std::vector<CalibrationStop> stops;
  for (int i = 0; i < 3; ++i) stops.push_back({frame(i == 0 ? 189.0f : 300.0f), 0, 0});
  // The background agrees on 300 everywhere but the patch (three 250s agree too).
  Background bg = Background::from_frames({img(std::vector<float>(1600, 300.0f)), img(std::vector<float>(1600, 300.0f))},
                                          1.5f);
  const auto o = calib::object_depths(stops, bg, k);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0][20 * 40 + 20], 250.0f);
  // Pixel 5 shows the background depth, so it is not part of the object and becomes NaN.
  EXPECT_TRUE(std::isnan(o[1][5]));
  EXPECT_TRUE(std::isnan(o[0][14 * 40 + 20]));  // 61 mm nearer than the object: cropped
  stops[0].depth = frame(190.0f);
  EXPECT_EQ(calib::object_depths(stops, bg, k)[0][14 * 40 + 20], 190.0f);  // exactly 60 mm stays
  // No moving sample at every 7th pixel: the moving pixels come back uncropped.
  std::vector<float> sparse(1600, 300.0f);
  // Index 1 differs from the background by 280 mm but is not a multiple of 7, so the sampling
  // misses it. With no object depth to crop around, even this distant value must survive.
  sparse[1] = 20.0f;
  const auto raw = calib::object_depths({{img(sparse), 0, 0}}, bg, k);
  EXPECT_EQ(raw[0][1], 20.0f);
}

TEST(CalibrationMeasures, PointsMedianConsistency) {
  const CameraIntrinsics k{5, 4, 10, 10, 2, 1.5f};
  std::vector<float> d(20, 100.0f);
  d[3] = 0.0f;
  // A step of 0 behaves like 1: all 20 pixels are visited and the one hole is dropped.
  EXPECT_EQ(calib::points(d, k, 0).size(), 19u);
  const auto p3 = calib::points(d, k, 3);  // 0, 6, 9, 12, 15, 18 (3 is a hole)
  ASSERT_EQ(p3.size(), 6u);
  // Index 6 is column 1, row 1 of the 5-pixel-wide image, which gives (-10, -5, 100).
  EXPECT_EQ(p3[1], (Vec3f{(1 - 2) / 10.0f * 100, (1 - 1.5f) / 10.0f * 100, 100}));

  // With an even count this returns the upper of the two middle values, 3 from 1, 2, 3, 4.
  // median_depth averages them instead.
  EXPECT_EQ(calib::median({3, 1, 2, 4}), 3.0f);
  EXPECT_EQ(calib::median({7}), 7.0f);
  EXPECT_FALSE(calib::median({}));

  const CameraIntrinsics kc{4, 4, 10, 10, 0, 0};
  std::vector<float> other(16, 101.0f);
  // Reports whether one point survives the check against an image that reads 101 mm everywhere. At
  // 100 the gap is exactly 1 mm and the point stays; at 99.99 it is 1.01 mm and the point goes.
  auto keep = [&](Vec3f p) { return calib::consistent({p}, Rigid::identity(), kc, other).size() == 1; };
  EXPECT_TRUE(keep({0, 0, 100}));
  EXPECT_FALSE(keep({0, 0, 99.99f}));
  EXPECT_TRUE(keep({-0.04f * 100.0f / 10.0f, 0, 100}));  // u = -0.4 rounds to column 0
  // A point behind the camera has no valid projection, even though dividing by its negative depth
  // would still land on pixel 0, 0.
  EXPECT_FALSE(keep({0, 0, -100}));
}

TEST(CalibrationMeasures, CircleCentreAndPlatter) {
  const Vec3f d{0, -0.8660254f, -0.5f};
  const Vec3f centre{10, 20, 180};
  // Points on a 40 mm circle about d through centre.
  const Vec3f e1{1, 0, 0};
  // d has unit length and is perpendicular to e1, so the cross product completes a basis of the
  // circle's plane.
  const Vec3f e2 = cross3(d, e1);
  std::vector<Vec3f> ring;
  // Twelve steps of 0.5 rad end at 5.5 rad, short of a full turn. The plain mean of the points is
  // therefore almost 2 mm off centre, and only a real circle fit passes.
  for (int i = 0; i < 12; ++i) {
    const float a = static_cast<float>(i) * 0.5f;
    ring.push_back(add3(centre, add3(scale3(e1, 40 * std::cos(a)), scale3(e2, 40 * std::sin(a)))));
  }
  const Vec3f c = calib::circle_centre(ring, d);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], centre[i], 1e-3f);
  // Two points don't fix a circle, so the expected answer is their midpoint.
  const std::vector<Vec3f> two = {ring[0], ring[3]};
  const Vec3f m = calib::circle_centre(two, d);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i], (ring[0][i] + ring[3][i]) / 2, 1e-5f);

  // A flat platter layer under an object; the axis points away from the camera.
  AxisFit axis;
  axis.point = {0, 0, 200};
  axis.dir = {0, 0, 1};
  std::vector<Vec3f> pts;
  // A 20 x 20 grid at 205 mm. Its farthest corner is about 42 mm from the axis, well inside the 80
  // mm radius.
  for (int i = 0; i < 400; ++i) pts.push_back({static_cast<float>(i % 20) * 3 - 30, static_cast<float>(i / 20) * 3 - 30, 205});
  for (int i = 0; i < 300; ++i) pts.push_back({static_cast<float>(i % 10), static_cast<float>(i / 10) * 0.5f, 180 - i * 0.05f});
  for (int i = 0; i < 50; ++i) pts.push_back({0, 0, 230});           // a small heap below the platter
  // These 500 points outnumber the 400 on the platter, so a search that ignored the radius could
  // settle on 150 mm.
  for (int i = 0; i < 500; ++i) pts.push_back({100, 0, 150});        // the rim, beyond 80 mm
  auto r = calib::platter(axis, pts);
  ASSERT_TRUE(r);
  // The returned normal points back towards the camera, opposite to the axis direction given.
  EXPECT_EQ(r->second, (Vec3f{0, 0, -1}));
  EXPECT_NEAR(r->first[2], 205.0f, 1e-4f);
  // The first 99 points all lie on the platter layer, so the failure is due to their number and
  // not their position.
  pts.resize(99);
  auto few = calib::platter(axis, pts);
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().message(), "turntable calibration: too few points near the axis: put an object on the platter");
}

TEST(CalibrationRecords, ReportJson) {
  CalibrationReport r;
  r.pairs_expected = 12;
  EXPECT_EQ(qv_json::dump(report_json(r)),
            R"({"angle_gain":null,"axis_distance_mm":null,"loop_verified":null,"object_pixels":0,"pairs":0,)"
            R"("pairs_expected":12,"rms_deg":null,"rms_mm":null,"tilt_rms_deg":null,"tilt_rms_mm":null,)"
            R"("view_angle_deg":null})");
  r.rms_deg = 0.1f;
  r.loop_verified = true;
  r.angle_gain = kNaN;
  const auto v = report_json(r);
  // The float 0.1 is widened to double before printing, which exposes its rounding error.
  EXPECT_EQ(qv_json::dump(v["rms_deg"]), "0.10000000149011612");
  EXPECT_TRUE(v["angle_gain"].is_null());
  // NaN is written as null and would read back as unset, and NaN never equals itself, so it is
  // cleared before the round trip is compared.
  r.angle_gain.reset();
  EXPECT_EQ(*qv_json::read<CalibrationReport>(report_json(r)), r);
  auto bad = qv_json::read<CalibrationReport>(qv_json::Value(3));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("struct CalibrationReport"), std::string::npos);
}

TEST(DepthStatistics, SameOnAnyThreadCount) {
  std::vector<DepthImage> ims;
  for (int f = 0; f < 6; ++f) {
    std::vector<float> d(20000);
    // Values run from 200 to 202.997 mm, about twice the tolerance, so frames can agree at some
    // pixels and differ at others.
    for (size_t i = 0; i < d.size(); ++i) d[i] = 200.0f + static_cast<float>((i * 7919 + f * 104729) % 1000) * 0.003f;
    ims.push_back(img(d));
  }
  const auto runs = qv_jobs::under_thread_counts([&] {
    return std::pair(Background::from_frames(ims, 1.5f).depth, calib::median_depth(ims));
  });
  // Compares bytes because the background may contain NaN, which would fail an ordinary
  // comparison. The medians have no holes in their input, so == is enough for them.
  EXPECT_EQ(std::memcmp(runs[0].first.data(), runs[1].first.data(), runs[0].first.size() * 4), 0);
  EXPECT_EQ(std::memcmp(runs[0].first.data(), runs[2].first.data(), runs[0].first.size() * 4), 0);
  EXPECT_EQ(runs[0].second, runs[2].second);
}

}  // namespace
}  // namespace qv_scanner::rig
