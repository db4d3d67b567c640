/*
 * Point-set helpers for registration: nearest-neighbour queries, even subsampling, quantiles,
 * vertex normals and 4x4 rigid transforms. A Target searches in single precision but keeps its
 * points in double, and distances are measured again on those. Matrices are flat and column-major,
 * with the translation in elements 12 to 14; the transform functions all depend on that layout.
 */
#include "qva_algo/visits/points.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "../limits.hpp"

namespace qva_algo::visits {

namespace {
using qva_algo::detail::kInf;
constexpr size_t kPiece = 1024;
constexpr size_t kTrackedPiece = 256;
}  // namespace

Target Target::make(std::vector<Vec3> points, std::optional<std::vector<Vec3>> normals) {
  Target t;
  std::vector<qv_geom::knn::Vec3f> f(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    f[i] = {static_cast<float>(points[i][0]), static_cast<float>(points[i][1]), static_cast<float>(points[i][2])};
  // If the build fails, index_ stays empty and both nearest overloads answer {0, infinity} for
  // each query. Callers must therefore test the distance, since index 0 alone does not mean a
  // match.
  if (auto idx = qv_geom::knn::KnnIndex::build(f)) t.index_ = std::move(*idx);
  t.points_ = std::move(points);
  t.normals_ = std::move(normals);
  return t;
}

std::vector<std::pair<uint32_t, double>> Target::nearest(std::span<const Vec3> queries) const {
  if (!index_) return std::vector<std::pair<uint32_t, double>>(queries.size(), {0u, kInf});
  std::vector<qv_geom::knn::Vec3f> q(queries.size());
  qv_jobs::par_for(queries.size(), kPiece, [&](size_t i) {
    q[i] = {static_cast<float>(queries[i][0]), static_cast<float>(queries[i][1]), static_cast<float>(queries[i][2])};
  });
  const auto nn = index_->nearest_batch(q);
  std::vector<std::pair<uint32_t, double>> out(queries.size(), {0u, kInf});
  qv_jobs::par_for(queries.size(), kPiece, [&](size_t i) {
    if (!nn[i] || nn[i]->index >= points_.size()) return;
    // The index picks the neighbour from float coordinates, while the distance is taken from the
    // doubles. Each task writes its own slot, so no locking is needed.
    out[i] = {nn[i]->index, norm(sub(queries[i], points_[nn[i]->index]))};
  });
  return out;
}

std::vector<std::pair<uint32_t, double>> Target::nearest(std::span<const Vec3> queries, Tracks& tracks) const {
  std::vector<std::pair<uint32_t, double>> out(queries.size(), {0u, kInf});
  if (!index_) return out;
  // tracks[i] carries the search state of queries[i] between calls, so the queries must keep their
  // order. A change in their number discards the state and starts afresh.
  if (tracks.size() != queries.size()) tracks.assign(queries.size(), {});
  // Most queries of a converging fit take their tracked answer: small pieces
  // spread the few searches that remain.
  qv_jobs::par_for(queries.size(), kTrackedPiece, [&](size_t i) {
    const qv_geom::knn::Vec3f q{static_cast<float>(queries[i][0]), static_cast<float>(queries[i][1]),
                                static_cast<float>(queries[i][2])};
    const uint32_t j = index_->nearest_tracked(q, tracks[i]);
    if (j >= points_.size()) return;
    out[i] = {j, norm(sub(queries[i], points_[j]))};
  });
  return out;
}

std::vector<size_t> sub_idx(size_t n, size_t m) {
  std::vector<size_t> out;
  if (n <= m) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = i;
    return out;
  }
  if (m == 0) return out;
  if (m == 1) return {0};
  // Spreads m indices over 0 to n - 1, both ends included: n = 10 and m = 5 give a step of 2.25
  // and indices 0, 2, 4, 6, 9. As n > m the step exceeds 1, so truncation cannot repeat an index.
  const double s = static_cast<double>(n - 1) / static_cast<double>(m - 1);
  out.resize(m);
  for (size_t i = 0; i < m; ++i) {
    const double v = static_cast<double>(i) * s;
    out[i] = v > 0.0 ? std::min(static_cast<size_t>(v), n - 1) : 0;
  }
  // Set outright because rounding could truncate the last value to n - 2.
  out.back() = n - 1;
  return out;
}

namespace {
// The IEEE total order as signed integers: a negative value has its
// magnitude bits flipped. The map is its own inverse.
int64_t total_key(double v) {
  // The shift spreads the sign bit, giving a mask of 63 ones for negatives and zero otherwise. So
  // -0.0 maps to -1 and +0.0 to 0, next to each other in order.
  const int64_t b = std::bit_cast<int64_t>(v);
  return b ^ static_cast<int64_t>(static_cast<uint64_t>(b >> 63) >> 1);
}
double from_key(int64_t k) { return std::bit_cast<double>(k ^ static_cast<int64_t>(static_cast<uint64_t>(k >> 63) >> 1)); }
}  // namespace

double quantile(std::span<const double> values, double q) {
  std::vector<int64_t> keys;
  return quantile(values, q, keys);
}

// keys is scratch space: its contents are overwritten and left partly ordered, and reusing it
// saves an allocation.
double quantile(std::span<const double> values, double q, std::vector<int64_t>& keys) {
  const size_t n = values.size();
  if (n == 0 || std::isnan(q)) return std::numeric_limits<double>::quiet_NaN();
  keys.resize(n);
  for (size_t i = 0; i < n; ++i) keys[i] = total_key(values[i]);
  q = std::clamp(q, 0.0, 1.0);
  // Interpolates linearly between order statistics. For {1, 2, 4, 8} and q = 0.5, pos is 1.5, so
  // the result is 2 + (4 - 2) * 0.5 = 3.
  const double pos = q * static_cast<double>(n - 1);
  const double fl = std::floor(pos);
  const size_t lo = fl > 0.0 ? std::min(static_cast<size_t>(fl), n - 1) : 0;
  const size_t hi = std::min(lo + 1, n - 1);
  const double frac = pos - static_cast<double>(lo);
  // Only the two order statistics are needed, not the whole order; the order
  // is total, so they are the values a sort would put there.
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(lo), keys.end());
  const double at = from_key(keys[lo]);
  // An exact order statistic is returned as it is, so an infinite neighbour
  // does not turn it into NaN.
  if (frac == 0.0 || lo == hi) return at;
  // nth_element leaves nothing smaller than keys[lo] after it, so the minimum from hi onwards is
  // the next order statistic.
  const double next = from_key(*std::min_element(keys.begin() + static_cast<std::ptrdiff_t>(hi), keys.end()));
  return at + (next - at) * frac;
}

std::vector<Vec3> pick(std::span<const Vec3> points, std::span<const size_t> idx) {
  std::vector<Vec3> out;
  out.reserve(idx.size());
  // Indices are not checked, so they must be below points.size().
  for (size_t i : idx) out.push_back(points[i]);
  return out;
}

std::vector<Vec3> xform(const Mat4& m, std::span<const Vec3> points) {
  std::vector<Vec3> out(points.size());
  for (size_t i = 0; i < points.size(); ++i) out[i] = transform_point(m, points[i]);
  return out;
}

std::vector<Vec3> vertex_normals(std::span<const Vec3> vertices, std::span<const Tri> faces) {
  std::vector<Vec3> n(vertices.size(), Vec3{0.0, 0.0, 0.0});
  const size_t nv = vertices.size();
  for (const Tri& f : faces) {
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) continue;  // unchecked input stays in bounds
    const Vec3 &a = vertices[f[0]], &b = vertices[f[1]], &c = vertices[f[2]];
    // The cross product is left unnormalised: its length is twice the triangle's area, so large
    // faces weigh more in the vertex sum. Vertex order decides which way the normal points.
    const Vec3 c3 = cross(sub(b, a), sub(c, a));
    for (uint32_t v : f) n[v] = add(n[v], c3);
  }
  for (Vec3& v : n) v = normalize(v);
  return n;
}

Mat4 identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Mat4 mul4(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double s = 0.0;
      // Computes a * b, so on a point b acts first and a second.
      for (int k = 0; k < 4; ++k) s += a[4 * k + r] * b[4 * c + k];
      out[4 * c + r] = s;
    }
  return out;
}

Mat4 rigid_inverse(const Mat4& m) {
  Mat4 out = identity4();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[4 * c + r] = m[4 * r + c];
  // The inverse translation is minus the transposed rotation times the old one: with no rotation,
  // (1, 2, 3) becomes (-1, -2, -3). This holds for rigid matrices; scale or skew would make it
  // wrong.
  for (int r = 0; r < 3; ++r) out[12 + r] = -(m[4 * r] * m[12] + m[4 * r + 1] * m[13] + m[4 * r + 2] * m[14]);
  return out;
}

Vec3 transform_point(const Mat4& m, const Vec3& p) {
  return {((m[0] * p[0] + m[4] * p[1]) + m[8] * p[2]) + m[12], ((m[1] * p[0] + m[5] * p[1]) + m[9] * p[2]) + m[13],
          ((m[2] * p[0] + m[6] * p[1]) + m[10] * p[2]) + m[14]};
}

// Leaves out the translation, as directions and normals need.
Vec3 rotate_vector(const Mat4& m, const Vec3& v) {
  return {(m[0] * v[0] + m[4] * v[1]) + m[8] * v[2], (m[1] * v[0] + m[5] * v[1]) + m[9] * v[2],
          (m[2] * v[0] + m[6] * v[1]) + m[10] * v[2]};
}

Mat3 rotation_of(const Mat4& m) {
  // Mat3 is nested by rows, so the column-major elements are regrouped here.
  return {{{m[0], m[4], m[8]}, {m[1], m[5], m[9]}, {m[2], m[6], m[10]}}};
}

}  // namespace qva_algo::visits
