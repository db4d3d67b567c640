/*
 * Height rasters over a regular grid in x and y: building them from points, smoothing them,
 * labelling them and reading them back. heights chains the steps: envelope paints points as round
 * caps and notes which label is on top, ball_closing fills narrow pits, and fill_labels spreads
 * labels into unlabelled cells. Grid::sample and gaps then read a raster at arbitrary points.
 * Throughout, a non-finite height marks a cell without a surface, and label 0 marks one without a
 * label.
 */
#include "qva_algo/aligner_bite/raster.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qv_jobs/parallel.hpp"

namespace qva_algo::aligner_bite {

namespace {

// Converting a double outside the target's range is undefined in C++, so the ends are clamped
// first. The upper test uses >= because the largest int64_t rounds up to 2^63 as a double. NaN
// becomes 0.
int64_t saturate(double r) {
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(r);
}

}  // namespace

// In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t round_index(double v) { return saturate(std::nearbyint(v)); }
int64_t ceil_index(double v) { return saturate(std::ceil(v)); }

size_t ceil_count(double v) {
  // With NaN as its first argument std::max returns NaN, so the test below still sees it. Negative
  // values end at zero.
  const double c = std::max(std::ceil(v), 0.0);
  if (std::isnan(c)) return 0;
  if (c >= 1.8446744073709552e19) return std::numeric_limits<size_t>::max();
  return size_t(c);
}

Grid Grid::make(const Vec2& min, const Vec2& max, double cell) {
  Grid g;
  g.origin = min;
  g.cell = cell;
  // Heights sit on grid points, so a span needs one more than its number of steps: 10.2 at cell
  // 0.5 is 21 steps and 22 points. A saturated count is passed on as it is, since adding one would
  // wrap it to zero.
  auto n = [&](double d) {
    const size_t k = ceil_count(d / cell);
    return k == std::numeric_limits<size_t>::max() ? k : k + 1;
  };
  g.nx = n(max[0] - min[0]);
  g.ny = n(max[1] - min[1]);
  return g;
}

size_t Grid::cells() const {
  // Saturates instead of wrapping, so an oversized grid cannot pass for a small one.
  if (nx != 0 && ny > std::numeric_limits<size_t>::max() / nx) return std::numeric_limits<size_t>::max();
  return nx * ny;
}

// Blends the four surrounding heights bilinearly. A point off the grid, or in a cell with a
// non-finite corner, gets `fill`. With a slope limit, a cell whose corners differ too much returns
// its lowest height instead of a blend across the step; 60 degrees at cell 0.2 permits a
// difference of about 0.35.
std::vector<double> Grid::sample(const Raster<double>& h, std::span<const Vec3> points, double fill,
                                 std::optional<double> max_slope_deg) const {
  const double limit = max_slope_deg ? std::tan(*max_slope_deg * M_PI / 180.0) * cell : kInf;
  const bool limited = max_slope_deg.has_value();
  std::vector<double> out(points.size(), fill);
  qv_jobs::par_for(points.size(), 4096, [&](size_t k) {
    const Vec3& p = points[k];
    const double u = (p[0] - origin[0]) / cell, v = (p[1] - origin[1]) / cell;
    const double fi = std::floor(u), fj = std::floor(v);
    // Subtracting in double keeps an empty grid from wrapping around: nx = 0 gives -1 and rejects
    // the point.
    if (!(fi >= 0.0) || !(fj >= 0.0) || fi >= double(nx) - 1.0 || fj >= double(ny) - 1.0) return;
    const auto i = size_t(fi), j = size_t(fj);
    const size_t c = h.cols;
    // Guards against a raster smaller than the grid it is read with.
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

// Height of each point above the raster, negative below it. Where there is no surface the gap is
// +infinity, so it reads as far away and not as contact.
std::vector<double> gaps(const Grid& grid, const Raster<double>& heights, std::span<const Vec3> points) {
  std::vector<double> s = grid.sample(heights, points, -kInf, 60.0);
  for (size_t i = 0; i < s.size(); ++i) s[i] = std::isfinite(s[i]) ? points[i][2] - s[i] : kInf;
  return s;
}

// Keeps the highest candidate per cell over caps centred on the points. The round form peaks at
// `radius` above its point, and the ellipsoid form at the smaller of `cap` and the radius used.
// With radius 0.5 a point at z = 1 gives 1.5 overhead and 1.4 at 0.3 to the side; as an ellipsoid
// with cap 0.25 it gives 1.25 and 1.2. Cells out of reach stay at -infinity.
HeightMap envelope(std::span<const Vec3> points, double radius, const Grid& grid,
                   std::optional<std::span<const Label>> labels, bool ellipsoid, double cap) {
  HeightMap m{Raster<double>::filled(grid.nx, grid.ny, -kInf), Raster<Label>::filled(grid.nx, grid.ny, 0)};
  if (points.empty()) return m;
  const double cell = grid.cell;
  // A point is at most 0.71 cells from its nearest grid point, so 0.75 lets even radius zero reach
  // one. `lift` takes the enlargement off again in the round form.
  const double r = std::max(radius, 0.75 * cell);
  // Offsets past the grid's extent reach no cell.
  const int64_t reach = std::min(ceil_index(r / cell), int64_t(std::min<size_t>(grid.nx + grid.ny, 1 << 20)));
  // The stencil as rows di of columns [-w, w]: the cells within reach of a
  // row form one run, as hypot grows with |dj|. A row of the grid is a run
  // of cells in memory, painted two at a time.
  struct Row {
    int64_t di, w;
  };
  std::vector<Row> stencil;
  for (int64_t di = -reach; di <= reach; ++di) {
    int64_t w = -1;
    // The stencil is centred on the rounded cell and not on the point, so it is one cell wider
    // than the radius. The test on q later drops the cells this lets in needlessly.
    for (int64_t dj = 0; dj <= reach; ++dj)
      if (std::hypot(double(di), double(dj)) * cell <= cell + r) w = dj;
    if (w >= 0) stencil.push_back({di, w});
  }
  const double r2 = r * r;
  const double flat = ellipsoid ? std::min(cap, r) / r : 0.0;
  const double lift = r - radius;
  const auto nx = int64_t(grid.nx), ny = int64_t(grid.ny);
  // Visits every reached cell of point p with its candidate height:
  // visit2(k, cands, valid) the two cells k, k + 1 (`valid` a lane mask),
  // visit1(k, cand) one cell. A point visits a cell at most once, so the
  // order within a point changes nothing.
  auto paint = [&](const Vec3& p, [[maybe_unused]] auto&& visit2, auto&& visit1) {
    const int64_t ci = round_index((p[0] - grid.origin[0]) / cell);
    const int64_t cj = round_index((p[1] - grid.origin[1]) / cell);
    // Far off the grid (a saturated index among them): no cell reached.
    if (ci < -reach || ci > nx + reach || cj < -reach || cj > ny + reach) return;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd(), pz = _mm_set1_pd(p[2]);
    const __m128d ov = _mm_set1_pd(grid.origin[1]), cv = _mm_set1_pd(cell), py = _mm_set1_pd(p[1]);
    const __m128d fv = _mm_set1_pd(flat), lv = _mm_set1_pd(lift), two = _mm_set1_pd(2.0);
#endif
    for (const Row& row : stencil) {
      const int64_t i = ci + row.di;
      if (i < 0 || i >= nx) continue;
      const int64_t j0 = std::max(cj - row.w, int64_t(0)), j1 = std::min(cj + row.w, ny - 1);
      if (j0 > j1) continue;
      const double dx = grid.origin[0] + double(i) * cell - p[0];
      // r2 - dx * dx - dy * dy, left to right as written.
      const double base = r2 - dx * dx;
      const size_t at = size_t(i * ny);
      int64_t j = j0;
#if defined(__SSE2__)
      const __m128d bv = _mm_set1_pd(base);
      __m128d jd = _mm_setr_pd(double(j), double(j + 1));
      for (; j + 1 <= j1; j += 2) {
        const __m128d dy = _mm_sub_pd(_mm_add_pd(ov, _mm_mul_pd(jd, cv)), py);
        const __m128d q = _mm_sub_pd(bv, _mm_mul_pd(dy, dy));
        const __m128d valid = _mm_cmpge_pd(q, zero);
        // Lanes outside the cap are zeroed before the root, which would otherwise be NaN; the mask
        // then keeps them from being written.
        const __m128d root = _mm_sqrt_pd(_mm_and_pd(q, valid));
        const __m128d cand = ellipsoid ? _mm_add_pd(pz, _mm_mul_pd(root, fv)) : _mm_sub_pd(_mm_add_pd(pz, root), lv);
        visit2(at + size_t(j), cand, valid);
        jd = _mm_add_pd(jd, two);
      }
#endif
      for (; j <= j1; ++j) {
        const double dy = grid.origin[1] + double(j) * cell - p[1];
        const double q = base - dy * dy;
        // Skips and does not break: a run can begin outside the cap and enter it further on.
        if (!(q >= 0.0)) continue;
        visit1(at + size_t(j), ellipsoid ? p[2] + std::sqrt(q) * flat : p[2] + std::sqrt(q) - lift);
      }
    }
  };
  double* h = m.heights.values.data();
#if defined(__SSE2__)
  auto raise2 = [&](size_t k, __m128d cand, __m128d valid) {
    const __m128d old = _mm_loadu_pd(h + k);
    const __m128d up = _mm_and_pd(valid, _mm_cmpgt_pd(cand, old));
    _mm_storeu_pd(h + k, _mm_or_pd(_mm_and_pd(up, cand), _mm_andnot_pd(up, old)));
  };
#else
  auto raise2 = nullptr;
#endif
  for (const Vec3& p : points)
    paint(p, raise2, [&](size_t k, double cand) {
      if (cand > h[k]) h[k] = cand;
    });
  // Labels need a second pass, because the winner of a cell is known once the heights are final. A
  // point labels the cells where its candidate comes within 1e-9 of the top, and on a tie the
  // later point wins. Points beyond the end of the labels give none.
  if (labels) {
    const auto& ls = *labels;
    Label* out = m.labels.values.data();
    for (size_t n = 0; n < points.size() && n < ls.size(); ++n) {
      const Label l = ls[n];
#if defined(__SSE2__)
      const __m128d tol = _mm_set1_pd(1e-9);
      auto label2 = [&](size_t k, __m128d cand, __m128d valid) {
        const int near = _mm_movemask_pd(_mm_and_pd(valid, _mm_cmpge_pd(cand, _mm_sub_pd(_mm_loadu_pd(h + k), tol))));
        if (near & 1) out[k] = l;
        if (near & 2) out[k + 1] = l;
      };
#else
      auto label2 = nullptr;
#endif
      paint(points[n], label2, [&](size_t k, double cand) {
        if (cand >= h[k] - 1e-9) out[k] = l;
      });
    }
  }
  return m;
}

// Raises the surface by a ball and lowers it again, which lifts pits too narrow for the ball. On
// flat ground at 0 with cell 1 and radius 2, a single cell at -1 rises to about -0.27. A radius
// that is not positive returns the input.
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
  // The outside counts as -infinity when raising and +infinity when lowering, so it wins neither
  // comparison and the border is not pulled down.
  const Raster<double> d = pass(input, -kInf, -kInf, true);
  const Raster<double> e = pass(d, kInf, kInf, false);
  // Closing does not lower a cell, and cells without a surface stay empty instead of being
  // bridged.
  return input.zip(e, [](double h, double ev) {
    if (!std::isfinite(h)) return h;
    return std::max(h, std::isfinite(ev) ? ev : -kInf);
  });
}

// Gives unlabelled cells with a finite height the label of a direct neighbour, in up to `passes`
// rounds. The first direction to offer a label wins.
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
      // Shifted afresh per direction, so labels set by an earlier direction count at once and can
      // turn a corner within one pass.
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

// Radius zero keeps the peaks at the points' own heights. The fill takes the closed heights as its
// mask and stops after eight passes, so cells farther from a label can remain 0.
HeightMap heights(std::span<const Vec3> points, std::span<const Label> labels, const Grid& grid,
                  double closing_radius) {
  HeightMap m = envelope(points, 0.0, grid, labels, false);
  m.heights = ball_closing(m.heights, grid.cell, closing_radius);
  m.labels = fill_labels(m.labels, m.heights, 8);
  return m;
}

}  // namespace qva_algo::aligner_bite
