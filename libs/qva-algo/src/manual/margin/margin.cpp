/*
 * Turns a per-vertex labelling into the boundary line of one label. A 0/1 field is smoothed over
 * the mesh edges, its half level is cut through the triangles, and the cuts become shared points
 * joined by two-point segments. margin_line builds these; length and polylines only read them, the
 * latter chaining segments through common point ids. Mismatched sizes, missing vertices or failed
 * smoothing give an empty line.
 */
#include "qva_algo/manual/margin.hpp"

#include <cmath>
#include <unordered_map>

#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::manual::margin {

MarginLine margin_line(std::span<const Vec3> vertices, std::span<const Tri> triangles,
                       std::span<const uint16_t> labels, uint16_t label) {
  MarginLine m;
  const size_t n = vertices.size();
  if (labels.size() != n || triangles.empty()) return m;
  for (const Tri& t : triangles)
    for (uint32_t v : t)
      if (v >= n) return m;
  std::vector<double> f(n);
  for (size_t v = 0; v < n; ++v) f[v] = labels[v] == label ? 1.0 : 0.0;
  const auto edges = reconstruct::geom::unique_edges(triangles);
  auto smooth = reconstruct::geom::smooth_scalar(f, edges, 6, 0.5);
  if (!smooth) return m;
  std::vector<double>& g = *smooth;
  for (double& x : g) {
    x -= 0.5;
    // No vertex exactly on the level.
    if (std::abs(x) < 1e-9) x = 1e-9;
  }
  std::unordered_map<uint64_t, uint32_t> on_edge;
  auto point = [&](uint32_t u, uint32_t v) {
    const uint32_t lo = std::min(u, v), hi = std::max(u, v);
    // Both triangles on an edge look it up lower id first, so they get the same point id. Chaining
    // in polylines depends on this.
    const uint64_t k = (static_cast<uint64_t>(lo) << 32) | hi;
    if (auto it = on_edge.find(k); it != on_edge.end()) return it->second;
    // s is where g crosses zero on the way from lo to hi: 0.3 and -0.1 give 0.3 / 0.4 = 0.75. The
    // clamp keeps cuts away from the vertices, where segments would shrink to nothing.
    const double s = std::clamp(g[lo] / (g[lo] - g[hi]), 0.12, 0.88);
    const uint32_t id = static_cast<uint32_t>(m.points.size());
    m.points.push_back(add(vertices[lo], scale(sub(vertices[hi], vertices[lo]), s)));
    on_edge.emplace(k, id);
    return id;
  };
  for (const Tri& t : triangles) {
    const int pos = (g[t[0]] > 0.0) + (g[t[1]] > 0.0) + (g[t[2]] > 0.0);
    if (pos == 0 || pos == 3) continue;
    // o is the corner alone on its side of the level, so both edges leaving it change sign and
    // hold a point.
    int o = 0;
    for (int k = 0; k < 3; ++k)
      if ((g[t[k]] > 0.0) == (pos == 1)) o = k;
    const uint32_t vo = t[o], vn = t[(o + 1) % 3], vp = t[(o + 2) % 3];
    const uint32_t a = point(vo, vn);
    const uint32_t b = point(vo, vp);
    m.segments.push_back({a, b});
  }
  return m;
}

double MarginLine::length() const {
  double s = 0.0;
  for (const auto& e : segments) s += norm(sub(points[e[0]], points[e[1]]));
  return s;
}

std::vector<Polyline> MarginLine::polylines() const {
  const size_t np = points.size();
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> inc(np);  // (other point, segment)
  for (uint32_t s = 0; s < segments.size(); ++s) {
    inc[segments[s][0]].emplace_back(segments[s][1], s);
    inc[segments[s][1]].emplace_back(segments[s][0], s);
  }
  std::vector<uint8_t> walked(segments.size(), 0);
  auto next_free = [&](uint32_t p) -> const std::pair<uint32_t, uint32_t>* {
    for (const auto& e : inc[p])
      if (!walked[e.second]) return &e;
    return nullptr;
  };
  // Points without exactly two segments come first, so an open line is walked from its end instead
  // of being split midway. The second pass finds the closed loops.
  std::vector<uint32_t> starts;
  for (uint32_t p = 0; p < np; ++p)
    if (inc[p].size() != 2) starts.push_back(p);
  for (uint32_t p = 0; p < np; ++p) starts.push_back(p);
  std::vector<Polyline> out;
  for (uint32_t start : starts) {
    while (const auto* e = next_free(start)) {
      Polyline pl;
      pl.points.push_back(start);
      walked[e->second] = 1;
      uint32_t at = e->first;
      pl.points.push_back(at);
      for (;;) {
        if (at == start) {
          pl.closed = pl.points.size() > 2;
          if (pl.closed) pl.points.pop_back();
          break;
        }
        const auto* f = next_free(at);
        if (!f) break;
        walked[f->second] = 1;
        at = f->first;
        pl.points.push_back(at);
      }
      out.push_back(std::move(pl));
    }
  }
  return out;
}

}  // namespace qva_algo::manual::margin
