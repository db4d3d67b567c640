/*
 * Closes holes in a scan mesh and triangulates flat polygons. Filling gathers new vertices, faces
 * and edges over several calls, with one sources entry per added vertex naming a scan vertex it
 * derives from. least_area closes a single cycle itself, while patch hands the mesh built so far
 * to the general hole filler and takes over what that adds. Both record their edges, so a later
 * least_area call can avoid using one again. ear_clip stands apart and works on plain 2D points.
 */
#include "qva_algo/scan_base/filling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "qv_geom/holefill.hpp"
#include "common.hpp"

namespace qva_algo::scan_base {
namespace {

using detail::to64;
Vec3f to32(const Vec3& p) { return {float(p[0]), float(p[1]), float(p[2])}; }

// The cycle must not be empty, since its size is the divisor.
Vec3 mean_of(std::span<const Vec3f> vertices, std::span<const uint32_t> cycle) {
  Vec3 s{0, 0, 0};
  for (uint32_t i : cycle) s = add(s, to64(vertices[i]));
  return scale(s, 1.0 / double(cycle.size()));
}

}  // namespace

// Finds the triangulation of least total area by dynamic programming over stretches of the cycle,
// and falls back to a fan around the centre if the cycle is too long or has no allowed
// triangulation. Cycles under three vertices are ignored.
void Filling::least_area(std::span<const uint32_t> c) {
  const size_t n = c.size();
  if (n < 3) return;
  // Reversed, so that the new faces run against the direction of the cycle; the fan gets the same
  // winding from its order b, a, m.
  std::vector<uint32_t> P(c.rbegin(), c.rend());
  if (n <= kLeastAreaMax) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> cost(n * n, kInf);
    std::vector<uint32_t> split(n * n, 0);
    auto at = [n](size_t i, size_t j) { return i * n + j; };
    std::vector<Vec3> pos(n);
    for (size_t i = 0; i < n; ++i) pos[i] = to64(vertices[P[i]]);
    // Neighbours on the cycle are joined by an existing edge and cost nothing.
    for (size_t i = 0; i + 1 < n; ++i) cost[at(i, i + 1)] = 0.0;
    // Short stretches come first because longer ones are put together from them. With four
    // vertices, gap 2 settles both diagonals and gap 3 compares the two ways to split the square.
    for (size_t gap = 2; gap <= n - 1; ++gap)
      for (size_t i = 0; i + gap <= n - 1; ++i) {
        const size_t j = i + gap;
        // A chord that is already an edge of the mesh would be shared by too many faces, so its
        // cost stays infinite. The closing pair is exempt, being an edge of the cycle itself.
        if (!(i == 0 && j == n - 1) && edges.contains(edge_key(P[i], P[j]))) continue;
        for (size_t k = i + 1; k < j; ++k) {
          const double cand =
              cost[at(i, k)] + cost[at(k, j)] + norm(cross(sub(pos[k], pos[i]), sub(pos[j], pos[i])));
          if (cand < cost[at(i, j)]) {
            cost[at(i, j)] = cand;
            split[at(i, j)] = uint32_t(k);
          }
        }
      }
    if (std::isfinite(cost[at(0, n - 1)])) {
      // Walks the stored splits from the whole cycle downwards, one triangle per stretch, until
      // neighbours remain.
      std::vector<std::pair<size_t, size_t>> stack{{0, n - 1}};
      while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (j - i <= 1) continue;
        const size_t k = split[at(i, j)];
        const Face f{P[i], P[k], P[j]};
        edges.insert(edge_key(f[0], f[1]));
        edges.insert(edge_key(f[1], f[2]));
        edges.insert(edge_key(f[2], f[0]));
        faces.push_back(f);
        stack.emplace_back(i, k);
        stack.emplace_back(k, j);
      }
      return;
    }
  }
  // Centroid fan: linear in the hole's length and never doubles an edge.
  const uint32_t m = uint32_t(vertices.size());
  // The centre has to be computed before it is appended, and its sources entry keeps both lists in
  // step.
  vertices.push_back(to32(mean_of(vertices, c)));
  sources.push_back(c[0]);
  for (size_t i = 1; i <= n; ++i) {
    const uint32_t a = c[i - 1], b = c[i % n];
    edges.insert(edge_key(a, b));
    edges.insert(edge_key(a, m));
    edges.insert(edge_key(b, m));
    faces.push_back({b, a, m});
  }
}

// Gives each new vertex a scan vertex as its source by spreading known sources across the faces.
// Old vertices resolve to themselves or to their recorded source, and new ones take the first
// known source in a face they belong to.
std::vector<uint32_t> sources_through(std::span<const Face> faces, uint32_t first_new, size_t new_count,
                                      std::span<const uint32_t> old_sources, uint32_t scan_vertices) {
  constexpr uint32_t kUnset = 0xFFFFFFFFu;
  std::vector<uint32_t> src(new_count, kUnset);
  auto resolved = [&](uint32_t v) -> uint32_t {
    if (v < first_new) {
      if (v < scan_vertices) return v;
      const size_t k = v - scan_vertices;
      return k < old_sources.size() ? old_sources[k] : 0;
    }
    const size_t k = v - first_new;
    return k < new_count ? src[k] : kUnset;
  };
  // A vertex deep inside a patch is reached through its neighbours, so the passes repeat until one
  // changes nothing. Entries are set once, which bounds the number of passes.
  for (bool changed = true; changed;) {
    changed = false;
    for (const Face& f : faces) {
      uint32_t r = kUnset;
      for (uint32_t v : f)
        if (r == kUnset) r = resolved(v);
      if (r == kUnset) continue;
      for (uint32_t v : f)
        if (v >= first_new && v - first_new < new_count && src[v - first_new] == kUnset) {
          src[v - first_new] = r;
          changed = true;
        }
    }
  }
  // Vertices without a connection to a known one fall back to 0.
  for (uint32_t& s : src)
    if (s == kUnset) s = 0;
  return src;
}

// Returns the requested holes that are still open afterwards. If the filler fails, the error is
// passed on before the members are changed.
qv_geom::GeomResult<std::vector<size_t>> Filling::patch(std::span<const Face> kept, const Openings& openings,
                                                        const std::vector<bool>& borders,
                                                        std::span<const size_t> holes) {
  if (holes.empty()) return std::vector<size_t>{};
  const uint32_t own = uint32_t(vertices.size());
  qv_mesh::TriMesh temp;
  temp.vertices = vertices;
  temp.faces.reserve(kept.size() + faces.size() + 3);
  temp.faces.insert(temp.faces.end(), kept.begin(), kept.end());
  temp.faces.insert(temp.faces.end(), faces.begin(), faces.end());
  // Rims are capped and a far triangle outruns every opening in perimeter,
  // so the filler leaves that one open and fills every real hole.
  const size_t paired = std::min(openings.cycles.size(), borders.size());
  // Caps exist just in the temporary mesh, as fans with a centre vertex of their own.
  for (size_t i = 0; i < paired; ++i) {
    if (!borders[i]) continue;
    const auto& c = openings.cycles[i].vertices;
    const uint32_t m = uint32_t(temp.vertices.size());
    temp.vertices.push_back(to32(mean_of(vertices, c)));
    for (size_t k = 0; k < c.size(); ++k) temp.faces.push_back({c[(k + 1) % c.size()], c[k], m});
  }
  const uint32_t far = uint32_t(temp.vertices.size());
  temp.vertices.push_back({1e6f, 1e6f, 1e6f});
  temp.vertices.push_back({1.1e6f, 1e6f, 1e6f});
  temp.vertices.push_back({1e6f, 1.1e6f, 1e6f});
  temp.faces.push_back({far, far + 1, far + 2});
  const uint32_t temp_vertices = uint32_t(temp.vertices.size());
  const size_t temp_faces = temp.faces.size();

  auto filled = qv_geom::holefill::fill_holes(temp, qv_geom::holefill::FillParams{});
  if (!filled) return std::unexpected(filled.error());
  const auto& fm = filled->mesh;
  // The cap centres and the far triangle lie between the own and the new vertices and are dropped.
  // With 100 own vertices and two caps the new ones start at 105, the shift is 5, and 105 becomes
  // 100.
  const uint32_t shift = temp_vertices - own;
  std::vector<Face> added(fm.faces.begin() + std::ptrdiff_t(std::min(temp_faces, fm.faces.size())), fm.faces.end());
  for (Face& f : added)
    for (uint32_t& v : f)
      if (v >= temp_vertices) v -= shift;
  const size_t new_count = fm.vertices.size() > temp_vertices ? fm.vertices.size() - temp_vertices : 0;
  vertices.insert(vertices.end(), fm.vertices.begin() + temp_vertices, fm.vertices.begin() + temp_vertices + new_count);
  // Uses the count from before the insertion and the sources from before their extension;
  // otherwise the result would not be the number of scan vertices.
  const uint32_t scan_vertices = uint32_t(own - sources.size());
  const auto src = sources_through(added, own, new_count, sources, scan_vertices);
  sources.insert(sources.end(), src.begin(), src.end());

  std::set<std::pair<uint32_t, uint32_t>> directed;
  for (const Face& f : added) {
    directed.emplace(f[0], f[1]);
    directed.emplace(f[1], f[2]);
    directed.emplace(f[2], f[0]);
    edges.insert(edge_key(f[0], f[1]));
    edges.insert(edge_key(f[1], f[2]));
    edges.insert(edge_key(f[2], f[0]));
    faces.push_back(f);
  }
  std::vector<size_t> open;
  for (size_t h : holes) {
    if (h >= openings.cycles.size()) continue;
    const auto& c = openings.cycles[h].vertices;
    // Filling faces run against the cycle, so a closed hole has its first edge in reverse among
    // the added ones.
    if (!directed.contains({c[1], c[0]})) open.push_back(h);
  }
  return open;
}

// Cuts a simple polygon into n - 2 triangles that keep the order of its points; fewer than three
// points give none.
std::vector<Face> ear_clip(std::span<const Vec2> p) {
  const size_t n = p.size();
  std::vector<Face> out;
  if (n < 3) return out;
  out.reserve(n - 2);
  double shoelace = 0.0;
  for (size_t i = 0; i < n; ++i) shoelace += p[i][0] * p[(i + 1) % n][1] - p[(i + 1) % n][0] * p[i][1];
  // The sign of the area makes the tests below work for both directions of travel.
  const double s = shoelace < 0.0 ? -1.0 : 1.0;
  std::vector<uint32_t> next(n), prev(n);
  for (size_t i = 0; i < n; ++i) {
    next[i] = uint32_t((i + 1) % n);
    prev[i] = uint32_t((i + n - 1) % n);
  }
  auto cross_at = [&](const Vec2& o, const Vec2& a, const Vec2& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
  };
  // s · cross(p_i − p_prev, p_next − p_prev)
  auto convexity = [&](uint32_t i) { return s * cross_at(p[prev[i]], p[i], p[next[i]]); };
  std::vector<bool> reflex(n);
  // Collinear points count as reflex, so they are not taken as ears.
  for (size_t i = 0; i < n; ++i) reflex[i] = convexity(uint32_t(i)) <= 0.0;
  auto is_ear = [&](uint32_t c) {
    if (reflex[c]) return false;
    const uint32_t a = prev[c], b = next[c];
    const Vec2 &pa = p[a], &pc = p[c], &pb = p[b];
    // Testing the reflex points of the remaining ring is enough to find out whether a corner is
    // free.
    for (uint32_t v = next[b]; v != a; v = next[v]) {
      if (!reflex[v]) continue;
      const Vec2& q = p[v];
      // A point that coincides with a corner would count as inside and block the ear.
      if (q == pa || q == pc || q == pb) continue;
      if (s * cross_at(pa, pc, q) >= 0.0 && s * cross_at(pc, pb, q) >= 0.0 && s * cross_at(pb, pa, q) >= 0.0)
        return false;
    }
    return true;
  };
  size_t m = n, miss = 0;
  uint32_t cur = 0;
  auto clip = [&](uint32_t c) {
    const uint32_t a = prev[c], b = next[c];
    out.push_back({a, c, b});
    next[a] = b;
    prev[b] = a;
    // Cutting c changes the neighbours of a and b alone, so just these two are tested again.
    reflex[a] = convexity(a) <= 0.0;
    reflex[b] = convexity(b) <= 0.0;
    --m;
    miss = 0;
    cur = b;
  };
  while (m > 3) {
    if (is_ear(cur)) {
      clip(cur);
      continue;
    }
    // After a full round without an ear, the most convex corner is cut anyway, so the loop ends
    // even for degenerate outlines.
    if (miss >= m) {
      uint32_t best = cur;
      double best_v = convexity(cur);
      uint32_t v = next[cur];
      for (size_t k = 1; k < m; ++k, v = next[v])
        if (const double cv = convexity(v); cv > best_v) {
          best = v;
          best_v = cv;
        }
      clip(best);
      continue;
    }
    ++miss;
    cur = next[cur];
  }
  out.push_back({prev[cur], cur, next[cur]});
  return out;
}

}  // namespace qva_algo::scan_base
