/*
 * Derives one coordinate frame for a pair of dental arches from labelled points, and builds the
 * plan-view measurements and walls that outlines are made of. common_frame takes its z axis from
 * cusp_tips and its x axis from symmetry_axis, which itself rests on tooth_centroids. Points and
 * labels run in parallel, and any excess in the longer one is ignored. wall_pair and heels return
 * half planes mirrored in the line x = 0, so they expect points already in that frame.
 */
#include "qva_algo/study_base/frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/study_base/solids.hpp"
#include "common.hpp"

namespace qva_algo::study_base {
namespace {

using detail::kDeg;
using detail::kRad;
using detail::kCos30;

}  // namespace

// Matrices are stored by column: column c starts at m[4 * c] and the translation sits in 12 to 14.
// The bottom row is ignored, so perspective terms have no effect.
Vec3 affine(const Mat4& m, const Vec3& p) {
  Vec3 out{};
  for (int r = 0; r < 3; ++r) out[r] = ((m[r] * p[0] + m[4 + r] * p[1]) + m[8 + r] * p[2]) + m[12 + r];
  return out;
}

// The product applies b first, then a, when used on a column vector.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[4 * k + r] * b[4 * c + k];
      out[4 * c + r] = s;
    }
  return out;
}

std::map<uint8_t, Vec3> tooth_centroids(std::span<const Vec3> points, std::span<const uint16_t> labels) {
  std::map<uint8_t, std::pair<Vec3, double>> sums;
  const size_t n = std::min(points.size(), labels.size());
  for (size_t i = 0; i < n; ++i) {
    // The range test must come before the cast to uint8_t, or label 257 would wrap to 1 and be
    // averaged into that tooth.
    if (labels[i] < 1 || labels[i] > 99) continue;
    auto& [s, c] = sums[static_cast<uint8_t>(labels[i])];
    s = add(s, points[i]);
    c += 1.0;
  }
  std::map<uint8_t, Vec3> out;
  for (const auto& [k, sc] : sums) out[k] = scale(sc.first, 1.0 / sc.second);
  return out;
}

// Keeps one point per nonzero label, the farthest along `up`. Only the order of heights matters,
// so `up` need not have unit length. Equal heights keep the earlier point, and the result follows
// ascending labels.
std::vector<Vec3> cusp_tips(std::span<const Vec3> points, std::span<const uint16_t> labels, const Vec3& up) {
  std::map<uint16_t, std::pair<double, Vec3>> best;
  const size_t n = std::min(points.size(), labels.size());
  for (size_t i = 0; i < n; ++i) {
    if (labels[i] == 0) continue;
    const double h = dot(points[i], up);
    auto it = best.find(labels[i]);
    if (it == best.end())
      best.emplace(labels[i], std::pair{h, points[i]});
    else if (h > it->second.first)
      it->second = {h, points[i]};
  }
  std::vector<Vec3> out;
  for (const auto& [k, hp] : best) out.push_back(hp.second);
  return out;
}

// Pairs the same tooth position across the midline: 11 with 21 up to 18 with 28 in the upper arch,
// 41 with 31 up to 48 with 38 in the lower. Each pair adds a unit vector, so wide molar pairs
// weigh no more than incisors. A tooth without its partner is left out.
std::optional<SymmetryAxis> symmetry_axis(anatomy::Arch arch, std::span<const Vec3> points,
                                          std::span<const uint16_t> labels) {
  const auto c = tooth_centroids(points, labels);
  const bool upper = arch == anatomy::Arch::Upper;
  Vec3 dir{}, mid{};
  int count = 0;
  for (int i = 1; i <= 8; ++i) {
    const auto r = c.find(static_cast<uint8_t>((upper ? 10 : 40) + i));
    const auto l = c.find(static_cast<uint8_t>((upper ? 20 : 30) + i));
    if (r == c.end() || l == c.end()) continue;
    const Vec3 v = sub(r->second, l->second);
    const double w = norm(v);
    // Coincident centroids give no direction. The negated comparison also drops NaN.
    if (!(w > 1e-6)) continue;
    dir = add(dir, scale(v, 1.0 / w));
    mid = add(mid, scale(add(r->second, l->second), 0.5));
    ++count;
  }
  // Pairs that point opposite ways can cancel, leaving no direction to normalise.
  if (count == 0 || !(norm(dir) > 1e-9)) return std::nullopt;
  return SymmetryAxis{scale(dir, 1.0 / norm(dir)), scale(mid, 1.0 / count)};
}

// At least one arch must be given, because the reference falls back to *upper without a test. The
// lower arch is preferred, and the upper normal is negated to bring it to the same sense.
Common common_frame(const std::optional<FrameArch>& upper, const std::optional<FrameArch>& lower,
                    std::vector<Warning>& warnings) {
  const FrameArch& ref = lower ? *lower : *upper;
  const Vec3 n_raw = lower ? lower->frame.n : neg(upper->frame.n);
  const Vec3 big_n = scale(n_raw, 1.0 / norm(n_raw));
  std::vector<Vec3> tips;
  if (lower) tips = cusp_tips(lower->points, lower->labels, big_n);
  if (upper) {
    const auto t = cusp_tips(upper->points, upper->labels, neg(big_n));
    tips.insert(tips.end(), t.begin(), t.end());
  }
  CommonFrame f;
  Vec3 z = big_n;
  const auto pca = frame::pca(tips);
  if (pca && tips.size() >= 3) {
    f.origin = pca->centre;
    Vec3 m = pca->axes[2];
    // A principal axis has no inherent sign, so it is turned towards the arch normal first. It
    // then replaces that normal only if they differ by less than 30 degrees. On rejection the
    // origin still stays at the centre of the tips.
    if (dot(m, big_n) < 0.0) m = neg(m);
    if (dot(m, big_n) > kCos30) {
      z = m;
      f.plane_source = "cusp_tips";
    } else {
      f.plane_source = "arch_frame";
    }
  } else {
    f.origin = ref.frame.origin;
    f.plane_source = "arch_frame";
  }
  std::optional<SymmetryAxis> axis;
  if (upper) axis = symmetry_axis(anatomy::Arch::Upper, upper->points, upper->labels);
  Vec3 d{};
  if (axis) {
    f.raphe_source = "upper_symmetry";
  } else if (lower && (axis = symmetry_axis(anatomy::Arch::Lower, lower->points, lower->labels))) {
    f.raphe_source = "lower_symmetry";
  } else {
    f.raphe_source = "arch_frame";
  }
  d = axis ? axis->direction : cross(ref.frame.y, z);
  // Removing the part along z makes x perpendicular to it, since the symmetry direction may be
  // tilted against the cusp plane.
  Vec3 x = sub(d, scale(z, dot(d, z)));
  x = scale(x, 1.0 / norm(x));
  Vec3 y = cross(z, x);
  if (dot(y, ref.frame.y) < 0.0) {
    warn(warnings, "mirrored_labels", "",
         "the tooth labels put the incisors behind the molars: the left/right labels look swapped");
    // Negating both axes is a half turn about z, so the frame stays right-handed. Flipping one
    // alone would mirror the model.
    x = neg(x);
    y = neg(y);
  }
  // Shifts the origin along x only, until the midline point has x = 0. Its position along y and z
  // is kept.
  if (axis) f.origin = add(f.origin, scale(x, dot(sub(axis->mid, f.origin), x)));
  f.x = x;
  f.y = y;
  f.z = z;
  Common c;
  c.frame = f;
  c.to_world = {x[0], x[1], x[2], 0.0, y[0], y[1], y[2], 0.0, z[0], z[1], z[2], 0.0,
                f.origin[0], f.origin[1], f.origin[2], 1.0};
  c.w = frame::rigid_inverse(c.to_world);
  return c;
}

// For position t, takes the vertex with the largest z in each of the two quadrants, so t = 3 reads
// teeth 13 and 23 in the upper arch. The absolute x folds both sides together, and the result
// holds zero to two points.
std::vector<Vec2> Prepared::canine(unsigned t) const {
  const bool upper = arch == anatomy::Arch::Upper;
  const unsigned quads[2] = {upper ? 1u : 4u, upper ? 2u : 3u};
  std::vector<Vec2> out;
  const size_t n = std::min(vertices.size(), input.labels.size());
  for (unsigned q : quads) {
    const unsigned tooth = q * 10 + t;
    std::optional<size_t> best;
    for (size_t i = 0; i < n; ++i)
      if (input.labels[i] == tooth && (!best || vertices[i][2] > vertices[*best][2])) best = i;
    if (best) out.push_back({std::abs(vertices[*best][0]), vertices[*best][1]});
  }
  return out;
}

// Fits a principal line through the centroids of teeth 4 to 7 on each side and averages the
// slopes, folded into 0..90 degrees. A side running 3 in y for 1 in x counts as 71.6. The mean is
// clamped to 60..90, and 90 is used when no side has two centroids.
double buccal_side_angle(const Prepared& p) {
  const bool upper = p.arch == anatomy::Arch::Upper;
  const unsigned quads[2] = {upper ? 1u : 4u, upper ? 2u : 3u};
  double sum = 0.0;
  int sides = 0;
  for (unsigned q : quads) {
    std::vector<Vec2> pts;
    for (unsigned t = 4; t <= 7; ++t) {
      const auto it = p.centroids.find(static_cast<uint8_t>(q * 10 + t));
      if (it != p.centroids.end()) pts.push_back({upper ? -it->second[0] : it->second[0], it->second[1]});
    }
    if (pts.size() < 2) continue;
    Vec2 m{};
    for (const Vec2& v : pts) m = add(m, v);
    m = scale(m, 1.0 / static_cast<double>(pts.size()));
    double sxx = 0, syy = 0, sxy = 0;
    for (const Vec2& v : pts) {
      sxx += (v[0] - m[0]) * (v[0] - m[0]);
      syy += (v[1] - m[1]) * (v[1] - m[1]);
      sxy += (v[0] - m[0]) * (v[1] - m[1]);
    }
    const double theta = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    sum += std::atan2(std::abs(std::sin(theta)), std::abs(std::cos(theta))) * kDeg;
    ++sides;
  }
  if (sides == 0) return 90.0;
  return std::clamp(sum / sides, 60.0, 90.0);
}

// Both walls share the larger offset, which keeps the pair symmetric while clearing every point.
// At 90 degrees, with x from -20 to 25 and margin 2, both get c = 27. No points leave c at minus
// infinity, which Outline::make skips.
std::pair<outline::HalfPlane, outline::HalfPlane> wall_pair(const std::string& name, double angle_deg,
                                                            std::span<const Vec2> points, double margin) {
  const double a = angle_deg * kRad;
  const double s = std::sin(a), k = std::cos(a);
  outline::HalfPlane r{name + "_r", {s, -k}, -std::numeric_limits<double>::infinity()};
  outline::HalfPlane l{name + "_l", {-s, -k}, -std::numeric_limits<double>::infinity()};
  double c = -std::numeric_limits<double>::infinity();
  for (const Vec2& p : points) {
    const double vr = dot(r.n, p) + margin;
    const double vl = dot(l.n, p) + margin;
    if (vr > c) c = vr;
    if (vl > c) c = vl;
  }
  r.c = c;
  l.c = c;
  return {r, l};
}

// Starts from the offset that clears the points and moves a heel outward if the requested length
// allows. The anatomy wins, so a heel may end up shorter than heel_length.
std::pair<outline::HalfPlane, outline::HalfPlane> heels(const outline::HalfPlane& back,
                                                        const std::pair<outline::HalfPlane, outline::HalfPlane>& sides,
                                                        double angle_deg, double heel_length,
                                                        std::span<const Vec2> points, double margin) {
  auto h = wall_pair("heel", angle_deg, points, margin);
  const auto angle = [](const Vec2& a, const Vec2& b) {
    return std::acos(std::clamp(dot(a, b) / std::sqrt(dot(a, a) * dot(b, b)), -1.0, 1.0));
  };
  const auto cut = [&](outline::HalfPlane& heel, const outline::HalfPlane& side) {
    const double det = back.n[0] * side.n[1] - back.n[1] * side.n[0];
    if (std::abs(det) < 1e-12) return;
    const Vec2 p{(back.c * side.n[1] - back.n[1] * side.c) / det, (back.n[0] * side.c - back.c * side.n[0]) / det};
    const double alpha = angle(side.n, heel.n);
    const double beta = angle(back.n, heel.n);
    // A cut at distance d from the corner p has length d * (cot alpha + cot beta). With both
    // angles at 45 degrees, a length of 10 puts the cut 5 inside the corner.
    const double cand = dot(heel.n, p) - heel_length / (1.0 / std::tan(alpha) + 1.0 / std::tan(beta));
    if (cand > heel.c) heel.c = cand;
  };
  cut(h.first, sides.first);
  cut(h.second, sides.second);
  double c = -std::numeric_limits<double>::infinity();
  for (double v : {h.first.c, h.second.c})
    if (v > c) c = v;
  h.first.c = c;
  h.second.c = c;
  return h;
}

}  // namespace qva_algo::study_base
