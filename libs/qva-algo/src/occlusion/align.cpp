#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>

#include "qva_algo/occlusion/occlusion.hpp"

namespace qva_algo::occlusion {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
// A settling turn stops at this angle: arches that would need more do not
// meet on both sides, and turning them further would only hide it.
constexpr double kMaxSettleRad = 4.0 * kDeg;
// Points this near the turning axis move too little to close on.
constexpr double kMinLeverMm = 5.0;
// The coarse search's steps and how far it may grow: 9 deg and 3 mm.
constexpr double kTurnStepDeg = 1.5;
constexpr double kShiftStepMm = 0.5;
constexpr int kTurnSteps = 6;
constexpr int kShiftSteps = 6;

Mat3 rz(double t) { return {{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}}; }
Mat3 rx(double a) { return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}}; }
Mat3 ry(double b) { return {{{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}}}; }
Mat4 about(const Mat3& r, const Vec3& c) { return make_rt(r, sub(c, mul(r, c))); }

Vec3 centroid_moved(std::span<const Vec3> pts, const Mat4& t) {
  Vec3 s{0, 0, 0};
  for (const auto& p : pts) s = add(s, apply_point(t, p));
  return scale(s, 1.0 / static_cast<double>(std::max<size_t>(pts.size(), 1)));
}

// Unit normal (z up) of the least-squares plane through the highest crown
// point of each premolar and molar: the posterior occlusal plane. The arch
// frame comes from the whole arch and may lean against it by several
// degrees (the incisors, a curve of Spee); two arches put face to face by
// their frames alone then meet at the last molars only.
std::optional<Vec3> occlusal_normal(const ArchModel& m) {
  std::vector<Vec3> tips;
  for (const auto& [label, ids] : m.crowns) {
    const unsigned u = label % 10;
    if (!valid_fdi(label) || label >= 50 || u < 4 || u > 8 || ids.empty()) continue;
    const Vec3* top = nullptr;
    for (uint32_t i : ids)
      if (i < m.vertices.size() && std::isfinite(m.vertices[i][2]) && (!top || m.vertices[i][2] > (*top)[2]))
        top = &m.vertices[i];
    if (top) tips.push_back(*top);
  }
  if (tips.size() < 4) return std::nullopt;
  // z = a x + b y + c, centred.
  Vec3 c{0, 0, 0};
  for (const auto& t : tips) c = add(c, t);
  c = scale(c, 1.0 / static_cast<double>(tips.size()));
  double sxx = 0, sxy = 0, syy = 0, sxz = 0, syz = 0;
  for (const auto& t : tips) {
    const Vec3 d = sub(t, c);
    sxx += d[0] * d[0];
    sxy += d[0] * d[1];
    syy += d[1] * d[1];
    sxz += d[0] * d[2];
    syz += d[1] * d[2];
  }
  const double det = sxx * syy - sxy * sxy;
  if (!(det > 1e-6 * (sxx + syy) * (sxx + syy))) return std::nullopt;
  const double a = (sxz * syy - syz * sxy) / det, b = (syz * sxx - sxz * sxy) / det;
  const Vec3 n = normalize(Vec3{-a, -b, 1.0});
  if (!std::isfinite(n[0] + n[1] + n[2])) return std::nullopt;
  return n;
}

// The rotation taking unit vector u onto unit vector v the shorter way.
Mat3 turn_onto(const Vec3& u, const Vec3& v) {
  const Vec3 axis = cross(u, v);
  const double s = norm(axis), c = dot(u, v);
  if (!(s > 1e-12)) return identity3();
  return axis_angle(scale(axis, 1.0 / s), std::atan2(s, c));
}

// Lowered to first contact over a height field: `height(x, y)` is the lower
// crowns' top there, or nothing off them.
template <class Height>
std::optional<Placement> place_over(std::span<const Vec3> upper_points, const Mat4& t, const Height& height,
                                    double midline_x) {
  struct S {
    Vec3 p;
    double h;
  };
  std::vector<S> samples;
  samples.reserve(upper_points.size());
  for (const auto& u : upper_points) {
    const Vec3 p = apply_point(t, u);
    if (auto h = height(p[0], p[1])) samples.push_back({p, *h});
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

template <class Height>
std::optional<Settled> settle_over(std::span<const Vec3> upper_points, const Mat4& t, const Height& height,
                                   double midline_x) {
  auto pl = place_over(upper_points, t, height, midline_x);
  if (!pl) return std::nullopt;
  Settled out{mul4(translation4({0.0, 0.0, pl->lift_mm}), t), *pl};
  struct Gap {
    Vec3 p;
    double g;
  };
  std::optional<Vec3> second;
  for (int turn = 0; turn < 2; ++turn) {
    std::vector<Gap> gaps;
    gaps.reserve(upper_points.size());
    Vec3 centroid{0, 0, 0};
    const Gap* first = nullptr;
    for (const auto& u : upper_points) {
      const Vec3 p = apply_point(out.pose, u);
      if (auto h = height(p[0], p[1])) {
        gaps.push_back({p, p[2] - *h});
        centroid = add(centroid, p);
      }
    }
    if (gaps.size() < 50) break;
    centroid = scale(centroid, 1.0 / static_cast<double>(gaps.size()));
    for (const auto& g : gaps)
      if (!first || g.g < first->g) first = &g;
    // First the roll about the arch's long axis through the first contact,
    // then the turn about the line through both sides' contacts.
    Vec3 axis{0, 1, 0};
    if (turn == 1) {
      if (!second) break;
      const Vec3 d{(*second)[0] - first->p[0], (*second)[1] - first->p[1], 0.0};
      if (!(norm(d) > 5.0)) break;
      axis = scale(d, 1.0 / norm(d));
    }
    auto lever = [&](const Vec3& p) { return axis[0] * (p[1] - first->p[1]) - axis[1] * (p[0] - first->p[0]); };
    const double side = lever(centroid) >= 0.0 ? 1.0 : -1.0;
    double angle = kMaxSettleRad;
    std::optional<Vec3> closing;
    for (const auto& g : gaps) {
      const double l = side * lever(g.p);
      if (l < kMinLeverMm) continue;
      const double a = (g.g - first->g) / l;
      if (a < angle) {
        angle = a;
        closing = g.p;
      }
    }
    if (!(angle > 0.0)) {
      second = closing;
      continue;
    }
    const Vec3 pivot = first->p;
    const Mat4 turned = mul4(about(axis_angle(axis, -side * angle), pivot), out.pose);
    const auto again = place_over(upper_points, turned, height, midline_x);
    if (!again) break;
    out = {mul4(translation4({0.0, 0.0, again->lift_mm}), turned), *again};
    second = closing;
    if (!closing) break;  // held at the limit: no second side to turn about
  }
  return out;
}

}  // namespace

std::optional<GridNode> grow_grid(const std::function<std::optional<double>(const GridNode&)>& score,
                                  const GridNode& reach) {
  std::map<GridNode, std::optional<double>> scores;
  GridNode lo{}, hi{};
  for (int d = 0; d < 3; ++d) {
    hi[d] = std::clamp(2, 0, std::max(reach[d], 0));
    lo[d] = -hi[d];
  }
  std::optional<GridNode> best;
  for (;;) {
    for (int a = lo[0]; a <= hi[0]; ++a)
      for (int b = lo[1]; b <= hi[1]; ++b)
        for (int c = lo[2]; c <= hi[2]; ++c)
          if (const GridNode n{a, b, c}; !scores.contains(n)) scores.emplace(n, score(n));
    // In key order, a later node wins only with a strictly greater score:
    // ties do not depend on the order the grid grew in.
    best.reset();
    const double* top = nullptr;
    for (const auto& [n, s] : scores)
      if (s && std::isfinite(*s) && (!top || *s > *top)) {
        best = n;
        top = &*s;
      }
    if (!best) return std::nullopt;
    bool grew = false;
    for (int d = 0; d < 3; ++d) {
      if ((*best)[d] == lo[d] && lo[d] > -reach[d]) --lo[d], grew = true;
      if ((*best)[d] == hi[d] && hi[d] < reach[d]) ++hi[d], grew = true;
    }
    if (!grew) return best;
  }
}

std::optional<Placement> place(std::span<const Vec3> upper_points, const Mat4& t, const TopSurface& raster,
                               double midline_x) {
  return place_over(upper_points, t, [&](double x, double y) { return raster.lookup(x, y); }, midline_x);
}

std::optional<Settled> settle(std::span<const Vec3> upper_points, const Mat4& t, const TopSurface& raster,
                              double midline_x) {
  return settle_over(upper_points, t, [&](double x, double y) { return raster.lookup(x, y); }, midline_x);
}

double score(const Placement& p, double penalty) {
  // A bite holds by its weaker side: contacts piled on one side beyond
  // three times the other's only lay that side flat, and counting them
  // drew the search to turns that did so while the other side barely met.
  const uint64_t weaker = std::min(p.right, p.left);
  return 2.0 * static_cast<double>(weaker) + static_cast<double>(std::min(p.contacts, 4 * weaker)) - penalty;
}

std::expected<VirtualBite, OcclusionError> align(const ArchModel& lower, const ArchModel& upper,
                                                 const Params& params) {
  const auto lower_pts = lower.crown_points(std::nullopt);
  const auto search_pts = upper.crown_points(size_t{25000});
  const auto all_upper = upper.crown_points(std::nullopt);
  const Landmarks ll = lower.landmarks(), ul = upper.landmarks();

  // The half turn that makes the upper arch face the lower one, then the
  // lean that lays its posterior cusps parallel to the lower ones. Planes
  // further apart than any bite are a failed estimate and are not followed.
  Mat3 flip{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
  if (const auto nl = occlusal_normal(lower), nu = occlusal_normal(upper); nl && nu) {
    const Vec3 facing = neg(mul(flip, *nu));
    if (dot(facing, *nl) > std::cos(20.0 * kDeg)) flip = mul(turn_onto(facing, *nl), flip);
  }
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
  // With the search each candidate is closed as a jaw closes, down to its
  // first contact and then turned until both sides touch, before it is
  // scored: one contact on one side is not a bite.
  auto closed = [&](const Mat4& t) -> std::optional<Settled> {
    if (params.search) return settle(search_pts.first, t, *raster, midline);
    const auto pl = place(search_pts.first, t, *raster, midline);
    if (!pl) return std::nullopt;
    return Settled{t, *pl};
  };
  // Candidates on a grid of turns (1.5 deg) and shifts (0.5 mm).
  std::map<GridNode, Best> tried;
  auto try_coarse = [&](const GridNode& n) -> std::optional<double> {
    const double theta_deg = kTurnStepDeg * n[0], sx = kShiftStepMm * n[1], sy = kShiftStepMm * n[2];
    const double th = theta_deg * kDeg;
    const auto c = closed(mul4(translation4({sx, sy, 0.0}), mul4(about(rz(th), pivot), s0)));
    if (!c) return std::nullopt;
    const double sc = score(c->placement, 40.0 * (std::abs(sx) + std::abs(sy)) + 400.0 * std::abs(th));
    tried[n] = Best{c->pose, c->placement, sc, theta_deg, sx, sy};
    return sc;
  };
  const auto found = params.search ? grow_grid(try_coarse, {kTurnSteps, kShiftSteps, kShiftSteps})
                                   : (try_coarse({0, 0, 0}) ? std::optional<GridNode>{GridNode{0, 0, 0}} : std::nullopt);
  if (!found) return std::unexpected(OcclusionError{OcclusionErrorKind::NoOverlap, {}});
  const Best* best = &tried.at(*found);

  Mat4 chosen = best->t;
  std::array<double, 2> tilt{0.0, 0.0};
  if (params.search) {
    const Vec3 c = centroid_moved(search_pts.first, best->t);
    double bar = score(best->pl, 0.0);
    const double angles[] = {-2.0, -1.0, 0.0, 1.0, 2.0};
    for (double a : angles)
      for (double b : angles) {
        if (a == 0.0 && b == 0.0) continue;
        const auto s = closed(mul4(about(mul(ry(b * kDeg), rx(a * kDeg)), c), best->t));
        if (!s) continue;
        const double sc = score(s->placement, 400.0 * (std::abs(a) + std::abs(b)) * kDeg);
        if (sc > bar) {
          bar = sc;
          chosen = s->pose;
          tilt = {a, b};
        }
      }
  }

  const auto surface = lower.crown_surface();
  if (!surface) return std::unexpected(OcclusionError{OcclusionErrorKind::Message, "the lower arch has no crown"});
  // The raster's cells hide up to a few tenths of a millimetre of crown
  // under each sample: the chosen pose is settled once more over the crown
  // surface itself, so both sides touch within a contact's tolerance and
  // nothing sinks in.
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& q : lower_pts.first)
    if (std::isfinite(q[2])) top = std::max(top, q[2]);
  const double above = top + 1.0;
  auto exact_height = [&](double x, double y) -> std::optional<double> {
    const auto hit = surface->first_hit({x, y, above}, {0.0, 0.0, -1.0}, 60.0);
    if (!hit) return std::nullopt;
    return above - static_cast<double>(hit->second);
  };
  if (params.search)
    if (const auto s = settle_over(search_pts.first, chosen, exact_height, midline)) chosen = s->pose;
  const auto fin = place_over(all_upper.first, chosen, exact_height, midline);
  if (!fin) return std::unexpected(OcclusionError{OcclusionErrorKind::NoOverlap, {}});
  const Mat4 p = mul4(translation4({0.0, 0.0, fin->lift_mm}), chosen);
  std::vector<Vec3> moved;
  moved.reserve(all_upper.first.size());
  for (const auto& u : all_upper.first) moved.push_back(apply_point(p, u));
  const auto [offset, pair] = contact_offset(lower_pts.first, *surface, moved, all_upper.second);
  const double exact = std::abs(offset) > 0.001 ? offset : 0.0;

  VirtualBite vb;
  vb.relation = mul4(translation4({0.0, 0.0, exact}), p);
  vb.upper_move = mul4(mul4(lower.frame, vb.relation), rigid_inverse(upper.frame));
  vb.contacts = fin->contacts;
  // The search counts x below the midline as the right side; arch frames
  // that put the patient's right at larger x (the lower right teeth say
  // so) get their counts named by the teeth, as the contact map names them.
  double right_x = 0.0, left_x = 0.0;
  size_t n_right = 0, n_left = 0;
  for (const auto& [fdi, p] : lower.teeth) {
    if (!valid_fdi(fdi.get())) continue;
    if (right_side(fdi.get())) {
      right_x += p[0];
      ++n_right;
    } else {
      left_x += p[0];
      ++n_left;
    }
  }
  const bool right_at_larger_x = n_right > 0 && n_left > 0 &&
                                 right_x / static_cast<double>(n_right) > left_x / static_cast<double>(n_left);
  vb.contacts_right = right_at_larger_x ? fin->left : fin->right;
  vb.contacts_left = right_at_larger_x ? fin->right : fin->left;
  vb.rotation_deg = round_to(best->theta, 10.0);
  vb.tilt_deg = {round_to(tilt[0], 10.0), round_to(tilt[1], 10.0)};
  vb.shift_mm = {best->sx, best->sy};
  vb.exact_correction_mm = exact;
  vb.first_contact = pair;
  return vb;
}

}  // namespace qva_algo::occlusion
