// AVX2 BLAKE3 back end: eight inputs side by side, one per 32-bit lane.
// Built without -mavx2; each function carries its own target attribute and
// the front end calls it only when the CPU has AVX2.
#include "blake3_impl.hpp"

#ifdef QV_BLAKE3_X86
#include <immintrin.h>

// The small helpers need the attribute as well: the compiler refuses to inline an AVX2 intrinsic
// into a function whose target lacks AVX2.
#define QV_AVX2 __attribute__((target("avx2")))

namespace qv_base::b3 {
namespace {

QV_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
QV_AVX2 inline __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

QV_AVX2 inline __m256i rot16(__m256i x) {
  // A right rotation by whole bytes is one shuffle: 0x11223344 becomes 0x33441122. The indices
  // stand twice because the shuffle works within each 128-bit half.
  const __m256i m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                     2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, m);
}
QV_AVX2 inline __m256i rot12(__m256i x) {
  // Twelve is no whole number of bytes and AVX2 has no 32-bit rotate, hence two shifts that add up
  // to 32.
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
QV_AVX2 inline __m256i rot8(__m256i x) {
  const __m256i m = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,  //
                                     1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  return _mm256_shuffle_epi8(x, m);
}
QV_AVX2 inline __m256i rot7(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

// Each v[i] holds word i of eight separate states, so one call mixes all eight and no data crosses
// lanes. Each step uses the result of the one before, so their order is fixed.
QV_AVX2 inline void g(__m256i* v, int a, int b, int c, int d, __m256i mx, __m256i my) {
  v[a] = add(add(v[a], v[b]), mx);
  v[d] = rot16(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot12(xor_(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), my);
  v[d] = rot8(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot7(xor_(v[b], v[c]));
}

// 8x8 transpose of 32-bit words: row i of the input becomes column i.
QV_AVX2 inline void transpose8(__m256i* r) {
  // Unpacking works inside 128-bit halves: after both rounds u0 holds word 0 of rows 0 to 3 in its
  // low half and word 4 of the same rows in its high half.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  // 0x20 joins the low halves, giving columns 0 to 3; 0x31 joins the high halves, giving columns 4
  // to 7.
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Eight lanes; lanes past `count` repeat the last real input and are dropped.
QV_AVX2 void hash8(const Lanes& job, std::size_t first, std::size_t count, std::uint8_t* out) {
  const std::uint8_t* in[8];
  alignas(32) std::uint32_t lo[8], hi[8];
  for (std::size_t i = 0; i < 8; ++i) {
    // With count 5, lanes 5 to 7 read input first + 4 again, which keeps every load within the
    // job's inputs. count must be at least 1, or count - 1 wraps.
    const std::size_t lane = first + (i < count ? i : count - 1);
    in[i] = job.in + lane * job.stride;
    // The step is 1 for chunks, which are numbered in turn, and 0 for parents, which all use
    // counter 0.
    const std::uint64_t c = job.counter + lane * job.counter_step;
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  const __m256i counter_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
  const __m256i counter_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
  // Only full blocks come here; the front end compresses a partly filled last block itself.
  const __m256i block_len = _mm256_set1_epi32(64);

  __m256i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(job.key[i]));

  for (std::size_t b = 0; b < job.blocks; ++b) {
    std::uint32_t flags = job.flags;
    // A job of one block gets both the start and the end flags; parent jobs pass 0 for both.
    if (b == 0) flags |= job.flags_start;
    if (b + 1 == job.blocks) flags |= job.flags_end;

    __m256i m[16];
    for (int i = 0; i < 8; ++i) {
      const std::uint8_t* p = in[i] + 64 * b;
      // Eight streams a chunk apart: fetch a few blocks ahead of each.
      _mm_prefetch(reinterpret_cast<const char*>(p + 256), _MM_HINT_T0);
      // m[i] takes the first half of input i's block and m[i + 8] the second. After the two
      // transposes m[w] holds message word w of all eight inputs, as g expects.
      m[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      m[i + 8] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    }
    transpose8(m);
    transpose8(m + 8);

    __m256i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm256_set1_epi32(static_cast<int>(kIv[0])),
                     _mm256_set1_epi32(static_cast<int>(kIv[1])),
                     _mm256_set1_epi32(static_cast<int>(kIv[2])),
                     _mm256_set1_epi32(static_cast<int>(kIv[3])),
                     counter_lo,
                     counter_hi,
                     block_len,
                     _mm256_set1_epi32(static_cast<int>(flags))};
    // Unrolled, so that the message indices become constants.
    #pragma GCC unroll 7
    for (const auto& s : kSchedule) {
      // Four calls mix the columns of the 4x4 state, the next four its diagonals.
      g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    // The chaining value needs just the first eight output words, so the other half is not
    // computed.
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
  }

  // Back from one word per register to one whole chaining value per register. Output is written
  // only after all eight inputs are read, which lets the front end reduce parents in place with in
  // and out the same buffer.
  transpose8(h);
  if (count == 8) {
    for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), h[i]);
  } else {
    // Storing all eight results directly would write past the 32 * count bytes that belong to this
    // group.
    alignas(32) std::uint8_t tmp[8 * 32];
    for (int i = 0; i < 8; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(tmp + 32 * i), h[i]);
    std::memcpy(out, tmp, 32 * count);
  }
}

}  // namespace

// A short tail goes to a narrower path: padding lanes cost as much as real
// ones. AVX2 implies SSE4.1.
QV_AVX2 void hash_lanes_avx2(const Lanes& job) {
  std::size_t first = 0;
  // A group of five to eight inputs runs here, four or fewer are left over: 13 inputs make a group
  // of 8 and a padded group of 5, while 12 make a group of 8 and leave 4 for SSE4.1.
  for (; first + 4 < job.count; first += 8) {
    const std::size_t n = job.count - first < 8 ? job.count - first : 8;
    hash8(job, first, n, job.out + 32 * first);
  }
  // After a padded group first lies beyond job.count, so nothing is hashed twice.
  if (first < job.count) hash_lanes_sse41(tail(job, first));
}

}  // namespace qv_base::b3
#endif
