/*
 * Finds nearest points with a tree that has no nodes, only a permutation of point indices and a
 * split axis per slot. The middle slot of a range is its root, and the halves on either side are
 * its subtrees. build and search must therefore compute the same middle, since nothing else
 * records the shape. Distances stay squared until a query has finished.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "checks.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::reconstruct::geom {

using namespace detail;

namespace {

void build(const std::vector<Vec3>& pts, uint32_t* order, uint8_t* axes, size_t len) {
  while (len >= 2) {
    const double inf = std::numeric_limits<double>::infinity();
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (size_t i = 0; i < len; ++i)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], pts[order[i]][a]);
        hi[a] = std::max(hi[a], pts[order[i]][a]);
      }
    const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    // The widest axis is split, and ties go to the lower one: extents 2, 5, 5 give axis 1.
    const uint8_t axis = (ey <= ex && ez <= ex) ? 0 : (ey >= ez ? 1 : 2);
    const size_t m = len / 2;
    std::nth_element(order, order + m, order + len, [&](uint32_t a, uint32_t b) {
      return total_key(pts[a][axis]) < total_key(pts[b][axis]);
    });
    axes[m] = axis;
    build(pts, order, axes, m);
    // Only the left half recurses, so the depth stays logarithmic. Seven points put the root in
    // slot 3, with 0 to 2 on the left and 4 to 6 on the right.
    order += m + 1;
    axes += m + 1;
    len -= m + 1;
  }
  if (len == 1) axes[0] = 0;
}

}  // namespace

KdTree KdTree::create(std::span<const Vec3> points) {
  KdTree t;
  t.points.assign(points.begin(), points.end());
  t.order.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) t.order[i] = static_cast<uint32_t>(i);
  t.axes.assign(points.size(), 0);
  build(t.points, t.order.data(), t.axes.data(), points.size());
  return t;
}

void KdTree::search(size_t lo, size_t hi, const Vec3& q, Best& best) const {
  hi = std::min(hi, order.size());
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t i = order[mid];
    const Vec3& p = points[i];
    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    const double d2 = (dx * dx + dy * dy) + dz * dz;
    if (d2 < best.d2 || (d2 == best.d2 && i < best.index)) best = {i, d2};
    if (hi - lo == 1) return;
    const uint8_t a = axes[mid];
    const double diff = q[a] - p[a];
    size_t nlo, nhi, flo, fhi;
    if (diff < 0) {
      nlo = lo, nhi = mid, flo = mid + 1, fhi = hi;
    } else {
      nlo = mid + 1, nhi = hi, flo = lo, fhi = mid;
    }
    search(nlo, nhi, q, best);
    // Equality still visits the far side, because a point there at the same distance may have a
    // smaller index and win the tie.
    if (!(diff * diff <= best.d2)) return;
    lo = flo;
    hi = fhi;
  }
}

std::optional<std::pair<size_t, double>> KdTree::nearest(const Vec3& q) const {
  if (points.empty()) return std::nullopt;
  Best b;
  search(0, order.size(), q, b);
  return std::pair{b.index, std::sqrt(b.d2)};
}

std::vector<double> min_distances(std::span<const Vec3> queries, std::span<const Vec3> targets) {
  if (targets.empty()) return std::vector<double>(queries.size(), std::numeric_limits<double>::infinity());
  const KdTree t = KdTree::create(targets);
  std::vector<double> out(queries.size());
  // Queries share the const tree and write only their own slot, so no locking is needed.
  qv_jobs::par_for(queries.size(), 256, [&](size_t i) {
    KdTree::Best b;
    t.search(0, t.order.size(), queries[i], b);
    out[i] = std::sqrt(b.d2);
  });
  return out;
}

}  // namespace qva_algo::reconstruct::geom
