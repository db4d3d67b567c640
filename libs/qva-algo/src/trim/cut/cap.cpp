/*
 * Cuts a mesh through a closed loop of vertices and closes the two holes that result. The faces
 * touching the loop are dropped, the rims left behind are traced as directed vertex loops, and
 * each rim is filled either with a minimum-area triangulation or with a fan around its centroid.
 * The result is then compacted and accepted when its edges, winding and piece count pass the
 * checks; otherwise the caller gets an empty optional. Rims and caps share one winding convention:
 * rims follow the kept faces, caps run against them.
 */
#include "qva_algo/trim/cut/cap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace qva_algo::trim::holes {

namespace {

// Gives the same key for both directions of an edge: with v = 10, (5, 2) and (2, 5) both give 25.
// Keys are unique as long as both indices are below v.
uint64_t cap_key(uint32_t a, uint32_t b, size_t v) {
  const uint64_t lo = std::min(a, b);
  const uint64_t hi = std::max(a, b);
  return lo * v + hi;
}

double tri_area(const Vec3& a, const Vec3& b, const Vec3& c) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
  return 0.5 * std::sqrt(x * x + y * y + z * z);
}

// Casting an out-of-range or NaN double to an integer is undefined, so those cases are handled
// first. The limit is 2^63, because the int64 maximum has no exact double.
int64_t saturate(double r) {
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

}  // namespace

std::pair<std::vector<Vec3>, std::vector<Face>> compact(std::span<const Vec3> vertices, std::span<const Face> faces) {
  // Holds a used mark first, then the new index. Each entry is tested before it is overwritten, so
  // a new index of 0 does no harm.
  std::vector<uint32_t> map(vertices.size(), 0);
  for (const auto& f : faces)
    for (uint32_t c : f) map[c] = 1;
  std::vector<Vec3> v;
  for (size_t i = 0; i < vertices.size(); ++i)
    if (map[i]) {
      map[i] = static_cast<uint32_t>(v.size());
      v.push_back(vertices[i]);
    }
  std::vector<Face> out(faces.begin(), faces.end());
  for (auto& f : out)
    for (auto& c : f) c = map[c];
  return {std::move(v), std::move(out)};
}

// Walks border half-edges head to tail until the start vertex returns. Chains that hit a dead end
// and loops under three vertices are discarded.
std::vector<Loop> boundary_loops(std::span<const Face> faces, size_t vertex_count) {
  std::unordered_map<uint64_t, uint32_t> count;
  for (const auto& f : faces)
    for (int c = 0; c < 3; ++c) ++count[key(f[c], f[(c + 1) % 3], vertex_count)];
  std::vector<HalfEdge> border;
  for (int c = 0; c < 3; ++c)
    for (const auto& f : faces) {
      const HalfEdge h{f[c], f[(c + 1) % 3]};
      if (count[key(h[0], h[1], vertex_count)] != 2) border.push_back(h);
    }
  std::unordered_map<uint32_t, std::vector<uint32_t>> succ;
  for (const auto& h : border) succ[h[0]].push_back(h[1]);
  auto hkey = [](uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; };
  std::unordered_set<uint64_t> used;
  std::vector<Loop> loops;
  for (const auto& start : border) {
    if (used.contains(hkey(start[0], start[1]))) continue;
    const uint32_t s = start[0];
    uint32_t w = start[1];
    Loop loop{s};
    used.insert(hkey(s, w));
    while (true) {
      if (w == s) {
        if (loop.size() >= 3) loops.push_back(std::move(loop));
        break;
      }
      loop.push_back(w);
      std::optional<uint32_t> next;
      // Where rims touch, a vertex has several successors; the first unused one is taken, so a
      // loop may pass through a vertex twice.
      if (const auto it = succ.find(w); it != succ.end())
        for (uint32_t x : it->second)
          if (!used.contains(hkey(w, x))) {
            next = x;
            break;
          }
      if (!next) break;
      used.insert(hkey(w, *next));
      w = *next;
    }
  }
  return loops;
}

// Dynamic programme over loop spans: cost[i * n + j] is the least area filling loop[i..j]. Time
// grows with the cube of n, hence the size limit.
std::optional<std::vector<Face>> min_area_cap(std::span<const uint32_t> loop, std::span<const Vec3> vertices,
                                              size_t vertex_count, const std::unordered_set<uint64_t>& edges) {
  const size_t n = loop.size();
  if (n < 3 || n > kMaxCapLoop) return std::nullopt;
  std::vector<double> cost(n * n, 0.0);
  std::vector<uint32_t> choice(n * n, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Short spans come first because longer ones read them. For n = 4, spans (0,2) and (1,3) are
  // solved before (0,3).
  for (size_t h = 2; h < n; ++h) {
    for (size_t i = 0; i + h < n; ++i) {
      const size_t j = i + h;
      double best = nan;
      uint32_t bk = 0;
      for (size_t k = i + 1; k < j; ++k) {
        const double c = tri_area(vertices[loop[i]], vertices[loop[k]], vertices[loop[j]]) + cost[i * n + k] +
                         cost[k * n + j];
        if (std::isnan(best) || c < best) {
          best = c;
          bk = static_cast<uint32_t>(k);
        }
      }
      cost[i * n + j] = best;
      choice[i * n + j] = bk;
      // A chord that joins a vertex to itself or repeats an existing edge would be shared by too
      // many faces, so it is priced out. The full span is exempt, since it is the rim's own
      // closing edge.
      if (h < n - 1 &&
          (loop[i] == loop[j] || edges.contains(cap_key(loop[i], loop[j], vertex_count))))
        cost[i * n + j] = std::numeric_limits<double>::infinity();
    }
  }
  if (!std::isfinite(cost[n - 1])) return std::nullopt;
  std::vector<Face> out;
  std::vector<std::pair<size_t, size_t>> stack{{0, n - 1}};
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    if (j - i < 2) continue;
    const size_t k = choice[i * n + j];
    // Descending order runs each rim edge opposite to the kept face beside it.
    out.push_back({loop[j], loop[k], loop[i]});
    stack.emplace_back(i, k);
    stack.emplace_back(k, j);
  }
  return out;
}

std::optional<Capped> cap_loop(std::span<const Vec3> vertices, std::span<const Face> faces,
                               std::span<const uint32_t> loop, bool min_area, bool pieces_known, size_t pieces) {
  const size_t v = vertices.size();
  std::vector<uint8_t> on_loop(v, 0);
  for (uint32_t x : loop) on_loop[x] = 1;
  std::vector<Face> kept;
  for (const auto& f : faces)
    if (!on_loop[f[0]] && !on_loop[f[1]] && !on_loop[f[2]]) kept.push_back(f);
  const auto openings = boundary_loops(kept, v);
  if (openings.size() != 2) return std::nullopt;
  std::vector<Vec3> nv(vertices.begin(), vertices.end());
  std::vector<Face> nf = kept;
  if (min_area) {
    std::vector<uint8_t> mark(v, 0);
    for (const auto& l : openings)
      for (uint32_t x : l) mark[x] = 1;
    std::unordered_set<uint64_t> edges;
    for (const auto& h : face_edges(kept))
      if (mark[h[0]] && mark[h[1]]) edges.insert(cap_key(h[0], h[1], v));
    for (const auto& l : openings) {
      auto cap = min_area_cap(l, vertices, v, edges);
      if (!cap) return std::nullopt;
      // The second cap must not reuse a chord of the first.
      for (const auto& h : face_edges(*cap)) edges.insert(cap_key(h[0], h[1], v));
      nf.insert(nf.end(), cap->begin(), cap->end());
    }
  } else {
    for (const auto& l : openings) {
      Vec3 c{0.0, 0.0, 0.0};
      for (uint32_t x : l)
        for (int a = 0; a < 3; ++a) c[a] += vertices[x][a];
      for (int a = 0; a < 3; ++a) c[a] /= static_cast<double>(l.size());
      const auto ci = static_cast<uint32_t>(nv.size());
      nv.push_back(c);
      const size_t n = l.size();
      for (size_t i = 0; i < n; ++i) nf.push_back({l[(i + 1) % n], l[i], ci});
    }
  }
  std::vector<uint8_t> flags(nf.size(), 0);
  // Caps were appended after the kept faces, and compact preserves face order, so these flags stay
  // aligned.
  for (size_t i = kept.size(); i < nf.size(); ++i) flags[i] = 1;
  auto [cv, cf] = compact(nv, nf);
  const size_t vc = cv.size();
  std::unordered_map<uint64_t, uint32_t> count;
  std::unordered_set<uint64_t> directed;
  for (const auto& h : face_edges(cf)) {
    ++count[key(h[0], h[1], vc)];
    // A repeated directed edge means two neighbouring faces disagree on winding.
    if (!directed.insert((static_cast<uint64_t>(h[0]) << 32) | h[1]).second) return std::nullopt;
  }
  for (const auto& [k, c] : count)
    if (c != 2) return std::nullopt;
  const size_t p_in = pieces_known ? pieces : piece_count(faces, v);
  const size_t p = piece_count(cf, vc);
  if (p != p_in) return std::nullopt;
  // With every edge shared by two faces, E = 3F/2, so the Euler characteristic is V - F/2 and
  // genus is p minus half of it. A tetrahedron gives 1 - (4 - 2) / 2 = 0.
  const double g = std::round(static_cast<double>(p) -
                              (static_cast<double>(vc) - static_cast<double>(cf.size()) * 0.5) * 0.5);
  Capped out;
  out.vertices = std::move(cv);
  out.faces = std::move(cf);
  out.new_faces = std::move(flags);
  out.genus = saturate(g);
  return out;
}

}  // namespace qva_algo::trim::holes
