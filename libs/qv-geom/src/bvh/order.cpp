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

// Sorts keys (31-bit curve position above a 32-bit query number) by their
// position, stable: three passes of a radix sort on the upper half, in
// parallel chunks that each keep their own order. Equal positions stay in
// query order, so the result is the keys' plain sorted order.
void radix_sort_codes(std::vector<uint64_t>& keys) {
  constexpr int kBits = 11;
  constexpr size_t kBuckets = size_t(1) << kBits;
  constexpr size_t kChunk = size_t(1) << 16;
  const size_t n = keys.size();
  const size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<uint64_t> tmp(n);
  std::vector<uint32_t> count(chunks * kBuckets);
  for (int shift = 32; shift < 63; shift += kBits) {
    auto bucket = [shift](uint64_t k) { return size_t(k >> shift) & (kBuckets - 1); };
    std::fill(count.begin(), count.end(), 0u);
    qv_jobs::par_for(chunks, 1, [&](size_t p) {
      uint32_t* c = count.data() + p * kBuckets;
      for (size_t i = p * kChunk, e = std::min(n, i + kChunk); i < e; ++i) ++c[bucket(keys[i])];
    });
    // Start of every (bucket, chunk): buckets in order, chunks in order inside each.
    uint32_t at = 0;
    for (size_t b = 0; b < kBuckets; ++b)
      for (size_t p = 0; p < chunks; ++p) {
        const uint32_t c = count[p * kBuckets + b];
        count[p * kBuckets + b] = at;
        at += c;
      }
    qv_jobs::par_for(chunks, 1, [&](size_t p) {
      uint32_t* c = count.data() + p * kBuckets;
      for (size_t i = p * kChunk, e = std::min(n, i + kChunk); i < e; ++i) tmp[c[bucket(keys[i])]++] = keys[i];
    });
    keys.swap(tmp);
  }
}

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
  radix_sort_codes(keys);
  std::vector<uint32_t> order(n);
  qv_jobs::par_for(n, 4096, [&](size_t i) { order[i] = uint32_t(keys[i]); });
  return order;
}

}  // namespace qv_geom::detail
