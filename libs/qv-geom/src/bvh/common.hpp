#pragma once
// Small helpers shared by the BVH sources.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qv_geom/bvh.hpp"

namespace qv_geom::bvh::detail {

inline Vec3d widen(const Vec3f& v) { return {double(v[0]), double(v[1]), double(v[2])}; }
inline Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const Vec3d& a, const Vec3d& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// ((dx² + dy²) + dz²)
inline double dist2(const Vec3d& p, const Vec3d& q) {
  const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return (dx * dx + dy * dy) + dz * dz;
}
// Whether a triangle of edges b - a, c - a, c - b has its corners on one
// line, or so nearly that its plane is not to be trusted.
inline bool collinear(const Vec3d& ab, const Vec3d& ac, const Vec3d& bc) {
  const double m = std::max(std::max(dot(ab, ab), dot(ac, ac)), dot(bc, bc));
  const Vec3d n = cross(ab, ac);
  return 1e-20 * m * m >= dot(n, n);
}
inline bool finite3(const Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Squared distance from q to a node's f32 box, in f64. Never larger than the
// squared distance of any point inside the box, so pruning on it is exact.
inline double box_dist2(const Node& n, const Vec3d& q) {
  double g[3];
  for (int i = 0; i < 3; ++i) {
    const double lo = double(n.min[i]) - q[i];
    const double hi = q[i] - double(n.max[i]);
    double m = lo > hi ? lo : hi;
    g[i] = m > 0.0 ? m : 0.0;
  }
  return (g[0] * g[0] + g[1] * g[1]) + g[2] * g[2];
}

// Key whose signed integer order is the IEEE total order of f32 values.
inline int32_t total_order_key(float f) {
  int32_t i = std::bit_cast<int32_t>(f);
  return i ^ ((i >> 31) & 0x7fffffff);
}

// Node stack of a traversal, on the call stack. A depth-first walk holds at
// most one entry per level plus one, and Bvh::build never makes a tree deeper
// than 40 + 32 levels, so 128 entries always suffice.
template <class T>
class NodeStack {
 public:
  bool empty() const { return size_ == 0; }
  void push(const T& v) {
    if (size_ == kCapacity) [[unlikely]]
      overflow();
    items_[size_++] = v;
  }
  T pop() { return items_[--size_]; }

 private:
  [[noreturn]] static void overflow() {
    std::fputs("qv_geom::bvh: tree deeper than its node stack\n", stderr);
    std::abort();
  }
  static constexpr size_t kCapacity = 128;
  std::array<T, kCapacity> items_;
  size_t size_ = 0;
};

// The closest-point walk's f32 bounds of a node's eight boxes and the lanes
// within `limit`, from its SSE2 passes or (avx, only where
// qv_mesh::wide::avx_usable()) its AVX one: tests hold both alike bit for bit.
unsigned closest_bounds8(const qv_mesh::wide::Node8& n, const float q[3], float limit, float out[8], bool avx);

}  // namespace qv_geom::bvh::detail
