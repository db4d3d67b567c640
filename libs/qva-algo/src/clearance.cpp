/*
 * Measures the gap between two point clouds along the horizontal line that joins their centroids.
 * Each cloud keeps just the points on the side facing the other, sorts them into square cells
 * across that line and stores per cell how far they reach: the maximum for the first cloud, the
 * minimum for the second. The result is the smallest difference over cells present in both, and is
 * negative where the clouds overlap. The two hash tables live in a Scratch that callers can pass
 * again to avoid new allocations.
 */
#include "qva_algo/clearance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qva_algo::clearance {

namespace {

constexpr uint64_t kKeyMul = 1000003;

// Floor of the cell coordinate as a 64-bit integer, saturating; NaN gives 0.
int64_t cell(double x) {
  // The bounds are tested before the cast because converting an out-of-range double to an integer
  // is undefined.
  const double f = std::floor(x / kFacingCellMm);
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

Vec3 centroid(std::span<const Vec3> p) {
  Vec3 s{0.0, 0.0, 0.0};
  for (const Vec3& x : p) s = add(s, x);
  return scale(s, 1.0 / static_cast<double>(p.size()));
}

struct CellKey {
  int64_t i, j;
  bool operator==(const CellKey&) const = default;
};

// Open-addressing map from cell to reach, reused between measures. Only
// which keys exist and their max / min matter, so the layout cannot change
// a result.
struct ReachTable {
  std::vector<CellKey> keys;
  std::vector<double> values;
  std::vector<uint8_t> used;
  size_t mask = 0;
  size_t count = 0;

  // Keeps the capacity a power of two and at least 2 * n: 8 points fit in 16 slots, 9 need 32.
  // With at most n inserts half the slots stay free, which is what ends the probe loops in at and
  // find.
  void reset(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    if (keys.size() != cap) {
      keys.assign(cap, CellKey{0, 0});
      values.assign(cap, 0.0);
      used.assign(cap, 0);
    } else {
      // Old keys and values may stay, since a slot is read only after its used flag is set.
      std::fill(used.begin(), used.end(), uint8_t{0});
    }
    mask = cap - 1;
    count = 0;
  }
  static size_t slot(const CellKey& k) {
    const uint64_t h =
        static_cast<uint64_t>(k.i) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(k.j) * 0xc2b2ae3d27d4eb4full;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  // The value slot of the key, inserted with `init` when new.
  double& at(const CellKey& k, double init) {
    for (size_t s = slot(k) & mask;; s = (s + 1) & mask) {
      if (!used[s]) {
        used[s] = 1;
        keys[s] = k;
        values[s] = init;
        ++count;
        return values[s];
      }
      if (keys[s] == k) return values[s];
    }
  }
  const double* find(const CellKey& k) const {
    for (size_t s = slot(k) & mask;; s = (s + 1) & mask) {
      if (!used[s]) return nullptr;
      if (keys[s] == k) return &values[s];
    }
  }
};

}  // namespace

// Completed here, so the destructor and moves that need the full type are defined below it.
struct Scratch::Tables {
  ReachTable a, b;
};

Scratch::Scratch() : t_(std::make_unique<Tables>()) {}
Scratch::~Scratch() = default;
Scratch::Scratch(Scratch&&) noexcept = default;
Scratch& Scratch::operator=(Scratch&&) noexcept = default;

std::optional<double> facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b) {
  Scratch sc;
  return facing_clearance(a, b, sc, CellIdentity::exact);
}

std::optional<double> facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b, Scratch& scratch,
                                       CellIdentity identity) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (a.empty() || b.empty()) return std::nullopt;
  // A moved-from Scratch holds a null pointer and gets fresh tables.
  if (!scratch.t_) scratch.t_ = std::make_unique<Scratch::Tables>();
  const Vec3 ca = centroid(a), cb = centroid(b);
  const Vec3 dh{cb[0] - ca[0], cb[1] - ca[1], 0.0};
  const double len = norm(dh);
  // Written as a negation so that a NaN length is rejected along with coincident centroids.
  if (!(len >= 1e-9)) return std::nullopt;
  const Vec3 n = scale(dh, 1.0 / len);
  // The vertical made orthogonal to the horizontal n is the vertical itself.
  const Vec3 e1{0.0, 0.0, 1.0};
  const Vec3 e2 = cross(n, e1);
  auto key = [&](const Vec3& p) {
    const int64_t i = cell(dot(e1, p)), j = cell(dot(e2, p));
    if (identity == CellIdentity::exact) return CellKey{i, j};
    // Unsigned arithmetic makes overflow wrap. Cells (1, 0) and (0, 1000003) share a packed key,
    // while exact keeps them apart.
    return CellKey{static_cast<int64_t>(static_cast<uint64_t>(i) * kKeyMul + static_cast<uint64_t>(j)), 0};
  };
  ReachTable& ra = scratch.t_->a;
  ReachTable& rb = scratch.t_->b;
  ra.reset(a.size());
  rb.reset(b.size());
  for (const Vec3& p : a) {
    if (!(dot(sub(p, ca), n) > 0.0)) continue;
    const double r = dot(p, n);
    if (std::isnan(r)) continue;
    double& v = ra.at(key(p), -kInf);
    // Starting from minus infinity lets the first finite reach replace the initial value.
    if (r > v) v = r;
  }
  for (const Vec3& q : b) {
    if (!(dot(sub(q, cb), n) < 0.0)) continue;
    const double r = dot(q, n);
    if (std::isnan(r)) continue;
    double& v = rb.at(key(q), kInf);
    if (r < v) v = r;
  }
  if (ra.count == 0 || rb.count == 0) return std::nullopt;
  std::optional<double> best;
  for (size_t s = 0; s < ra.used.size(); ++s) {
    if (!ra.used[s]) continue;
    const double* vb = rb.find(ra.keys[s]);
    if (!vb) continue;
    // Skipping a NaN keeps the minimum independent of the cell order.
    const double gap = *vb - ra.values[s];
    if (std::isnan(gap)) continue;
    if (!best || gap < *best) best = gap;
  }
  return best;
}

}  // namespace qva_algo::clearance
