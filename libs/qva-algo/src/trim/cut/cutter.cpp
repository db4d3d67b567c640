/*
 * Measures meshes and masks on a plan grid, one value per node. Rays cast straight down give gum
 * and tooth heights, with face normals correcting the gum reading for slope, and a pass over the
 * gum vertices lifts nodes whose cells hide a higher vertex. Distances to a node mask come from a
 * bucket lattice over the mask's border, and an inverse-distance blend turns loose points into a
 * surface. Nodes are numbered k = i * ny + j, with i along x.
 */
#include "qva_algo/trim/cut/cutter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/trim/float_rules.hpp"
#include "qv_jobs/parallel.hpp"
#include "../../limits.hpp"
#include "common.hpp"

namespace qva_algo::trim::cutter {

namespace {
using qva_algo::detail::kInf;
using detail::kChunk;
}  // namespace

// Keeps one entry per face, in face order, because columns() looks normals up by the triangle
// index of a ray hit.
std::vector<Vec3> face_normals(const qv_mesh::TriMesh& mesh) {
  std::vector<Vec3> out;
  out.reserve(mesh.faces.size());
  for (const auto& f : mesh.faces) {
    Vec3 p[3];
    for (int c = 0; c < 3; ++c)
      for (int a = 0; a < 3; ++a) p[c][a] = mesh.vertices[f[c]][a];
    const double ux = p[1][0] - p[0][0], uy = p[1][1] - p[0][1], uz = p[1][2] - p[0][2];
    const double vx = p[2][0] - p[0][0], vy = p[2][1] - p[0][1], vz = p[2][2] - p[0][2];
    const Vec3 n{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    // A zero-area face makes s infinite and an overflowing length makes it 0. Both fail the test
    // below and get a zero normal, which keeps the later faces at their own index.
    const double s = 1.0 / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (std::isfinite(s) && s > 0.0)
      out.push_back({n[0] * s, n[1] * s, n[2] * s});
    else
      out.push_back({0.0, 0.0, 0.0});
  }
  return out;
}

// Nodes outside `near`, or past its end, keep a default Column and cost no ray. Tooth hits also
// need `inside`. A null `gum` or `teeth` skips that half of the column.
std::vector<Column> columns(const grid::PlanGrid& grid, std::span<const uint8_t> near, std::span<const uint8_t> inside,
                            const qv_geom::bvh::Bvh* gum, const qv_geom::bvh::Bvh* teeth, std::span<const Vec3> gum_normals,
                            double top) {
  return qv_jobs::par_map(grid.size(), kChunk, [&](size_t k) {
    Column col;
    if (k >= near.size() || !near[k]) return col;
    const Vec2 p = grid.node(k);
    const qv_mesh::Vec3f o{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(top)};
    const qv_mesh::Vec3f d{0.0f, 0.0f, -1.0f};
    const float unbounded = std::numeric_limits<float>::infinity();
    if (gum) {
      if (const auto h = gum->ray_cast(o, d, unbounded)) {
        const double nz = h->tri < gum_normals.size() ? gum_normals[h->tri][2] : 0.0;
        // The ray starts at `top`, so top - t is the height of the hit. Steep gum is raised a
        // little more: |nz| = 1 adds 0, |nz| = 0.8 adds 0.025, and 0.5 or less adds the full 0.1,
        // which also covers a missing or zero normal.
        col.gum = (top - static_cast<double>(h->t)) + (1.0 / std::max(std::fabs(nz), 0.5) - 1.0) * 0.1;
      }
    }
    if (teeth && k < inside.size() && inside[k]) {
      const auto hits = teeth->ray_hits(o, d, unbounded, 3, 1e-4f);
      for (size_t m = 0; m < hits.size() && m < 3; ++m) col.hits[m] = top - static_cast<double>(hits[m].t);
    }
    return col;
  });
}

// Finds how far each gum vertex stands above the bilinear surface of its cell and lifts the four
// corner nodes by the largest such excess. `under`, if given, replaces the surface measured
// against wherever `base` is finite, so a vertex below it lifts nothing. Nodes with a non-finite
// `base` come back unchanged.
std::vector<double> gum_cell_max(const qv_mesh::TriMesh& mesh, const grid::PlanGrid& grid,
                                 std::span<const double> base, const std::vector<double>* under) {
  std::vector<double> surface(base.begin(), base.end());
  if (under)
    for (size_t i = 0; i < std::min(base.size(), under->size()); ++i)
      surface[i] = std::isfinite(base[i]) ? (*under)[i] : base[i];
  const size_t nx = grid.nx, ny = grid.ny;
  if (nx < 2 || ny < 2 || mesh.faces.empty()) return {base.begin(), base.end()};
  // Vertices that no face uses are no part of the surface and must not lift it.
  std::vector<uint8_t> used(mesh.vertices.size(), 0);
  for (const auto& f : mesh.faces)
    for (uint32_t c : f) used[c] = 1;
  std::vector<double> excess(nx * ny, 0.0);
  const double cw = grid.node(ny)[0] - grid.node(0)[0];
  const double ch = grid.node(1)[1] - grid.node(0)[1];
  auto s_at = [&](size_t i, size_t j) {
    const size_t k = i * ny + j;
    return k < surface.size() ? surface[k] : std::numeric_limits<double>::quiet_NaN();
  };
  for (size_t v = 0; v < mesh.vertices.size(); ++v) {
    if (!used[v]) continue;
    const double x = mesh.vertices[v][0], y = mesh.vertices[v][1], z = mesh.vertices[v][2];
    const double u = (x - grid.min[0]) / cw;
    const double w = (y - grid.min[1]) / ch;
    const double fi = std::floor(u), fj = std::floor(w);
    // Written as a negated range test so that a NaN coordinate is skipped too, before the casts to
    // size_t.
    if (!(fi >= 0.0 && fi < static_cast<double>(nx - 1) && fj >= 0.0 && fj < static_cast<double>(ny - 1))) continue;
    const auto i = static_cast<size_t>(fi);
    const auto j = static_cast<size_t>(fj);
    const double a = s_at(i, j), b = s_at(i, j + 1), c = s_at(i + 1, j), d = s_at(i + 1, j + 1);
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) continue;
    const double s = u - fi, t = w - fj;
    // `b` is the next node along y and `c` the next along x, hence t goes with b and s with c.
    const double h = (1 - s) * (1 - t) * a + s * (1 - t) * c + (1 - s) * t * b + s * t * d;
    const double e = z - h;
    if (e > 0.0)
      for (size_t q : {i * ny + j, i * ny + j + 1, (i + 1) * ny + j, (i + 1) * ny + j + 1})
        excess[q] = std::max(excess[q], e);
  }
  const size_t n = std::min({base.size(), surface.size(), nx * ny});
  std::vector<double> out(n);
  // Lifting all four corners by e lifts the interpolated height by e as well. With corners 1.0,
  // 1.0, 1.0, 1.4 and a vertex at the cell centre, h = 1.1; for z = 1.3 the excess 0.2 gives 1.2,
  // 1.2, 1.2, 1.6, whose centre is 1.3.
  for (size_t i = 0; i < n; ++i)
    out[i] = (!std::isfinite(base[i]) || !(excess[i] > 0.0)) ? base[i] : std::max(base[i], surface[i] + excess[i]);
  return out;
}

namespace {

// Border points bucketed on a square lattice. A query walks rings of buckets
// outwards and stops once every bucket left lies farther than the best
// squared distance found (with a margin for the f32 rounding of the sums),
// so the minimum is the one a scan over all points would give.
struct Buckets {
  float x0 = 0.0f, y0 = 0.0f, cell = 1.0f;
  int64_t bx = 0, by = 0;
  std::vector<uint32_t> start;  // bx * by + 1 offsets into `points`
  std::vector<std::array<float, 2>> points;

  // `border` must not be empty, since its first point seeds the bounds.
  explicit Buckets(std::span<const std::array<float, 2>> border) {
    float lo[2] = {border[0][0], border[0][1]}, hi[2] = {border[0][0], border[0][1]};
    for (const auto& b : border)
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], b[a]);
        hi[a] = std::max(hi[a], b[a]);
      }
    // The lower limit keeps the area above zero when the points coincide or lie on one
    // axis-parallel line.
    const double w = std::max(double(hi[0]) - lo[0], 1e-3), h = std::max(double(hi[1]) - lo[1], 1e-3);
    // About four points per bucket, never more than 4M buckets.
    double c = std::sqrt(w * h * 4.0 / static_cast<double>(border.size()));
    // A 40 by 40 extent with 1600 points gives c = 2 and 21 by 21 buckets. The w / 2048 and h /
    // 2048 terms bound the lattice for long, thin or crowded borders.
    c = std::max({c, w / 2048.0, h / 2048.0, 1e-3});
    cell = static_cast<float>(c);
    x0 = lo[0];
    y0 = lo[1];
    bx = static_cast<int64_t>(w / c) + 1;
    by = static_cast<int64_t>(h / c) + 1;
    // Counting sort: counts are stored one place up, so the running sum turns count[b] into the
    // offset of bucket b.
    std::vector<uint32_t> count(static_cast<size_t>(bx * by) + 1, 0);
    std::vector<size_t> slot(border.size());
    for (size_t i = 0; i < border.size(); ++i) {
      slot[i] = bucket(border[i][0], border[i][1]);
      ++count[slot[i] + 1];
    }
    for (size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
    // Copied before the fill below, which advances `count` as its write cursor.
    start = count;
    points.resize(border.size());
    for (size_t i = 0; i < border.size(); ++i) points[count[slot[i]]++] = border[i];
  }
  // Clamps to one cell outside the lattice on either side, so a distant query needs few empty
  // rings and the cast to int64_t stays in range. The ring bound still holds, as the true point is
  // farther away than its clamped cell.
  int64_t coord(float v, float o, int64_t n) const {
    const double q = std::floor((double(v) - o) / cell);
    return static_cast<int64_t>(std::clamp(q, -1.0, static_cast<double>(n)));
  }
  size_t bucket(float x, float y) const {
    const int64_t i = std::clamp<int64_t>(coord(x, x0, bx), 0, bx - 1);
    const int64_t j = std::clamp<int64_t>(coord(y, y0, by), 0, by - 1);
    return static_cast<size_t>(i * by + j);
  }
  float nearest_sq(float x, float y) const {
    float best = std::numeric_limits<float>::infinity();
    const int64_t qi = coord(x, x0, bx), qj = coord(y, y0, by);
    const auto scan = [&](int64_t i, int64_t j) {
      if (i < 0 || j < 0 || i >= bx || j >= by) return;
      const size_t b = static_cast<size_t>(i * by + j);
      for (uint32_t p = start[b]; p < start[b + 1]; ++p) {
        const float dx = x - points[p][0], dy = y - points[p][1];
        best = std::min(best, dx * dx + dy * dy);
      }
    };
    // Enough rings to reach the farthest lattice side even from a clamped cell, so the search ends
    // without relying on the early break.
    const int64_t far = std::max({qi, bx - 1 - qi, qj, by - 1 - qj, int64_t{0}}) + 1;
    for (int64_t r = 0; r <= far; ++r) {
      if (r == 0) {
        scan(qi, qj);
      } else {
        for (int64_t d = -r; d <= r; ++d) {
          scan(qi + d, qj - r);
          scan(qi + d, qj + r);
        }
        // Leaves out the corners, which the loop above has already scanned.
        for (int64_t d = -r + 1; d <= r - 1; ++d) {
          scan(qi - r, qj + d);
          scan(qi + r, qj + d);
        }
      }
      // Buckets beyond ring r lie at least r cells away from the query.
      const double lb = static_cast<double>(r) * cell;
      // With cell = 2, ring 1 ends the search once best is just under 4. Ring 0 can end it only on
      // an exact hit, because a closer point may sit right across the bucket's edge.
      if (static_cast<double>(best) <= lb * lb * (1.0 - 1e-5)) break;
    }
    return best;
  }
};

}  // namespace

// Returns, for each entry of `indices`, the plan distance to the nearest set node: 0 on the mask
// itself and infinity if no node is set. Each index must lie within `nodes`.
std::vector<double> grid_distance(std::span<const Vec2> nodes, std::span<const uint8_t> mask,
                                  std::span<const size_t> indices, size_t nx, size_t ny) {
  const size_t n = std::min({nodes.size(), mask.size(), nx * ny});
  std::vector<std::array<float, 2>> border;
  for (size_t k = 0; k < n; ++k) {
    if (!mask[k]) continue;
    const size_t i = k / ny, j = k % ny;
    // Only set nodes with an unset neighbour or on the grid's edge matter to a query from outside.
    // The edge tests come first so that the first row and column do not read before the mask.
    const bool edge = i == 0 || i + 1 >= nx || j == 0 || j + 1 >= ny || !mask[k - ny] || !mask[k + ny] ||
                      !mask[k - 1] || !mask[k + 1];
    if (edge) border.push_back({static_cast<float>(nodes[k][0]), static_cast<float>(nodes[k][1])});
  }
  if (border.empty()) return std::vector<double>(indices.size(), kInf);
  const Buckets buckets(border);
  return qv_jobs::par_map(indices.size(), 64, [&](size_t q) {
    const size_t k = indices[q];
    if (k < n && mask[k]) return 0.0;
    const float x = static_cast<float>(nodes[k][0]), y = static_cast<float>(nodes[k][1]);
    return static_cast<double>(std::sqrt(buckets.nearest_sq(x, y)));
  });
}

// Blends the heights of the k nearest points at each node, then climbs by `slope` per unit once
// the nearest point is farther than `radius`. The result stays at least 1 below `top`, which is
// also the answer without points.
std::vector<double> interpolated(const grid::PlanGrid& grid, std::span<const Vec3> points, size_t k, double radius,
                                 double slope, double top) {
  const size_t kk = std::max<size_t>(1, std::min(points.size(), k));
  return qv_jobs::par_map(grid.size(), kChunk, [&](size_t node) {
    if (points.empty()) return top - 1.0;
    const Vec2 p = grid.node(node);
    std::vector<std::pair<double, size_t>> d(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      const double dx = p[0] - points[i][0], dy = p[1] - points[i][1];
      d[i] = {std::sqrt(dx * dx + dy * dy), i};
    }
    auto less = [](const auto& a, const auto& b) { return num::total_less(a.first, b.first); };
    // Brings the kk nearest to the front without sorting them, so the loop below has to take the
    // minimum for `v` itself.
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(kk - 1), d.end(), less);
    double v = kInf, ws = 0.0, wz = 0.0;
    for (size_t i = 0; i < kk; ++i) {
      v = std::min(v, d[i].first);
      // The 0.25 keeps the weight finite on top of a point. Distances 0 and 1 weigh 4 and 0.8, so
      // heights 2 and 5 blend to 12 / 4.8 = 2.5.
      const double w = 1.0 / (d[i].first * d[i].first + 0.25);
      ws += w;
      wz += w * points[d[i].second][2];
    }
    const double u = wz / ws;
    return std::min(top - 1.0, u + slope * std::max(v - radius, 0.0));
  });
}

}  // namespace qva_algo::trim::cutter
