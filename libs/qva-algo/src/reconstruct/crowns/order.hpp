#pragma once
// Orders shared by the crown reconstruction: IEEE total order keys and the
// saturating conversions of its closing rules.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qva_algo::reconstruct::detail {

// Integer key that sorts doubles in the IEEE 754 total order.
inline int64_t total_key(double x) {
  const int64_t b = std::bit_cast<int64_t>(x);
  return b < 0 ? (b ^ std::numeric_limits<int64_t>::max()) : b;
}

// NaN gives 0, values beyond the range its limits; truncation towards zero.
inline uint64_t sat_u64(double x) {
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}
inline int64_t sat_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}
// Nearest integer, halves to even (the default rounding mode).
inline double round_even(double x) { return std::nearbyint(x); }

}  // namespace qva_algo::reconstruct::detail
