#include <cmath>
#include <numbers>

#include "qva_algo/occlusion/occlusion.hpp"

namespace qva_algo::occlusion {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

Mat3 rz(double t) { return {{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}}; }
Mat3 rx(double a) { return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}}; }
Mat3 ry(double b) { return {{{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}}}; }
Mat4 about(const Mat3& r, const Vec3& c) { return make_rt(r, sub(c, mul(r, c))); }

Vec3 centroid_moved(std::span<const Vec3> pts, const Mat4& t) {
  Vec3 s{0, 0, 0};
  for (const auto& p : pts) s = add(s, apply_point(t, p));
  return scale(s, 1.0 / static_cast<double>(std::max<size_t>(pts.size(), 1)));
}

}  // namespace

std::optional<Placement> place(std::span<const Vec3> upper_points, const Mat4& t, const TopSurface& raster,
                               double midline_x) {
  struct S {
    Vec3 p;
    double h;
  };
  std::vector<S> samples;
  samples.reserve(upper_points.size());
  for (const auto& u : upper_points) {
    const Vec3 p = apply_point(t, u);
    if (auto h = raster.lookup(p[0], p[1])) samples.push_back({p, *h});
  }
  if (samples.size() < 50) return std::nullopt;
  double deepest = -std::numeric_limits<double>::infinity();
  for (const auto& s : samples) deepest = std::max(deepest, s.h - s.p[2]);
  Placement pl;
  pl.lift_mm = 0.02 + deepest;
  for (const auto& s : samples)
    if (s.p[2] + pl.lift_mm - s.h <= 0.3) {
      ++pl.contacts;
      if (s.p[0] < midline_x) ++pl.right;
    }
  pl.left = pl.contacts - pl.right;
  return pl;
}

double score(const Placement& p, double penalty) {
  return 2.0 * static_cast<double>(std::min(p.right, p.left)) + static_cast<double>(p.contacts) - penalty;
}

std::expected<VirtualBite, OcclusionError> align(const ArchModel& lower, const ArchModel& upper,
                                                 const Params& params) {
  const auto lower_pts = lower.crown_points(std::nullopt);
  const auto search_pts = upper.crown_points(size_t{25000});
  const auto all_upper = upper.crown_points(std::nullopt);
  const Landmarks ll = lower.landmarks(), ul = upper.landmarks();

  const Mat3 flip{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
  double tx = 0.0, ty = 0.0;
  if (ll.incisors && ul.incisors) {
    const Vec3 iu = mul(flip, *ul.incisors), il = *ll.incisors;
    tx = il[0] - iu[0];
    ty = il[1] + params.overjet_mm - iu[1];
    if (ll.molars && ul.molars) {
      const Vec3 mu = mul(flip, *ul.molars), ml = *ll.molars;
      ty = 0.5 * (ty + (ml[1] - params.class_i_mm - mu[1]));
    }
  }
  const Mat4 s0 = make_rt(flip, {tx, ty, 0.0});
  const Vec3 pivot = ul.incisors ? apply_point(s0, *ul.incisors) : centroid_moved(search_pts.first, s0);
  const double midline = ll.incisors ? (*ll.incisors)[0] : 0.0;

  const auto raster = TopSurface::create(lower_pts.first, 0.5);
  if (!raster) return std::unexpected(OcclusionError{OcclusionErrorKind::Message, "the lower arch spans too large a raster"});

  struct Best {
    Mat4 t;
    Placement pl;
    double score;
    double theta, sx, sy;
  };
  std::optional<Best> best;
  auto try_coarse = [&](double theta_deg, double sx, double sy) {
    const double th = theta_deg * kDeg;
    const Mat4 t = mul4(translation4({sx, sy, 0.0}), mul4(about(rz(th), pivot), s0));
    const auto pl = place(search_pts.first, t, *raster, midline);
    if (!pl) return;
    const double sc = score(*pl, 40.0 * (std::abs(sx) + std::abs(sy)) + 400.0 * std::abs(th));
    if (!best || sc > best->score) best = Best{t, *pl, sc, theta_deg, sx, sy};
  };
  if (params.search) {
    for (double th : {-3.0, -1.5, 0.0, 1.5, 3.0})
      for (double sx : {-1.0, -0.5, 0.0, 0.5, 1.0})
        for (double sy : {-1.0, -0.5, 0.0, 0.5, 1.0}) try_coarse(th, sx, sy);
  } else {
    try_coarse(0.0, 0.0, 0.0);
  }
  if (!best) return std::unexpected(OcclusionError{OcclusionErrorKind::NoOverlap, {}});

  Mat4 chosen = best->t;
  std::array<double, 2> tilt{0.0, 0.0};
  if (params.search) {
    const Vec3 c = centroid_moved(search_pts.first, best->t);
    double bar = score(best->pl, 0.0);
    const double angles[] = {-2.0, -1.0, 0.0, 1.0, 2.0};
    for (double a : angles)
      for (double b : angles) {
        if (a == 0.0 && b == 0.0) continue;
        const Mat4 t = mul4(about(mul(ry(b * kDeg), rx(a * kDeg)), c), best->t);
        const auto pl = place(search_pts.first, t, *raster, midline);
        if (!pl) continue;
        const double sc = score(*pl, 400.0 * (std::abs(a) + std::abs(b)) * kDeg);
        if (sc > bar) {
          bar = sc;
          chosen = t;
          tilt = {a, b};
        }
      }
  }

  const auto fin = place(all_upper.first, chosen, *raster, midline);
  if (!fin) return std::unexpected(OcclusionError{OcclusionErrorKind::NoOverlap, {}});
  const Mat4 p = mul4(translation4({0.0, 0.0, fin->lift_mm}), chosen);

  const auto surface = lower.crown_surface();
  if (!surface) return std::unexpected(OcclusionError{OcclusionErrorKind::Message, "the lower arch has no crown"});
  std::vector<Vec3> moved;
  moved.reserve(all_upper.first.size());
  for (const auto& u : all_upper.first) moved.push_back(apply_point(p, u));
  const auto [offset, pair] = contact_offset(lower_pts.first, *surface, moved, all_upper.second);
  const double exact = std::abs(offset) > 0.001 ? offset : 0.0;

  VirtualBite vb;
  vb.relation = mul4(translation4({0.0, 0.0, exact}), p);
  vb.upper_move = mul4(mul4(lower.frame, vb.relation), rigid_inverse(upper.frame));
  vb.contacts = fin->contacts;
  vb.contacts_right = fin->right;
  vb.contacts_left = fin->left;
  vb.rotation_deg = round_to(best->theta, 10.0);
  vb.tilt_deg = {round_to(tilt[0], 10.0), round_to(tilt[1], 10.0)};
  vb.shift_mm = {best->sx, best->sy};
  vb.exact_correction_mm = exact;
  vb.first_contact = pair;
  return vb;
}

}  // namespace qva_algo::occlusion
