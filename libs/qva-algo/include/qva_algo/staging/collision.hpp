#pragma once
// The staging collision checker: how deeply the facing halves of two
// neighbouring crowns interpenetrate when each tooth is moved by a staging
// vector, remembered per exact pair of vectors.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qva_algo/clearance.hpp"
#include "qva_algo/staging/vectors.hpp"

namespace qva_algo::staging {

// Consecutive teeth on the same side, and the two central incisors.
std::vector<std::pair<Fdi, Fdi>> adjacent_pairs(std::span<const Fdi> sequence);

// Smallest reach of B minus reach of A over the shared cells.
std::optional<double> contact_separation(const std::unordered_map<int64_t, double>& reach_a,
                                         const std::unordered_map<int64_t, double>& reach_b);

// Clearance between the facing halves of two placed crowns (case
// coordinates): `clearance::facing_clearance` with the packed cell key,
// negative when they interpenetrate, +inf when it cannot be measured.
double facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b);

class CollisionChecker {
 public:
  // `order` is the arch order of the teeth as the staging received them.
  static CollisionChecker make(const std::map<Fdi, ToothMove>& moves, std::span<const Fdi> order,
                               std::optional<uint64_t> sample_points);

  // Interpenetration depth (mm, >= 0) of a moved by qa and b moved by qb.
  double penetration(Fdi a, Fdi b, const Q& qa, const Q& qb);

  const std::vector<std::pair<Fdi, Fdi>>& pairs() const { return pairs_; }
  const std::map<Fdi, std::vector<Vec3>>& points() const { return points_; }
  // Measures actually computed (memo misses) and all calls.
  uint64_t computed() const { return computed_; }
  uint64_t calls() const { return calls_; }

 private:
  struct Key {
    uint8_t a, b;
    std::array<uint64_t, 12> bits;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };

  std::vector<std::pair<Fdi, Fdi>> pairs_;
  std::map<Fdi, Mat4> frames_;
  std::map<Fdi, std::vector<Vec3>> points_;
  std::unordered_map<Key, double, KeyHash> memo_;
  // Buffers of the last measure.
  std::vector<Vec3> placed_a_, placed_b_;
  std::shared_ptr<clearance::Scratch> scratch_;
  uint64_t computed_ = 0;
  uint64_t calls_ = 0;
};

}  // namespace qva_algo::staging
