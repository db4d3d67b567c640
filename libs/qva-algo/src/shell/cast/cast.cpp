/*
 * Turns a gum surface into a closed solid on a regular plan lattice, and drops prisms from
 * selected gum triangles into that solid. gum_cast samples heights with vertical rays, adjusts and
 * fills them, subtracts a relief and meshes the result down to a flat floor. gum_prisms then needs
 * the same gum vertices and the Cast from that call, as it reads its prism faces, grid, lowest
 * tops and floor. Lattice arrays are flat, with node (i, j) at i * ny + j. Missing heights are NaN
 * or an infinity, chosen so that the following minimum or maximum passes over them.
 */
#include "qva_algo/shell/cast/cast.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <deque>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>

#include "qv_geom/bvh.hpp"
#include "qv_geom/knn.hpp"
#include "qv_mesh/mesh.hpp"

namespace qva_algo::shell::cast {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Rounded half away from zero, NaN and negatives to 0, saturated, then limited.
size_t round_index(double u, size_t limit) {
  const double r = std::round(u);
  if (!(r > 0.0)) return 0;
  // Compared as doubles first, because converting a value beyond the range of size_t is undefined.
  if (r >= static_cast<double>(limit)) return limit;
  return std::min(static_cast<size_t>(r), limit);
}

// Gives the cell that holds a coordinate, where round_index gives the nearest node: 3.7 lies in
// cell 3 but is nearest to node 4.
size_t floor_index(double u, size_t limit) {
  const double r = std::floor(u);
  if (!(r > 0.0)) return 0;
  if (r >= static_cast<double>(limit)) return limit;
  return std::min(static_cast<size_t>(r), limit);
}

// Number of steps needed to cover the span, rounded up: 12.3 at a step of 0.5 gives 25. NaN and
// negative spans give 0, and the cap keeps the conversion in range.
size_t count_of(double span, double step) {
  const double c = std::ceil(span / step);
  if (!(c > 0.0)) return 0;
  if (c >= 1e18) return static_cast<size_t>(1e18);
  return static_cast<size_t>(c);
}

}  // namespace

// Points outside the lattice go to the closest border node. With origin 0 and step 0.5, x = 1.3 is
// 2.6 steps and goes to node 3.
std::pair<size_t, size_t> CastGrid::node(double x, double y) const {
  return {round_index((x - origin[0]) / step, nx - 1), round_index((y - origin[1]) / step, ny - 1)};
}

// Minimum or maximum over the 3 by 3 neighbourhood, cut off at the border. NaN entries are
// skipped, so the result is NaN only where the whole neighbourhood is; infinities take part as
// ordinary values.
std::vector<double> CastGrid::box3(std::span<const double> v, bool take_max) const {
  std::vector<double> out(v.size(), kNan);
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j) {
      double best = kNan;
      for (size_t a = i > 0 ? i - 1 : 0; a <= std::min(i + 1, nx - 1); ++a)
        for (size_t b = j > 0 ? j - 1 : 0; b <= std::min(j + 1, ny - 1); ++b) {
          const double x = v[a * ny + b];
          if (std::isnan(x)) continue;
          if (std::isnan(best) || (take_max ? x > best : x < best)) best = x;
        }
      out[i * ny + j] = best;
    }
  return out;
}

// Marks the nodes and cells under the triangles by sampling points spread evenly over each one.
// Heights play no part, since the corners are first turned into plan coordinates in units of one
// step.
CastGrid::Cover CastGrid::cover(std::span<const std::array<Vec3, 3>> tris) const {
  Cover c{std::vector<bool>(nx * ny, false), std::vector<bool>((nx - 1) * (ny - 1), false)};
  for (const auto& t : tris) {
    Vec2 q[3];
    for (int k = 0; k < 3; ++k) q[k] = {(t[k][0] - origin[0]) / step, (t[k][1] - origin[1]) / step};
    double L = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double l = norm(sub(q[(k + 1) % 3], q[k]));
      if (!std::isnan(l)) L = std::max(L, l);
    }
    // Three samples per step of the longest edge keep neighbouring samples at most a third of a
    // step apart. A longest edge of 2 steps gives n = 6 and 28 samples.
    const double nn = std::ceil(3.0 * L);
    // A triangle this long is refused by the lattice budget before it gets here.
    const size_t n = nn >= 1.0 ? static_cast<size_t>(std::min(nn, 1e6)) : 1;
    for (size_t a = 0; a <= n; ++a)
      for (size_t b = 0; b <= n - a; ++b) {
        const double wa = static_cast<double>(a) / static_cast<double>(n);
        const double wb = static_cast<double>(b) / static_cast<double>(n);
        const double w0 = 1.0 - wa - wb;
        const double sx = q[0][0] * w0 + q[1][0] * wa + q[2][0] * wb;
        const double sy = q[0][1] * w0 + q[1][1] * wa + q[2][1] * wb;
        c.nodes[round_index(sx, nx - 1) * ny + round_index(sy, ny - 1)] = true;
        // There is one cell fewer than nodes in each direction, hence the limits nx - 2 and ny -
        // 2; a sample on the far border counts in the last cell.
        c.cells[floor_index(sx, nx - 2) * (ny - 1) + floor_index(sy, ny - 2)] = true;
      }
  }
  return c;
}

// Erodes or dilates with a square window of radius r. The value starts as the answer for a uniform
// window and flips at the first node that disagrees. Nodes beyond the border are not looked at, so
// erosion does not eat inwards from the lattice edge.
std::vector<bool> CastGrid::morph(const std::vector<bool>& m, int r, bool erode) const {
  std::vector<bool> out(m.size(), false);
  const size_t R = static_cast<size_t>(r);
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j) {
      bool v = erode;
      for (size_t a = i > R ? i - R : 0; a <= std::min(i + R, nx - 1) && v == erode; ++a)
        for (size_t b = j > R ? j - R : 0; b <= std::min(j + R, ny - 1); ++b)
          if (m[a * ny + b] != erode) {
            v = !erode;
            break;
          }
      out[i * ny + j] = v;
    }
  return out;
}

// Floods the unset nodes from the border inwards; unset nodes that the flood does not reach are
// holes. Steps go to four neighbours, so a gap open only at a diagonal still counts as closed.
std::vector<bool> CastGrid::holes(const std::vector<bool>& m) const {
  std::vector<bool> seen(m.size(), false);
  std::deque<size_t> queue;
  const auto push = [&](size_t k) {
    if (!m[k] && !seen[k]) {
      // Marked when queued, not when taken out, so a node enters the queue once at most.
      seen[k] = true;
      queue.push_back(k);
    }
  };
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      if (i == 0 || j == 0 || i == nx - 1 || j == ny - 1) push(i * ny + j);
  while (!queue.empty()) {
    const size_t k = queue.front();
    queue.pop_front();
    const size_t i = k / ny, j = k % ny;
    if (i > 0) push(k - ny);
    if (i + 1 < nx) push(k + ny);
    if (j > 0) push(k - 1);
    if (j + 1 < ny) push(k + 1);
  }
  std::vector<bool> out(m.size(), false);
  for (size_t k = 0; k < m.size(); ++k) out[k] = !m[k] && !seen[k];
  return out;
}

// Leaves a margin of 1.0 around the plan bounds of the gum. The extra node closes the last step:
// gum from 0 to 10 at a step of 0.5 starts at -1, spans 12 and gets 25 nodes.
CastGrid lattice_of(std::span<const Vec3> gum, double step) {
  double lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
  for (const Vec3& p : gum)
    for (int a = 0; a < 2; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  CastGrid g;
  g.step = step;
  g.origin = {lo[0] - 1.0, lo[1] - 1.0};
  g.nx = count_of(hi[0] + 1.0 - (lo[0] - 1.0), step) + 1;
  g.ny = count_of(hi[1] + 1.0 - (lo[1] - 1.0), step) + 1;
  return g;
}

// Adds signed tetrahedra from the origin to each face; a closed mesh with outward faces gives a
// positive sum, which gum_cast uses to check its winding.
double signed_volume(std::span<const Vec3> vertices, std::span<const Tri> faces) {
  double s = 0.0;
  for (const Tri& f : faces) s += dot(vertices[f[0]], cross(vertices[f[1]], vertices[f[2]]));
  return s / 6.0;
}

// Candidates decide the route: with them come prism faces, filled gaps and a graded relief;
// without them the hit nodes get the same relief throughout, and flagged is not read.
Cast gum_cast(std::span<const Vec3> gum, std::span<const Tri> faces, std::span<const Vec2> tooth_points,
              const CastParams& params, std::span<const Tri> candidates, std::span<const Tri> flagged) {
  const double s = params.step, r = params.relief, b = params.base_height_mm;
  Cast out;
  CastGrid g = lattice_of(gum, s);
  double zmax = -kInf;
  for (const Vec3& p : gum) zmax = std::max(zmax, p[2]);
  const double top = zmax + 6.0;
  const size_t N = g.size(), nx = g.nx, ny = g.ny;
  const auto node_x = [&](size_t k) { return g.origin[0] + s * static_cast<double>(k / ny); };
  const auto node_y = [&](size_t k) { return g.origin[1] + s * static_cast<double>(k % ny); };

  // 2. Gum heights by vertical rays.
  qv_mesh::TriMesh gm;
  gm.vertices.reserve(gum.size());
  for (const Vec3& p : gum) gm.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
  gm.faces.assign(faces.begin(), faces.end());
  auto bvh = qv_geom::bvh::Bvh::build(gm);
  // NaN marks a node whose ray met nothing. If the tree cannot be built, that holds for the whole
  // lattice.
  std::vector<double> h(N, kNan);
  std::vector<bool> hit(N, false);
  if (bvh) {
    std::vector<qv_mesh::Vec3f> o(N), d(N, qv_mesh::Vec3f{0.0f, 0.0f, -1.0f});
    for (size_t k = 0; k < N; ++k) o[k] = {float(node_x(k)), float(node_y(k)), float(top)};
    const auto hits = bvh->ray_casts(o, d, std::numeric_limits<float>::infinity());
    for (size_t k = 0; k < N; ++k)
      if (hits[k]) {
        h[k] = top - static_cast<double>(hits[k]->t);
        hit[k] = true;
      }
  }
  // 3. Plan distances to the teeth.
  std::vector<double> td(N, kInf);
  {
    std::vector<qv_mesh::Vec3f> tp;
    tp.reserve(tooth_points.size());
    for (const Vec2& p : tooth_points) tp.push_back({float(p[0]), float(p[1]), 0.0f});
    if (!tp.empty())
      if (auto knn = qv_geom::knn::KnnIndex::build(tp)) {
        std::vector<qv_mesh::Vec3f> q(N);
        for (size_t k = 0; k < N; ++k) q[k] = {float(node_x(k)), float(node_y(k)), 0.0f};
        const auto nb = knn->nearest_batch(q);
        for (size_t k = 0; k < N; ++k)
          if (nb[k]) td[k] = static_cast<double>(nb[k]->dist);
      }
  }
  // 4, 5. No rise away from the teeth.
  std::vector<size_t> order(N);
  std::iota(order.begin(), order.end(), size_t{0});
  // Nearest nodes come first, so the nearer neighbours a node is compared with already have their
  // final heights. strong_order gives a total order for any doubles, which the sort requires.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t c) { return std::strong_order(td[a], td[c]) < 0; });
  for (size_t k : order) {
    // Nodes within two steps of a tooth keep their sampled height.
    if (!hit[k] || !(td[k] > 2.0 * s)) continue;
    const size_t i = k / ny, j = k % ny;
    double best = -kInf;
    bool any = false;
    for (size_t a = i > 0 ? i - 1 : 0; a <= std::min(i + 1, nx - 1); ++a)
      for (size_t c = j > 0 ? j - 1 : 0; c <= std::min(j + 1, ny - 1); ++c) {
        const size_t m = a * ny + c;
        if (m == k || !hit[m] || !(td[m] < td[k])) continue;
        any = true;
        best = std::max(best, h[m]);
      }
    // The cap is the highest of the nearer neighbours: a height of 5.0 beside nearer ones of 4.2
    // and 4.6 drops to 4.6.
    if (any) h[k] = std::min(h[k], best);
  }
  // 6. Floor.
  double hmin = kInf;
  for (size_t k = 0; k < N; ++k)
    if (hit[k]) hmin = std::min(hmin, h[k]);
  // Uses the capped heights, so the floor lies base_height_mm below the lowest of them.
  out.floor_z = hmin - b;
  // 7. Dilated heights.
  std::vector<double> hm(N);
  // Misses become minus infinity so that they cannot win the maximum. Where a whole neighbourhood
  // missed, the height test for prisms below fails and the triangle goes on to the ray probe.
  for (size_t k = 0; k < N; ++k) hm[k] = hit[k] ? h[k] : -kInf;
  const std::vector<double> H3 = g.box3(hm, true);

  std::vector<double> relief(N, r);
  std::vector<bool> valid;
  std::vector<double> E(N);
  std::vector<bool> Nmask(N, false);
  const bool have_candidates = !candidates.empty();
  if (have_candidates) {
    // 9. Prism faces.
    std::vector<bool> marked(candidates.size(), false);
    std::vector<std::pair<size_t, Vec3>> probes;
    for (size_t f = 0; f < candidates.size(); ++f) {
      const Vec3 &p0 = gum[candidates[f][0]], &p1 = gum[candidates[f][1]], &p2 = gum[candidates[f][2]];
      const Vec3 c = scale(add(add(p0, p1), p2), 1.0 / 3.0);
      const auto [ix, iy] = g.node(c[0], c[1]);
      const size_t k = ix * ny + iy;
      if (td[k] > 4.5) continue;
      // A centroid up to 0.5 above the highest nearby sample, or anywhere below it, is taken
      // without a probe.
      if (c[2] <= H3[k] + 0.5) {
        marked[f] = true;
        continue;
      }
      const Vec3 n = cross(sub(p1, p0), sub(p2, p0));
      const double len = norm(n), inv = 1.0 / len;
      // Keeps faces whose normal is within about 72.5 degrees of vertical, in either direction.
      // Testing the inverse as well rejects lengths so small that 1 / len overflows.
      if (len > 0.0 && std::isfinite(len) && std::isfinite(inv) && std::abs(n[2]) / len > 0.3) probes.emplace_back(f, c);
    }
    if (bvh && !probes.empty()) {
      std::vector<qv_mesh::Vec3f> o, d(probes.size(), qv_mesh::Vec3f{0.0f, 0.0f, -1.0f});
      // Starts 0.02 below the centroid so that the ray does not meet its own triangle; no gum
      // within the next 3.0 marks the face.
      for (const auto& [f, c] : probes) o.push_back({float(c[0]), float(c[1]), float(c[2] - 0.02)});
      const auto hits = bvh->ray_casts(o, d, 3.0f);
      for (size_t i = 0; i < probes.size(); ++i)
        if (!hits[i]) marked[probes[i].first] = true;
    }
    for (size_t f = 0; f < candidates.size(); ++f) {
      if (!marked[f]) continue;
      double lo = kInf;
      for (uint32_t v : candidates[f])
        if (!std::isnan(gum[v][2])) lo = std::min(lo, gum[v][2]);
      // A triangle that touches or passes the floor is dropped, as its prism would have no height
      // there.
      if (lo > out.floor_z) out.prism_faces.push_back(candidates[f]);
    }
    // 10. Cover of the prism faces.
    std::vector<std::array<Vec3, 3>> tris;
    for (const Tri& f : out.prism_faces) tris.push_back({gum[f[0]], gum[f[1]], gum[f[2]]});
    const auto cv = g.cover(tris);
    Nmask = cv.nodes;
    // 11. Footprint.
    std::vector<bool> foot = hit;
    for (size_t cx = 0; cx + 1 < nx; ++cx)
      for (size_t cy = 0; cy + 1 < ny; ++cy)
        if (cv.cells[cx * (ny - 1) + cy])
          for (size_t k : {cx * ny + cy, (cx + 1) * ny + cy, cx * ny + cy + 1, (cx + 1) * ny + cy + 1}) foot[k] = true;
    // Dilating by 2 and then eroding by 2 closes straight gaps up to four nodes wide without
    // moving the outer edge; enclosed holes are added next.
    foot = g.morph(g.morph(foot, 2, false), 2, true);
    const auto hl = g.holes(foot);
    for (size_t k = 0; k < N; ++k) foot[k] = foot[k] || hl[k];
    // 12. Hole filling.
    for (size_t k = 0; k < N; ++k) E[k] = hit[k] ? h[k] : kInf;
    std::vector<size_t> fill;
    for (size_t k = 0; k < N; ++k)
      if (foot[k] && !hit[k]) fill.push_back(k);
    // Each round fills the nodes that touch a known height with the lowest one nearby. M is taken
    // before the round, so heights spread by one ring at a time whatever the scan order. Nodes
    // that cannot be reached stay infinite and become invalid.
    while (!fill.empty()) {
      const auto M = g.box3(E, false);
      std::vector<size_t> left;
      bool changed = false;
      for (size_t k : fill)
        if (std::isfinite(M[k])) {
          E[k] = M[k];
          changed = true;
        } else {
          left.push_back(k);
        }
      fill.swap(left);
      if (!changed) break;
    }
    // 13. Valid nodes.
    valid.assign(N, false);
    for (size_t k = 0; k < N; ++k) valid[k] = std::isfinite(E[k]);
    // 14. Relief region.
    std::vector<bool> region = Nmask;
    for (size_t k = 0; k < N; ++k) region[k] = region[k] || td[k] <= 2.0 * s;
    if (!flagged.empty()) {
      std::vector<std::array<Vec3, 3>> ft;
      for (const Tri& f : flagged) ft.push_back({gum[f[0]], gum[f[1]], gum[f[2]]});
      const auto fc = g.cover(ft);
      for (size_t k = 0; k < N; ++k) region[k] = region[k] || fc.nodes[k];
    }
    std::vector<int> count(N, 0);
    std::vector<bool> er = region;
    // Counts how many of five successive erosions a node survives, the first being the region
    // itself; the last pass needs no further erosion.
    for (int step = 0; step < 5; ++step) {
      for (size_t k = 0; k < N; ++k) count[k] += er[k] ? 1 : 0;
      if (step < 4) er = g.morph(er, 1, true);
    }
    // Relief rises from the rim of the region inwards: a count of 1 gives 0, 3 gives half of r,
    // and 5 gives all of r. Nodes outside the region have count 0 and also get 0.
    for (size_t k = 0; k < N; ++k)
      relief[k] = std::min(1.0, std::max(0.0, (count[k] - 1) * 0.25)) * r;
    // 15. Slope limit.
    std::vector<bool> slope(N, false);
    bool any = false;
    for (size_t k = 0; k < N; ++k) any = any || (slope[k] = Nmask[k] && valid[k]);
    if (any) {
      std::vector<double> W(N);
      for (size_t k = 0; k < N; ++k) W[k] = valid[k] ? E[k] - relief[k] : kInf;
      const double diag = 1.4142135623730951 * s;
      for (size_t pass = 0; pass < nx + ny; ++pass) {
        std::vector<double> next = W;
        bool changed = false;
        for (size_t i = 0; i < nx; ++i)
          for (size_t j = 0; j < ny; ++j) {
            const size_t k = i * ny + j;
            if (!slope[k]) continue;
            double P = kInf;
            for (size_t a = i > 0 ? i - 1 : 0; a <= std::min(i + 1, nx - 1); ++a)
              for (size_t c = j > 0 ? j - 1 : 0; c <= std::min(j + 1, ny - 1); ++c) {
                if (a == i && c == j) continue;
                // Allows a rise equal to the plan distance. At s = 0.5 and a neighbour height of
                // 3.0, a straight neighbour allows 3.5 and a diagonal one about 3.71.
                const double w = W[a * ny + c] + ((a == i || c == j) ? s : diag);
                P = std::min(P, w);
              }
            if (P < W[k]) {
              next[k] = P;
              changed = true;
            }
          }
        W.swap(next);
        if (!changed) break;
      }
      // Written back as relief, so that E - relief yields the limited height when the mesh and
      // top_min are made.
      for (size_t k = 0; k < N; ++k)
        if (slope[k]) relief[k] = E[k] - W[k];
    }
  } else {
    // 8. Without candidates: a uniform relief over the hit nodes.
    valid = hit;
    for (size_t k = 0; k < N; ++k) E[k] = hit[k] ? h[k] : kInf;
  }
  out.gum_heights.assign(N, kNan);
  for (size_t k = 0; k < N; ++k)
    if (valid[k]) out.gum_heights[k] = E[k];
  // 16. Cast mesh.
  std::vector<uint32_t> number(N, UINT32_MAX);
  std::vector<size_t> met;
  std::vector<std::array<uint32_t, 4>> quads;
  for (size_t cx = 0; cx + 1 < nx; ++cx)
    for (size_t cy = 0; cy + 1 < ny; ++cy) {
      const size_t A = cx * ny + cy, B = (cx + 1) * ny + cy, C = (cx + 1) * ny + cy + 1, D = cx * ny + cy + 1;
      // A cell is meshed only when its four corners are valid, so a valid node without a complete
      // cell gets no vertex.
      if (!(valid[A] && valid[B] && valid[C] && valid[D])) continue;
      std::array<uint32_t, 4> q{};
      const size_t corners[4] = {A, B, C, D};
      for (int t = 0; t < 4; ++t) {
        uint32_t& n = number[corners[t]];
        // Vertices are numbered at first use, so neighbouring cells share them.
        if (n == UINT32_MAX) {
          n = static_cast<uint32_t>(met.size());
          met.push_back(corners[t]);
        }
        q[t] = n;
      }
      quads.push_back(q);
    }
  const uint32_t V = static_cast<uint32_t>(met.size());
  // The top vertex k and the floor vertex V + k stand at the same plan position; the faces below
  // rely on that offset.
  out.solid_vertices.resize(2 * size_t{V});
  for (uint32_t k = 0; k < V; ++k) {
    const size_t n = met[k];
    out.solid_vertices[k] = {node_x(n), node_y(n), E[n] - relief[n]};
    out.solid_vertices[V + k] = {node_x(n), node_y(n), out.floor_z};
  }
  std::map<std::pair<uint32_t, uint32_t>, std::pair<std::pair<uint32_t, uint32_t>, int>> edges;
  for (const auto& q : quads) {
    const uint32_t a = q[0], bb = q[1], c = q[2], d = q[3];
    out.solid_faces.push_back({a, bb, c});
    out.solid_faces.push_back({a, c, d});
    out.solid_faces.push_back({V + a, V + c, V + bb});
    out.solid_faces.push_back({V + a, V + d, V + c});
    for (auto [p, t] : {std::pair{a, bb}, std::pair{bb, c}, std::pair{c, d}, std::pair{d, a}}) {
      // The key ignores direction so that both cells at an edge meet in one entry, while the value
      // keeps the direction of the first.
      auto [it, fresh] = edges.try_emplace({std::min(p, t), std::max(p, t)}, std::pair{std::pair{p, t}, 0});
      ++it->second.second;
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> border;
  // An edge used by one cell lies on the rim and needs a wall; its stored direction is that of its
  // quad.
  for (const auto& [key, e] : edges)
    if (e.second == 1) border.push_back(e.first);
  std::sort(border.begin(), border.end());
  for (const auto& [p, q] : border) {
    // The wall runs from q to p, against the top face's p to q, which keeps the winding
    // consistent. A single cell gives 4 cap triangles and 8 wall triangles.
    out.solid_faces.push_back({q, p, V + p});
    out.solid_faces.push_back({q, V + p, V + q});
  }
  // The winding is consistent by now, so a negative volume means the whole solid is inside out and
  // flipping every face corrects it.
  if (signed_volume(out.solid_vertices, out.solid_faces) < 0.0)
    for (Tri& f : out.solid_faces) std::swap(f[1], f[2]);
  // 17.
  std::vector<double> topv(N);
  // Invalid nodes are infinite, so they drop out of the minimum; gum_prisms takes a remaining
  // infinity as no solid nearby.
  for (size_t k = 0; k < N; ++k) topv[k] = valid[k] ? E[k] - relief[k] : kInf;
  out.top_min = g.box3(topv, false);
  out.grid = g;
  return out;
}

// Builds a prism of 6 vertices and up to 8 triangles below each prism face. Without shared_walls,
// a wall that coincides with a neighbour's is left out on both sides.
Solid gum_prisms(std::span<const Vec3> gum, const Cast& cast, bool shared_walls) {
  Solid s;
  const size_t P = cast.prism_faces.size();
  // Top vertices come first and bottoms start at T: with two prisms, the second has tops 3 to 5
  // and bottoms 9 to 11.
  const uint32_t T = static_cast<uint32_t>(3 * P);
  s.vertices.resize(6 * P);
  s.faces.reserve(8 * P);
  const CastGrid& g = cast.grid;
  // Gum corners of each prism, counter-clockwise seen from above.
  std::vector<Tri> corners(P);
  for (size_t i = 0; i < P; ++i) {
    Tri t = cast.prism_faces[i];
    Vec3 p[3] = {gum[t[0]], gum[t[1]], gum[t[2]]};
    const Vec3 e1 = sub(p[1], p[0]), e2 = sub(p[2], p[0]);
    if (e1[0] * e2[1] < e1[1] * e2[0]) {
      // Positions and indices are swapped together, because corners is later used to find the
      // bottom vertex that belongs to a gum index.
      std::swap(p[1], p[2]);
      std::swap(t[1], t[2]);
    }
    corners[i] = t;
    size_t lo[2] = {SIZE_MAX, SIZE_MAX}, hi[2] = {0, 0};
    for (const Vec3& c : p) {
      const auto [ix, iy] = g.node(c[0], c[1]);
      lo[0] = std::min(lo[0], ix), hi[0] = std::max(hi[0], ix);
      lo[1] = std::min(lo[1], iy), hi[1] = std::max(hi[1], iy);
    }
    double m = kInf;
    // Takes the lowest solid top over the node rectangle around the triangle, so one value of m
    // serves all three corners.
    for (size_t a = lo[0]; a <= hi[0]; ++a)
      for (size_t c = lo[1]; c <= hi[1]; ++c) {
        const double v = cast.top_min[a * g.ny + c];
        if (!std::isnan(v)) m = std::min(m, v);
      }
    const uint32_t t0 = static_cast<uint32_t>(3 * i);
    for (int j = 0; j < 3; ++j) {
      // Goes at least 1.0 below the corner and 0.1 below the solid's top, but not past the floor.
      // A corner at 8.0 with m = 6.5 and the floor at -2 ends at 6.4.
      const double bottom = std::isfinite(m) ? std::max(cast.floor_z, std::min(p[j][2] - 1.0, m - 0.1)) : cast.floor_z;
      s.vertices[t0 + j] = p[j];
      s.vertices[T + t0 + j] = {p[j][0], p[j][1], bottom};
    }
  }
  // A wall is the same quad as its neighbour's when that prism runs the edge
  // the other way with the same bottoms at both ends.
  struct Edge {
    uint32_t from, to, prism;
    int slot;
    // Ignores prism and slot, so equal_range returns all the prisms that run an edge in the
    // searched direction.
    bool operator<(const Edge& e) const { return std::tie(from, to) < std::tie(e.from, e.to); }
  };
  std::vector<Edge> edges;
  std::vector<uint8_t> twin(P, 0);  // bit e: the wall from corner e has a twin
  if (!shared_walls) {
    edges.reserve(3 * P);
    for (size_t i = 0; i < P; ++i)
      for (int e = 0; e < 3; ++e) edges.push_back({corners[i][e], corners[i][(e + 1) % 3], uint32_t(i), e});
    std::sort(edges.begin(), edges.end());
    const auto bottom = [&](uint32_t prism, int corner) { return s.vertices[T + 3 * prism + uint32_t(corner)][2]; };
    for (const Edge& e : edges) {
      if (e.from == e.to) continue;
      const auto [first, last] = std::equal_range(edges.begin(), edges.end(), Edge{e.to, e.from, 0, 0});
      // The neighbour runs the edge backwards, so its end corner is compared with this start
      // corner. Bottoms have to match exactly; otherwise the walls differ in shape and both are
      // kept.
      for (auto it = first; it != last; ++it)
        if (it->prism != e.prism && bottom(e.prism, e.slot) == bottom(it->prism, (it->slot + 1) % 3) &&
            bottom(e.prism, (e.slot + 1) % 3) == bottom(it->prism, it->slot)) {
          twin[e.prism] |= uint8_t(1u << e.slot);
          break;
        }
    }
  }
  for (size_t i = 0; i < P; ++i) {
    const uint32_t t0 = static_cast<uint32_t>(3 * i);
    const uint32_t a = t0, b = t0 + 1, c = t0 + 2, A = T + t0, B = T + t0 + 1, C = T + t0 + 2;
    // Wall e runs from corner e to the next one, the same numbering as slot, so the twin bits
    // select the right pair of triangles.
    const Tri walls[3][2] = {{Tri{a, A, B}, Tri{a, B, b}}, {Tri{b, B, C}, Tri{b, C, c}}, {Tri{c, C, A}, Tri{c, A, a}}};
    s.faces.push_back({a, b, c});
    s.faces.push_back({A, C, B});
    for (int e = 0; e < 3; ++e)
      if (!((twin[i] >> e) & 1)) {
        s.faces.push_back(walls[e][0]);
        s.faces.push_back(walls[e][1]);
      }
  }
  return s;
}

}  // namespace qva_algo::shell::cast
