// BLAKE3 front end: chunk state, the stack of subtree chaining values, root
// output and the choice of compression back end.
#include "qv_base/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cassert>

#include "blake3_impl.hpp"

namespace qv_base {
namespace {

using b3::Lanes;

struct Cpu {
  bool sse41 = false;
  bool avx2 = false;
};

const Cpu& cpu() {
  static const Cpu c = [] {
    Cpu r;
#ifdef QV_BLAKE3_X86
    __builtin_cpu_init();
    r.sse41 = __builtin_cpu_supports("sse4.1");
    r.avx2 = __builtin_cpu_supports("avx2");
#endif
    return r;
  }();
  return c;
}

using LanesFn = void (*)(const Lanes&);

LanesFn lanes_fn(Blake3Simd simd) {
  switch (simd) {
#ifdef QV_BLAKE3_X86
    case Blake3Simd::avx2:
      return b3::hash_lanes_avx2;
    case Blake3Simd::sse41:
      return b3::hash_lanes_sse41;
#endif
    default:
      return b3::hash_lanes_portable;
  }
}

// The inputs of one compression whose output is still to be taken: either a
// chaining value, or root output bytes under the ROOT flag.
struct Node {
  std::uint32_t cv[8];
  std::uint8_t block[64];
  std::uint32_t block_len;
  std::uint64_t counter;
  std::uint32_t flags;

  void chaining_value(std::uint8_t out[32]) const {
    std::uint32_t w[16];
    b3::compress(cv, block, block_len, counter, flags, w);
    for (int i = 0; i < 8; ++i) b3::store32(out + 4 * i, w[i]);
  }

  // Output block i is the compression with counter i.
  void root_bytes(std::span<std::uint8_t> out) const {
    std::uint64_t index = 0;
    for (std::size_t pos = 0; pos < out.size(); pos += 64, ++index) {
      std::uint32_t w[16];
      b3::compress(cv, block, block_len, index, flags | b3::kRoot, w);
      std::uint8_t bytes[64];
      for (int i = 0; i < 16; ++i) b3::store32(bytes + 4 * i, w[i]);
      std::memcpy(out.data() + pos, bytes, std::min<std::size_t>(64, out.size() - pos));
    }
  }
};

Node parent_node(const std::uint32_t key[8], std::uint32_t flags, const std::uint8_t left[32],
                 const std::uint8_t right[32]) {
  Node n;
  std::memcpy(n.cv, key, sizeof n.cv);
  std::memcpy(n.block, left, 32);
  std::memcpy(n.block + 32, right, 32);
  n.block_len = 64;
  n.counter = 0;
  n.flags = flags | b3::kParent;
  return n;
}

// The last block of a chunk, zero-padded.
Node chunk_node(const std::uint32_t cv[8], const std::uint8_t* buf, std::uint8_t len,
                std::uint64_t counter, std::uint32_t flags) {
  Node n;
  std::memcpy(n.cv, cv, sizeof n.cv);
  std::memcpy(n.block, buf, len);
  std::memset(n.block + len, 0, 64 - len);
  n.block_len = len;
  n.counter = counter;
  n.flags = flags | b3::kChunkEnd;
  return n;
}

// Subtrees up to this many chunks are hashed as one batch of lanes, then
// reduced level by level, also as batches.
constexpr std::uint64_t kBatchChunks = 64;

}  // namespace

bool blake3_simd_available(Blake3Simd simd) {
  switch (simd) {
    case Blake3Simd::portable:
      return true;
    case Blake3Simd::sse41:
      return cpu().sse41;
    case Blake3Simd::avx2:
      return cpu().avx2;
  }
  return false;
}

Blake3Simd blake3_simd_best() {
  if (cpu().avx2) return Blake3Simd::avx2;
  if (cpu().sse41) return Blake3Simd::sse41;
  return Blake3Simd::portable;
}

std::string_view blake3_simd_name(Blake3Simd simd) {
  switch (simd) {
    case Blake3Simd::portable:
      return "portable";
    case Blake3Simd::sse41:
      return "sse41";
    case Blake3Simd::avx2:
      return "avx2";
  }
  return "?";
}

Blake3::Blake3(Blake3Simd simd)
    : flags_(0), simd_(blake3_simd_available(simd) ? simd : Blake3Simd::portable) {
  std::memcpy(key_, b3::kIv, sizeof key_);
  reset();
}

Blake3::Blake3(const Blake3Key& key, Blake3Simd simd)
    : flags_(b3::kKeyedHash), simd_(blake3_simd_available(simd) ? simd : Blake3Simd::portable) {
  for (int i = 0; i < 8; ++i) key_[i] = b3::load32(key.data() + 4 * i);
  reset();
}

void Blake3::reset() {
  stack_len_ = 0;
  start_chunk(0);
}

void Blake3::start_chunk(std::uint64_t counter) {
  std::memcpy(chunk_.cv, key_, sizeof chunk_.cv);
  chunk_.counter = counter;
  chunk_.buf_len = 0;
  chunk_.blocks_done = 0;
}

// Feeds at most the rest of the current chunk. The last block stays buffered:
// only when more bytes follow is it known not to need CHUNK_END.
void Blake3::chunk_update(const std::uint8_t* in, std::size_t n) {
  auto compress_block = [this](const std::uint8_t* block) {
    const std::uint32_t flags = flags_ | (chunk_.blocks_done == 0 ? b3::kChunkStart : 0u);
    std::uint32_t w[16];
    b3::compress(chunk_.cv, block, 64, chunk_.counter, flags, w);
    std::memcpy(chunk_.cv, w, sizeof chunk_.cv);
    ++chunk_.blocks_done;
  };
  while (n > 0) {
    if (chunk_.buf_len == 64) {
      compress_block(chunk_.buf);
      chunk_.buf_len = 0;
    }
    if (chunk_.buf_len == 0) {
      for (; n > 64; in += 64, n -= 64) compress_block(in);
    }
    const std::size_t take = std::min<std::size_t>(64 - chunk_.buf_len, n);
    std::memcpy(chunk_.buf + chunk_.buf_len, in, take);
    chunk_.buf_len = static_cast<std::uint8_t>(chunk_.buf_len + take);
    in += take;
    n -= take;
  }
}

// After a merge the stack holds one subtree per set bit of the chunk count,
// largest first. Merging is put off until more input is known to follow, as
// the last parent may turn out to be the root.
void Blake3::merge_stack(std::uint64_t total_chunks) {
  const auto keep = static_cast<std::size_t>(std::popcount(total_chunks));
  while (stack_len_ > keep) {
    const Node p = parent_node(key_, flags_, stack_[stack_len_ - 2], stack_[stack_len_ - 1]);
    p.chaining_value(stack_[stack_len_ - 2]);
    --stack_len_;
  }
}

void Blake3::push_cv(const std::uint8_t cv[32], std::uint64_t chunk_counter) {
  merge_stack(chunk_counter);
  assert(stack_len_ < std::size(stack_));
  std::memcpy(stack_[stack_len_++], cv, 32);
}

// Chaining value of `chunks` (a power of two) whole chunks starting at chunk
// `counter`, as a non-root node.
void Blake3::subtree_cv(const std::uint8_t* in, std::uint64_t chunks, std::uint64_t counter,
                        std::uint8_t out[32]) const {
  if (chunks > kBatchChunks) {
    const std::uint64_t half = chunks / 2;
    std::uint8_t children[64];
    subtree_cv(in, half, counter, children);
    subtree_cv(in + half * blake3_chunk_len, half, counter + half, children + 32);
    parent_node(key_, flags_, children, children + 32).chaining_value(out);
    return;
  }
  const LanesFn fn = lanes_fn(simd_);
  std::uint8_t cvs[kBatchChunks * 32];
  fn(Lanes{in, blake3_chunk_len, chunks, blake3_chunk_len / 64, key_, counter, 1, flags_,
           b3::kChunkStart, b3::kChunkEnd, cvs});
  for (std::uint64_t n = chunks; n > 1; n /= 2)
    fn(Lanes{cvs, 64, n / 2, 1, key_, 0, 0, flags_ | b3::kParent, 0, 0, cvs});
  std::memcpy(out, cvs, 32);
}

Blake3& Blake3::update(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* in = bytes.data();
  std::size_t n = bytes.size();
  if (chunk_.len() > 0) {
    const std::size_t take = std::min(blake3_chunk_len - chunk_.len(), n);
    chunk_update(in, take);
    in += take;
    n -= take;
    if (n == 0) return *this;
    // The chunk is full and more follows: it is not the root.
    std::uint8_t cv[32];
    chunk_node(chunk_.cv, chunk_.buf, chunk_.buf_len, chunk_.counter,
               flags_ | (chunk_.blocks_done == 0 ? b3::kChunkStart : 0u))
        .chaining_value(cv);
    push_cv(cv, chunk_.counter);
    start_chunk(chunk_.counter + 1);
  }
  // Whole subtrees straight from the input, each aligned to its size in the
  // tree. A subtree may end the input so far and become the root later: it
  // goes onto the stack as its two children, which are never the root. A
  // lone chunk is taken only when more input follows it.
  while (n > blake3_chunk_len) {
    const std::uint64_t counter = chunk_.counter;
    std::uint64_t chunks = std::bit_floor(static_cast<std::uint64_t>(n / blake3_chunk_len));
    while ((counter & (chunks - 1)) != 0) chunks /= 2;
    if (chunks == 1) {
      std::uint8_t cv[32];
      subtree_cv(in, 1, counter, cv);
      push_cv(cv, counter);
    } else {
      const std::uint64_t half = chunks / 2;
      std::uint8_t left[32], right[32];
      subtree_cv(in, half, counter, left);
      subtree_cv(in + half * blake3_chunk_len, half, counter + half, right);
      push_cv(left, counter);
      push_cv(right, counter + half);
    }
    start_chunk(counter + chunks);
    in += chunks * blake3_chunk_len;
    n -= chunks * blake3_chunk_len;
  }
  if (n > 0) {
    chunk_update(in, n);
    merge_stack(chunk_.counter);
  }
  return *this;
}

Blake3& Blake3::update(std::span<const std::byte> bytes) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Blake3& Blake3::update(std::string_view bytes) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void Blake3::finalize(std::span<std::uint8_t> out) const {
  Node node;
  std::size_t below;  // stack entries still to fold in, from the top down
  if (chunk_.len() == 0 && stack_len_ > 0) {
    // The input ended on a subtree boundary: its top two entries make the
    // last node (there are always two, see update).
    assert(stack_len_ >= 2);
    node = parent_node(key_, flags_, stack_[stack_len_ - 2], stack_[stack_len_ - 1]);
    below = stack_len_ - 2u;
  } else {
    node = chunk_node(chunk_.cv, chunk_.buf, chunk_.buf_len, chunk_.counter,
                      flags_ | (chunk_.blocks_done == 0 ? b3::kChunkStart : 0u));
    below = stack_len_;
  }
  for (std::size_t i = below; i-- > 0;) {
    std::uint8_t cv[32];
    node.chaining_value(cv);
    node = parent_node(key_, flags_, stack_[i], cv);
  }
  node.root_bytes(out);
}

Blake3Digest Blake3::finalize() const {
  Blake3Digest d;
  finalize(std::span<std::uint8_t>(d));
  return d;
}

Blake3Digest blake3(std::span<const std::uint8_t> bytes) { return Blake3().update(bytes).finalize(); }
Blake3Digest blake3(std::span<const std::byte> bytes) { return Blake3().update(bytes).finalize(); }
Blake3Digest blake3(std::string_view bytes) { return Blake3().update(bytes).finalize(); }

Blake3Digest blake3_keyed(const Blake3Key& key, std::span<const std::uint8_t> bytes) {
  return Blake3(key).update(bytes).finalize();
}
Blake3Digest blake3_keyed(const Blake3Key& key, std::span<const std::byte> bytes) {
  return Blake3(key).update(bytes).finalize();
}
Blake3Digest blake3_keyed(const Blake3Key& key, std::string_view bytes) {
  return Blake3(key).update(bytes).finalize();
}

std::string to_hex(const Blake3Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(2 * digest.size(), '\0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    s[2 * i] = kDigits[digest[i] >> 4];
    s[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return s;
}

}  // namespace qv_base
