#include "order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"

namespace qv_geom::detail {
namespace {

// Spreads the low 10 bits of v to every third bit.
uint64_t spread(uint64_t v) {
  v &= 0x3ff;
  v = (v | (v << 16)) & 0x30000ff;
  v = (v | (v << 8)) & 0x300f00f;
  v = (v | (v << 4)) & 0x30c30c3;
  v = (v | (v << 2)) & 0x9249249;
  return v;
}

bool finite3(const qv_mesh::Vec3f& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

std::vector<uint32_t> coherent_order(std::span<const qv_mesh::Vec3f> points) {
  const size_t n = points.size();
  if (n < kCoherentBatch || n > std::numeric_limits<uint32_t>::max()) return {};
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -std::numeric_limits<double>::infinity();
  }
  for (const auto& p : points) {
    if (!finite3(p)) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], double(p[k]));
      hi[k] = std::max(hi[k], double(p[k]));
    }
  }
  double scale[3];
  for (int k = 0; k < 3; ++k) scale[k] = hi[k] > lo[k] ? 1023.0 / (hi[k] - lo[k]) : 0.0;
  // Key: the 30-bit curve position above the 32-bit query number, so every
  // key is distinct and the sort is deterministic.
  std::vector<uint64_t> keys(n);
  qv_jobs::par_for(n, 4096, [&](size_t i) {
    const auto& p = points[i];
    uint64_t code = uint64_t(1) << 30;  // non-finite: after every finite point
    if (finite3(p)) {
      code = 0;
      for (int k = 0; k < 3; ++k) code |= spread(uint64_t((double(p[k]) - lo[k]) * scale[k])) << k;
    }
    keys[i] = (code << 32) | uint64_t(i);
  });
  qv_jobs::par_sort(keys.begin(), keys.end());
  std::vector<uint32_t> order(n);
  qv_jobs::par_for(n, 4096, [&](size_t i) { order[i] = uint32_t(keys[i]); });
  return order;
}

}  // namespace qv_geom::detail
