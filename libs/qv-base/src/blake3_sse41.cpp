// SSE4.1 BLAKE3 back end: four inputs side by side, one per 32-bit lane.
// Built without -msse4.1; each function carries its own target attribute and
// the front end calls it only when the CPU has SSE4.1.
#include "blake3_impl.hpp"

#ifdef QV_BLAKE3_X86
#include <immintrin.h>

#define QV_SSE41 __attribute__((target("sse4.1")))

namespace qv_base::b3 {
namespace {

QV_SSE41 inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
QV_SSE41 inline __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

QV_SSE41 inline __m128i rot16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
QV_SSE41 inline __m128i rot12(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
QV_SSE41 inline __m128i rot8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
QV_SSE41 inline __m128i rot7(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

QV_SSE41 inline void g(__m128i* v, int a, int b, int c, int d, __m128i mx, __m128i my) {
  v[a] = add(add(v[a], v[b]), mx);
  v[d] = rot16(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot12(xor_(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), my);
  v[d] = rot8(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot7(xor_(v[b], v[c]));
}

// 4x4 transpose of 32-bit words: row i of the input becomes column i.
QV_SSE41 inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
  const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

// Four lanes; lanes past `count` repeat the last real input and are dropped.
QV_SSE41 void hash4(const Lanes& job, std::size_t first, std::size_t count, std::uint8_t* out) {
  const std::uint8_t* in[4];
  alignas(16) std::uint32_t lo[4], hi[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t lane = first + (i < count ? i : count - 1);
    in[i] = job.in + lane * job.stride;
    const std::uint64_t c = job.counter + lane * job.counter_step;
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  const __m128i counter_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i counter_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
  const __m128i block_len = _mm_set1_epi32(64);

  __m128i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(job.key[i]));

  for (std::size_t b = 0; b < job.blocks; ++b) {
    std::uint32_t flags = job.flags;
    if (b == 0) flags |= job.flags_start;
    if (b + 1 == job.blocks) flags |= job.flags_end;

    // m[4 * q + i] holds word 4q + i of every lane once transposed.
    __m128i m[16];
    for (int q = 0; q < 4; ++q) {
      for (int i = 0; i < 4; ++i)
        m[4 * q + i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + 64 * b + 16 * q));
      transpose4(m[4 * q], m[4 * q + 1], m[4 * q + 2], m[4 * q + 3]);
    }

    __m128i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm_set1_epi32(static_cast<int>(kIv[0])),
                     _mm_set1_epi32(static_cast<int>(kIv[1])),
                     _mm_set1_epi32(static_cast<int>(kIv[2])),
                     _mm_set1_epi32(static_cast<int>(kIv[3])),
                     counter_lo,
                     counter_hi,
                     block_len,
                     _mm_set1_epi32(static_cast<int>(flags))};
    // Unrolled, so that the message indices become constants.
    #pragma GCC unroll 7
    for (const auto& s : kSchedule) {
      g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
  }

  // Lane i's chaining value is word i of h[0..7]: transpose both halves.
  transpose4(h[0], h[1], h[2], h[3]);
  transpose4(h[4], h[5], h[6], h[7]);
  alignas(16) std::uint8_t tmp[4 * 32];
  for (int i = 0; i < 4; ++i) {
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp + 32 * i), h[i]);
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp + 32 * i + 16), h[i + 4]);
  }
  std::memcpy(out, tmp, 32 * count);
}

}  // namespace

// A single lane is cheaper on the portable path than padded to four.
QV_SSE41 void hash_lanes_sse41(const Lanes& job) {
  std::size_t first = 0;
  for (; first + 1 < job.count; first += 4) {
    const std::size_t n = job.count - first < 4 ? job.count - first : 4;
    hash4(job, first, n, job.out + 32 * first);
  }
  if (first < job.count) hash_lanes_portable(tail(job, first));
}

}  // namespace qv_base::b3
#endif
