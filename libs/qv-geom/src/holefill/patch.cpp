/*
 * Builds the patch for one hole: triangulates the border loop, then optionally adds inner vertices
 * and smooths them. Short loops get an optimal triangulation by dynamic programming and long ones
 * a greedy ear clipping. Both work on positions in the border list, which are turned into mesh
 * indices before refine and fair run, and both refuse diagonals that the mesh already has. If no
 * allowed triangulation is found, the hole yields no patch.
 */
#include <bit>
#include <cmath>
#include <queue>
#include <tuple>

#include "qv_geom/holefill.hpp"
#include "vec.hpp"

namespace qv_geom::holefill {
namespace {

using qv_mesh::cross;
using qv_mesh::dot;
using qv_mesh::sub;
using Tri = std::array<uint32_t, 3>;  // positions in the boundary list

// Loops up to this length get the minimum-weight triangulation.
constexpr size_t kMaxDpLoop = 160;
// Stamp of a clipped corner; no heap entry carries it, so older entries for that corner no longer
// match.
constexpr uint32_t kRemoved = 0xFFFFFFFFu;
constexpr float kTwoPi = 6.2831855f;

using detail::length;

std::vector<Vec3f> boundary_positions(std::span<const Vec3f> positions, std::span<const uint32_t> list) {
  std::vector<Vec3f> p(list.size());
  for (size_t i = 0; i < list.size(); ++i) p[i] = positions[list[i]];
  return p;
}

Face to_mesh_triangle(std::span<const uint32_t> list, const Tri& t) { return {list[t[0]], list[t[1]], list[t[2]]}; }

// Reusing an edge that already has faces as a diagonal would hang further triangles on it and make
// the surface non-manifold.
bool is_mesh_edge(const Edges& edges, uint32_t a, uint32_t b) { return edges.face_count(a, b) > 0; }

// Dynamic programme over the sub-polygons (i .. j): area plus a thousandth of
// the squared side lengths, diagonals that exist in the mesh forbidden.
std::optional<std::vector<Tri>> triangulate_min_weight(const std::vector<Vec3f>& p, std::span<const uint32_t> list,
                                                       const Edges& edges) {
  const size_t n = p.size();
  // w[i * n + j] is the lowest cost of filling the corners i to j, and apex holds the third corner
  // of the triangle on side (i, j). Neighbouring corners keep cost 0, as there is nothing to fill.
  std::vector<float> w(n * n, 0.0f);
  std::vector<uint32_t> apex(n * n, 0);
  const float inf = std::numeric_limits<float>::infinity();
  // Goes by growing span, so both smaller pieces of every split are finished before they are read.
  for (size_t d = 2; d < n; ++d)
    for (size_t i = 0; i + d < n; ++i) {
      const size_t j = i + d;
      // The pair (0, n - 1) is the closing side of the loop, not a diagonal; it is an existing
      // edge and has to be allowed.
      if (!(i == 0 && j == n - 1) && is_mesh_edge(edges, list[i], list[j])) {
        w[i * n + j] = inf;
        continue;
      }
      float best = inf;
      uint32_t best_k = uint32_t(i + 1);
      const Vec3f pji = sub(p[j], p[i]);
      for (size_t k = i + 1; k < j; ++k) {
        const Vec3f pki = sub(p[k], p[i]);
        const Vec3f ik = sub(p[i], p[k]), kj = sub(p[k], p[j]), ji = sub(p[j], p[i]);
        // A right triangle with legs of 1 has squared sides 1, 1 and 2, so it costs 0.001 * 4 +
        // 0.5 = 0.504. The small side term favours compact triangles where areas are close.
        const float shape = 0.001f * ((dot(ik, ik) + dot(kj, kj)) + dot(ji, ji)) + 0.5f * length(cross(pki, pji));
        const float cost = (w[i * n + k] + w[k * n + j]) + shape;
        // Strict comparison keeps the lowest k on ties. An infinite or NaN cost does not win, so a
        // range with no allowed split stays infinite.
        if (cost < best) {
          best = cost;
          best_k = uint32_t(k);
        }
      }
      w[i * n + j] = best;
      apex[i * n + j] = best_k;
    }
  // Entry (0, n - 1) covers the whole loop; infinity there means forbidden diagonals block every
  // triangulation.
  if (!std::isfinite(w[n - 1])) return std::nullopt;

  std::vector<Tri> out;
  out.reserve(n - 2);
  std::vector<std::pair<uint32_t, uint32_t>> stack{{0u, uint32_t(n - 1)}};
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    // A range of two neighbouring corners is a side and needs no triangle.
    if (j < i + 2) continue;
    const uint32_t k = apex[size_t(i) * n + j];
    // i < k < j holds, so each triangle keeps the direction of the border list.
    out.push_back({i, k, j});
    stack.emplace_back(i, k);
    stack.emplace_back(k, j);
  }
  return out;
}

// Newell normal of the closed polygon, unit length or zero.
Vec3f polygon_normal(const std::vector<Vec3f>& p) {
  Vec3f nrm{0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < p.size(); ++i) {
    const Vec3f& a = p[i];
    const Vec3f& b = p[(i + 1) % p.size()];
    // Summing over all sides gives a usable direction for loops that are not flat, where three
    // chosen corners could mislead.
    nrm[0] += (a[1] - b[1]) * (a[2] + b[2]);
    nrm[1] += (a[2] - b[2]) * (a[0] + b[0]);
    nrm[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return qv_mesh::normalize_or_zero(nrm);
}

// A heap entry for one corner. Ties on the angle go to the lower index, which makes the clipping
// order reproducible; stamp tells whether the entry still describes the corner's present
// neighbours.
struct Ear {
  int32_t score;
  uint32_t index;
  uint32_t stamp;
  bool operator>(const Ear& o) const {
    return std::tie(score, index, stamp) > std::tie(o.score, o.index, o.stamp);
  }
};

// The remaining polygon as a circular linked list through prev and next. All indices are positions
// in the border list, and stamp[i] counts how often corner i has been rescored.
struct EarState {
  const std::vector<Vec3f>& p;
  std::span<const uint32_t> list;
  const Edges& edges;
  Vec3f normal;
  std::vector<uint32_t> prev, next, stamp;

  // Interior angle at i as an IEEE total-order key; none when the closing
  // diagonal already is a mesh edge.
  std::optional<int32_t> ear_score(size_t i) const {
    if (is_mesh_edge(edges, list[prev[i]], list[next[i]])) return std::nullopt;
    const Vec3f e1 = sub(p[next[i]], p[i]), e2 = sub(p[prev[i]], p[i]);
    float theta = std::atan2(dot(normal, cross(e1, e2)), dot(e1, e2));
    // atan2 gives a reflex corner a negative angle; -pi/2 becomes 3pi/2, so it sorts behind the
    // convex ones.
    if (theta < 0.0f) theta = theta + kTwoPi;
    const int32_t s = std::bit_cast<int32_t>(theta);
    return s ^ int32_t(uint32_t(s >> 31) >> 1);
  }
};

std::priority_queue<Ear, std::vector<Ear>, std::greater<Ear>> initial_ears(const EarState& st) {
  std::vector<Ear> ears;
  for (size_t i = 0; i < st.p.size(); ++i)
    if (auto s = st.ear_score(i)) ears.push_back({*s, uint32_t(i), 0});
  return std::priority_queue<Ear, std::vector<Ear>, std::greater<Ear>>(std::greater<Ear>(), std::move(ears));
}

// Clips the corner of smallest angle first; no convexity or containment test.
std::optional<std::vector<Tri>> triangulate_ears(const std::vector<Vec3f>& p, std::span<const uint32_t> list,
                                                 const Edges& edges) {
  const size_t n = p.size();
  EarState st{p, list, edges, polygon_normal(p), std::vector<uint32_t>(n), std::vector<uint32_t>(n),
              std::vector<uint32_t>(n, 0)};
  for (size_t i = 0; i < n; ++i) {
    st.prev[i] = uint32_t((i + n - 1) % n);
    st.next[i] = uint32_t((i + 1) % n);
  }
  auto heap = initial_ears(st);
  std::vector<Tri> out;
  out.reserve(n - 2);
  // Each round clips one corner until three are left, which form the last triangle: five corners
  // give two clips and one rest, n - 2 = 3 triangles.
  for (size_t left = n; left > 3; --left) {
    for (;;) {
      if (heap.empty()) return std::nullopt;
      // Outdated entries are not searched for in the heap but dropped when they reach the top. If
      // the heap runs dry, every remaining corner has a forbidden diagonal.
      if (heap.top().stamp == st.stamp[heap.top().index]) break;
      heap.pop();
    }
    const uint32_t i = heap.top().index;
    heap.pop();
    const uint32_t a = st.prev[i], b = st.next[i];
    out.push_back({a, i, b});
    st.next[a] = b;
    st.prev[b] = a;
    st.stamp[i] = kRemoved;
    for (uint32_t v : {a, b}) {
      // Clipping changes the angle at both neighbours. The new stamp voids their old entries, and
      // a corner that was blocked before may become usable here.
      st.stamp[v] += 1;
      if (auto s = st.ear_score(v)) heap.push({*s, v, st.stamp[v]});
    }
  }
  for (uint32_t f = 0; f < n; ++f)
    if (st.stamp[f] != kRemoved) {
      out.push_back({f, st.next[f], st.next[st.next[f]]});
      break;
    }
  return out;
}

}  // namespace

std::optional<Patch> patch(std::span<const Vec3f> positions, const Edges& edges, std::span<const uint32_t> loop,
                           const OuterRing& ring, const FillParams& params) {
  if (loop.size() < 3) return std::nullopt;
  Patch out;
  // The border is walked against the given loop direction, and the winding of all patch faces
  // follows from this list.
  out.boundary.assign(loop.rbegin(), loop.rend());
  const std::vector<Vec3f> p = boundary_positions(positions, out.boundary);
  // The dynamic programme grows with the cube of the length: 160 corners already mean weighing
  // about 670,000 triangles.
  auto tris = out.boundary.size() <= kMaxDpLoop ? triangulate_min_weight(p, out.boundary, edges)
                                                : triangulate_ears(p, out.boundary, edges);
  if (!tris) return std::nullopt;
  out.faces.reserve(tris->size());
  for (const Tri& t : *tris) out.faces.push_back(to_mesh_triangle(out.boundary, t));
  // Must run before fair, which only moves the vertices that refine has added. Without any there
  // is nothing to smooth.
  if (params.refine) refine(positions, edges, out.boundary, out.faces, out.vertices);
  if (params.fair && !out.vertices.empty())
    fair(positions, out.faces, out.vertices, out.boundary, ring, params.fair_curvature);
  return out;
}

}  // namespace qv_geom::holefill
