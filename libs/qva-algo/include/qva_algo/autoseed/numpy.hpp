#pragma once
// The list arithmetic the seeding is written on. Each operation follows
// numpy's own rule, including the order in which sums are formed and the
// two-branch interpolation of the percentiles, so the values match numpy's
// bit for bit. Sorts use the IEEE total order.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/vec.hpp"

namespace qva_algo::autoseed::numpy {

// Not empty; p in percent.
double percentile(std::span<const double> values, double p);
// The same on values already sorted ascending.
double percentile_sorted(std::span<const double> sorted, double p);
// Not empty.
double median(std::span<const double> values);
// Summed from -0.0 in index order; NaN for no values.
double mean(std::span<const double> values);
// Window 2h + 1 of equal weights, the end values repeated beyond the ends.
std::vector<double> moving_average(std::span<const double> values, size_t h);
// numpy.convolve(values, ones(w), "same").
std::vector<double> moving_sum_same(std::span<const double> values, size_t w);
std::vector<double> arange(double start, double stop, double step);
// n >= 1.
std::vector<double> linspace(double start, double stop, size_t n);
// xp ascending and not empty; fp at least as long as xp.
double interp(double x, std::span<const double> xp, std::span<const double> fp);
// Gaps filled linearly over the index; none when no value is a number.
std::optional<std::vector<double>> fill_nan(std::span<const double> values);
// Least squares with three coefficients through the SVD; zeros for no rows.
std::array<double, 3> lstsq3(std::span<const std::array<double, 3>> rows, std::span<const double> rhs);
// The points at the truncated positions of linspace(0, L - 1, n); all of
// them when n >= L, and the last one for n = 1.
std::vector<Vec3> subsample(std::span<const Vec3> points, size_t n);

// Float-to-count conversion: truncating, saturating, NaN and negatives 0.
size_t to_index(double v);
// Nearest integer with ties to even, then to_index.
size_t round_index(double v);

}  // namespace qva_algo::autoseed::numpy

namespace qva_algo::autoseed {
// Indices sorted by x, then y, then z in the total order; stable.
std::vector<size_t> lexsort_xyz(std::span<const Vec3> points);
}  // namespace qva_algo::autoseed
