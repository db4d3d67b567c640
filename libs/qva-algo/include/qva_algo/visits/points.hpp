#pragma once
// Point-set routines shared by the scan registration and the tooth
// tracking: a nearest-point target, deterministic subsampling, the
// interpolated quantile and area-weighted vertex normals.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/pose.hpp"
#include "qv_geom/knn.hpp"
#include "qva_algo/visits/params.hpp"

namespace qva_algo::visits {

using qv_case::Mat4;  // column-major: m[4 * col + row]

// An immutable nearest-point target; the index is built over the points
// rounded to f32 and absent when it could not be built.
class Target {
 public:
  static Target make(std::vector<Vec3> points, std::optional<std::vector<Vec3>> normals);

  // Per query, in order: (nearest point, exact f64 distance), or (0, +inf)
  // where no nearest point is known. Runs on the data-parallel pool.
  std::vector<std::pair<uint32_t, double>> nearest(std::span<const Vec3> queries) const;
  // What a run of searches keeps per query between them.
  using Tracks = std::vector<qv_geom::knn::KnnIndex::Track>;
  // The same answers for queries that move a little between calls (one
  // track per query, kept by the caller; a list of another length starts
  // afresh): a query still within the reach of its last answer takes it
  // without a search.
  std::vector<std::pair<uint32_t, double>> nearest(std::span<const Vec3> queries, Tracks& tracks) const;

  const std::vector<Vec3>& points() const { return points_; }
  const std::optional<std::vector<Vec3>>& normals() const { return normals_; }
  bool has_index() const { return index_.has_value(); }

 private:
  std::vector<Vec3> points_;
  std::optional<std::vector<Vec3>> normals_;
  std::optional<qv_geom::knn::KnnIndex> index_;
};

// At most m indices into 0..n, evenly spread, the last one n-1.
std::vector<size_t> sub_idx(size_t n, size_t m);
// Linear interpolation between the order statistics (IEEE total order).
// q is clamped to [0, 1]; an empty list or a NaN q gives NaN.
double quantile(std::span<const double> values, double q);
// The same, with a buffer of the caller's that is reused between calls.
double quantile(std::span<const double> values, double q, std::vector<int64_t>& keys);
std::vector<Vec3> pick(std::span<const Vec3> points, std::span<const size_t> idx);
// The affine map of m (no division by the fourth component).
std::vector<Vec3> xform(const Mat4& m, std::span<const Vec3> points);
// Area-weighted, following the winding; zero where the sum has no length.
// Every index must be in range (MeshRef::check).
std::vector<Vec3> vertex_normals(std::span<const Vec3> vertices, std::span<const Tri> faces);

// --- small 4×4 helpers ------------------------------------------------------------

Mat4 identity4();
Mat4 mul4(const Mat4& a, const Mat4& b);
// Transposed rotation, translation -Rᵀt.
Mat4 rigid_inverse(const Mat4& m);
Vec3 transform_point(const Mat4& m, const Vec3& p);
Vec3 rotate_vector(const Mat4& m, const Vec3& v);
Mat3 rotation_of(const Mat4& m);

}  // namespace qva_algo::visits
