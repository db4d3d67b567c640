#pragma once
// Sparse block store of a distance field: blocks of 8 x 8 x 8 voxels with
// values, interior tiles without values, everything else reads a default.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qv_base/big_array.hpp"

namespace qv_geom::sdf {

using IVec3 = std::array<int32_t, 3>;

inline constexpr int32_t kBlockMin = -1048576;  // -2^20
inline constexpr int32_t kBlockMax = 1048575;
inline constexpr int32_t kVoxelMin = -8388608;  // -2^23
inline constexpr int32_t kVoxelMax = 8388607;
inline constexpr uint64_t kNoKey = ~uint64_t{0};  // never a packed key (bit 63 is 0)

inline constexpr bool block_in_range(const IVec3& b) {
  return b[0] >= kBlockMin && b[0] <= kBlockMax && b[1] >= kBlockMin && b[1] <= kBlockMax &&
         b[2] >= kBlockMin && b[2] <= kBlockMax;
}

// Three 21-bit fields, each (c + 2^20) mod 2^21: x in bits 0-20, y 21-41, z 42-62.
inline constexpr uint64_t pack(const IVec3& b) {
  auto f = [](int32_t c) { return (uint64_t(uint32_t(c)) & 0x1FFFFF) ^ 0x100000; };
  return f(b[0]) | (f(b[1]) << 21) | (f(b[2]) << 42);
}

inline constexpr IVec3 unpack(uint64_t k) {
  auto f = [](uint64_t v) { return int32_t(v & 0x1FFFFF) - 1048576; };
  return {f(k), f(k >> 21), f(k >> 42)};
}

inline constexpr IVec3 block_of(const IVec3& v) { return {v[0] >> 3, v[1] >> 3, v[2] >> 3}; }
inline constexpr uint32_t slot_of(const IVec3& v) {
  return uint32_t(v[0] & 7) + 8 * uint32_t(v[1] & 7) + 64 * uint32_t(v[2] & 7);
}

// The splitmix64 finaliser, unseeded: the same key hashes alike in every run.
struct KeyHasher {
  uint64_t operator()(uint64_t k) const {
    uint64_t z = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Open-addressing map from packed key to block number.
class KeyMap {
 public:
  KeyMap() = default;
  explicit KeyMap(size_t expected);
  void insert(uint64_t key, uint32_t value);  // replaces an earlier value
  // Inserts keys[i] -> values[i] in parallel into an empty map: the same
  // entries as inserting them in order, in a layout fixed by the keys and
  // their order whatever the thread count.
  void insert_all(std::span<const uint64_t> keys, std::span<const uint32_t> values);
  const uint32_t* find(uint64_t key) const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void grow();
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> vals_;
  size_t size_ = 0;
};

// Open-addressing set of packed keys.
class KeySet {
 public:
  KeySet() = default;
  explicit KeySet(size_t expected);
  bool insert(uint64_t key);  // true when the key was new
  // Inserts the keys in parallel into an empty set, as KeyMap::insert_all.
  void insert_all(std::span<const uint64_t> keys);
  bool contains(uint64_t key) const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The keys in table order.
  std::vector<uint64_t> keys() const;

 private:
  void grow();
  std::vector<uint64_t> keys_;
  size_t size_ = 0;
};

using qv_base::UninitAllocator;

using Values = qv_base::BigArray<float>;

struct Store {
  std::vector<IVec3> blocks;
  Values values;  // 512 per block, slot order
  KeyMap index;
  KeySet tiles;

  Store() = default;
  // Takes the lists over; a tile that is also a stored block is dropped.
  Store(std::vector<IVec3> blocks, Values values, std::span<const IVec3> tiles);
  template <class A>
    requires(!std::same_as<A, UninitAllocator<float>>)
  Store(std::vector<IVec3> blocks, const std::vector<float, A>& values, std::span<const IVec3> tiles)
      : Store(std::move(blocks), Values(values.begin(), values.end()), tiles) {}

  // Stored value, -d inside an interior tile, d elsewhere. A voxel whose block
  // lies outside the key range reads d: no block there can be stored.
  float value(const IVec3& voxel, float d) const;
  // Block number of a stored block.
  const uint32_t* find(const IVec3& block) const {
    if (index.empty() || !block_in_range(block)) return nullptr;
    return index.find(pack(block));
  }
  bool is_tile(const IVec3& block) const {
    return !tiles.empty() && block_in_range(block) && tiles.contains(pack(block));
  }
  // Values of block n.
  const float* block_values(uint32_t n) const;
  std::vector<IVec3> sorted_tiles() const;
};

// Sorts by packed key and removes repeats.
void sort_keys(std::vector<IVec3>& list);

}  // namespace qv_geom::sdf
