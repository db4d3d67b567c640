#pragma once
// The floating-point rules the trim results depend on, kept in one place so
// every step rounds, orders and sums the same way.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace qva_algo::trim::num {

// Nearest integer, ties to even, whatever the current rounding mode.
inline double round_even(double x) {
  const double r = std::round(x);  // half away from zero
  if (std::fabs(r - x) == 0.5) return 2.0 * std::round(x * 0.5);
  return r;
}

// Nearest integer, ties away from zero.
inline double round_half_away(double x) { return std::round(x); }

// Reported measures: hundredths, ties to even.
inline double round2(double x) { return round_even(x * 100.0) / 100.0; }

// IEEE-754 total order key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline int64_t total_key(double x) {
  const auto b = std::bit_cast<int64_t>(x);
  return b < 0 ? b ^ std::numeric_limits<int64_t>::max() : b;
}
inline bool total_less(double a, double b) { return total_key(a) < total_key(b); }

inline void sort_total(std::span<double> v) { std::sort(v.begin(), v.end(), total_less); }
inline void stable_sort_total(std::span<double> v) { std::stable_sort(v.begin(), v.end(), total_less); }

// Middle value in total order (mean of the two middle ones for an even
// count); NaN for no values. Reorders the values.
inline double median(std::span<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  sort_total(v);
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) * 0.5;
}
inline double median_of(std::vector<double> v) { return median(v); }

// Pairwise (cascade) sum: halves summed recursively, so the rounding error
// grows with log n and the result does not depend on how a caller splits.
inline double pairwise_sum(std::span<const double> v) {
  if (v.empty()) return 0.0;
  if (v.size() == 1) return v[0];
  const size_t h = v.size() / 2;
  return pairwise_sum(v.first(h)) + pairwise_sum(v.subspan(h));
}

// Gaussian weight exp(-d^2 / (2 s^2)), never cut off at some radius.
inline double gaussian(double d2, double sigma) { return std::exp(-d2 / (2.0 * sigma * sigma)); }

// floor(x) as a signed 64-bit integer, saturating; NaN gives 0.
inline int64_t floor_i64(double x) {
  if (std::isnan(x)) return 0;
  const double f = std::floor(x);
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// Reduction into [0, |p|) by the floating remainder.
inline double wrap_period(double a, double p) {
  double r = std::fmod(a, p);
  if (r < 0.0) r += std::fabs(p);
  return r;
}

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kDegPerRad = 57.29577951308232;

}  // namespace qva_algo::trim::num
