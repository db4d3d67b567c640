#include "qva_algo/clearance.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace qva_algo::clearance {

namespace {

struct CellHash {
  size_t operator()(const std::pair<int64_t, int64_t>& c) const {
    return std::hash<int64_t>()(c.first) ^ (std::hash<int64_t>()(c.second) * 0x9e3779b97f4a7c15ull);
  }
};

Vec3 centroid(std::span<const Vec3> p) {
  Vec3 s{0.0, 0.0, 0.0};
  for (const Vec3& x : p) s = add(s, x);
  return scale(s, 1.0 / static_cast<double>(p.size()));
}

// Floor of the cell coordinate, clamped into the 64-bit range (NaN has none).
std::optional<int64_t> cell(double x) {
  const double f = std::floor(x / kFacingCellMm);
  if (std::isnan(f)) return std::nullopt;
  if (f <= -0x1p62) return -(int64_t{1} << 62);
  if (f >= 0x1p62) return int64_t{1} << 62;
  return static_cast<int64_t>(f);
}

}  // namespace

std::optional<double> facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b) {
  if (a.empty() || b.empty()) return std::nullopt;
  const Vec3 ca = centroid(a), cb = centroid(b);
  Vec3 d = sub(cb, ca);
  d[2] = 0.0;
  const double len = norm(d);
  if (!(len >= 1e-9)) return std::nullopt;
  const Vec3 n = scale(d, 1.0 / len);
  const Vec3 e1{0.0, 0.0, 1.0};
  const Vec3 e2 = cross(n, e1);
  using Cell = std::pair<int64_t, int64_t>;
  auto key = [&](const Vec3& p) -> std::optional<Cell> {
    const auto u = cell(dot(e1, p)), v = cell(dot(e2, p));
    if (!u || !v) return std::nullopt;
    return Cell{*u, *v};
  };
  std::unordered_map<Cell, double, CellHash> front_a;
  for (const Vec3& p : a) {
    if (!(dot(sub(p, ca), n) > 0.0)) continue;
    const double s = dot(p, n);
    if (std::isnan(s)) continue;
    if (auto k = key(p)) {
      auto [it, fresh] = front_a.try_emplace(*k, s);
      if (!fresh && s > it->second) it->second = s;
    }
  }
  std::unordered_map<Cell, double, CellHash> front_b;
  for (const Vec3& q : b) {
    if (!(dot(sub(q, cb), n) < 0.0)) continue;
    const double s = dot(q, n);
    if (std::isnan(s)) continue;
    if (auto k = key(q)) {
      auto [it, fresh] = front_b.try_emplace(*k, s);
      if (!fresh && s < it->second) it->second = s;
    }
  }
  std::optional<double> best;
  for (const auto& [k, sb] : front_b)
    if (auto it = front_a.find(k); it != front_a.end()) {
      const double gap = sb - it->second;
      if (!best || gap < *best) best = gap;
    }
  return best;
}

}  // namespace qva_algo::clearance
