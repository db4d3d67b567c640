/*
 * Works on height fields over a regular plan grid and turns one into a closed solid. A field is a
 * flat array in which node (i, j) sits at k = i * ny + j, so y runs fastest. The filters leave
 * their input alone and return a new array, which lets them be chained. NaN marks a cell without a
 * height. slab_solid takes a finished field, adds a flat second layer and closes the sides.
 */
#include "qva_algo/trim/cut/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qva_algo::trim::grid {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Maximum and minimum that propagate NaN.
double nmax(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return a > b ? a : b;
}
double nmin(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return a < b ? a : b;
}

// A window that passes the border reads the border node again: with n = 5, -2 gives 0 and 7 gives
// 4. Needs n >= 1, since n - 1 wraps at zero, so callers return early on an empty axis.
size_t clampi(int64_t v, size_t n) {
  if (v < 0) return 0;
  if (static_cast<size_t>(v) >= n) return n - 1;
  return static_cast<size_t>(v);
}

// The last node returns hi itself, so rounding in the step can't shift the far border. With lo 0,
// hi 10 and five nodes, node 3 lies at 7.5.
double axis(double lo, double hi, size_t n, size_t i) {
  if (n <= 1) return lo;
  if (i == n - 1) return hi;
  return lo + static_cast<double>(i) * ((hi - lo) / static_cast<double>(n - 1));
}

// Value of an input that may be shorter than the grid: missing cells read NaN.
double at(std::span<const double> v, size_t k) { return k < v.size() ? v[k] : kNaN; }

}  // namespace

Vec2 PlanGrid::node(size_t k) const {
  const size_t i = ny ? k / ny : 0;
  const size_t j = ny ? k % ny : 0;
  return {axis(min[0], max[0], nx, i), axis(min[1], max[1], ny, j)};
}

std::vector<Vec2> PlanGrid::nodes() const {
  std::vector<Vec2> out;
  out.reserve(size());
  for (size_t k = 0; k < size(); ++k) out.push_back(node(k));
  return out;
}

// Sum or maximum over a square of 2 * radius + 1 cells a side. Border cells repeat, so every
// window has the same number of samples and smooth_above can divide by a constant. One NaN or
// missing cell in the window makes the result NaN.
std::vector<double> filter(std::span<const double> values, size_t nx, size_t ny, int64_t radius, bool sum) {
  std::vector<double> out(values.size(), 0.0);
  if (nx < 1 || ny < 1) return out;
  const size_t n = std::min(values.size(), nx * ny);
  for (size_t k = 0; k < n; ++k) {
    const auto i = static_cast<int64_t>(k / ny);
    const auto j = static_cast<int64_t>(k % ny);
    double acc = sum ? 0.0 : -kInf;
    bool nan = false;
    for (int64_t di = -radius; di <= radius; ++di) {
      const size_t row = clampi(i + di, nx) * ny;
      for (int64_t dj = -radius; dj <= radius; ++dj) {
        const double v = at(values, row + clampi(j + dj, ny));
        if (std::isnan(v)) {
          nan = true;
        } else if (sum) {
          acc += v;
        } else if (v > acc) {
          acc = v;
        }
      }
    }
    out[k] = nan ? kNaN : acc;
  }
  return out;
}

// The maximum runs first so that the mean stays, apart from rounding, at or above the input: each
// cell averaged for k had k in its own window. With radius 1, a lone 9 among zeros stays 9, and
// two cells along the row gives 27 / 9 = 3.
std::vector<double> smooth_above(std::span<const double> values, size_t nx, size_t ny, size_t radius) {
  const auto r = static_cast<int64_t>(radius);
  const auto m = filter(values, nx, ny, r, false);
  auto s = filter(m, nx, ny, r, true);
  const double w = static_cast<double>((2 * radius + 1) * (2 * radius + 1));
  for (double& v : s) v /= w;
  return s;
}

// Each pass lifts a cell to its highest neighbour less the drop, so a peak spreads one ring per
// pass. With drop 1, a 10 gives 9 beside it and about 8.59 diagonally, then 8 two cells away after
// the second pass. Heights never fall.
std::vector<double> cone_above(std::span<const double> values, size_t nx, size_t ny, double drop,
                               size_t iterations) {
  std::vector<double> cur(values.begin(), values.end());
  if (iterations == 0 || nx < 1 || ny < 1) return cur;
  const size_t n = std::min(cur.size(), nx * ny);
  const double diag = drop * 1.4142135623730951;
  std::vector<double> prev;
  for (size_t it = 0; it < iterations; ++it) {
    // Reading from a copy makes the result independent of the order in which cells are visited.
    prev = cur;
    for (size_t k = 0; k < n; ++k) {
      const auto i = static_cast<int64_t>(k / ny);
      const auto j = static_cast<int64_t>(k % ny);
      double c = -kInf;
      for (int64_t di = -1; di <= 1; ++di) {
        for (int64_t dj = -1; dj <= 1; ++dj) {
          if (di == 0 && dj == 0) continue;
          const int64_t a = i + di;
          const int64_t b = j + dj;
          if (a < 0 || b < 0 || a >= static_cast<int64_t>(nx) || b >= static_cast<int64_t>(ny)) continue;
          const double d = (di != 0 && dj != 0) ? diag : drop;
          c = nmax(c, prev[static_cast<size_t>(a) * ny + static_cast<size_t>(b)] - d);
        }
      }
      cur[k] = nmax(prev[k], c);
    }
  }
  return cur;
}

// Lifts pits: a masked, finite cell with at least min_count neighbours more than margin above it
// rises to the median of all eight. The second pass starts from the result of the first.
std::vector<double> despike(std::span<const double> values, size_t nx, size_t ny, double margin,
                            size_t min_count, std::span<const uint8_t> mask) {
  std::vector<double> out(values.begin(), values.end());
  if (nx < 1 || ny < 1) return out;
  const size_t n = std::min({out.size(), nx * ny, mask.size()});
  std::vector<double> prev;
  for (int pass = 0; pass < 2; ++pass) {
    prev = out;
    for (size_t k = 0; k < n; ++k) {
      const double v = prev[k];
      if (!std::isfinite(v) || !mask[k]) continue;
      const auto i = static_cast<int64_t>(k / ny);
      const auto j = static_cast<int64_t>(k % ny);
      std::array<double, 8> s{};
      size_t m = 0;
      size_t above = 0;
      bool nan = false;
      for (int64_t di = -1; di <= 1; ++di) {
        for (int64_t dj = -1; dj <= 1; ++dj) {
          if (di == 0 && dj == 0) continue;
          const double w = prev[clampi(i + di, nx) * ny + clampi(j + dj, ny)];
          if (std::isnan(w)) nan = true;
          if (w > v + margin) ++above;
          s[m++] = w;
        }
      }
      // NaN must be ruled out before the sort, because it breaks the strict ordering std::sort
      // needs.
      if (above < min_count || nan) continue;
      std::sort(s.begin(), s.end());
      // The median of eight is the mean of the fourth and fifth values. Infinite neighbours can
      // make it non-finite, and then the cell keeps its height.
      const double w = (s[3] + s[4]) * 0.5;
      if (std::isfinite(w)) out[k] = std::max(v, w);
    }
  }
  return out;
}

std::vector<double> smooth_within(std::span<const double> values, std::span<const double> lower,
                                  std::span<const double> upper, size_t nx, size_t ny, size_t iterations) {
  std::vector<double> cur(values.begin(), values.end());
  const size_t n = std::min({cur.size(), lower.size(), upper.size(), nx * ny});
  std::vector<double> ceiling(n);
  std::vector<uint8_t> defined(n);
  bool any = false;
  for (size_t k = 0; k < n; ++k) {
    // Where upper lies below lower, the ceiling is raised to lower, so lower wins.
    ceiling[k] = nmax(lower[k], upper[k]);
    defined[k] = std::isfinite(values[k]);
    any = any || defined[k];
  }
  if (iterations == 0 || !any || nx < 1 || ny < 1) return cur;
  static constexpr double kKernel[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  // Kernel sum at cell k of a field given by `f` (cells past n read 0).
  auto kernel = [&](size_t k, auto&& f) {
    const auto i = static_cast<int64_t>(k / ny);
    const auto j = static_cast<int64_t>(k % ny);
    double acc = 0.0;
    for (int a = 0; a < 3; ++a) {
      const size_t row = clampi(i + a - 1, nx) * ny;
      for (int b = 0; b < 3; ++b) {
        const size_t c = row + clampi(j + b - 1, ny);
        acc += kKernel[a][b] * (c < n ? f(c) : 0.0);
      }
    }
    return acc;
  };
  auto clamp = [&](size_t k, double v) { return nmin(nmax(v, lower[k]), ceiling[k]); };
  std::vector<double> weight(n);
  // Kernel share on defined cells: 16 when surrounded, 4 + 2 + 2 = 8 with only two side neighbours
  // defined. The centre alone gives 4, so the division below never meets zero.
  for (size_t k = 0; k < n; ++k) weight[k] = kernel(k, [&](size_t c) { return defined[c] ? 1.0 : 0.0; });
  for (size_t k = 0; k < n; ++k)
    if (defined[k]) cur[k] = clamp(k, cur[k]);
  std::vector<double> z(n);
  for (size_t it = 0; it < iterations; ++it) {
    for (size_t k = 0; k < n; ++k) z[k] = defined[k] ? cur[k] : 0.0;
    std::vector<double> next = cur;
    for (size_t k = 0; k < n; ++k)
      if (defined[k]) next[k] = clamp(k, kernel(k, [&](size_t c) { return z[c]; }) / weight[k]);
    cur = std::move(next);
  }
  return cur;
}

// Vertices 0 to n - 1 carry the heights and n to 2n - 1 the level, so k + n is the partner of k.
qv_mesh::TriMesh slab_solid(const PlanGrid& grid, std::span<const double> heights, double level) {
  const size_t nx = grid.nx;
  const size_t ny = grid.ny;
  const size_t n = nx * ny;
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(2 * n);
  for (size_t k = 0; k < n; ++k) {
    const Vec2 p = grid.node(k);
    v.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(at(heights, k))});
  }
  for (size_t k = 0; k < n; ++k) {
    const Vec2 p = grid.node(k);
    v.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(level)});
  }
  std::vector<qv_mesh::Face> f;
  const auto u = [](size_t x) { return static_cast<uint32_t>(x); };
  if (nx >= 2 && ny >= 2) {
    f.reserve(4 * (nx - 1) * (ny - 1) + 2 * (2 * nx + 2 * ny - 4));
    for (size_t i = 0; i + 1 < nx; ++i) {
      for (size_t j = 0; j + 1 < ny; ++j) {
        const size_t a = i * ny + j, b = a + 1, c = a + ny, d = c + 1;
        f.push_back({u(a), u(b), u(d)});
        f.push_back({u(a), u(d), u(c)});
        f.push_back({u(n + a), u(n + c), u(n + d)});
        f.push_back({u(n + a), u(n + d), u(n + b)});
      }
    }
  }
  if (n > 0) {
    // Walks the border once, for 3 by 3 nodes as 0, 3, 6, 7, 8, 5, 2, 1. Each entry and the next,
    // wrapping at the end, carry one side wall.
    std::vector<size_t> ring;
    for (size_t i = 0; i < nx; ++i) ring.push_back(i * ny);
    for (size_t j = 1; j < ny; ++j) ring.push_back((nx - 1) * ny + j);
    for (size_t i = nx - 1; i-- > 0;) ring.push_back(i * ny + ny - 1);
    for (size_t j = ny >= 2 ? ny - 2 : 0; j >= 1 && j + 1 < ny; --j) ring.push_back(j);
    // One node wide, the ring runs out and back: 2 nx + 2 ny - 4 entries.
    ring.resize(std::min(ring.size(), 2 * nx + 2 * ny >= 4 ? 2 * nx + 2 * ny - 4 : size_t{0}));
    for (size_t p = 0; p < ring.size(); ++p) {
      const size_t a = ring[p];
      const size_t b = ring[(p + 1) % ring.size()];
      f.push_back({u(a), u(b), u(b + n)});
      f.push_back({u(a), u(b + n), u(a + n)});
    }
  }
  // Six times the signed volume. A negative sum means the faces point inward, as when the heights
  // lie above level, and swapping two corners turns them all. A NaN height makes the sum NaN and
  // leaves the winding as built.
  double s = 0.0;
  for (const auto& t : f) {
    const auto& a = v[t[0]];
    const auto& b = v[t[1]];
    const auto& c = v[t[2]];
    const double ax = a[0], ay = a[1], az = a[2], bx = b[0], by = b[1], bz = b[2], cx = c[0], cy = c[1], cz = c[2];
    s += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
  }
  if (s < 0.0)
    for (auto& t : f) std::swap(t[1], t[2]);
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

}  // namespace qva_algo::trim::grid
