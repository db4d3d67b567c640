/*
 * Measures where the teeth of a registered scan stand compared with their planned places. track
 * fits the planned crowns to nearby scan points in parallel, sorts the fits along the arch, and
 * can refit them after dividing contested points between neighbours; tooth_tracking then turns a
 * fit into distances, angles and a verdict. A fit is a correction on top of the planned position,
 * so the identity means the tooth stands exactly as planned. Teeth that cannot be fitted are
 * absent from the result. Scan points and normals share their indices and must already lie in the
 * frame of the plan.
 */
#include "qva_algo/visits/track.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/rotation.hpp"
#include "../limits.hpp"

namespace qva_algo::visits {

namespace {

using qva_algo::detail::kInf;
constexpr double kBoxGrowMm = 2.0;
constexpr size_t kMinScanPoints = 50;
constexpr size_t kSampleMax = 1500;
constexpr size_t kCrownMax = 2500;
constexpr size_t kTrackingIterations = 60;
constexpr double kKeepFirst = 0.8;
constexpr double kKeepSecond = 0.85;
constexpr double kOwnMaxMm = 1.5;
constexpr double kMinPlannedMm = 0.2;
// Degrees per radian, 180 / pi.
constexpr double kDeg = 57.29577951308232;

// The larger of two magnitudes; a NaN gives way to a number.
double max_num(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Tooth inputs come from stored cases: one normal per point and finite
// numbers throughout, or the tooth is left untracked.
bool usable(const ToothInput& t) {
  // Sampling reads normals by point index, so a shorter list would be read past its end.
  if (t.normals.size() != t.points.size()) return false;
  for (double x : t.rest)
    if (!std::isfinite(x)) return false;
  for (double x : t.expected)
    if (!std::isfinite(x)) return false;
  return std::all_of(t.points.begin(), t.points.end(), finite) &&
         std::all_of(t.normals.begin(), t.normals.end(), finite);
}

// Gathers the scan points around the planned crown and fits the crown to them. Empty or unusable
// input, fewer than 50 scan points or a fit without a finite rms gives no pass.
std::optional<Pass> first_fit(std::span<const Vec3> points, std::span<const Vec3> normals, const ToothInput& tooth,
                              size_t index) {
  if (tooth.points.empty() || !usable(tooth)) return std::nullopt;
  Pass pass;
  pass.tooth = index;
  pass.planned = xform(tooth.expected, tooth.points);
  Vec3 lo = tooth.points[0], hi = tooth.points[0];
  for (const Vec3& p : tooth.points)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  for (int k = 0; k < 3; ++k) {
    lo[k] -= kBoxGrowMm;
    hi[k] += kBoxGrowMm;
  }
  const Mat4 inv = rigid_inverse(tooth.expected);
  for (size_t i = 0; i < points.size(); ++i) {
    // The scan point is taken back into the tooth's own frame, so the box follows the tooth's axes
    // and not those of the arch. A crown reaching from 0 to 8 mm along x takes points from -2 to
    // 10.
    const Vec3 l = transform_point(inv, points[i]);
    if (l[0] >= lo[0] && l[0] <= hi[0] && l[1] >= lo[1] && l[1] <= hi[1] && l[2] >= lo[2] && l[2] <= hi[2])
      pass.scan_idx.push_back(i);
  }
  if (pass.scan_idx.size() < kMinScanPoints) return std::nullopt;
  const std::vector<size_t> s = sub_idx(tooth.points.size(), kSampleMax);
  pass.sample = pick(pass.planned, s);
  pass.sample_normals.reserve(s.size());
  for (size_t i : s)
    pass.sample_normals.push_back(rotate_vector(tooth.expected, tooth.normals[i]));
  const Target target = Target::make(pick(points, pass.scan_idx), pick(normals, pass.scan_idx));
  // The sample already stands at its planned place, so the fit starts from the identity.
  const IcpFit fit = icp(pass.sample, std::span<const Vec3>(pass.sample_normals), target, identity4(),
                         kTrackingIterations, kKeepFirst);
  if (!std::isfinite(fit.rms_mm)) return std::nullopt;
  pass.fit = fit.transform;
  pass.rms = fit.rms_mm;
  return pass;
}

// Repeats the fit on the scan points that lie closer to this crown than to its neighbours, so that
// an adjacent tooth no longer pulls on it. Without a result the caller keeps the first fit.
std::optional<IcpFit> second_fit(std::span<const Vec3> points, std::span<const Vec3> normals,
                                 const std::vector<Pass>& passes, const std::vector<Target>& crowns, size_t i) {
  const Pass& pass = passes[i];
  const std::vector<Vec3> sel = pick(points, pass.scan_idx);
  const auto own = crowns[i].nearest(sel);
  // Infinity stands for a missing neighbour: at either end of the row the comparison below then
  // holds for that side.
  std::vector<double> other(sel.size(), kInf);
  auto closer = [&](size_t j) {
    const auto d = crowns[j].nearest(sel);
    for (size_t k = 0; k < sel.size(); ++k)
      if (!std::isnan(d[k].second)) other[k] = std::min(other[k], d[k].second);
  };
  // Neighbours are the adjacent entries of the sorted passes, so across an untracked tooth the
  // next fitted one takes its place.
  if (i > 0) closer(i - 1);
  if (i + 1 < passes.size()) closer(i + 1);
  std::vector<size_t> kept;
  // A point 0.4 mm from its own crown and 0.6 mm from the neighbour stays; at 0.4 mm from both, it
  // may be kept by both teeth.
  for (size_t k = 0; k < sel.size(); ++k)
    if (own[k].second < kOwnMaxMm && own[k].second <= other[k]) kept.push_back(pass.scan_idx[k]);
  if (kept.size() < kMinScanPoints) return std::nullopt;
  const Target target = Target::make(pick(points, kept), pick(normals, kept));
  // Starts from the first fit, so the result replaces that transform and must not be multiplied
  // onto it.
  const IcpFit fit = icp(pass.sample, std::span<const Vec3>(pass.sample_normals), target, pass.fit, kTrackingIterations,
                         kKeepSecond);
  if (!std::isfinite(fit.rms_mm)) return std::nullopt;
  return fit;
}

}  // namespace

std::map<Fdi, ToothTracking> track(std::span<const Vec3> points, std::span<const Vec3> normals,
                                   std::span<const ToothInput> teeth, std::span<const Fdi> order,
                                   const Params& params) {
  std::map<Fdi, ToothTracking> out;
  // Scan normals are read at the same indices as the points.
  if (normals.size() < points.size()) points = points.first(normals.size());
  auto firsts = qv_jobs::par_map(teeth.size(), 1, [&](size_t i) { return first_fit(points, normals, teeth[i], i); });
  std::vector<Pass> passes;
  for (auto& f : firsts)
    if (f) passes.push_back(std::move(*f));
  auto rank = [&](const Pass& p) {
    const auto it = std::find(order.begin(), order.end(), teeth[p.tooth].fdi);
    // A tooth missing from the order goes to the end, and the stable sort keeps such teeth in
    // input order.
    return it == order.end() ? std::numeric_limits<size_t>::max() : static_cast<size_t>(it - order.begin());
  };
  std::stable_sort(passes.begin(), passes.end(), [&](const Pass& a, const Pass& b) { return rank(a) < rank(b); });

  if (params.two_pass && passes.size() >= 2) {
    // The crowns are placed by the first fits and finished before any refit starts. The refits
    // only read passes; their results are written back after all of them are done, so no tooth
    // sees a neighbour's second fit.
    const std::vector<Target> crowns = qv_jobs::par_map(passes.size(), 1, [&](size_t i) {
      const Pass& p = passes[i];
      return Target::make(xform(p.fit, pick(p.planned, sub_idx(p.planned.size(), kCrownMax))), std::nullopt);
    });
    const auto refits =
        qv_jobs::par_map(passes.size(), 1, [&](size_t i) { return second_fit(points, normals, passes, crowns, i); });
    for (size_t i = 0; i < passes.size(); ++i)
      if (refits[i]) {
        passes[i].fit = refits[i]->transform;
        passes[i].rms = refits[i]->rms_mm;
      }
  }
  for (const Pass& p : passes) out.insert_or_assign(teeth[p.tooth].fdi, tooth_tracking(teeth[p.tooth], p, params));
  return out;
}

ToothTracking tooth_tracking(const ToothInput& tooth, const Pass& pass, const Params& params) {
  ToothTracking t;
  const size_t n = std::min(tooth.points.size(), pass.planned.size());
  Vec3 c{0, 0, 0};
  double moved = 0.0, along = 0.0, planned2 = 0.0;
  for (size_t i = 0; i < n; ++i) c = add(c, pass.planned[i]);
  if (n) c = scale(c, 1.0 / static_cast<double>(n));
  for (size_t i = 0; i < n; ++i) {
    // Three places of the same crown point: p at rest, e as planned, a as found in the scan.
    const Vec3 p = transform_point(tooth.rest, tooth.points[i]);
    const Vec3 e = pass.planned[i];
    const Vec3 a = transform_point(pass.fit, e);
    const Vec3 de = sub(e, p);
    moved += norm(de);
    along += dot(sub(a, p), de);
    planned2 += dot(de, de);
  }
  t.planned_mm = n ? moved / static_cast<double>(n) : 0.0;
  // Efficacy is the achieved movement projected on the planned one. If every point should move 1
  // mm and moves 0.8 mm the same way, it is 80 %; overshoot goes above 100 and movement the other
  // way below 0. The 0.2 mm floor also keeps the divisor away from zero.
  if (n && t.planned_mm >= kMinPlannedMm) t.efficacy_pct = 100.0 * along / planned2;
  t.deviation = tooth_deviation(tooth.expected, pass.fit, c, tooth.md_sign);
  const ToothDeviation& d = t.deviation;
  t.linear_mm = max_num(max_num(std::abs(d.mesial_mm), std::abs(d.buccal_mm)), std::abs(d.extrusion_mm));
  t.angular_deg = max_num(max_num(std::abs(d.torque_deg), std::abs(d.tip_deg)), std::abs(d.rotation_deg));
  // The worst axis decides, and a value exactly at its limit is still on track.
  t.on_track = t.linear_mm <= params.linear_mm && t.angular_deg <= params.angular_deg;
  t.rms_mm = pass.rms;
  t.scan_points = static_cast<uint32_t>(std::min<size_t>(pass.scan_idx.size(), UINT32_MAX));
  // Expressed relative to rest: the rest matrix times this pose gives the fitted position, fit
  // times expected.
  t.achieved = rotation::pose_from_mat4(mul4(mul4(rigid_inverse(tooth.rest), pass.fit), tooth.expected));
  return t;
}

ToothDeviation tooth_deviation(const Mat4& expected, const Mat4& fit, const Vec3& centroid, int8_t md_sign) {
  // The first three columns of the planned matrix are the tooth's axes in the arch.
  const Vec3 x{expected[0], expected[1], expected[2]};
  const Vec3 y{expected[4], expected[5], expected[6]};
  const Vec3 z{expected[8], expected[9], expected[10]};
  // Measured at the centroid, not read from the translation of the fit. A pure turn of 1° about a
  // centroid 30 mm from the origin has a translation of about 0.52 mm, yet the centroid stays
  // where it is.
  const Vec3 d = sub(transform_point(fit, centroid), centroid);
  // The vector points along the turning axis and its length is the angle in radians, so its
  // projections share the turn among the tooth's axes.
  const Vec3 w = rotation::matrix_to_rotvec(rotation_of(fit));
  const double s = static_cast<double>(md_sign);
  ToothDeviation out;
  // md_sign reverses the mesial shift, tip and rotation; the buccal shift, extrusion and torque do
  // not depend on it.
  out.mesial_mm = s * dot(x, d);
  out.buccal_mm = dot(y, d);
  out.extrusion_mm = dot(z, d);
  out.torque_deg = -dot(x, w) * kDeg;
  out.tip_deg = s * dot(y, w) * kDeg;
  out.rotation_deg = s * dot(z, w) * kDeg;
  return out;
}

}  // namespace qva_algo::visits
