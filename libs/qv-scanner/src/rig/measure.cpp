// The calibration measurement of one turn of the table, and the tilt axis.
#include <fmt/format.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_scanner/rig/calib.hpp"
#include "qv_scanner/rig/mod.hpp"
#include "../constants.hpp"

namespace qv_scanner::rig::calib {

namespace {

using qv_scanner::detail::kNaN;

// Works out the turntable's axis, platter and optional tilt axis from depth captures taken at
// known angles. measure isolates the moving object, searches for the motion between the first two
// stops, and turns it into a provisional axis. Two passes then register all neighbouring stops and
// fit the axis, the first starting from the provisional one and the second from the first fit. The
// platter comes from that fit, and measure_tilt needs its centre and normal. Refusals carry the
// report as filled so far, so values are written to it before the checks that may fail.
std::unexpected<CalibrationFailure> refuse(std::string code, std::string detail, const CalibrationReport& r) {
  return std::unexpected(CalibrationFailure{ScanError::calibration_refused(std::move(code), std::move(detail)), r});
}

// A registered result beats a failed one whatever their residuals, so ok at 0.4 mm replaces failed
// at 0.1 mm. Between equals the lower residual wins, and a tie keeps the earlier result.
bool better(const tracking::TrackResult& r, const std::optional<tracking::TrackResult>& best) {
  if (!best) return true;
  if (r.ok && !best->ok) return true;
  return r.ok == best->ok && r.rms_mm < best->rms_mm;
}

std::vector<float> tilt_crop(const std::vector<float>& d, const Background& b, const CameraIntrinsics& k,
                             const Vec3f& centre) {
  std::vector<float> out(d.size(), kNaN);
  // Keeps the modulo and division below defined when the width is 0.
  const size_t w = std::max<uint32_t>(k.width, 1);
  for (size_t i = 0; i < d.size(); ++i) {
    const float z = d[i];
    if (!(z > 0.0f && std::isfinite(z)) || b.is_background(i, z)) continue;
    const float col = static_cast<float>(i % w), row = static_cast<float>(i / w);
    // Back-projects the pixel with the pinhole model: with cx 320, fx 600 and z 300, column 420
    // gives x = 100 / 600 * 300 = 50. Pixels more than 80 mm from the platter centre stay NaN.
    const Vec3f p = sub3({(col - k.cx) / k.fx * z, (row - k.cy) / k.fy * z, z}, centre);
    if (std::sqrt(dot3(p, p)) <= 80.0f) out[i] = z;
  }
  return out;
}

uint32_t sat_u32(float x) {
  // Written so that NaN also gives 0. Converting a negative or too large float to an integer is
  // undefined in C++, hence both guards.
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(x);
}

}  // namespace

Measured<AxisFit> measure_tilt(const CameraIntrinsics& k, const std::vector<CalibrationStop>& stops,
                               const std::vector<CalibrationStop>& tilt_stops, const Background& background,
                               const Vec3f& platter_centre, const Vec3f& u, CalibrationReport& report) {
  // Needs at least one rotation stop; measure has already refused fewer than three.
  const CalibrationStop& ref = stops.back();
  const TsdfVolume V = single_view(tilt_crop(*ref.depth, background, k, platter_centre), k);
  const Vec3f X{1, 0, 0};
  // First guess for the tilt axis: the camera's x direction with its part along the platter normal
  // removed. If the normal is parallel to x nothing remains, inv is not finite, and any
  // perpendicular is used.
  Vec3f e = sub3(X, scale3(u, dot3(u, X)));
  const float inv = 1.0f / std::sqrt(dot3(e, e));
  if (std::isfinite(inv) && inv > 0.0f) {
    e = scale3(e, inv);
  } else {
    e = perpendicular(u);
  }
  // The reference stop enters the fit as no motion at angle 0.
  std::vector<std::pair<float, Rigid>> motions{{0.0f, Rigid::identity()}};
  const auto params = track_params();
  for (const auto& stop : tilt_stops) {
    const std::vector<float> D = tilt_crop(*stop.depth, background, k, platter_centre);
    const float delta = stop.tilt_deg - ref.tilt_deg;
    const auto sample = tracking::sample_frame(D, k, params);
    std::optional<tracking::TrackResult> best;
    // The height of the tilt axis is unknown, so eight points from the platter centre down to 70
    // mm below it are tried, each with both directions since the sense of the tilt is unknown too.
    // That makes 16 starts for each stop.
    for (float o : {0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f, 70.0f}) {
      const Vec3f q = sub3(platter_centre, scale3(u, o));
      for (const Vec3f& dir : {e, scale3(e, -1.0f)}) {
        const auto r = tracking::track_frame(V, sample, k, about(q, dir, -delta), params);
        if (better(r, best)) best = r;
      }
    }
    // One unregistered tilt stop refuses the whole calibration; unlike the rotation pairs, none
    // may be missing.
    if (!best || !best->ok)
      return refuse("calibration-tilt",
                    fmt::format("the stop at tilt {} could not be registered", qv_base::num_plain(stop.tilt_deg)),
                    report);
    motions.emplace_back(delta, best->pose);
  }
  auto fit = fit_axis(motions);
  if (!fit) return refuse("calibration-tilt", fit.error().message(), report);
  report.tilt_rms_deg = fit->rms_deg;
  report.tilt_rms_mm = fit->rms_mm;
  return *fit;
}

std::optional<Vec3f> centroid_plane_normal(const std::vector<Vec3f>& c) {
  const size_t k = c.size();
  if (k < 3) return std::nullopt;
  Vec3f m{0, 0, 0};
  for (const auto& p : c) m = add3(m, p);
  m = scale3(m, 1.0f / static_cast<float>(k));
  Eigen::Matrix3d S = Eigen::Matrix3d::Zero();
  for (const auto& p : c) {
    const Vec3f d = sub3(p, m);
    const Eigen::Vector3d v(d[0], d[1], d[2]);
    // Sums the scatter of the centroids about their mean. The eigenvector of its smallest
    // eigenvalue is the direction in which they spread least, which is the plane's normal.
    S += v * v.transpose();
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(S);  // eigenvalues ascending
  // The middle eigenvalue shows whether the points span a plane or just a line. It must reach 4
  // per point, a spread of 2 mm RMS: 12 stops need 48. The negated test also rejects NaN.
  if (!(es.eigenvalues()[1] >= 4.0 * static_cast<double>(k))) return std::nullopt;
  const Eigen::Vector3d ev = es.eigenvectors().col(0);
  Vec3f n{static_cast<float>(ev[0]), static_cast<float>(ev[1]), static_cast<float>(ev[2])};
  const float inv = 1.0f / std::sqrt(dot3(n, n));
  if (!(std::isfinite(inv) && inv > 0.0f)) return std::nullopt;
  n = scale3(n, inv);
  // The camera sits at the origin, so a normal with a positive product with the mean points away
  // from it. For m = (0, 0, 200) and n = (0, 0.6, 0.8) the product is 160 and n is flipped.
  if (dot3(m, n) > 0.0f) n = scale3(n, -1.0f);
  return n;
}

Measured<CalibrationMeasurement> measure(const CameraIntrinsics& k, const std::vector<CalibrationStop>& stops,
                                         const std::vector<CalibrationStop>& tilt_stops) {
  const size_t n = stops.size();
  CalibrationReport report;
  // With no stops, n - 1 would wrap around to a huge count.
  report.pairs_expected = n ? static_cast<uint32_t>(n - 1) : 0;
  if (n < 3) return refuse("calibration-tracking", fmt::format("{} stops, at least 3 needed", n), report);

  std::vector<DepthImage> images;
  for (const auto& s : stops) images.push_back(s.depth);
  const Background background = Background::from_frames(images, 1.5f);
  const std::vector<std::vector<float>> O = object_depths(stops, background, k);
  uint64_t total = 0;
  for (const auto& o : O) total += static_cast<uint64_t>(std::count_if(o.begin(), o.end(), [](float v) { return std::isfinite(v); }));
  // The average over all stops is tested, so one sparse stop can be made up for by others: 12
  // stops need 18000 pixels together.
  const uint64_t mean_px = total / n;
  report.object_pixels = static_cast<uint32_t>(std::min<uint64_t>(mean_px, UINT32_MAX));
  if (mean_px < 1500)
    return refuse("calibration-no-object",
                  fmt::format("{} moving pixels per stop (at least {}): nothing turns on the platter, or the table did "
                              "not move",
                              mean_px, 1500),
                  report);

  std::vector<Vec3f> C;
  for (const auto& o : O) {
    const auto pts = points(o, k, 3);
    Vec3f sum{0, 0, 0};
    for (const auto& p : pts) sum = add3(sum, p);
    // A stop without points gets a zero centroid instead of a division by zero.
    C.push_back(scale3(sum, 1.0f / static_cast<float>(std::max<size_t>(pts.size(), 1))));
  }
  std::vector<float> delta(n - 1);
  // Measured angles, not planned ones, and signed, so a table turning the other way gives negative
  // values.
  for (size_t i = 0; i + 1 < n; ++i) delta[i] = stops[i + 1].angle_deg - stops[i].angle_deg;

  // Pair data: single views of stops 1 .. n-1 and the moving masks.
  std::vector<TsdfVolume> views = qv_jobs::par_map(n - 1, 1, [&](size_t s) { return single_view(O[s + 1], k); });
  const std::vector<std::vector<float>> masks = qv_jobs::par_map(n - 1, 1, [&](size_t i) {
    const size_t len = std::min(O[i].size(), O[i + 1].size());
    std::vector<float> m(len);
    // Blanks pixels whose depth hardly changed, since they say nothing about the motion. 250.0
    // followed by 250.3 becomes NaN, while 250.0 followed by 252.0, or by no depth, is kept.
    for (size_t p = 0; p < len; ++p)
      m[p] = std::isfinite(O[i + 1][p]) && std::fabs(O[i][p] - O[i + 1][p]) <= 0.5f ? kNaN : O[i][p];
    return m;
  });
  const TsdfVolume& V = views[0];

  // Candidate directions: the centroids' plane normal, then a grid of pitches and rolls.
  std::vector<Vec3f> candidates;
  if (auto nrm = centroid_plane_normal(C)) candidates.push_back(*nrm);
  // Nine pitches from 0 to 80 degrees and seven rolls from -30 to 30 give 63 directions. Pitch 30
  // with roll 0 is (0, -0.866, -0.5).
  for (int ti = 0; ti <= 8; ++ti) {
    const float th = static_cast<float>(ti * 10) * 0.017453292f;
    for (int ai = -3; ai <= 3; ++ai) {
      const float al = static_cast<float>(ai * 10) * 0.017453292f;
      const Vec3f b{0.0f, -std::cos(th), -std::sin(th)};
      candidates.push_back({b[0] * std::cos(al) - b[1] * std::sin(al), b[0] * std::sin(al) + b[1] * std::cos(al), b[2]});
    }
  }
  std::optional<tracking::TrackResult> best;
  for (size_t ci = 0; ci < candidates.size(); ++ci) {
    const Vec3f& d = candidates[ci];
    const Vec3f point = circle_centre(C, d);
    // The sense of the turn is unknown, so each direction is also tried reversed.
    for (const Vec3f& e : {d, scale3(d, -1.0f)}) {
      const auto r = register_view(V, O[0], k, about(point, e, delta[0]));
      if (better(r, best)) best = r;
    }
    // The first candidate, the centroid normal if there is one, ends the search when it fits
    // within 0.15 mm. Otherwise the whole grid is tried. best is set by now because better accepts
    // any first result.
    if (ci == 0 && best->ok && best->rms_mm < 0.15f) break;
  }
  const char* kFirstPair = "the first two stops could not be registered: use a matte, asymmetric object of at least 20 mm";
  if (!best || !best->ok) return refuse("calibration-tracking", kFirstPair, report);
  // Provisional axis from the first motion.
  const Rigid& M = best->pose;
  const Quatf q = to_quat(M);
  Vec3f a{q[0], q[1], q[2]};
  const float vlen = std::sqrt(dot3(a, a));
  a = scale3(a, 1.0f / vlen);
  // q and -q are the same rotation, so the quaternion may describe the long way round. An angle of
  // 330 degrees about a becomes 30 about -a.
  if (2.0f * std::atan2(vlen, q[3]) > static_cast<float>(M_PI)) a = scale3(a, -1.0f);
  // Below one degree the axis direction is too poorly defined to use. For no rotation at all vlen
  // is 0 and a becomes NaN, which the second test also catches.
  if (!(2.0f * std::acos(std::min(std::fabs(q[3]), 1.0f)) >= 0.017453292f) || !std::isfinite(a[0]))
    return refuse("calibration-tracking", kFirstPair, report);
  Vec3f prov_point;
  {
    // A point p on the axis is left in place by the motion, so (I - R) p = t. That leaves the
    // position along the axis open, and the extra row a . p = 0 settles it by choosing the point
    // nearest the origin.
    const RigidD Md = to_d(M);
    // A = [I - R; a^T], b = (t, 0); normal equations by cofactors.
    double AtA[3][3] = {}, Atb[3] = {};
    for (int r = 0; r < 3; ++r) {
      double row[3];
      // The rotation is stored by columns, so [c][r] reads row r, column c.
      for (int c = 0; c < 3; ++c) row[c] = (r == c ? 1.0 : 0.0) - Md.matrix[c][r];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) AtA[i][j] += row[i] * row[j];
        Atb[i] += row[i] * Md.translation[r];
      }
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) AtA[i][j] += static_cast<double>(a[i]) * a[j];
    const double c00 = AtA[1][1] * AtA[2][2] - AtA[1][2] * AtA[2][1];
    const double c01 = AtA[1][2] * AtA[2][0] - AtA[1][0] * AtA[2][2];
    const double c02 = AtA[1][0] * AtA[2][1] - AtA[1][1] * AtA[2][0];
    const double det = AtA[0][0] * c00 + AtA[0][1] * c01 + AtA[0][2] * c02;
    // The determinant is (2 - 2 cos angle) squared, about 0.072 for a 30 degree turn, and falls
    // towards 0 as the turn vanishes.
    if (!(std::fabs(det) > 1e-12)) return refuse("calibration-tracking", kFirstPair, report);
    const double adj[3][3] = {
        {c00, AtA[0][2] * AtA[2][1] - AtA[0][1] * AtA[2][2], AtA[0][1] * AtA[1][2] - AtA[0][2] * AtA[1][1]},
        {c01, AtA[0][0] * AtA[2][2] - AtA[0][2] * AtA[2][0], AtA[0][2] * AtA[1][0] - AtA[0][0] * AtA[1][2]},
        {c02, AtA[0][1] * AtA[2][0] - AtA[0][0] * AtA[2][1], AtA[0][0] * AtA[1][1] - AtA[0][1] * AtA[1][0]}};
    for (int i = 0; i < 3; ++i)
      prov_point[i] = static_cast<float>((adj[i][0] * Atb[0] + adj[i][1] * Atb[1] + adj[i][2] * Atb[2]) / det);
  }
  // The axis a was oriented for a positive angle, but the passes multiply by the signed delta.
  // With delta -30 the axis is reversed, so that -30 about -a is the same motion as 30 about a.
  const float sigma = std::signbit(delta[0]) ? -1.0f : 1.0f;

  struct Pass {
    AxisFit fit;
    std::vector<std::pair<size_t, Rigid>> pairs;
  };
  // Registers each pair from a start predicted by the given axis and gain, drops the pairs that
  // fail and fits the rest. The second call overwrites report.pairs with its own count.
  auto pass = [&](const Vec3f& c, const Vec3f& e, float g) -> Measured<Pass> {
    auto rs = qv_jobs::par_map(n - 1, 1, [&](size_t i) {
      return register_view(views[i], masks[i], k, about(c, e, g * delta[i]));
    });
    Pass p;
    std::vector<Motion> motions;
    for (size_t i = 0; i + 1 < n; ++i) {
      if (!rs[i].ok) continue;
      p.pairs.emplace_back(i, rs[i].pose);
      motions.emplace_back(static_cast<double>(delta[i]), to_d(rs[i].pose));
    }
    report.pairs = static_cast<uint32_t>(p.pairs.size());
    // Three fifths of the pairs, rounded up, with a floor of 3: 12 expected pairs need ceil(7.2) =
    // 8.
    const uint32_t needed = std::max<uint32_t>(3, sat_u32(std::ceil(0.6f * static_cast<float>(report.pairs_expected))));
    if (report.pairs < needed)
      return refuse("calibration-tracking",
                    fmt::format("{} of {} stop pairs registered (at least {})", report.pairs, report.pairs_expected,
                                needed),
                    report);
    auto fit = fit_motions(motions);
    if (!fit) return refuse("calibration-tracking", fit.error().message(), report);
    p.fit = *fit;
    return p;
  };
  auto p1 = pass(prov_point, scale3(a, sigma), 1.0f);
  if (!p1) return std::unexpected(std::move(p1.error()));
  // Starting from the fitted axis and gain puts each pair closer to its solution; only this second
  // fit is used from here on.
  auto p2 = pass(p1->fit.point, p1->fit.dir, p1->fit.gain);
  if (!p2) return std::unexpected(std::move(p2.error()));
  const AxisFit axis = p2->fit;
  report.rms_deg = axis.rms_deg;
  report.rms_mm = axis.rms_mm;
  report.angle_gain = axis.gain;

  float g = axis.gain;
  // Accepts a full turn in either direction, for example 0 to 359.8.
  const bool full = std::fabs(std::fabs(stops.back().angle_deg - stops.front().angle_deg) - 360.0f) <= 0.5f;
  report.loop_verified = false;
  if (full) {
    // After a full turn the first and last stop should show the same view, so the registration
    // starts from no motion.
    const auto r = register_view(single_view(O[0], k), O[n - 1], k, Rigid::identity());
    if (r.ok) {
      const double residual = qv_geom::icp::rotation_angle(to_d(r.pose)) * 57.29577951308232;
      report.loop_verified = residual < 1.0;
      // The loop closes within a degree, so the reported angles are taken as true and the gain
      // becomes 1. The report keeps the fitted gain. A loop that fails to register or close is no
      // refusal by itself.
      if (residual < 1.0) g = 1.0f;
    }
  }

  const auto parts = qv_jobs::par_map(p2->pairs.size(), 1, [&](size_t j) {
    // Failed pairs were skipped, so j is not the stop number; the stored i is.
    const auto& [i, pose] = p2->pairs[j];
    return consistent(points(O[i], k, 2), pose, k, O[i + 1]);
  });
  std::vector<Vec3f> platter_pts;
  for (const auto& part : parts) platter_pts.insert(platter_pts.end(), part.begin(), part.end());
  auto pl = platter(axis, platter_pts);
  if (!pl) return refuse("calibration-no-object", pl.error().message(), report);
  const auto [centre, up] = *pl;
  const float dist = std::sqrt(dot3(centre, centre));
  const Vec3f to_cam = scale3(centre, -1.0f);
  // The direction to the camera is the negated centre. For centre (0, 0, 200) and up (0, -0.5,
  // -0.866) the cosine is 0.866, a view angle of 30 degrees.
  const float cosv = dot3(up, to_cam) / (std::sqrt(dot3(up, up)) * dist);
  // Rounding can push the cosine just past 1, where acos would return NaN.
  const float view = std::acos(std::clamp(cosv, -1.0f, 1.0f)) * 57.29578f;
  report.axis_distance_mm = dist;
  report.view_angle_deg = view;

  std::optional<AxisFit> tilt;
  if (!tilt_stops.empty()) {
    auto t = measure_tilt(k, stops, tilt_stops, background, centre, up, report);
    if (!t) return std::unexpected(std::move(t.error()));
    tilt = *t;
  }
  // Checks written as !(x <= limit) so that a NaN is refused, never passed.
  if (!(axis.rms_deg <= 2.5f) || !(axis.rms_mm <= 2.0f))
    return refuse("calibration-inaccurate",
                  fmt::format("axis residuals {:.2f} deg / {:.2f} mm (at most {} / {})", axis.rms_deg, axis.rms_mm,
                              "2.5", "2"),
                  report);
  if (tilt && (!(tilt->rms_deg <= 2.5f) || !(tilt->rms_mm <= 2.0f)))
    return refuse("calibration-inaccurate",
                  fmt::format("tilt axis residuals {:.2f} deg / {:.2f} mm (at most {} / {})", tilt->rms_deg,
                              tilt->rms_mm, "2.5", "2"),
                  report);
  // Tests the range positively and negates the whole, so a NaN is refused here too. After a
  // verified loop g is exactly 1 and its test passes whatever the fit gave.
  if (!(dist >= 80.0f && dist <= 300.0f && view < 85.0f && std::fabs(g - 1.0f) <= 0.05f))
    return refuse("calibration-implausible",
                  fmt::format("axis {:.0f} mm from the scanner (expected {}..{}), seen at {:.0f} deg from the platter "
                              "normal (below 85), angle gain {:.3f}",
                              dist, 80, 300, view, g),
                  report);
  CalibrationMeasurement out;
  out.tilt = tilt;
  // Copied last, when the tilt residuals written by measure_tilt are in it.
  out.report = report;
  out.axis = axis;
  out.platter_centre = centre;
  out.platter_up = up;
  out.angle_gain = g;
  return out;
}

}  // namespace qv_scanner::rig::calib
