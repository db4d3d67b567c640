#pragma once
// Float rules of the trim cutting steps: IEEE-754 total order and rounding
// with ties to even.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qva_algo::trim::cut {

inline int64_t total_key(double x) {
  const auto b = std::bit_cast<int64_t>(x);
  return b < 0 ? b ^ std::numeric_limits<int64_t>::max() : b;
}
inline bool total_less(double a, double b) { return total_key(a) < total_key(b); }

// Nearest integer, ties to even, whatever the rounding mode.
inline double round_even(double x) {
  const double r = std::round(x);
  if (std::fabs(r - x) == 0.5) return 2.0 * std::round(x * 0.5);
  return r;
}

}  // namespace qva_algo::trim::cut
