/*
 * Measures how deep the crowns of neighbouring teeth overlap when each tooth is set to a given
 * pose. CollisionChecker::make picks and thins each tooth's points, stores the rest frames and
 * lists the neighbour pairs. penetration() then places two of those point sets and turns a
 * negative clearance into a depth. It remembers results and reuses its buffers, so calls on one
 * checker must not overlap in time.
 */
#include "qva_algo/staging/collision.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "qva_algo/anatomy.hpp"

namespace qva_algo::staging {

namespace {
constexpr double kTrim = 0.6;
// n evenly spaced of the list: trunc(i (count - 1) / (n - 1)) for i < n - 1, then the last.
std::vector<Vec3> even_subsample(const std::vector<Vec3>& pts, uint64_t n) {
  if (pts.size() <= n) return pts;
  std::vector<Vec3> out;
  if (n == 0) return out;
  out.reserve(n);
  // For 10 points and n = 4 the step is 9 / 3 = 3, which takes indices 0, 3, 6 and then the last,
  // 9. With n = 1 only the last point is taken.
  const double s = n > 1 ? static_cast<double>(pts.size() - 1) / static_cast<double>(n - 1) : 0.0;
  for (uint64_t i = 0; i + 1 < n; ++i) out.push_back(pts[static_cast<size_t>(static_cast<double>(i) * s)]);
  out.push_back(pts.back());
  return out;
}
}  // namespace

std::vector<std::pair<Fdi, Fdi>> adjacent_pairs(std::span<const Fdi> seq) {
  std::vector<std::pair<Fdi, Fdi>> out;
  for (size_t i = 0; i + 1 < seq.size(); ++i) {
    const Fdi a = seq[i], b = seq[i + 1];
    const bool same_side = anatomy::is_right(a) == anatomy::is_right(b);
    const bool centrals = anatomy::position(a) == 1 && anatomy::position(b) == 1;
    // Across the midline only the two centrals count: 11, 21 is a pair, but 12, 21 is not when 11
    // is absent.
    if (same_side || centrals) out.emplace_back(a, b);
  }
  return out;
}

std::optional<double> contact_separation(const std::unordered_map<int64_t, double>& reach_a,
                                         const std::unordered_map<int64_t, double>& reach_b) {
  std::optional<double> best;
  for (const auto& [k, ra] : reach_a) {
    auto it = reach_b.find(k);
    if (it == reach_b.end()) continue;
    const double d = it->second - ra;
    // A cell without a usable difference counts as infinitely far, so a finite difference from
    // another cell replaces it, while the result still tells that a cell was shared.
    if (std::isnan(d)) {
      if (!best) best = std::numeric_limits<double>::infinity();
      continue;
    }
    if (!best || d < *best) best = d;
  }
  return best;
}

namespace {

// The staging form of the shared measure: cells told apart by the packed key,
// +inf where there is no clearance.
double clearance_with(std::span<const Vec3> a, std::span<const Vec3> b, clearance::Scratch& sc) {
  return clearance::facing_clearance(a, b, sc, clearance::CellIdentity::packed)
      .value_or(std::numeric_limits<double>::infinity());
}

}  // namespace

double facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b) {
  clearance::Scratch sc;
  return clearance_with(a, b, sc);
}

size_t CollisionChecker::KeyHash::operator()(const Key& k) const {
  uint64_t h = 0xcbf29ce484222325ull ^ (static_cast<uint64_t>(k.a) << 8 | k.b);
  for (uint64_t v : k.bits) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0x100000001b3ull;
  }
  return static_cast<size_t>(h);
}

CollisionChecker CollisionChecker::make(const std::map<Fdi, ToothMove>& moves, std::span<const Fdi> order,
                                        std::optional<uint64_t> sample_points) {
  CollisionChecker c;
  for (const auto& [f, m] : moves) {
    c.frames_.emplace(f, m.rest_frame);
    if (!m.contact_points.empty()) {
      c.points_.emplace(f, sample_points ? even_subsample(m.contact_points, *sample_points) : m.contact_points);
      continue;
    }
    if (m.crown_points.empty()) continue;
    // A z that is not a number is left out of the minimum. With a lowest z of 1.0 only points
    // above 1.6 are kept.
    double zmin = std::numeric_limits<double>::infinity();
    for (const Vec3& p : m.crown_points)
      if (!std::isnan(p[2])) zmin = std::min(zmin, p[2]);
    std::vector<Vec3> kept;
    for (const Vec3& p : m.crown_points)
      if (p[2] > zmin + kTrim) kept.push_back(p);
    if (sample_points) kept = even_subsample(kept, *sample_points);
    c.points_.emplace(f, std::move(kept));
  }
  // Adjacency is judged on the full order: if 12 has no move in 13, 12, 11, then 13 and 11 do not
  // become a pair.
  for (const auto& pr : adjacent_pairs(order))
    if (moves.contains(pr.first) && moves.contains(pr.second)) c.pairs_.push_back(pr);
  return c;
}

double CollisionChecker::penetration(Fdi a, Fdi b, const Q& qa, const Q& qb) {
  ++calls_;
  auto pa = points_.find(a), pb = points_.find(b);
  if (pa == points_.end() || pb == points_.end()) return 0.0;
  // The exact bits of both poses form the key, so a pose differing in the last bit is computed
  // anew, and (a, b) is stored apart from (b, a).
  Key k{a.get(), b.get(), {}};
  for (int i = 0; i < 6; ++i) {
    k.bits[i] = std::bit_cast<uint64_t>(qa[i]);
    k.bits[6 + i] = std::bit_cast<uint64_t>(qb[i]);
  }
  if (auto it = memo_.find(k); it != memo_.end()) return it->second;
  ++computed_;
  auto place = [&](Fdi t, const Q& q, const std::vector<Vec3>& pts, std::vector<Vec3>& out) {
    const Mat4 m = mat4_mul(frames_.at(t), local_pose(q));
    out.resize(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) out[i] = mat4_point(m, pts[i]);
  };
  if (!scratch_) scratch_ = std::make_shared<clearance::Scratch>();
  place(a, qa, pa->second, placed_a_);
  place(b, qb, pb->second, placed_b_);
  const double c = clearance_with(placed_a_, placed_b_, *scratch_);
  // A clearance of -0.3 gives a depth of 0.3; a gap, or no clearance at all, gives 0.
  const double r = std::isfinite(c) ? std::max(0.0, -c) : 0.0;
  memo_.emplace(k, r);
  return r;
}

}  // namespace qva_algo::staging
