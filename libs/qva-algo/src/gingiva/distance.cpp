// Margin vertices of a labelled mesh and distances to them.
#include <algorithm>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/gingiva/weights.hpp"

namespace qva_algo::gingiva {

namespace geom = reconstruct::geom;

// Collects, per tooth label, the tooth-side ends of edges that join a tooth to gum (label 0).
// Edges between two teeth add nothing, so a contact without gum has no margin.
MarginMap margin_vertices(std::span<const uint16_t> labels, std::span<const Edge> edges, size_t max_per_tooth) {
  MarginMap out;
  const size_t n = labels.size();
  for (const Edge& e : edges) {
    if (e[0] >= n || e[1] >= n) continue;
    const uint16_t la = labels[e[0]], lb = labels[e[1]];
    if (la != 0 && lb == 0) out[la].push_back(e[0]);
    if (la == 0 && lb != 0) out[lb].push_back(e[1]);
  }
  for (auto& [label, list] : out) {
    // A vertex with several gum neighbours was pushed once for each. Sorting also makes the
    // thinning independent of the order of the edges.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    list = geom::subsample(list, max_per_tooth);
  }
  return out;
}

// Row-major table, one row per point and one column per set. The radius only pads a box around
// each set: inside it the true distance is stored, even beyond the radius. With radius 8 and a set
// of one point, an offset of (7, 7, 0) gives about 9.9, and (9, 0, 0) gives infinity.
std::vector<double> distance_matrix(std::span<const Vec3> points, std::span<const std::vector<Vec3>> sets,
                                    double radius) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const size_t n = points.size(), t = sets.size();
  std::vector<double> out(n * t, inf);
  if (n == 0 || t == 0) return out;
  const auto columns = qv_jobs::par_map(t, 1, [&](size_t s) {
    std::vector<double> col;
    const std::vector<Vec3>& set = sets[s];
    // An empty column tells the copy below to leave this set at infinity.
    if (set.empty()) return col;
    col.assign(n, inf);
    Vec3 lo = set[0], hi = set[0];
    for (const Vec3& p : set)
      for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], p[c]), hi[c] = std::max(hi[c], p[c]);
    for (int c = 0; c < 3; ++c) lo[c] -= radius, hi[c] += radius;
    const geom::KdTree tree = geom::KdTree::create(set);
    for (size_t i = 0; i < n; ++i) {
      const Vec3& p = points[i];
      bool inside = true;
      for (int c = 0; c < 3; ++c) inside = inside && lo[c] <= p[c] && p[c] <= hi[c];
      if (!inside) continue;
      if (const auto hit = tree.nearest(p)) col[i] = hit->second;
    }
    return col;
  });
  for (size_t s = 0; s < t; ++s)
    if (!columns[s].empty())
      for (size_t i = 0; i < n; ++i) out[i * t + s] = columns[s][i];
  return out;
}

}  // namespace qva_algo::gingiva
