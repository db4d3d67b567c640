#include "qva_algo/aligner_bite/raster.hpp"

#include <algorithm>
#include <cmath>

#include "qv_jobs/parallel.hpp"

namespace qva_algo::aligner_bite {

namespace {

int64_t saturate(double r) {
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(r);
}

}  // namespace

int64_t round_index(double v) { return saturate(std::nearbyint(v)); }
int64_t ceil_index(double v) { return saturate(std::ceil(v)); }

size_t ceil_count(double v) {
  const double c = std::max(std::ceil(v), 0.0);
  if (std::isnan(c)) return 0;
  if (c >= 1.8446744073709552e19) return std::numeric_limits<size_t>::max();
  return size_t(c);
}

Grid Grid::make(const Vec2& min, const Vec2& max, double cell) {
  Grid g;
  g.origin = min;
  g.cell = cell;
  auto n = [&](double d) {
    const size_t k = ceil_count(d / cell);
    return k == std::numeric_limits<size_t>::max() ? k : k + 1;
  };
  g.nx = n(max[0] - min[0]);
  g.ny = n(max[1] - min[1]);
  return g;
}

size_t Grid::cells() const {
  if (nx != 0 && ny > std::numeric_limits<size_t>::max() / nx) return std::numeric_limits<size_t>::max();
  return nx * ny;
}

std::vector<double> Grid::sample(const Raster<double>& h, std::span<const Vec3> points, double fill,
                                 std::optional<double> max_slope_deg) const {
  const double limit = max_slope_deg ? std::tan(*max_slope_deg * M_PI / 180.0) * cell : kInf;
  const bool limited = max_slope_deg.has_value();
  std::vector<double> out(points.size(), fill);
  qv_jobs::par_for(points.size(), 4096, [&](size_t k) {
    const Vec3& p = points[k];
    const double u = (p[0] - origin[0]) / cell, v = (p[1] - origin[1]) / cell;
    const double fi = std::floor(u), fj = std::floor(v);
    if (!(fi >= 0.0) || !(fj >= 0.0) || fi >= double(nx) - 1.0 || fj >= double(ny) - 1.0) return;
    const auto i = size_t(fi), j = size_t(fj);
    const size_t c = h.cols;
    if ((i + 1) * c + j + 1 >= h.values.size()) return;
    const double a = h.values[i * c + j], b = h.values[(i + 1) * c + j], cc = h.values[i * c + j + 1],
                 d = h.values[(i + 1) * c + j + 1];
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(cc) || !std::isfinite(d)) return;
    const double lo = std::min(std::min(a, b), std::min(cc, d));
    if (limited && std::max(std::max(a, b), std::max(cc, d)) - lo > limit) {
      out[k] = lo;
      return;
    }
    const double fx = u - fi, fy = v - fj;
    out[k] = a * (1 - fx) * (1 - fy) + b * fx * (1 - fy) + cc * (1 - fx) * fy + d * fx * fy;
  });
  return out;
}

std::vector<double> gaps(const Grid& grid, const Raster<double>& heights, std::span<const Vec3> points) {
  std::vector<double> s = grid.sample(heights, points, -kInf, 60.0);
  for (size_t i = 0; i < s.size(); ++i) s[i] = std::isfinite(s[i]) ? points[i][2] - s[i] : kInf;
  return s;
}

HeightMap envelope(std::span<const Vec3> points, double radius, const Grid& grid,
                   std::optional<std::span<const Label>> labels, bool ellipsoid, double cap) {
  HeightMap m{Raster<double>::filled(grid.nx, grid.ny, -kInf), Raster<Label>::filled(grid.nx, grid.ny, 0)};
  if (points.empty()) return m;
  const double cell = grid.cell;
  const double r = std::max(radius, 0.75 * cell);
  // Offsets past the grid's extent reach no cell.
  const int64_t reach = std::min(ceil_index(r / cell), int64_t(std::min<size_t>(grid.nx + grid.ny, 1 << 20)));
  std::vector<std::pair<int64_t, int64_t>> stencil;
  for (int64_t di = -reach; di <= reach; ++di)
    for (int64_t dj = -reach; dj <= reach; ++dj)
      if (std::hypot(double(di), double(dj)) * cell <= cell + r) stencil.emplace_back(di, dj);
  const double r2 = r * r;
  const double flat = ellipsoid ? std::min(cap, r) / r : 0.0;
  const auto nx = int64_t(grid.nx), ny = int64_t(grid.ny);
  // Visits every reached cell of point p with its candidate height.
  auto paint = [&](const Vec3& p, auto&& visit) {
    const int64_t ci = round_index((p[0] - grid.origin[0]) / cell);
    const int64_t cj = round_index((p[1] - grid.origin[1]) / cell);
    for (const auto& [di, dj] : stencil) {
      const int64_t i = ci + di, j = cj + dj;  // stencil reach is small against the saturated range
      if (i < 0 || i >= nx || j < 0 || j >= ny) continue;
      const double dx = grid.origin[0] + double(i) * cell - p[0];
      const double dy = grid.origin[1] + double(j) * cell - p[1];
      const double q = r2 - dx * dx - dy * dy;
      if (!(q >= 0.0)) continue;
      const double cand = ellipsoid ? p[2] + std::sqrt(q) * flat : p[2] + std::sqrt(q) - (r - radius);
      visit(size_t(i * ny + j), cand);
    }
  };
  for (const Vec3& p : points)
    paint(p, [&](size_t k, double cand) {
      if (cand > m.heights.values[k]) m.heights.values[k] = cand;
    });
  if (labels) {
    const auto& ls = *labels;
    for (size_t n = 0; n < points.size() && n < ls.size(); ++n)
      paint(points[n], [&](size_t k, double cand) {
        if (cand >= m.heights.values[k] - 1e-9) m.labels.values[k] = ls[n];
      });
  }
  return m;
}

Raster<double> ball_closing(const Raster<double>& input, double cell, double radius) {
  if (!(radius > 0.0)) return input;
  const int64_t reach =
      std::min(ceil_index(radius / cell), int64_t(std::min<size_t>(input.rows + input.cols, 1 << 20)));
  struct Entry {
    int64_t di, dj;
    double h;
  };
  std::vector<Entry> stencil;
  const double r2 = radius * radius;
  for (int64_t di = -reach; di <= reach; ++di)
    for (int64_t dj = -reach; dj <= reach; ++dj) {
      const double a = double(dj) * cell, b = double(di) * cell;
      const double d2 = a * a + b * b;
      if (d2 <= r2) stencil.push_back({di, dj, std::sqrt(std::max(r2 - d2, 0.0))});
    }
  const auto rows = int64_t(input.rows), cols = int64_t(input.cols);
  // Reads shifted neighbours in place: the same values as materialised shifts.
  auto pass = [&](const Raster<double>& src, double start, double fill, bool dilate) {
    Raster<double> out = Raster<double>::filled(src.rows, src.cols, start);
    out.values.resize(src.values.size(), start);
    for (const Entry& e : stencil)
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) {
          const int64_t si = i + e.di, sj = j + e.dj;
          const double s = (si < 0 || si >= rows || sj < 0 || sj >= cols) ? fill : src.values[size_t(si * cols + sj)];
          double& o = out.values[size_t(i * cols + j)];
          if (dilate) {
            const double c = s + e.h;
            if (c > o) o = c;
          } else {
            const double c = s - e.h;
            if (c < o) o = c;
          }
        }
    return out;
  };
  const Raster<double> d = pass(input, -kInf, -kInf, true);
  const Raster<double> e = pass(d, kInf, kInf, false);
  return input.zip(e, [](double h, double ev) {
    if (!std::isfinite(h)) return h;
    return std::max(h, std::isfinite(ev) ? ev : -kInf);
  });
}

Raster<Label> fill_labels(const Raster<Label>& labels, const Raster<double>& heights, unsigned passes) {
  Raster<Label> out = labels;
  const size_t n = std::min(labels.values.size(), heights.values.size());
  const auto rows = int64_t(out.rows), cols = int64_t(out.cols);
  static constexpr int64_t kDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (unsigned p = 0; p < passes; ++p) {
    std::vector<bool> need(n);
    bool any = false;
    for (size_t k = 0; k < n; ++k) {
      need[k] = std::isfinite(heights.values[k]) && out.values[k] == 0;
      any = any || need[k];
    }
    if (!any) break;
    for (const auto& d : kDirs) {
      const Raster<Label> s = out.shifted(d[0], d[1], 0);
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) {
          const auto k = size_t(i * cols + j);
          if (k < n && need[k] && out.values[k] == 0 && s.values[k] != 0) out.values[k] = s.values[k];
        }
    }
  }
  return out;
}

HeightMap heights(std::span<const Vec3> points, std::span<const Label> labels, const Grid& grid,
                  double closing_radius) {
  HeightMap m = envelope(points, 0.0, grid, labels, false);
  m.heights = ball_closing(m.heights, grid.cell, closing_radius);
  m.labels = fill_labels(m.labels, m.heights, 8);
  return m;
}

}  // namespace qva_algo::aligner_bite
