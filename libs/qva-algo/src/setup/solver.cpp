/*
 * Places teeth along an arch line by arc length in millimetres and turns the result into rigid 4x4
 * poses. prepare refits front teeth and applies locked poses, and base_line builds a line from
 * that. solve takes stations, offsets and widths from measure, converts widths into wanted
 * spacings and lets chain find positions; targets must then get the same line, because it reuses
 * the arc stored in Solved. overlaps_3d compares posed crowns and returns corrections signed like
 * the extra spacing solve accepts. Per-tooth arrays share one index, and contact j lies between
 * teeth j and j + 1.
 */
#include "qva_algo/setup/solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/archform.hpp"
#include "qva_algo/setup/crown.hpp"
#include "../limits.hpp"
#include "common.hpp"

namespace qva_algo::setup {

namespace {

using qva_algo::detail::kInf;
constexpr double kRad = 0.017453292519943295;
using detail::kDegPerRad;
// Half a degree in radians. A turn counts only when it passes its tolerance by at least this much,
// a threshold that evaluate, measure and targets share.
constexpr double kMinDerotRad = 0.008726646259971648;

using detail::xy;
using detail::position;
double cross2(const Vec2& a, const Vec2& b) { return a[0] * b[1] - a[1] * b[0]; }

// Applies the upper 3x3 part of a column-major matrix and leaves out the translation, which
// directions such as e_md and e_ax must not receive.
Vec3 apply_linear(const Mat4& m, const Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2], m[1] * p[0] + m[5] * p[1] + m[9] * p[2],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2]};
}

// Outward normal at a foot of the line with tangent t, away from `centre`.
Vec2 outward(const Vec2& t, const Vec2& foot, const Vec2& centre) {
  // c is the dot product of the left normal with the vector from centre to foot, so its sign picks
  // the side. With t = (1, 0) and a foot 5 above the centre, c is 5 and the result is (0, 1). Zero
  // takes the left normal.
  const double c = t[0] * (foot[1] - centre[1]) - t[1] * (foot[0] - centre[0]);
  return c < 0.0 ? Vec2{t[1], -t[0]} : Vec2{-t[1], t[0]};
}

// The arch's direction where a tooth stands at p: from `turn_line` when there
// is one, else `t`, the placing line's; signed as `t`.
Vec2 turn_tangent(std::span<const Vec3> turn_line, std::span<const double> arc, const Vec2& p, const Vec2& t) {
  // A single point has no direction, so anything shorter than two points falls back to the placing
  // line's tangent.
  if (turn_line.size() < 2) return t;
  const Vec2 r = line::tangent_at(turn_line, arc, line::project(turn_line, arc, p).first);
  return dot(r, t) < 0.0 ? scale(r, -1.0) : r;
}

// The arc kept beside a line, or the line's own (in `own`) when a caller
// set the line alone.
const std::vector<double>& kept_arc(std::span<const Vec3> ln, const std::vector<double>& kept,
                                    std::vector<double>& own) {
  // Only the sizes are compared, so a kept arc has to be rebuilt whenever its line's points move.
  // The returned reference may point into own, which therefore has to outlive it.
  if (kept.size() == ln.size()) return kept;
  own = line::arc(ln);
  return own;
}

// Positions 1 to 3 use the front tolerance and those further back the posterior one; the config
// holds degrees, the result is in radians.
double tol_rot_rad(const Config& c, Fdi f) {
  return (position(f) <= 3 ? c.rot_tol_deg : c.post_rot_tol_deg) * kRad;
}

}  // namespace

// An empty set gives NaN coordinates instead of the origin, so having no points stays
// distinguishable from a real centre at zero.
Vec3 mean(std::span<const Vec3> points) {
  if (points.empty()) return {std::nan(""), std::nan(""), std::nan("")};
  Vec3 s{0.0, 0.0, 0.0};
  for (const Vec3& p : points) s = add(s, p);
  return scale(s, 1.0 / static_cast<double>(points.size()));
}

Vec3 apply(const Mat4& m, const Vec3& p) { return add(apply_linear(m, p), Vec3{m[12], m[13], m[14]}); }

// Unsigned angle between two lines, from 0 to a right angle. Only a is normalised, so b must
// already have unit length; the min keeps rounding from pushing the cosine above 1, where acos
// gives NaN.
double plan_angle(const Vec2& a, const Vec2& b) {
  return std::acos(std::min(1.0, std::abs(dot(a, b)) / std::max(norm(a), 1e-12)));
}

// The result is not normalised. The direction from first to last cusp replaces the stored axis
// when it is usable, but is flipped to agree with e_md times md_sign, so the sense along the arch
// never depends on cusp order.
Vec2 md_direction(const Tooth& t, std::span<const Vec3> cusps) {
  Vec2 d{t.e_md[0] * t.md_sign, t.e_md[1] * t.md_sign};
  if (cusps.size() >= 2 && !t.edge_fitted) {
    const Vec2 f = sub(xy(cusps.back()), xy(cusps.front()));
    // Over a shorter distance a small error in either cusp would swing the direction noticeably,
    // so the stored axis stays.
    if (norm(f) >= 1.5) d = dot(d, f) < 0.0 ? scale(f, -1.0) : f;
  }
  return d;
}

// Builds a line through the middle of the crowns' thickness instead of through the cusps. Each
// centre slides in plan, at right angles to e_md, to midway between the two faces of the crown's
// half that lies further along e_ax. A tooth without a usable crown or axis contributes its plain
// centre.
Points turn_line(std::span<const Fdi> order, std::span<const Tooth> teeth, std::span<const Vec3> centres,
                 const std::optional<PointMap>& crowns, const Vec2& interior) {
  constexpr int kDegree = 5;
  constexpr double kStepMm = 0.25, kMarginMm = 3.0;
  constexpr size_t kMinCrown = 20;
  const size_t n = std::min({order.size(), teeth.size(), centres.size()});
  Points pts(n);
  for (size_t i = 0; i < n; ++i) {
    const Vec3 cm = centres[i];
    pts[i] = cm;
    if (!crowns) continue;
    const auto it = crowns->find(order[i]);
    if (it == crowns->end() || it->second.size() < kMinCrown) continue;
    const Points& crown = it->second;
    const Vec2 md = xy(teeth[i].e_md);
    const double lm = norm(md);
    const double la = norm(teeth[i].e_ax);
    // Written as negated comparisons so that NaN lengths are skipped along with near-zero ones.
    if (!(lm > 1e-9) || !(la > 1e-9)) continue;
    Vec2 nb{-md[1] / lm, md[0] / lm};
    // Points the normal away from the arch interior.
    if (dot(nb, sub(xy(cm), interior)) < 0.0) nb = scale(nb, -1.0);
    const Vec3 ax = scale(teeth[i].e_ax, 1.0 / la);
    std::vector<double> hs(crown.size());
    for (size_t j = 0; j < crown.size(); ++j) hs[j] = dot(crown[j], ax);
    std::vector<double> sorted = hs;
    // Partial sorting is enough for the median, and it runs on a copy because hs must stay aligned
    // with the crown's points.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double h50 = sorted[sorted.size() / 2];
    std::vector<double> bs;
    for (size_t j = 0; j < crown.size(); ++j)
      if (hs[j] >= h50) bs.push_back(dot(nb, xy(crown[j])));
    std::sort(bs.begin(), bs.end());
    // Uses the 5th and 95th percentiles so that a few stray points can't move the middle. With 100
    // points these are indices 5 and 95; with 10 they are 0 and 9, the extremes.
    const double mid = 0.5 * (bs[bs.size() * 5 / 100] + bs[bs.size() * 95 / 100]);
    const double shift = mid - dot(nb, xy(cm));
    if (!std::isfinite(shift)) continue;
    pts[i] = {cm[0] + nb[0] * shift, cm[1] + nb[1] * shift, cm[2]};
  }
  return line::poly_line(pts, kDegree, kStepMm, kMarginMm);
}

// --- preparation ---------------------------------------------------------------

PreparedSetup prepare(const std::map<Fdi, Tooth>& teeth, const PointMap& cusps, const std::optional<PointMap>& rest,
                      const std::map<Fdi, Mat4>& locked) {
  // Works on its own copies. Front axes are fitted first, on crowns still in their original place,
  // and the locked poses then move the fitted axes, cusps and crowns together; the other order
  // would fit against geometry that had already moved.
  PreparedSetup out{rest, teeth, cusps, {}};
  if (out.rest_crowns) {
    for (const auto& [f, crown] : *out.rest_crowns) {
      const unsigned p = position(f);
      if (p < 1 || p > 3) continue;
      auto it = out.teeth.find(f);
      if (it == out.teeth.end()) continue;
      auto fit = crown::front_axes(it->second, f, crown);
      if (!fit) continue;
      it->second = fit->tooth;
      // Only positions 1 and 2 exchange their cusps for the fitted incisal points; position 3
      // takes the fitted axes but keeps its own cusps.
      if (p <= 2 && fit->incisal) out.cusps[f] = *fit->incisal;
    }
  }
  // Locks for teeth that aren't present are dropped, which is what lets the next loop use at().
  for (const auto& [f, m] : locked)
    if (out.teeth.contains(f)) out.locked.emplace(f, m);
  for (const auto& [f, m] : out.locked) {
    Tooth& t = out.teeth.at(f);
    t.contact_m = setup::apply(m, t.contact_m);
    t.contact_d = setup::apply(m, t.contact_d);
    t.e_md = apply_linear(m, t.e_md);
    t.e_ax = apply_linear(m, t.e_ax);
    // With the flag cleared, md_direction may again take the direction from the cusps, which are
    // moved by the same matrix just below.
    t.edge_fitted = false;
    if (auto c = out.cusps.find(f); c != out.cusps.end())
      for (Vec3& p : c->second) p = setup::apply(m, p);
    if (out.rest_crowns)
      if (auto r = out.rest_crowns->find(f); r != out.rest_crowns->end())
        for (Vec3& p : r->second) p = setup::apply(m, p);
  }
  return out;
}

std::vector<Evaluated> evaluate(std::span<const Fdi> order, std::span<const Vec3> ln, std::span<const Points> cusps,
                                std::span<const Tooth> teeth, const Config& config,
                                std::span<const Vec3> turn_line) {
  const std::vector<double> st = line::arc(ln);
  const std::vector<double> tst = line::arc(turn_line);
  std::vector<Evaluated> out(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const Points& c = cusps[i];
    // Keeps the largest plan distance of a cusp from the line. With no usable cusp it stays at
    // minus infinity, so off_exceeded is false.
    double off = -kInf;
    for (const Vec3& p : c) {
      const auto [s, foot] = line::project(ln, st, xy(p));
      const double d = norm(sub(xy(p), foot));
      if (!std::isnan(d) && d > off) off = d;
    }
    const Vec2 D = md_direction(teeth[i], c);
    const Vec3 cm = mean(c);
    const double s = line::project(ln, st, xy(cm)).first;
    // The local direction is a chord from half a millimetre before the station to half a
    // millimetre after it, which evens out small kinks in the line.
    const Vec3 a = line::point_at(ln, st, s + 0.5), b = line::point_at(ln, st, s - 0.5);
    const Vec2 H = turn_tangent(turn_line, tst, xy(cm), Vec2{a[0] - b[0], a[1] - b[1]});
    const double cs = std::abs(dot(scale(H, 1.0 / std::max(norm(H), 1e-12)), D)) / std::max(norm(D), 1e-12);
    const double rot = std::acos(std::min(cs, 1.0)) * kDegPerRad;
    const bool front = position(order[i]) <= 3;
    const double dtol = front ? config.normal_tol_mm : config.post_normal_tol_mm;
    const double rtol = front ? config.rot_tol_deg : config.post_rot_tol_deg;
    out[i].off_mm = off;
    out[i].rot_deg = rot;
    out[i].off_exceeded = off > dtol;
    // With a tolerance of 5 degrees, a turn of 5.3 is not flagged but one of 5.6 is, because the
    // excess must reach half a degree.
    out[i].rot_exceeded = rot * kRad - rtol * kRad >= kMinDerotRad;
  }
  return out;
}

// Finds the arc length where the line crosses the arch's symmetry axis. The axis passes through
// the average midpoint of mirrored pairs and is perpendicular to their average left-right vector.
// Positions 1 and 2 don't take part, so shifted incisors can't pull the midline with them. Without
// a pair or a crossing there is no result.
std::optional<double> midline_s(std::span<const Fdi> order, std::span<const Vec3> centres, std::span<const Vec3> ln,
                                std::span<const double> arc) {
  Vec2 msum{0.0, 0.0}, nsum{0.0, 0.0};
  size_t pairs = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const unsigned q = order[i].get() / 10u, p = position(order[i]);
    if (!(q == 1 || q == 4 || q == 5 || q == 8) || p < 3) continue;
    // Odd quadrants pair with the next one and even quadrants with the previous one: 13 looks for
    // 23, and 44 looks for 34.
    const unsigned mq = (q % 2 == 1) ? q + 1 : q - 1;
    const unsigned mirror = mq * 10u + p;
    if (!Fdi::is_valid(mirror)) continue;
    size_t j = order.size();
    for (size_t k = 0; k < order.size(); ++k)
      if (order[k].get() == mirror) {
        j = k;
        break;
      }
    if (j == order.size()) continue;
    msum = add(msum, scale(add(xy(centres[i]), xy(centres[j])), 0.5));
    nsum = add(nsum, sub(xy(centres[j]), xy(centres[i])));
    ++pairs;
  }
  if (pairs == 0) return std::nullopt;
  const Vec2 m = scale(msum, 1.0 / static_cast<double>(pairs));
  const Vec2 na = scale(nsum, 1.0 / static_cast<double>(pairs));
  const Vec2 n = scale(na, 1.0 / std::max(norm(na), 1e-12));
  std::vector<double> v(ln.size());
  for (size_t k = 0; k < ln.size(); ++k) v[k] = dot(sub(xy(ln[k]), m), n);
  auto sign = [](double x) { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); };
  std::optional<size_t> best;
  for (size_t k = 0; k + 1 < ln.size(); ++k) {
    // v is the signed distance to the axis, so a sign change marks a crossing. If the line crosses
    // more than once, the crossing with the largest y wins.
    if (sign(v[k]) == sign(v[k + 1])) continue;
    if (!best || ln[k][1] > ln[*best][1]) best = k;
  }
  if (!best) return std::nullopt;
  const size_t k = *best;
  // Linear interpolation to the zero of v. With v going from 1 to -3 and arc from 10 to 10.4, the
  // result is 10.1. The signs differ, so the denominator isn't zero.
  return arc[k] + (arc[k + 1] - arc[k]) * v[k] / (v[k] - v[k + 1]);
}

// Only teeth that have both a record and cusps shape the line, in the given order. Locked teeth
// are passed on as fixed, and the line is oriented by the first present tooth.
Points base_line(const std::map<Fdi, Tooth>& teeth, std::span<const Fdi> order, const PointMap& cusps,
                 double line_sigma_mm, const std::optional<PointMap>& rest, const std::map<Fdi, Mat4>& locked) {
  const PreparedSetup p = prepare(teeth, cusps, rest, locked);
  std::vector<Fdi> present;
  for (Fdi f : order)
    if (p.teeth.contains(f) && p.cusps.contains(f)) present.push_back(f);
  if (present.empty()) return {};
  std::vector<Fdi> fixed;
  for (const auto& [f, m] : p.locked) fixed.push_back(f);
  const Points ln = line::cusp_line(p.cusps, present, line_sigma_mm, fixed);
  return line::oriented(ln, xy(mean(p.cusps.at(present.front()))));
}

// --- solver ----------------------------------------------------------------------

Measure Solver::measure(std::span<const Vec3> ln, const std::vector<double>* fractions, bool as_is) const {
  Measure M;
  M.arc = line::arc(ln);
  std::vector<double> own;
  const std::vector<double>& tst = kept_arc(turn_line, turn_arc, own);
  const size_t n = count;
  M.station.resize(n);
  M.offset.resize(n);
  M.cusp_offset.resize(n);
  M.width_before.resize(n);
  M.width_after.resize(n);
  // Distance from the line, positive on the side away from the arch centre. The station and
  // tangent are handed back because the width calculation below needs both at the tooth's centre.
  auto signed_off = [&](const Vec2& p, double* station, Vec2* tangent) {
    const auto [s, foot] = line::project(ln, M.arc, p);
    const Vec2 t = line::tangent_at(ln, M.arc, s);
    const Vec2 nrm = outward(t, foot, centre);
    if (station) *station = s;
    if (tangent) *tangent = t;
    return dot(sub(p, foot), nrm);
  };
  for (size_t i = 0; i < n; ++i) {
    double s = 0.0;
    Vec2 t{};
    M.offset[i] = signed_off(xy(centres[i]), &s, &t);
    M.station[i] = s;
    // Negative zero is the exact neutral element of addition, so a sum of negative zeros keeps its
    // sign. A tooth without cusps ends as NaN, which targets treats as not being over the
    // tolerance.
    double sum = -0.0;
    for (const Vec3& c : cusps[i]) sum += signed_off(xy(c), nullptr, nullptr);
    M.cusp_offset[i] = sum / static_cast<double>(cusps[i].size());
    const Tooth& tooth = teeth[i];
    const auto& prof = profiles[i];
    double w = prof ? crown::extent(*prof, t[0], t[1])
                    : std::abs(dot(sub(xy(tooth.contact_m), xy(tooth.contact_d)), t));
    w = std::max(w, 1.0);
    double sm = line::project(ln, M.arc, xy(tooth.contact_m)).first;
    double sd = line::project(ln, M.arc, xy(tooth.contact_d)).first;
    // When only one contact projects, it stands in for both, and the width is then split in half
    // below.
    if (std::isnan(sm)) sm = sd;
    if (std::isnan(sd)) sd = sm;
    const double lo = std::min(sm, sd), hi = std::max(sm, sd);
    // Share of the width lying before the station. With contacts at 10 and 18 and the centre at 12
    // it is 0.25, so a width of 8 splits into 2 and 6. The clamp keeps a badly placed contact from
    // giving one side almost nothing.
    const double f = hi - lo <= 1e-6 ? 0.5 : std::clamp((s - lo) / (hi - lo), 0.2, 0.8);
    // A tooth that will be turned takes up a different length of the arch, so its width is
    // predicted for after the turn. as_is skips this and reports the present widths.
    if (alignable[i] && derotate[i] && !as_is) {
      const Vec2 axis = md_direction(tooth, cusps[i]);
      const Vec2 tt = turn_tangent(turn_line, tst, xy(centres[i]), t);
      double alpha = std::acos(std::min(1.0, std::abs(dot(tt, axis)) / std::max(norm(axis), 1e-12)));
      alpha = std::min(alpha, config->max_derotation_deg * kRad);
      const double tau = tol_rot_rad(*config, order[i]);
      // The turn stops at the edge of the tolerance: 30 degrees off with a tolerance of 5 plans a
      // turn of 25, and a fraction of 0.6 cuts that to 15.
      double r = alpha - tau >= kMinDerotRad ? alpha - tau : 0.0;
      if (fractions) r *= (*fractions)[i];
      if (!prof) {
        // The contact distance seen along the arch shrinks with the cosine of the misalignment. At
        // 60 degrees, a width of 4 turned by 50 becomes 4 * cos(10) / cos(60), about 7.9. The
        // floor of 0.2 limits the growth for nearly crosswise teeth.
        w = w * std::cos(alpha - r) / std::max(std::cos(alpha), 0.2);
      } else if (alpha > 1e-12) {
        // With a profile, the width moves linearly from the extent along the arch to the extent
        // along the tooth's own axis: from 6 towards 8, turning 30 of 40 degrees gives 7.5.
        const Vec2 u = scale(axis, 1.0 / std::max(norm(axis), 1e-12));
        const double wt = std::max(crown::extent(*prof, u[0], u[1]), 1.0);
        w = w + (wt - w) * r / alpha;
      }
    }
    M.width_before[i] = f * w;
    M.width_after[i] = (1.0 - f) * w;
  }
  return M;
}

// Solves the row in one piece, or as two halves that share a fixed anchor at the midline so that
// teeth can't drift across it. Inputs and positions are in the shifted coordinates solve builds,
// where equal neighbours stand exactly at their wanted spacing.
line::Chain Solver::chain(std::span<const double> x0, std::span<const double> w) const {
  const double delta = std::max(config->distal_max_mm, 0.0);
  const bool close = config->close_spaces;
  if (!split_midline) return line::solve_chain(x0, w, held, close, delta);
  const size_t n = count, k = midline_contact;
  // The anchor lies midway between the two teeth at the midline. It is the last element of the
  // first half and element 0 of the second, held in both.
  const double mu = (x0[k] + x0[k + 1]) / 2.0;
  std::vector<double> x1(x0.begin(), x0.begin() + static_cast<std::ptrdiff_t>(k + 1)), w1(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(k + 1));
  std::vector<bool> h1(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(k + 1));
  x1.push_back(mu);
  w1.push_back(1.0);
  h1.push_back(true);
  std::vector<double> x2{mu}, w2{1.0};
  std::vector<bool> h2{true};
  for (size_t i = k + 1; i < n; ++i) {
    x2.push_back(x0[i]);
    w2.push_back(w[i]);
    h2.push_back(held[i]);
  }
  line::Chain a = line::solve_chain(x1, w1, h1, close, delta);
  line::Chain b = line::solve_chain(x2, w2, h2, close, delta);
  bool a_anchor = false, b_anchor = false, a_held = false, b_held = false;
  for (const auto& r : a.crowded) a_anchor = a_anchor || r.after == k + 1;
  for (const auto& r : b.crowded) b_anchor = b_anchor || r.before == 0;
  for (size_t i = 0; i <= k; ++i) a_held = a_held || held[i];
  for (size_t i = k + 1; i < n; ++i) b_held = b_held || held[i];
  // If a half has a held tooth but isn't crowded against the anchor, the free teeth between the
  // midline and the nearest held tooth are set to the anchor's value, which closes their spaces
  // towards the midline.
  if (!a_anchor && close && a_held)
    for (size_t i = k + 1; i-- > 0 && !held[i];) a.positions[i] = mu;
  // Element 0 of b is the anchor, so tooth i sits at index i - k.
  if (!b_anchor && close && b_held)
    for (size_t i = k + 1; i < n && !held[i]; ++i) b.positions[i - k] = mu;
  line::Chain out;
  out.positions.assign(a.positions.begin(), a.positions.begin() + static_cast<std::ptrdiff_t>(k + 1));
  out.positions.insert(out.positions.end(), b.positions.begin() + 1, b.positions.end());
  out.crowded = a.crowded;
  // Shifts b's indices back to tooth numbers. Its anchor becomes k while a's anchor is already k +
  // 1, so runs that press on the midline from either side both include the midline contact.
  for (line::Crowded r : b.crowded) {
    r.before += static_cast<int64_t>(k);
    r.after += k;
    out.crowded.push_back(r);
  }
  out.residual_mm = a.residual_mm + b.residual_mm;
  out.open_space_mm = a.open_space_mm + b.open_space_mm;
  return out;
}

// Lists the contacts inside a crowded run. before may be negative when nothing bounds the run on
// that side, hence the signed type and the clamp. The midline contact is left out unless the
// caller says that the crowding spans it.
std::vector<size_t> Solver::contacts(const line::Crowded& run, bool spans_midline) const {
  std::vector<size_t> out;
  const int64_t lo = std::max<int64_t>(run.before, 0);
  const uint64_t hi = std::min<uint64_t>(run.after, count - 1);
  for (uint64_t c = static_cast<uint64_t>(lo); c < hi; ++c) {
    if (split_midline && !spans_midline && c == midline_contact) continue;
    out.push_back(static_cast<size_t>(c));
  }
  return out;
}

// Moves each point along its plan normal by e parts of its own expansion limit plus a parts of its
// advance factor; heights stay as they are. Both at zero return the stored line.
Points Solver::line_of(double e, double a) const {
  Points out = line;
  for (size_t k = 0; k < out.size(); ++k) {
    const double d = e * expansion_limit[k] + a * advance_factor[k];
    out[k][0] += normals[k][0] * d;
    out[k][1] += normals[k][1] * d;
  }
  return out;
}

Solved Solver::solve(std::span<const Vec3> ln, std::span<const double> ipr, std::span<const double> extra,
                     const std::vector<double>* fractions) const {
  // Fractions passed by the caller replace the stored ones for this solution only, and are
  // recorded in the result so that targets applies the same turns the widths assumed.
  const std::vector<double>& phi = fractions ? *fractions : derotation;
  Measure M = measure(ln, &phi, false);
  const size_t n = count;
  const Config& cfg = *config;
  std::vector<double> gaps(n - 1), spacing(n - 1);
  for (size_t j = 0; j + 1 < n; ++j) {
    // Free space between the facing edges, negative when they overlap. Stations 7.9 apart with
    // half widths of 4 and 4 and no clearance offset give -0.1.
    gaps[j] = (M.station[j + 1] - M.width_before[j + 1]) - (M.station[j] + M.width_after[j]) + clearance_offsets[j];
    const double o = -gaps[j];
    // Overlap within the tolerance, or at a closed contact, is taken as the present fit and kept.
    // In the example above the spacing stays 7.9 instead of 8; a larger overlap elsewhere has to
    // be opened up. Small gaps are kept in the same way below.
    const double kappa = (o <= cfg.contact_tol_mm || closed[j]) ? std::max(o, 0.0) : 0.0;
    double sp = M.width_after[j] + M.width_before[j + 1] - ipr[j] - kappa - clearance_offsets[j] + extra[j];
    if (gaps[j] > 0.0 && gaps[j] <= cfg.contact_tol_mm) sp += gaps[j];
    if (gap_kept[j]) {
      // A gap to be kept never asks for less than the distance the two teeth have now.
      const double d = M.station[j + 1] - M.station[j];
      if (!std::isnan(d)) sp = std::max(sp, d);
    }
    spacing[j] = sp;
  }
  std::vector<double> D = M.station, W = weights;
  // The two neighbours at position 1 are aimed so that their facing edges meet at the midline. The
  // 25-fold weight makes them hold that place against the rest of the row.
  if (cfg.midline == Midline::Center) {
    if (auto smid = midline_s(order, centres, ln, M.arc)) {
      for (size_t j = 0; j + 1 < n; ++j)
        if (position(order[j]) == 1 && position(order[j + 1]) == 1) {
          D[j] = *smid - M.width_after[j];
          D[j + 1] = *smid + M.width_before[j + 1];
          W[j] = W[j + 1] = cfg.incisor_weight * 25.0;
          break;
        }
    }
  }
  auto cumulative = [&](const std::vector<double>& sp) {
    std::vector<double> C(n, 0.0);
    for (size_t i = 1; i < n; ++i) C[i] = C[i - 1] + sp[i - 1];
    return C;
  };
  std::vector<double> C = cumulative(spacing), x0(n);
  // Removing the running sum of spacings lets a pair at its wanted distance have equal values.
  // Stations 10 and 18.5 with a spacing of 8 become 10 and 10.5, which leaves 0.5 of space.
  for (size_t i = 0; i < n; ++i) x0[i] = D[i] - C[i];
  line::Chain c1 = chain(x0, W);
  line::Chain fin;
  bool second = false;
  // Something didn't fit. Each crowded run gives up its missing length at its contacts, and the
  // chain is solved again with the reduced spacings.
  if (c1.residual_mm > 1e-9) {
    std::vector<double> sp2 = spacing;
    bool has_after = false, has_before = false;
    for (const auto& r : c1.crowded) {
      has_after = has_after || r.after == midline_contact + 1;
      has_before = has_before || r.before == static_cast<int64_t>(midline_contact);
    }
    // The midline contact shares the shortage only when both halves are crowded against the
    // anchor.
    const bool touches = split_midline && has_after && has_before;
    for (const auto& r : c1.crowded) {
      std::vector<size_t> cs;
      // Contacts whose gap must be kept give up nothing.
      for (size_t c : contacts(r, touches))
        if (!gap_kept[c]) cs.push_back(c);
      // The shortage is divided in proportion to spacing: 1 mm over spacings of 6 and 4 takes 0.6
      // and 0.4.
      double T = -0.0;
      for (size_t c : cs) T += sp2[c];
      if (T > 1e-9) {
        // Shares computed before any contact gives up its own.
        std::vector<double> share(cs.size());
        for (size_t q = 0; q < cs.size(); ++q) share[q] = r.mm * sp2[cs[q]] / T;
        for (size_t q = 0; q < cs.size(); ++q) sp2[cs[q]] -= share[q];
      }
    }
    // C must be rebuilt together with the chain, since the final positions are the sum of the two.
    C = cumulative(sp2);
    for (size_t i = 0; i < n; ++i) x0[i] = D[i] - C[i];
    fin = chain(x0, W);
    second = true;
  }
  const line::Chain& f = second ? fin : c1;
  Solved S;
  S.positions.resize(n);
  for (size_t i = 0; i < n; ++i) S.positions[i] = C[i] + f.positions[i];
  S.arc = std::move(M.arc);
  S.station = std::move(M.station);
  S.offset = std::move(M.offset);
  S.cusp_offset = std::move(M.cusp_offset);
  S.width_before = std::move(M.width_before);
  S.width_after = std::move(M.width_after);
  // Crowding and residual come from the first pass, so the caller sees the shortage itself and not
  // the state after it was spread out; the open space comes from the last pass.
  S.crowded = c1.crowded;
  S.gaps = std::move(gaps);
  S.ipr.assign(ipr.begin(), ipr.end());
  S.derotation = phi;
  S.residual_mm = c1.residual_mm;
  S.open_space_mm = f.open_space_mm;
  return S;
}

// Largest reduction at the contact of a and b: the sum of what the two facing surfaces allow. It
// is zero as soon as either tooth lies outside the zone, and position 8 is outside every zone.
double ipr_cap(Fdi a, Fdi b, const Config& config) {
  const unsigned pa = position(a), pb = position(b);
  unsigned top = 0;
  switch (config.ipr_zone) {
    case IprZone::None: top = 0; break;
    case IprZone::Anterior: top = 3; break;
    case IprZone::AnteriorPremolars: top = 5; break;
    case IprZone::All: top = 7; break;
  }
  if (pa < 1 || pb < 1 || pa > top || pb > top) return 0.0;
  const bool same_side = anatomy::is_right(a) == anatomy::is_right(b);
  // On one side of the mouth, the tooth nearer the midline faces its neighbour with its distal
  // surface: 13 next to 14 gives distal and mesial. Across the midline, as with 11 and 21, both
  // are mesial.
  const anatomy::Surface sa = same_side && pb >= pa ? anatomy::Surface::Distal : anatomy::Surface::Mesial;
  const anatomy::Surface sb = same_side && pa >= pb ? anatomy::Surface::Distal : anatomy::Surface::Mesial;
  return anatomy::max_ipr_surface(a, sa, config.ipr_surface_cap_mm, config.enamel_fraction) +
         anatomy::max_ipr_surface(b, sb, config.ipr_surface_cap_mm, config.enamel_fraction);
}

// --- target poses -------------------------------------------------------------------

std::array<double, 3> plane(std::span<const Vec3> points) {
  // Fits z = x[0] * x + x[1] * y + x[2] by least squares. Non-finite points would spoil the fit,
  // so they lead to a level plane at the mean height; an empty set makes that height NaN.
  double zs = 0.0;
  bool finite = !points.empty();
  for (const Vec3& p : points) {
    zs += p[2];
    finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
  }
  if (!finite) return {0.0, 0.0, zs / static_cast<double>(points.size())};
  std::vector<double> a, b;
  for (const Vec3& p : points) {
    a.insert(a.end(), {p[0], p[1], 1.0});
    b.push_back(p[2]);
  }
  const std::vector<double> x = archform::lstsq(a, points.size(), 3, b);
  return {x[0], x[1], x[2]};
}

namespace {

// Right-handed rotation by angle about the unit axis a, as a column-major
// 4x4 with translation T.
Mat4 pose_of(const Vec3& a, double angle, const Vec3& target, const Vec3& centre) {
  Mat3 R = identity3();
  if (angle != 0.0 && norm(a) > 0.0) {
    const double c = std::cos(angle), s = std::sin(angle), C = 1.0 - c;
    const double x = a[0], y = a[1], z = a[2];
    R = {{{c + x * x * C, x * y * C - z * s, x * z * C + y * s},
          {y * x * C + z * s, c + y * y * C, y * z * C - x * s},
          {z * x * C - y * s, z * y * C + x * s, c + z * z * C}}};
  }
  // Chosen so that the centre lands exactly on the target whatever the rotation, which lets
  // targets handle position and turn separately.
  const Vec3 T = sub(target, mul(R, centre));
  return {R[0][0], R[1][0], R[2][0], 0.0, R[0][1], R[1][1], R[2][1], 0.0,
          R[0][2], R[1][2], R[2][2], 0.0, T[0],    T[1],    T[2],    1.0};
}

// Same axis and sense of rotation as pose_of, but for a direction alone, so a trial turn can be
// judged without building a matrix.
Vec3 rotate(const Vec3& v, const Vec3& a, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return add(add(scale(v, c), scale(cross(a, v), s)), scale(a, dot(a, v) * (1.0 - c)));
}

}  // namespace

std::map<Fdi, Mat4> Solver::targets(const Solved& S, std::span<const Vec3> ln,
                                    std::map<Fdi, double>& rotation_left) const {
  const Config& cfg = *config;
  const size_t n = count;
  std::vector<bool> no_level(n);
  // Canines exempt from levelling are neither moved vertically nor used as height references for
  // the others.
  for (size_t i = 0; i < n; ++i) no_level[i] = position(order[i]) == 3 && !cfg.level_canines;
  std::array<double, 3> pl{0.0, 0.0, 0.0};
  if (cfg.leveling == Leveling::Flat) {
    Points pts;
    for (size_t i = 0; i < n; ++i)
      if (!no_level[i]) pts.insert(pts.end(), cusps[i].begin(), cusps[i].end());
    // If every tooth is exempt, all cusps serve so that the plane still has points.
    if (pts.empty())
      for (size_t i = 0; i < n; ++i) pts.insert(pts.end(), cusps[i].begin(), cusps[i].end());
    pl = plane(pts);
  }
  const double L = cfg.max_derotation_deg * kRad;
  std::vector<double> own;
  const std::vector<double>& tst = kept_arc(turn_line, turn_arc, own);
  std::map<Fdi, Mat4> out;
  for (size_t i = 0; i < n; ++i) {
    if (!alignable[i]) continue;
    // Held teeth stay at their measured station whatever the chain returned.
    const double sigma = held[i] ? S.station[i] : S.positions[i];
    const double m = held[i] ? 0.0 : std::abs(S.positions[i] - S.station[i]);
    const Vec3 P = line::point_at(ln, S.arc, sigma);
    const Vec2 t = line::tangent_at(ln, S.arc, sigma);
    const Vec2 nrm = outward(t, xy(P), centre);
    double lambda;
    bool keeps = false;
    // The mean of the cusps, not the centre, is brought to the line. With the centre 1.2 out and
    // the cusps 0.9 out, lambda becomes 0.3, a shift of -0.9. Otherwise the tooth keeps its
    // initial offset.
    if (std::abs(S.cusp_offset[i]) > cfg.normal_tol_mm && move_onto_line[i]) {
      lambda = S.offset[i] - S.cusp_offset[i];
    } else {
      lambda = initial_offsets[i];
      keeps = true;
    }
    const double z0 = centres[i][2];
    double z1 = z0;
    // The first and last teeth of the row keep their height, as do held and exempt ones.
    if (!held[i] && !no_level[i] && i != 0 && i + 1 != n) {
      double h = z0;
      if (cfg.leveling == Leveling::Smooth) {
        std::vector<double> st, zs;
        for (size_t j = 0; j < n; ++j) {
          // A tooth's own cusps are left out, so its height is judged against its neighbours
          // alone.
          if (j == i || no_level[j]) continue;
          for (const Vec3& c : cusps[j]) {
            st.push_back(ln.size() < 2 ? 0.0 : line::project(ln, S.arc, xy(c)).first);
            zs.push_back(c[2]);
          }
        }
        // A local quadratic has three coefficients and needs at least as many samples; below that
        // the line's own height is used.
        if (st.size() >= 3) {
          std::vector<std::array<double, 1>> vals(zs.size());
          for (size_t k = 0; k < zs.size(); ++k) vals[k] = {zs[k]};
          const std::vector<double> ones(zs.size(), 1.0);
          const double smp[1] = {sigma};
          h = line::local_quadratic<1>(smp, st, cfg.line_sigma_mm, ones, std::span<const std::array<double, 1>>(vals))[0][0];
        } else {
          h = P[2];
        }
      } else if (cfg.leveling == Leveling::Flat) {
        h = pl[0] * P[0] + pl[1] * P[1] + pl[2];
      }
      // Moves only to the edge of the tolerance band. With h = 2, a tolerance of 0.5 and z0 = 4,
      // the goal is 2.5, and a vertical limit of 1 then stops it at 3. Changes under 0.05 are
      // dropped.
      if (std::abs(z0 - h) > cfg.level_tol_mm) z1 = h + cfg.level_tol_mm * (z0 - h > 0.0 ? 1.0 : -1.0);
      z1 = std::clamp(z1, z0 - cfg.vertical_max_mm, z0 + cfg.vertical_max_mm);
      if (std::abs(z1 - z0) < 0.05) z1 = z0;
    }
    const Tooth& tooth = teeth[i];
    Vec3 md = scale(tooth.e_md, tooth.md_sign);
    // Follows the same rule as md_direction but keeps the z component, because the turn about a
    // tilted axis below needs the full direction.
    if (cusps[i].size() >= 2 && !tooth.edge_fitted) {
      const Vec3 f = sub(cusps[i].back(), cusps[i].front());
      if (std::hypot(f[0], f[1]) >= 1.5) md = (f[0] * md[0] + f[1] * md[1]) < 0.0 ? neg(f) : f;
    }
    const Vec2 u = scale(xy(md), 1.0 / std::max(norm(xy(md)), 1e-12));
    const Vec2 tt = turn_tangent(turn_line, tst, xy(P), t);
    // The tangent is flipped to the tooth's sense first, so theta stays within a right angle and
    // the tooth is never turned end for end.
    const Vec2 tp = dot(tt, u) < 0.0 ? scale(tt, -1.0) : tt;
    const double theta = std::atan2(cross2(u, tp), dot(u, tp));
    double rho, psi;
    if (derotate[i]) {
      // Turns only the part beyond the tolerance and leaves the rest in psi: 20 degrees off with a
      // tolerance of 5 gives rho 15 and psi 5.
      const double excess = std::abs(theta) - tol_rot_rad(cfg, order[i]);
      rho = excess >= kMinDerotRad ? std::copysign(excess, theta) : 0.0;
      psi = theta - rho;
    } else {
      const Vec2 t0 = line::tangent_at(ln, S.arc, S.station[i]);
      rho = std::atan2(cross2(t0, t), dot(t0, t));
      if (std::abs(rho) < kMinDerotRad) rho = 0.0;
      psi = 0.0;
    }
    rho = std::clamp(rho, -L, L);
    Vec3 target{P[0] + lambda * nrm[0], P[1] + lambda * nrm[1], z1};
    if (m < cfg.pos_tol_mm && std::abs(lambda - S.offset[i]) < cfg.pos_tol_mm) {
      // A tooth with nothing to do gets no entry, and overlaps_3d reads a missing pose as unmoved.
      // If only a turn or height change remains, the plan position stays exactly where it was,
      // without a tiny shift from the line.
      if (rho == 0.0 && z1 == z0 && keeps) continue;
      if (keeps) {
        target[0] = centres[i][0];
        target[1] = centres[i][1];
      }
    }
    const Vec3 a = scale(tooth.e_ax, 1.0 / std::max(norm(tooth.e_ax), 1e-12));
    if (rho != 0.0) {
      // Turning about a tilted axis doesn't change the plan angle by the same amount. g is the
      // plan angle still missing after a turn of X, and secant steps look for its zero, starting
      // from 0 and rho.
      auto g = [&](double X) {
        const Vec3 r = rotate(md, a, X);
        const Vec2 v = xy(r);
        return std::atan2(cross2(v, tp), dot(v, tp)) - psi;
      };
      double X0 = 0.0, X1 = rho, g0 = g(X0), g1 = g(X1);
      for (int step = 0; step < 8; ++step) {
        // Stops on convergence, or when two equal values would make the secant division blow up.
        if (std::abs(g1) < 1e-12 || std::abs(g1 - g0) < 1e-19) break;
        const double X2 = X1 - (X1 - X0) * g1 / (g1 - g0);
        X0 = X1;
        g0 = g1;
        X1 = X2;
        g1 = g(X1);
      }
      // The root is taken only if it beats the starting rho and stays within 1.2 times the limit;
      // otherwise the clamped rho stands.
      if (std::abs(g1) < std::abs(g(rho)) && std::abs(X1) <= 1.2 * L) rho = X1;
      const double frac = S.derotation[i];
      // Scales the turn after the root is found. With rho at 20 degrees and a fraction of 0.7, the
      // tooth turns 14 and the remaining 6 are reported; remainders under one degree are not.
      if (frac < 1.0) {
        const double rest = std::abs(rho) * (1.0 - frac);
        if (rest >= kRad) rotation_left[order[i]] = rest * kDegPerRad;
        rho *= frac;
      }
    }
    out[order[i]] = pose_of(a, rho, target, centres[i]);
  }
  return out;
}

// Returns one correction per contact: positive where the posed crowns come too close, negative
// where too much space is left and gaps_too asks for it, zero otherwise. Pairs that aren't
// checked, lack a crown or don't move stay at zero.
std::vector<double> overlaps_3d(std::span<const Fdi> order, const std::vector<bool>& check, const PointMap& crowns,
                                const std::map<Fdi, Mat4>& poses, std::span<const double> allowed, double tol,
                                const std::vector<bool>* gaps_too, const std::vector<bool>* kept,
                                const std::vector<bool>* touching) {
  if (order.empty()) return {};
  std::vector<double> out(order.size() - 1, 0.0);
  if (order.size() < 2 || crowns.empty()) return out;
  // Two buffers, because both moved crowns are alive during the same clearance call; they are
  // reused to avoid allocating for each pair.
  thread_local Points ma, mb;
  auto moved = [&](Fdi f, const Points& src, Points& dst) -> const Points& {
    auto it = poses.find(f);
    if (it == poses.end()) return src;
    dst.resize(src.size());
    for (size_t k = 0; k < src.size(); ++k) dst[k] = setup::apply(it->second, src[k]);
    return dst;
  };
  for (size_t j = 0; j + 1 < order.size(); ++j) {
    const Fdi a = order[j], b = order[j + 1];
    auto ca = crowns.find(a), cb = crowns.find(b);
    if (ca == crowns.end() || cb == crowns.end() || !check[j] || poses.empty()) continue;
    if (!poses.contains(a) && !poses.contains(b)) continue;
    const double d0 = crown::facing_clearance(ca->second, cb->second);
    const double d1 = crown::facing_clearance(moved(a, ca->second, ma), moved(b, cb->second, mb));
    // An overlap already present counts as the baseline if no kept list is given, if the contact
    // is marked, or if it is within the tolerance.
    const bool keeps = !kept || (*kept)[j] || d0 >= -tol;
    const bool touch = touching && (*touching)[j] && std::isfinite(d0) && d0 > 0.0;
    // The clearance to aim for: the present gap at a touching contact, an accepted present
    // overlap, or else zero.
    const double c0 = touch ? d0 : (std::isfinite(d0) && d0 < 0.0 && keeps ? d0 : 0.0);
    const double E = c0 - allowed[j];
    // Half the tolerance is left unspent, so the corrected pair ends inside the band. With E =
    // -0.2, d1 = -0.5 and a tolerance of 0.1, the correction is 0.25 and would bring the clearance
    // to -0.25.
    if (std::isfinite(d1) && d1 < E - tol)
      out[j] = E - d1 - tol / 2.0;
    else if (gaps_too && (*gaps_too)[j] && std::isfinite(d1) && d1 > E + tol)
      out[j] = E - d1 + tol / 2.0;
  }
  return out;
}

}  // namespace qva_algo::setup
