#pragma once
// Internals shared by the BLAKE3 front end and its compression back ends.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv_base::b3 {

inline constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

inline constexpr std::uint32_t kChunkStart = 1u << 0;
inline constexpr std::uint32_t kChunkEnd = 1u << 1;
inline constexpr std::uint32_t kParent = 1u << 2;
inline constexpr std::uint32_t kRoot = 1u << 3;
inline constexpr std::uint32_t kKeyedHash = 1u << 4;

// Message word order of each of the seven rounds: round r+1 reads word
// kPerm[i] of round r's order at position i.
inline constexpr std::uint8_t kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// One compression of a 64-byte block; `out` receives all 16 output words
// (the first 8 are the chaining value).
void compress(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint32_t block_len,
              std::uint64_t counter, std::uint32_t flags, std::uint32_t out[16]);

// Many independent inputs of whole blocks, hashed side by side. Input i
// starts at in + i * stride and is `blocks` blocks long; it starts from
// `key`, uses counter `counter + i` (or `counter` for all when
// `counter_step` is 0), sets `flags_start` on its first block and
// `flags_end` on its last. Its 32-byte chaining value goes to out + 32 * i.
// `out` may overlap the inputs as long as out + 32 * i never lies past the
// start of input i (parents reduced in place).
struct Lanes {
  const std::uint8_t* in;
  std::size_t stride;
  std::size_t count;
  std::size_t blocks;
  const std::uint32_t* key;
  std::uint64_t counter;
  std::uint64_t counter_step;
  std::uint32_t flags;
  std::uint32_t flags_start;
  std::uint32_t flags_end;
  std::uint8_t* out;
};

// The lanes of `job` from `first` on.
inline Lanes tail(const Lanes& job, std::size_t first) {
  Lanes t = job;
  t.in += first * job.stride;
  t.count -= first;
  t.counter += first * job.counter_step;
  t.out += 32 * first;
  return t;
}

void hash_lanes_portable(const Lanes& job);
#if defined(__x86_64__) || defined(__i386__)
#define QV_BLAKE3_X86 1
void hash_lanes_sse41(const Lanes& job);
void hash_lanes_avx2(const Lanes& job);
#endif

}  // namespace qv_base::b3
