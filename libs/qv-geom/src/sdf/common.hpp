#pragma once
// Small numeric rules shared by the distance-field sources.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "qv_base/numtext.hpp"

namespace qv_geom::sdf::detail {

// Smallest normal f32: an inside voxel never holds a zero.
inline constexpr float kTiny = 1.17549435e-38f;
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// min and max that return the other operand when exactly one is NaN. Equal
// operands of either zero sign resolve the same way whatever their order:
// min gives -0, max gives +0.
// Written with selects only, so that block loops vectorise.
inline float fmin2(float a, float b) {
  const uint32_t ua = std::bit_cast<uint32_t>(a), ub = std::bit_cast<uint32_t>(b);
  float r = a < b ? a : b;
  r = (b != b) ? a : r;
  return (a == b) ? std::bit_cast<float>(ua | ub) : r;
}
inline float fmax2(float a, float b) {
  const uint32_t ua = std::bit_cast<uint32_t>(a), ub = std::bit_cast<uint32_t>(b);
  float r = a > b ? a : b;
  r = (b != b) ? a : r;
  return (a == b) ? std::bit_cast<float>(ua & ub) : r;
}

// Clamp to [-band, band]; a NaN stays NaN.
inline float clamp_band(float v, float band) {
  const float r = fmin2(band, fmax2(-band, v));
  return (v != v) ? v : r;
}

// Inside value of a distance: -max(d, 2^-126).
inline float inside_value(float d) { return -fmax2(d, kTiny); }

inline std::string num(float v) { return qv_base::num_plain(v); }

// A non-negative finite number (either zero passes).
inline bool finite_non_negative(float v) { return std::isfinite(v) && !(v < 0.0f); }

// Saturating f32 -> i32 (NaN gives 0).
inline int32_t sat_i32(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

// Whether a voxel one in from every face of its block (x, y and z in
// 1..6) has a bit of a block mask (bit x + 8 y of word z) at one of its 26
// neighbours: three rows of 3x3 bits in each of three words, without the
// voxel's own bit.
inline bool interior_neighbour_in(const std::array<uint64_t, 8>& m, uint32_t s) {
  const uint32_t x = s & 7, y = (s >> 3) & 7, z = s >> 6;
  const uint64_t ring = uint64_t{0x070707} << (8 * (y - 1) + (x - 1));
  return (((m[z - 1] | m[z + 1]) & ring) | (m[z] & ring & ~(uint64_t{1} << (s & 63)))) != 0;
}

}  // namespace qv_geom::sdf::detail
