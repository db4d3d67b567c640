/*
 * Lowers cut heights that end inside a thin wall of a signed distance grid, so that they fall
 * below the wall. Each node is probed downwards from `top` and classed as open, flat or blocked.
 * Patches of flat nodes that are wide enough drop under the wall's bottom, and so do open nodes
 * that flat or blocked ones cut off from the grid's border. Classes come from the incoming heights
 * and are not updated as heights change.
 */
#include "qva_algo/trim/cut/flat.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "qv_jobs/parallel.hpp"

namespace qva_algo::trim::flat {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr size_t kChunk = 64;

float sample(const qv_geom::sdf::SdfGrid& f, double x, double y, double z) {
  return f.sample({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
}
// Zero counts as outside, and so does NaN, since the comparison fails.
bool inside(float d) { return d < 0.0f; }

// Height below which the field reads one constant (its lowest stored voxel,
// less one): a probe that gets there inside material can never leave it.
double data_floor(const qv_geom::sdf::SdfGrid& f) {
  int64_t lo = std::numeric_limits<int64_t>::max();
  for (const auto& b : f.store.blocks) lo = std::min<int64_t>(lo, b[2]);
  for (const auto& b : f.store.sorted_tiles()) lo = std::min<int64_t>(lo, b[2]);
  // Without stored data the floor is infinite, so probe() reports any wall it finds as bottomless.
  if (lo == std::numeric_limits<int64_t>::max()) return kInf;
  // Block coordinates count 8 voxels each: lo = -2, a voxel of 0.1 and origin 0 give -1.7.
  return static_cast<double>(f.origin[2]) + static_cast<double>(lo * 8 - 1) * static_cast<double>(f.voxel_size);
}

// `z_in` must lie in material and `z_out` outside; either may be the higher one, so this serves
// both faces of a wall. 32 halvings shrink the gap by 2^32.
double bisect(const qv_geom::sdf::SdfGrid& f, double x, double y, double z_in, double z_out) {
  for (int i = 0; i < 32; ++i) {
    const double mid = (z_in + z_out) * 0.5;
    if (inside(sample(f, x, y, mid)))
      z_in = mid;
    else
      z_out = mid;
  }
  return (z_in + z_out) * 0.5;
}

// Marches down to the first wall and returns its top and, if found within `max_depth`, its bottom.
// Gives nothing if the start is in material, an end is not finite, or `stop` comes first.
std::optional<Wall> probe(const qv_geom::sdf::SdfGrid& f, double x, double y, double top, double stop,
                          double max_depth, double lowest) {
  if (!std::isfinite(top) || !std::isfinite(stop)) return std::nullopt;
  const double m = static_cast<double>(f.voxel_size) * 0.25;
  double d = sample(f, x, y, top);
  if (!(d >= 0.0)) return std::nullopt;
  double z_out = top;
  double z = top;
  while (true) {
    // Moves by half the distance read, at least a quarter voxel, so the march neither stalls near
    // a surface nor takes a full step across it. A reading of 1.0 moves 0.5.
    const double step = std::max(d * 0.5, m);
    z = z_out - step;
    if (stop > z) return std::nullopt;
    d = sample(f, x, y, z);
    if (inside(static_cast<float>(d))) break;
    z_out = z;
  }
  const double t = bisect(f, x, y, z, z_out);
  const float s = sample(f, x, y, t);
  // The refined top may read slightly positive; capping at 0 makes the next step the minimum one.
  d = std::isnan(s) ? 0.0 : std::min(static_cast<double>(s), 0.0);
  double z_prev = t;
  while (true) {
    const double step = std::max(-d * 0.5, m);
    z = z_prev - step;
    // Bounded at the depth, and where the field can no longer change (or z
    // no longer moves) so that bottomless material ends the march.
    if (t - z > max_depth || z < lowest || !(z < z_prev)) return Wall{t, std::nullopt};
    const float e = sample(f, x, y, z);
    d = e;
    // A NaN below the top counts as material and is crossed in minimum steps.
    if (e < 0.0f || std::isnan(e)) {
      if (std::isnan(e)) d = 0.0;
      z_prev = z;
      continue;
    }
    break;
  }
  // If the first step already left the wall, z_prev is still the top itself; starting just below
  // it keeps the bisection off the upper face.
  const double z_in = std::min(z_prev, t - 1e-9);
  return Wall{t, bisect(f, x, y, z_in, z)};
}

double min_skip_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

std::optional<Wall> first_wall(const qv_geom::sdf::SdfGrid& field, double x, double y, double top, double stop,
                               double max_depth) {
  return probe(field, x, y, top, stop, max_depth, data_floor(field));
}

// Returns how many nodes were handled, which for enclosed ones includes heights that were already
// low enough. Does nothing if `heights` does not cover the grid.
size_t under_flat_walls(const grid::PlanGrid& grid, std::span<double> heights, const qv_geom::sdf::SdfGrid& field,
                        double wall, double top, double floor) {
  const size_t nx = grid.nx, ny = grid.ny;
  const size_t n = std::min(nx * ny, heights.size());
  if (n == 0 || n != nx * ny) return 0;
  const double lowest = data_floor(field);
  const std::vector<Node> cls = qv_jobs::par_map(n, kChunk, [&](size_t k) -> Node {
    const double h = heights[k];
    if (!std::isfinite(h)) return Blocked{};
    const Vec2 p = grid.node(k);
    const auto w = probe(field, p[0], p[1], top, h, 2.0 * wall, lowest);
    // No wall above the height means open. A wall thicker than 2 * wall, or one whose bottom is
    // not below the height, blocks the node.
    if (!w) return Open{};
    if (!w->second) return Blocked{};
    if (h > *w->second) return Flat{*w->second};
    return Blocked{};
  });
  auto is_flat = [&](size_t k) { return std::holds_alternative<Flat>(cls[k]); };
  auto is_open = [&](size_t k) { return std::holds_alternative<Open>(cls[k]); };
  auto neighbours = [&](size_t k, auto&& f) {
    const size_t i = k / ny, j = k % ny;
    if (i > 0) f(k - ny);
    if (i + 1 < nx) f(k + ny);
    if (j > 0) f(k - 1);
    if (j + 1 < ny) f(k + 1);
  };
  auto border = [&](size_t k) {
    const size_t i = k / ny, j = k % ny;
    return i == 0 || i + 1 == nx || j == 0 || j + 1 == ny;
  };

  // Rings counted inwards from the patch's edge, where nodes get 1; 0 marks a node not yet
  // reached.
  std::vector<size_t> depth(n, 0);
  std::deque<size_t> queue;
  for (size_t k = 0; k < n; ++k) {
    if (!is_flat(k)) continue;
    bool seed = border(k);
    neighbours(k, [&](size_t q) { seed = seed || !is_flat(q); });
    if (seed) {
      depth[k] = 1;
      queue.push_back(k);
    }
  }
  while (!queue.empty()) {
    const size_t k = queue.front();
    queue.pop_front();
    neighbours(k, [&](size_t q) {
      if (is_flat(q) && depth[q] == 0) {
        depth[q] = depth[k] + 1;
        queue.push_back(q);
      }
    });
  }

  const double px = nx < 2 ? 0.0 : (grid.max[0] - grid.min[0]) / static_cast<double>(nx - 1);
  const double py = ny < 2 ? 0.0 : (grid.max[1] - grid.min[1]) / static_cast<double>(ny - 1);
  const double s = std::max(px, py);
  const double voxel = static_cast<double>(field.voxel_size);
  size_t count = 0;
  std::vector<uint8_t> visited(n, 0);
  std::vector<size_t> patch;
  for (size_t k = 0; k < n; ++k) {
    if (!is_flat(k) || visited[k]) continue;
    patch.assign(1, k);
    visited[k] = 1;
    // `patch` grows while it is walked, so the loop goes by index and reads the size anew each
    // time.
    for (size_t p = 0; p < patch.size(); ++p)
      neighbours(patch[p], [&](size_t q) {
        if (is_flat(q) && !visited[q]) {
          visited[q] = 1;
          patch.push_back(q);
        }
      });
    size_t d = 0;
    for (size_t c : patch) d = std::max(d, depth[c]);
    // Compares the patch's greatest ring depth with 1.2. At a spacing of 0.3, depth 4 passes and 3
    // does not; the 1e-9 absorbs rounding.
    if (static_cast<double>(d) * s + 1e-9 >= 1.2) {
      for (size_t c : patch) {
        heights[c] = min_skip_nan(heights[c], std::get<Flat>(cls[c]).bottom - 2.0 * voxel);
        ++count;
      }
    }
  }

  // Floods the open nodes from the grid's border; those left over are enclosed.
  std::vector<uint8_t> reached(n, 0);
  for (size_t k = 0; k < n; ++k)
    if (border(k) && is_open(k)) {
      reached[k] = 1;
      queue.push_back(k);
    }
  while (!queue.empty()) {
    const size_t k = queue.front();
    queue.pop_front();
    neighbours(k, [&](size_t q) {
      if (is_open(q) && !reached[q]) {
        reached[q] = 1;
        queue.push_back(q);
      }
    });
  }
  std::vector<size_t> enclosed;
  for (size_t k = 0; k < n; ++k)
    if (is_open(k) && !reached[k]) enclosed.push_back(k);
  const auto values = qv_jobs::par_map(enclosed.size(), kChunk, [&](size_t q) -> std::optional<double> {
    const Vec2 p = grid.node(enclosed[q]);
    // Probes on past the node's own height down to `floor`, with no thickness limit, as the wall
    // here lies below the cut.
    const auto w = probe(field, p[0], p[1], top, floor, kInf, lowest);
    if (w && w->second) return *w->second - 2.0 * voxel;
    return std::nullopt;
  });
  for (size_t q = 0; q < enclosed.size(); ++q)
    if (values[q]) {
      heights[enclosed[q]] = min_skip_nan(heights[enclosed[q]], *values[q]);
      ++count;
    }
  return count;
}

}  // namespace qva_algo::trim::flat
