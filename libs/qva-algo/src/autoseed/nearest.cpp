/*
 * Finds the nearest of a fixed set of 2D points. Consecutive points are grouped into runs of kRun
 * with one bounding box each, and a query skips the runs whose box lies too far away. Boxes prune
 * well when neighbours in the list are also close in the plane.
 */
#include "qva_algo/autoseed/nearest.hpp"

#include <algorithm>
#include <compare>

#include "qv_jobs/parallel.hpp"

namespace qva_algo::autoseed::nearest {

Nearest Nearest::create(std::vector<Vec2> pts) {
  Nearest n;
  n.points = std::move(pts);
  for (size_t b = 0; b < n.points.size(); b += kRun) {
    const size_t e = std::min(b + kRun, n.points.size());
    Vec2 lo = n.points[b], hi = n.points[b];
    for (size_t i = b + 1; i < e; ++i) {
      lo = {std::min(lo[0], n.points[i][0]), std::min(lo[1], n.points[i][1])};
      hi = {std::max(hi[0], n.points[i][0]), std::max(hi[1], n.points[i][1])};
    }
    n.boxes.emplace_back(lo, hi);
  }
  return n;
}

// Returns the lowest index among equally near points, or kNoPoint when there are no points or the
// query is NaN.
size_t Nearest::nearest(const Vec2& q) const {
  const size_t nb = boxes.size();
  std::vector<double> bd(nb);
  size_t c = 0;
  for (size_t k = 0; k < nb; ++k) {
    const auto& [lo, hi] = boxes[k];
    const double dx = std::max({lo[0] - q[0], q[0] - hi[0], 0.0});
    const double dy = std::max({lo[1] - q[1], q[1] - hi[1], 0.0});
    // Squared distance to the box, 0 inside it: no point of the run can be nearer.
    bd[k] = dx * dx + dy * dy;
    if (std::strong_order(bd[k], bd[c]) < 0) c = k;
  }
  double best = std::numeric_limits<double>::infinity();
  size_t answer = kNoPoint;
  const auto scan = [&](size_t k) {
    const size_t b = k * kRun, e = std::min(b + kRun, points.size());
    for (size_t j = b; j < e; ++j) {
      const double dx = points[j][0] - q[0], dy = points[j][1] - q[1];
      const double d = dx * dx + dy * dy;
      // The index test makes ties independent of the order in which runs are scanned.
      if (d < best || (d == best && j < answer)) {
        best = d;
        answer = j;
      }
    }
  };
  if (nb == 0) return kNoPoint;
  scan(c);
  // The small slack keeps a run whose box distance was rounded just above best.
  const double t = best + 1e-9 * (1.0 + best);
  for (size_t k = 0; k < nb; ++k)
    if (k != c && bd[k] <= t) scan(k);
  return answer;
}

std::vector<size_t> Nearest::nearest_all(std::span<const Vec2> queries) const {
  return qv_jobs::par_map(queries.size(), 256, [&](size_t i) { return nearest(queries[i]); });
}

}  // namespace qva_algo::autoseed::nearest
