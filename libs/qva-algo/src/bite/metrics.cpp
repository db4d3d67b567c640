/*
 * Measures how well a posed bite scan lies on an arch, and turns the numbers into an accept or
 * reject decision. Sampled scan points go through the pose to the nearest crown face, and those
 * whose normals agree with it feed area totals, distances and per-tooth statistics. The fit check
 * then compares these with fixed and configurable limits. The smaller helpers score a pose,
 * compare two poses, and tell which side, or how much of an arch, a scan covers.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/bite/bite.hpp"
#include "qva_algo/evidence.hpp"
#include "../limits.hpp"
#include "common.hpp"

namespace qva_algo::bite {

using namespace occlusion;

namespace {
using qva_algo::detail::kInf;
using detail::param_or;
// Zero, negative and NaN settings all give 0, and fractions are cut off: 2.9 becomes 2.
uint64_t count_param(const char* key, double fallback) {
  const double v = param_or(key, fallback);
  return v > 0.0 ? static_cast<uint64_t>(v) : 0;
}
}  // namespace

FitMetrics metrics(const BiteArch& arch, const BiteScan& scan, const Mat4& pose, double sign) {
  const double in = inlier();
  const double tooth_area = param_or("bite_tooth_area", 8.0);
  const auto idx = sub_idx(scan.points.size(), 40000);
  double W = 0.0;
  for (uint32_t i : idx) W += i < scan.weights.size() ? scan.weights[i] : 0.0;
  // Rescales the sampled weights so that they add up to the scan's full area; without this, a scan
  // thinned to half its points would report about half its contact area.
  const double sc = scan.area / std::max(W, 1e-12);
  const Mat3 R = rot_of(pose);
  double facing = 0.0, inl = 0.0, nm = 0.0, nm_in = 0.0;
  std::map<uint16_t, double> tooth_in;
  std::vector<double> dists;
  std::map<uint16_t, std::vector<double>> td, ts;
  const auto& normals = arch.crown_surface.target.face_normals;
  const auto& faces = arch.crown_surface.faces;
  for (uint32_t i : idx) {
    const double a = (i < scan.weights.size() ? scan.weights[i] : 0.0) * sc;
    const Vec3 q = apply_point(pose, scan.points[i]);
    const auto hit = arch.crown_surface.nearest(q, 0.5);
    if (!hit) continue;
    const Vec3 nf = normals[hit->face];
    // A point without a normal gets the zero vector, whose dot product of 0 fails the 45 degree
    // test below, so it counts nowhere.
    const Vec3 n = i < scan.normals.size() ? mul(R, scale(scan.normals[i], sign)) : Vec3{0, 0, 0};
    if (dot(n, nf) < 0.7071067811865476) continue;
    const double d = norm(sub(q, hit->point));
    facing += a;
    // The tooth is the label of the face's first vertex. Label 0 still adds to the total area but
    // belongs to no tooth.
    const uint16_t tooth = arch.model.labels[faces[hit->face][0]];
    if (d <= in) {
      inl += a;
      if (tooth != 0) tooth_in[tooth] += a;
    }
    // Faces flagged as margin count towards area but stay out of the distance, coherence and
    // per-tooth figures.
    if (!arch.margin[hit->face]) {
      dists.push_back(d);
      nm += a;
      if (d <= in) nm_in += a;
      if (tooth != 0) {
        td[tooth].push_back(d);
        ts[tooth].push_back(dot(sub(q, hit->point), nf));
      }
    }
  }
  FitMetrics m;
  for (const auto& [t, ar] : tooth_in)
    if (!(ar < tooth_area)) m.teeth[t] = round_to(ar, 10.0);
  m.n_teeth = m.teeth.size();
  if (dists.empty()) {
    m.rms_mm = kInf;
  } else {
    double s = 0.0;
    for (double d : dists) s += d * d;
    m.rms_mm = round_to(std::sqrt(s / static_cast<double>(dists.size())), 1000.0);
    m.p95_mm = round_to(quantile(dists, 0.95), 1000.0);
  }
  std::vector<double> medians;
  for (const auto& [t, v] : td) {
    // A tooth with fewer than 20 samples gets neither median nor offset, so it also drops out of
    // the neighbour comparison below.
    if (v.size() < 20) continue;
    const double md = quantile(v, 0.5);
    m.tooth_median_mm[t] = round_to(md, 1000.0);
    m.tooth_offset_mm[t] = round_to(quantile(ts[t], 0.5), 1000.0);
  }
  for (const auto& [t, v] : m.tooth_median_mm) medians.push_back(v);
  // Infinity when no tooth had enough samples, which makes check_fit refuse the fit.
  m.tooth_fit_mm = medians.empty() ? kInf : quantile(medians, 0.5);
  double sq = 0.0;
  size_t nd = 0;
  for (const auto& [t, off] : m.tooth_offset_mm) {
    // Compares each tooth with the next number, and across the midline from one quadrant of each
    // arch, so a pair counts once: 11 looks up 12 and 21, while 21 looks up just 22.
    std::vector<uint16_t> nb{static_cast<uint16_t>(t + 1)};
    const unsigned q = t / 10;
    if (t % 10 == 1 && (q == 1 || q == 3 || q == 5 || q == 7)) nb.push_back(static_cast<uint16_t>(t + 10));
    for (uint16_t o : nb) {
      const auto it = m.tooth_offset_mm.find(o);
      if (it == m.tooth_offset_mm.end()) continue;
      const double df = it->second - off;
      sq += df * df;
      ++nd;
    }
  }
  // Without any neighbouring pair the jump stays unset, and check_fit skips that test.
  if (nd > 0) m.tooth_jump_mm = round_to(std::sqrt(sq / static_cast<double>(nd)), 1000.0);
  m.area_mm2 = round_to(inl, 10.0);
  m.coherence = nm == 0.0 ? 0.0 : round_to(nm_in / nm, 1000.0);
  m.bite_fraction = round_to(inl / std::max(scan.area, 1e-9), 1000.0);
  m.facing_mm2 = round_to(facing, 10.0);
  m.icp_overlap = 0.0;
  return m;
}

// An empty result means the fit passed. Overlap is tested first, so a fit that fails on both
// counts is reported as too little overlap.
std::optional<BiteError> check_fit(const FitMetrics& m, const std::string& arch_name, const std::string& scan_name) {
  const uint64_t min_teeth = count_param("bite_min_teeth", 2.0);
  const double min_area = param_or("bite_min_area", 90.0);
  if (m.n_teeth < min_teeth || m.area_mm2 < min_area) {
    BiteError e = BiteError::of(BiteErrorKind::TooLittleOverlap);
    e.scan = scan_name;
    e.arch = arch_name;
    e.teeth = m.n_teeth;
    e.a = m.area_mm2;
    e.min_teeth = min_teeth;
    e.b = min_area;
    return e;
  }
  // The NaN test is needed because NaN > 0.2 is false and would otherwise pass.
  if (m.tooth_fit_mm > 0.2 || (m.tooth_jump_mm && *m.tooth_jump_mm > 0.08) || std::isnan(m.tooth_fit_mm)) {
    BiteError e = BiteError::of(BiteErrorKind::NoMatch);
    e.scan = scan_name;
    e.arch = arch_name;
    e.a = m.tooth_fit_mm;
    e.b = 0.2;
    e.c = m.tooth_jump_mm.value_or(0.0);
    e.d = 0.08;
    return e;
  }
  return std::nullopt;
}

double overlap_score(const Surface& surface, std::span<const Vec3> points, std::span<const Vec3> normals,
                     const Mat4& pose, double max_distance) {
  const size_t n = std::min(points.size(), normals.size());
  const Mat3 R = rot_of(pose);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto hit = surface.nearest(apply_point(pose, points[i]), max_distance);
    if (!hit) continue;
    if (dot(mul(R, normals[i]), surface.target.face_normals[hit->face]) > 0.5) ++count;
  }
  // Divides by all points, so those without a normal or a hit lower the score; an empty set scores
  // 0.
  return static_cast<double>(count) / static_cast<double>(std::max<size_t>(points.size(), 1));
}

double disagreement(const Mat4& a, const Mat4& b, std::span<const Vec3> points) {
  double d = 0.0;
  for (const auto& p : points) {
    const double x = norm(sub(apply_point(a, p), apply_point(b, p)));
    if (!std::isnan(x)) d = std::max(d, x);
  }
  return d;
}

// Equals the inverse of b times a: undoes b first, then a.
Mat4 relation_of(const Mat4& a, const Mat4& b) { return mul4(rigid_inverse(a), rigid_inverse(b)); }

uint8_t side(const FitMetrics& m) {
  if (m.teeth.empty()) return 2;
  double right = 0.0, total = 0.0;
  for (const auto& [t, a] : m.teeth) {
    if (right_side(t)) right += a;
    total += a;
  }
  const double r = right / std::max(total, 1e-9);
  // A share of 0.3 on the right gives 2 (both sides), 0.1 gives 0 (left) and 0.9 gives 1 (right).
  if (r >= 0.2 && r <= 0.8) return 2;
  return r >= 0.5 ? 1 : 0;
}

bool is_full_arch(const BiteScan& scan) {
  if (scan.points.empty()) return false;
  const size_t n = std::min(scan.weights.size(), scan.points.size());
  Vec3 c{0, 0, 0};
  for (size_t i = 0; i < n; ++i) c = add(c, scale(scan.points[i], scan.weights[i] / scan.area));
  Mat3 cov{};
  for (size_t i = 0; i < n; ++i) {
    const Vec3 d = sub(scan.points[i], c);
    const double w = scan.weights[i] / scan.area;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) cov[r][k] += w * d[r] * d[k];
  }
  const Vec3 ax = eigh(cov).vectors[2];
  double lo = kInf, hi = -kInf;
  for (const auto& p : scan.points) {
    // The centre cancels out in hi - lo; it matters for the covariance, and so for the axis,
    // alone.
    const double s = dot(sub(p, c), ax);
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  return hi - lo >= 45.0;
}

}  // namespace qva_algo::bite
