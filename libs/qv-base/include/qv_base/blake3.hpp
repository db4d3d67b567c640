#pragma once
// BLAKE3 hashing: plain and keyed (32-byte key), one-shot or incremental.
//
// Used for content-addressed mesh blobs, file manifests and the keyed proof of
// the control handshake. Compression runs on the widest SIMD path the CPU
// offers (AVX2, SSE4.1, portable), picked at run time; every path gives the
// same bytes, so a digest never depends on the machine.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv_base {

inline constexpr std::size_t blake3_out_len = 32;
inline constexpr std::size_t blake3_key_len = 32;
inline constexpr std::size_t blake3_block_len = 64;
inline constexpr std::size_t blake3_chunk_len = 1024;

using Blake3Digest = std::array<std::uint8_t, blake3_out_len>;
using Blake3Key = std::array<std::uint8_t, blake3_key_len>;

// Compression back ends, narrowest first.
enum class Blake3Simd : std::uint8_t { portable, sse41, avx2 };

// True when this CPU (and build) can run the given path; portable always can.
bool blake3_simd_available(Blake3Simd simd);
// The widest available path; the default of every hasher.
Blake3Simd blake3_simd_best();
// "portable", "sse41", "avx2".
std::string_view blake3_simd_name(Blake3Simd simd);

class Blake3 {
 public:
  // A path the CPU lacks falls back to the portable one.
  explicit Blake3(Blake3Simd simd = blake3_simd_best());
  explicit Blake3(const Blake3Key& key, Blake3Simd simd = blake3_simd_best());

  Blake3& update(std::span<const std::uint8_t> bytes);
  Blake3& update(std::span<const std::byte> bytes);
  Blake3& update(std::string_view bytes);

  // The digest of everything given so far. The hasher is left untouched, so
  // more input may follow and finalize may be called again.
  Blake3Digest finalize() const;
  // Extendable output: fills `out` with the first out.size() output bytes; its
  // first 32 bytes equal finalize().
  void finalize(std::span<std::uint8_t> out) const;

  // Back to the state of a fresh hasher with the same key and path.
  void reset();

  Blake3Simd simd() const { return simd_; }

 private:
  struct Chunk {
    std::uint32_t cv[8];
    std::uint64_t counter;
    std::uint8_t buf[blake3_block_len];
    std::uint8_t buf_len;
    std::uint8_t blocks_done;
    std::size_t len() const { return std::size_t{blocks_done} * blake3_block_len + buf_len; }
  };

  void start_chunk(std::uint64_t counter);
  void chunk_update(const std::uint8_t* in, std::size_t n);
  void push_cv(const std::uint8_t cv[32], std::uint64_t chunk_counter);
  void merge_stack(std::uint64_t total_chunks);
  void subtree_cv(const std::uint8_t* in, std::uint64_t chunks, std::uint64_t counter,
                  std::uint8_t out[32]) const;

  std::uint32_t key_[8];
  std::uint32_t flags_;
  Blake3Simd simd_;
  Chunk chunk_;
  // Chaining values of complete subtrees, left to right; at most one per bit
  // of a 64-bit chunk counter plus the one pushed before a merge.
  std::uint8_t stack_[56][32];
  std::uint8_t stack_len_;
};

Blake3Digest blake3(std::span<const std::uint8_t> bytes);
Blake3Digest blake3(std::span<const std::byte> bytes);
Blake3Digest blake3(std::string_view bytes);
Blake3Digest blake3_keyed(const Blake3Key& key, std::span<const std::uint8_t> bytes);
Blake3Digest blake3_keyed(const Blake3Key& key, std::span<const std::byte> bytes);
Blake3Digest blake3_keyed(const Blake3Key& key, std::string_view bytes);

// 64 lower-case hexadecimal digits.
std::string to_hex(const Blake3Digest& digest);

}  // namespace qv_base
