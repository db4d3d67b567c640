#pragma once
// Occlusal height rasters: values on a regular grid over the occlusal plane,
// the grid's placement, bilinear sampling, vertical gaps and the height maps
// of point clouds (envelope, ball closing, label filling).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "qva_algo/vec.hpp"

namespace qva_algo::aligner_bite {

using Label = int64_t;
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Largest raster a grid may describe; every raster sized by input stays below.
inline constexpr size_t kMaxCells = size_t(1) << 22;

// Row-major values: cell (i, j) at i * cols + j; rows along x, cols along y.
template <class T>
struct Raster {
  std::vector<T> values;
  size_t rows = 0;
  size_t cols = 0;

  static Raster filled(size_t rows, size_t cols, T v) { return {std::vector<T>(rows * cols, v), rows, cols}; }
  size_t size() const { return values.size(); }
  T at(size_t i, size_t j) const { return values[i * cols + j]; }
  void set(size_t i, size_t j, T v) { values[i * cols + j] = v; }

  template <class F>
  auto map(F&& f) const -> Raster<std::decay_t<std::invoke_result_t<F&, T>>> {
    using R = std::decay_t<std::invoke_result_t<F&, T>>;
    Raster<R> out{std::vector<R>(values.size()), rows, cols};
    for (size_t k = 0; k < values.size(); ++k) out.values[k] = f(T(values[k]));
    return out;
  }
  // Index by index over as many cells as both hold; this raster's shape.
  template <class U, class F>
  auto zip(const Raster<U>& o, F&& f) const -> Raster<std::decay_t<std::invoke_result_t<F&, T, U>>> {
    using R = std::decay_t<std::invoke_result_t<F&, T, U>>;
    const size_t n = std::min(values.size(), o.values.size());
    Raster<R> out{std::vector<R>(n), rows, cols};
    for (size_t k = 0; k < n; ++k) out.values[k] = f(T(values[k]), U(o.values[k]));
    return out;
  }
  // Cell (i, j) holds cell (i + di, j + dj), or fill outside.
  Raster shifted(int64_t di, int64_t dj, T fill) const {
    Raster out{std::vector<T>(values.size(), fill), rows, cols};
    const auto r = int64_t(rows), c = int64_t(cols);
    for (int64_t i = 0; i < r; ++i) {
      const int64_t si = i + di;
      if (si < 0 || si >= r) continue;
      for (int64_t j = 0; j < c; ++j) {
        const int64_t sj = j + dj;
        if (sj < 0 || sj >= c) continue;
        out.values[size_t(i * c + j)] = values[size_t(si * c + sj)];
      }
    }
    return out;
  }
  bool operator==(const Raster&) const = default;
};

// Nearest integer, halves to even; NaN gives 0, beyond the range saturates.
int64_t round_index(double v);
// Integer part of max(ceil(v), 0), saturating; NaN gives 0.
size_t ceil_count(double v);
// ceil(v) as a signed integer, saturating; NaN gives 0.
int64_t ceil_index(double v);

struct Grid {
  Vec2 origin{0.0, 0.0};  // centre of cell (0, 0)
  size_t nx = 0;
  size_t ny = 0;
  double cell = 0.25;

  // Cells from min to max: n(d) = ceil(d / cell) clamped at 0, plus 1.
  static Grid make(const Vec2& min, const Vec2& max, double cell);
  size_t cells() const;
  Vec2 centre(size_t i, size_t j) const { return {origin[0] + double(i) * cell, origin[1] + double(j) * cell}; }
  // Bilinear height under each point, fill outside or next to a non-finite
  // cell; with a slope limit, corners spanning more than tan * cell give
  // their minimum.
  std::vector<double> sample(const Raster<double>& heights, std::span<const Vec3> points, double fill,
                             std::optional<double> max_slope_deg) const;
  bool operator==(const Grid&) const = default;
};

// Height of each point above the surface (60° step limit); +inf where there
// is no surface under it.
std::vector<double> gaps(const Grid& grid, const Raster<double>& heights, std::span<const Vec3> points);

struct HeightMap {
  Raster<double> heights;
  Raster<Label> labels;
};

// Upper envelope of balls (sphere) or vertically flattened balls (ellipsoid,
// half-axis min(cap, r)) on the points; labels of the points reaching each
// cell's height, the last one winning.
HeightMap envelope(std::span<const Vec3> points, double radius, const Grid& grid,
                   std::optional<std::span<const Label>> labels, bool ellipsoid, double cap = 0.0);
// Grey-scale closing with a ball: raises grooves narrower than the ball.
Raster<double> ball_closing(const Raster<double>& heights, double cell, double radius);
// Spreads labels into finite unlabelled cells, one cell per pass.
Raster<Label> fill_labels(const Raster<Label>& labels, const Raster<double>& heights, unsigned passes);
// Height map of an arch: envelope at radius 0, ball closing, 8 label passes.
HeightMap heights(std::span<const Vec3> points, std::span<const Label> labels, const Grid& grid,
                  double closing_radius);

}  // namespace qva_algo::aligner_bite
