/*
 * Converts the sparse depth samples of a stop into dense frames or tight crops, and measures how
 * well a stop fits a fused volume or the rig. The crop carries shifted intrinsics, so later steps
 * can treat it as a small camera frame. Weighted depth is then reduced to sample points, and these
 * are projected into a raycast of the volume to gather the counts and the median on which a stop
 * is judged. The remaining helpers relate two poses to the platter axis, predict a pose from the
 * platter angles and average residuals. NaN marks a missing value throughout.
 */
#include "qv_scanner/reconstruct/stops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "qv_scanner/session/stop.hpp"
#include "../constants.hpp"

namespace qv_scanner::session {

// Expands the samples into a full frame in row order. Pixels without a sample stay NaN, and
// samples whose index lies past the frame are ignored.
std::vector<float> StopRecord::depth() const {
  const size_t n = static_cast<size_t>(intrinsics.width) * intrinsics.height;
  std::vector<float> out(n, std::numeric_limits<float>::quiet_NaN());
  if (samples)
    for (const auto& [i, z] : *samples)
      if (i < n) out[i] = z;
  return out;
}

}  // namespace qv_scanner::session

namespace qv_scanner::reconstruct {

namespace {
using qv_scanner::detail::kNaN;
constexpr size_t kPiece = 512;
}  // namespace

// Cuts the frame down to the box around the samples plus a margin of 4 pixels, limited to the
// frame. In a 640 wide frame, samples in columns 2 to 100 give x0 = 0, x1 = 104 and a crop width
// of 105.
std::optional<StopCrop> KeptStop::crop() const {
  if (!samples || samples->empty()) return std::nullopt;
  const uint64_t w = std::max<uint32_t>(intrinsics.width, 1);
  uint64_t cmin = UINT64_MAX, cmax = 0, rmin = UINT64_MAX, rmax = 0;
  for (const auto& [i, z] : *samples) {
    const uint64_t c = i % w, r = i / w;
    cmin = std::min(cmin, c);
    cmax = std::max(cmax, c);
    rmin = std::min(rmin, r);
    rmax = std::max(rmax, r);
  }
  // One sample below the last row voids the whole crop. This also covers a height of zero, so the
  // subtraction of 1 below cannot wrap.
  if (rmax >= intrinsics.height) return std::nullopt;
  const uint64_t x0 = cmin >= 4 ? cmin - 4 : 0, y0 = rmin >= 4 ? rmin - 4 : 0;
  const uint64_t x1 = std::min<uint64_t>(w - 1, cmax + 4), y1 = std::min<uint64_t>(intrinsics.height - 1, rmax + 4);
  const uint64_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;
  StopCrop c;
  c.x0 = static_cast<uint32_t>(x0);
  c.y0 = static_cast<uint32_t>(y0);
  c.depth.assign(cw * ch, kNaN);
  for (const auto& [i, z] : *samples) c.depth[(i % w - x0) + (i / w - y0) * cw] = z;
  // Moving the principal point by the crop origin keeps each pixel on the same viewing ray: with
  // cx = 320 and x0 = 10, full-frame column 320 becomes column 310 and cx becomes 310.
  c.intrinsics = {static_cast<uint32_t>(cw), static_cast<uint32_t>(ch), intrinsics.fx, intrinsics.fy,
                  intrinsics.cx - static_cast<float>(x0), intrinsics.cy - static_cast<float>(y0)};
  return c;
}

std::vector<float> KeptStop::depth() const {
  const size_t n = static_cast<size_t>(intrinsics.width) * intrinsics.height;
  std::vector<float> out(n, kNaN);
  if (samples)
    for (const auto& [i, z] : *samples)
      if (i < n) out[i] = z;
  return out;
}

qv_json::Value pass_report_json(const PassReport& p) {
  rig::ExactValueSink sink;
  qv_json::write(sink, p);
  return sink.take();
}

// Apart from the sample count these are the values of kSweep in refine.cpp, so a change to one
// probably belongs in the other as well.
tracking::TrackParams refine_sample_params(uint64_t target_samples) {
  return {8, 200, target_samples, 0.002, {0.8f, 0.4f, 0.25f}, 0.2f, 0.35f, 2.0f, 2.0f, 400, 4.0f, 30.0f};
}

tracking::TrackParams stop_track_params() {
  return {6, 200, 8000, 0.002, {3.0f, 1.2f, 0.5f}, 0.25f, 0.3f, 5.0f, 5.0f, 220, 4.0f, 30.0f};
}

// Pixels without a positive weight are blanked in a copy first, so no sample is drawn from depth
// that fusion would give no weight.
tracking::FrameSample samples(const Prepared& p, uint64_t target_samples) {
  std::vector<float> d = p.depth;
  const size_t n = std::min(d.size(), p.weights.size());
  for (size_t i = 0; i < n; ++i)
    if (!(p.weights[i] > 0.0f)) d[i] = kNaN;
  return tracking::sample_frame(d, p.intrinsics, refine_sample_params(target_samples));
}

Agreement agreement(const TsdfVolume& volume, const Prepared& p, const tracking::FrameSample& s, const Rigid& pose) {
  // Rounds up so that the raycast is at most about 200 pixels wide: 640 gives a factor of 4 and a
  // width of 160.
  const uint32_t factor = (p.intrinsics.width + 199) / 200;
  const CameraIntrinsics k = p.intrinsics.downscaled(factor);
  const auto [verts, norms] = volume.raycast(k, to_mat4(pose));
  const size_t n = s.points.size();
  std::vector<float> r(n, kNaN);
  // Each call writes only its own r[i], so the pieces need no lock; the counting happens
  // afterwards in one thread.
  qv_jobs::par_for(n, kPiece, [&](size_t i) {
    const Vec3f& P = s.points[i];
    if (!(P[2] > 0.0f)) return;
    const float u = std::round(k.fx * P[0] / P[2] + k.cx), v = std::round(k.fy * P[1] / P[2] + k.cy);
    // Tested as floats before the casts, because converting a negative, too large or NaN value to
    // an integer is undefined.
    if (!(u >= 0.0f) || !(v >= 0.0f) || u >= static_cast<float>(k.width) || v >= static_cast<float>(k.height)) return;
    const size_t idx = static_cast<size_t>(v) * k.width + static_cast<size_t>(u);
    const Vec3f& M = verts[idx];
    const Vec3f& Nm = norms[idx];
    for (int a = 0; a < 3; ++a)
      if (!std::isfinite(M[a]) || !std::isfinite(Nm[a])) return;
    const float res = dot3(sub3(pose.apply(P), M), Nm);
    // One-sided on purpose of the count below: a point more than 0.5 off on the side the normal
    // points to forms no pair, while one far off on the other side stays and is counted as behind.
    if (!(res <= 0.5f)) return;
    // The limit is the cosine of 45 degrees, so surfaces facing clearly different ways are not
    // paired.
    if (!(dot3(pose.rotate(s.normals[i]), Nm) >= 0.70710677f)) return;
    r[i] = res;
  });
  Agreement a;
  a.points = n;
  std::vector<float> mags;
  for (float x : r) {
    if (std::isnan(x)) continue;
    ++a.pairs;
    a.close += std::fabs(x) <= 0.25f;
    a.behind += x < -0.5f;
    mags.push_back(std::fabs(x));
  }
  if (mags.empty()) {
    a.median_mm = std::numeric_limits<double>::quiet_NaN();
  } else {
    std::sort(mags.begin(), mags.end());
    // For an even count this is the upper of the two middle values: 0.1, 0.2, 0.3, 0.4 gives 0.3.
    a.median_mm = mags[mags.size() / 2];
  }
  return a;
}

// Splits the motion from a to b, expressed in a's frame, into a turn about the platter axis, the
// rest of the rotation and the displacement of the axis point. A pure turn about the axis
// therefore shows no shift.
StopCorrection stop_correction(const rig::RigGeometry& g, const Rigid& a, const Rigid& b, float tilt_deg) {
  const RigidD ad = to_d(a), bd = to_d(b);
  const RigidD ai = inverse_d(ad);
  RigidD D;
  for (int c = 0; c < 3; ++c) D.matrix[c] = ai.rotate(bd.matrix[c]);
  D.translation = ai.rotate({bd.translation[0] - ad.translation[0], bd.translation[1] - ad.translation[1],
                             bd.translation[2] - ad.translation[2]});
  const auto [pf, nf] = g.axis_at(tilt_deg);
  const Vec3d p{pf[0], pf[1], pf[2]}, n{nf[0], nf[1], nf[2]};
  auto R = [&](int r, int c) { return D.matrix[c][r]; };
  // The antisymmetric part of the rotation is its axis times the sine of the angle. Together with
  // the cosine from the trace it lets atan2 give a signed angle.
  const Vec3d v{0.5 * (R(2, 1) - R(1, 2)), 0.5 * (R(0, 2) - R(2, 0)), 0.5 * (R(1, 0) - R(0, 1))};
  const double c = std::clamp((R(0, 0) + R(1, 1) + R(2, 2) - 1.0) / 2.0, -1.0, 1.0);
  StopCorrection out;
  out.about_deg = std::atan2(n[0] * v[0] + n[1] * v[1] + n[2] * v[2], c) * tracking::kDegPerRad;
  const double total = qv_geom::icp::rotation_angle(D) * tracking::kDegPerRad;
  // Treats the two parts as perpendicular: a total of 1.0 degree with 0.8 about the axis leaves
  // 0.6. The max guards against a slightly negative difference from rounding.
  out.off_axis_deg = std::sqrt(std::max(total * total - out.about_deg * out.about_deg, 0.0));
  const Vec3d q = D.apply(p);
  const Vec3d d{q[0] - p[0], q[1] - p[1], q[2] - p[2]};
  out.shift_mm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return out;
}

// Goes back through the platter pose at the b angles and out through the one at the a angles, so
// equal angle pairs give the identity apart from rounding.
Rigid table_pose(const rig::RigGeometry& g, float rotate_a_deg, float tilt_a_deg, float rotate_b_deg,
                 float tilt_b_deg) {
  return g.platter(rotate_a_deg, tilt_a_deg).after(g.platter(rotate_b_deg, tilt_b_deg).inverse());
}

// Skips values that are not finite, and returns nothing rather than zero when none remain: 0.1,
// NaN, 0.3 gives 0.2.
std::optional<float> mean(const std::vector<float>& values) {
  float sum = 0.0f;
  size_t count = 0;
  for (float v : values) {
    if (!std::isfinite(v)) continue;
    sum += v;
    ++count;
  }
  if (!count) return std::nullopt;
  return sum / static_cast<float>(count);
}

}  // namespace qv_scanner::reconstruct
