// Portable BLAKE3 compression: the reference point every SIMD path must match.
#include "blake3_impl.hpp"

namespace qv_base::b3 {
namespace {

// `n` must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit word.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  v[a] = v[a] + v[b] + mx;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + my;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

}  // namespace

// Reads all 64 bytes of `block` whatever `block_len` says, so a short block must arrive padded by
// the caller.
void compress(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint32_t block_len,
              std::uint64_t counter, std::uint32_t flags, std::uint32_t out[16]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  std::uint32_t v[16] = {cv[0],  cv[1],  cv[2],  cv[3],
                         cv[4],  cv[5],  cv[6],  cv[7],
                         kIv[0], kIv[1], kIv[2], kIv[3],
                         static_cast<std::uint32_t>(counter),
                         static_cast<std::uint32_t>(counter >> 32),
                         block_len,
                         flags};
  // Unrolled, so that the message indices become constants.
  #pragma GCC unroll 7
  for (const auto& s : kSchedule) {
    // These four calls work on the columns of the 4x4 state and share no words; the next four work
    // on its diagonals and need all the columns finished.
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) {
    out[i] = v[i] ^ v[i + 8];
    out[i + 8] = v[i + 8] ^ cv[i];
  }
}

// Chains each input's blocks one after another. Input i is read to its end before its 32 bytes are
// written, which is what lets `out` overlap the inputs; a count of 0 writes nothing.
void hash_lanes_portable(const Lanes& job) {
  for (std::size_t i = 0; i < job.count; ++i) {
    const std::uint8_t* in = job.in + i * job.stride;
    std::uint32_t cv[8];
    std::memcpy(cv, job.key, sizeof cv);
    const std::uint64_t counter = job.counter + i * job.counter_step;
    for (std::size_t b = 0; b < job.blocks; ++b) {
      std::uint32_t flags = job.flags;
      // With `blocks` equal to 1 the same block is first and last and takes both flag sets.
      if (b == 0) flags |= job.flags_start;
      if (b + 1 == job.blocks) flags |= job.flags_end;
      std::uint32_t out[16];
      compress(cv, in + 64 * b, 64, counter, flags, out);
      std::memcpy(cv, out, sizeof cv);
    }
    // Goes through store32 so that the bytes are little-endian on any host.
    for (int w = 0; w < 8; ++w) store32(job.out + 32 * i + 4 * w, cv[w]);
  }
}

}  // namespace qv_base::b3
