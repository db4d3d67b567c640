#pragma once
// Nearest-neighbour index over a fixed set of 3-D points.
//
// Candidates are ranked by their exact f64 squared distance from the query,
// then by their position in the input list, so answers depend neither on the
// tree's shape nor on the number of threads. Bounds are inclusive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::knn {

using Vec3f = qv_mesh::Vec3f;

struct Neighbor {
  uint32_t index;  // position in the list the index was built from
  float dist;      // Euclidean distance, not squared
  bool operator==(const Neighbor&) const = default;
};

// Flat answer of a batch of k-nearest queries: row i holds entries
// i*k .. i*k+k-1, nearest first; empty slots hold kNoIndex and +inf.
struct KnnResult {
  static constexpr uint32_t kNoIndex = 0xffffffffu;
  std::vector<uint32_t> indices;
  std::vector<float> distances;
  size_t k = 0;

  // Row i; a row beyond the result stops the program.
  std::span<const uint32_t> indices_of(size_t i) const;
  std::span<const float> distances_of(size_t i) const;
};

class KnnIndex {
 public:
  KnnIndex() = default;

  // InvalidInput: "too many points", "point {} is not finite".
  static GeomResult<KnnIndex> build(std::span<const Vec3f> points);

  size_t len() const { return len_; }
  std::string debug() const;

  std::optional<Neighbor> nearest(const Vec3f& q) const;
  std::vector<Neighbor> nearest_k(const Vec3f& q, size_t k) const;
  // Every point with squared distance <= radius², ranked.
  std::vector<Neighbor> within_radius(const Vec3f& q, float radius) const;

  std::vector<std::optional<Neighbor>> nearest_batch(std::span<const Vec3f> queries) const;
  // The same answers, each search starting from the distance of hints[i] (an
  // input position, or any larger value for none): a query that moved a
  // little since its last answer then prunes from the start. Stops the
  // program when the lengths differ.
  std::vector<std::optional<Neighbor>> nearest_batch(std::span<const Vec3f> queries,
                                                     std::span<const uint32_t> hints) const;
  // What a query that moves between searches keeps of its last one: where
  // it stood, its answer there, and how far it may move from there with that
  // answer still strictly the nearest (the gap to the second nearest, less a
  // margin far above any rounding).
  struct Track {
    Vec3f from{};
    uint32_t index = KnnResult::kNoIndex;  // none: the next query searches
    double reach = 0.0;
  };
  // The position of the answer of `nearest`, kNoIndex for none. A query
  // within the reach of its track takes the tracked point without a search;
  // otherwise it searches for its two nearest points, from the tracked one,
  // and the track is renewed.
  uint32_t nearest_tracked(const Vec3f& q, Track& track) const;

  std::vector<std::vector<Neighbor>> within_radius_batch(std::span<const Vec3f> queries, float radius) const;
  // Stops the program when queries × k does not fit in a size.
  KnnResult knn_batch(std::span<const Vec3f> queries, size_t k) const;

  // Pre-order k-d tree node; `count` 0 marks an interior node whose right
  // child lies `first` nodes further on, a leaf holds points
  // first .. first+count-1. Bounds are the points' own f32 coordinates.
  struct Node {
    float min[3];
    float max[3];
    uint32_t first;
    uint32_t count;
  };

 private:
  using Cand = std::pair<double, uint32_t>;  // (d², input position)
  // The k ranked nearest candidates into `out`, ascending; q finite, k >= 1.
  void collect_k(const double* q, size_t k, std::vector<Cand>& out) const;
  std::optional<Neighbor> nearest_from(const Vec3f& q, uint32_t hint) const;
  // The two nearest (the second +inf, kNoIndex when there is one point).
  void nearest_two(const double* q, uint32_t hint, Cand& first, Cand& second) const;
  // Squared distances of leaf points first .. first+count-1 from q into d.
  void leaf_d2(uint32_t first, uint32_t count, const double* q, double* d) const;

  // Points in leaf order, one array per axis (kept f32: the input is, and a
  // point's f64 coordinates are exactly these), each padded so that a read
  // of four from any point stays inside.
  std::vector<float> xs_, ys_, zs_;
  std::vector<uint32_t> ids_;   // per entry, its input position
  std::vector<Node> nodes_;
  std::vector<uint32_t> slot_;  // per input position, its entry
  size_t len_ = 0;
};

// Builds an index of `points`, answers knn_batch(queries, k) and drops it.
GeomResult<KnnResult> knn(std::span<const Vec3f> points, std::span<const Vec3f> queries, size_t k);

}  // namespace qv_geom::knn
