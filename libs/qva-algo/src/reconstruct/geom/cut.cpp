/*
 * Splits a triangle mesh along the zero level of a per-vertex scalar and marks each resulting face
 * as positive or negative. Faces on one side pass through whole; a crossed face becomes one tip
 * triangle and two triangles for the remaining quad. New vertices follow the original ones, one
 * per cut edge, and the edge lists record their ends and blend factor so that callers can
 * interpolate other data.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "checks.hpp"
#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::reconstruct::geom {

using namespace detail;

GeomResult<Cut> cut_mesh(std::span<const Vec3> vertices, std::span<const Face> faces, std::span<const double> values,
                         double margin) {
  // Written as a negated range test so that a NaN margin is rejected too.
  if (!(margin >= 0.0 && margin <= 0.5))
    return std::unexpected(qv_geom::GeomError::invalid("margin must lie in [0, 0.5]"));
  if (auto e = check_faces(faces, std::min(vertices.size(), values.size()), "vertices and values"))
    return std::unexpected(*e);
  std::vector<double> w(values.begin(), values.end());
  // Values next to zero become slightly positive. No vertex then lies on the level itself, and the
  // division for t cannot meet two zeros.
  for (double& x : w)
    if (std::fabs(x) < 1e-9) x = 1e-9;
  auto pos = [&](uint32_t v) { return w[v] > 0.0; };

  // l is the corner alone on its side, n and p follow it in the face's winding, and side is true
  // when l is positive.
  struct Split {
    uint32_t l, n, p;
    bool side;
  };
  std::vector<Face> whole;
  std::vector<bool> whole_flag;
  std::vector<Split> split;
  for (const Face& f : faces) {
    const int np = pos(f[0]) + pos(f[1]) + pos(f[2]);
    if (np == 0 || np == 3) {
      whole.push_back(f);
      whole_flag.push_back(np == 3);
      continue;
    }
    int l = 0;
    for (int k = 0; k < 3; ++k)
      if (pos(f[k]) == (np == 1)) l = k;
    split.push_back({f[l], f[(l + 1) % 3], f[(l + 2) % 3], np == 1});
  }
  Cut c;
  c.vertices.assign(vertices.begin(), vertices.end());
  if (split.empty()) {
    c.faces = std::move(whole);
    c.positive = std::move(whole_flag);
    return c;
  }
  // Ordering the ends gives both faces at an edge the same key, so they share one cut vertex and
  // no gap opens.
  auto key = [](uint32_t a, uint32_t b) { return std::pair{std::min(a, b), std::max(a, b)}; };
  std::vector<std::pair<uint32_t, uint32_t>> cuts;
  for (const Split& s : split) cuts.push_back(key(s.l, s.n));
  for (const Split& s : split) cuts.push_back(key(s.l, s.p));
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  auto find = [&](uint32_t a, uint32_t b) {
    return static_cast<uint32_t>(std::lower_bound(cuts.begin(), cuts.end(), key(a, b)) - cuts.begin());
  };
  const uint32_t nv = static_cast<uint32_t>(vertices.size());
  for (const auto& [a, b] : cuts) {
    // Values 1 at a and -3 at b give t = 1 / 4. The clamp then keeps the cut away from both ends:
    // with margin 0.12, a t of 0.01 becomes 0.12, which avoids sliver triangles.
    double t = w[a] / (w[a] - w[b]);
    t = std::clamp(t, margin, 1.0 - margin);
    c.edge_a.push_back(a);
    c.edge_b.push_back(b);
    c.edge_t.push_back(t);
    Vec3 q;
    for (int i = 0; i < 3; ++i) q[i] = (vertices[b][i] - vertices[a][i]) * t + vertices[a][i];
    c.vertices.push_back(q);
  }
  c.faces = std::move(whole);
  c.positive = std::move(whole_flag);
  std::vector<std::pair<uint32_t, uint32_t>> e(split.size());
  for (size_t j = 0; j < split.size(); ++j) e[j] = {nv + find(split[j].l, split[j].n), nv + find(split[j].l, split[j].p)};
  for (size_t j = 0; j < split.size(); ++j) {
    c.faces.push_back({split[j].l, e[j].first, e[j].second});
    c.positive.push_back(split[j].side);
  }
  // The quad left after removing the tip is split along the diagonal from the first cut vertex to
  // p. Both halves keep the original winding and take the side opposite to l.
  for (size_t j = 0; j < split.size(); ++j) {
    c.faces.push_back({e[j].first, split[j].n, split[j].p});
    c.positive.push_back(!split[j].side);
  }
  for (size_t j = 0; j < split.size(); ++j) {
    c.faces.push_back({e[j].first, split[j].p, e[j].second});
    c.positive.push_back(!split[j].side);
  }
  return c;
}

}  // namespace qva_algo::reconstruct::geom
