#pragma once
// Sparse block grids and their polygoniser.
//
// A grid is a set of 8x8x8 sample blocks named by integer block keys. The
// polygoniser turns the zero level of the samples into one welded triangle
// mesh; blocks are processed in parallel and merged in key order, so the mesh
// (vertex and face order included) does not depend on the thread count.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_geom::mc {

using Vec3f = qv_mesh::Vec3f;
using Vec3i = std::array<int32_t, 3>;
using Samples = std::array<float, 512>;

// Fixed, unseeded hash of block coordinates and 64-bit keys: maps behave the
// same in every run.
struct KeyHasher {
  static uint64_t finish(uint64_t s) noexcept {
    s ^= s >> 30;
    s *= 0xBF58476D1CE4E5B9ull;
    s ^= s >> 27;
    s *= 0x94D049BB133111EBull;
    s ^= s >> 31;
    return s;
  }
  uint64_t operator()(const Vec3i& k) const noexcept {
    uint64_t s = 0;
    for (int a = 0; a < 3; ++a) s = ((s << 21) | (s >> 43)) ^ uint64_t(uint32_t(k[a]));
    return finish(s);
  }
  uint64_t operator()(uint64_t k) const noexcept { return finish(k); }
};

// Packed block key: 21 bits per axis biased by 2^20, x most significant.
// Ascending keys are ascending coordinates (x, then y, then z).
inline uint64_t pack(const Vec3i& b) {
  auto field = [](int32_t c) { return (uint64_t(uint32_t(c)) & 0x1FFFFFull) ^ 0x100000ull; };
  return field(b[0]) << 42 | field(b[1]) << 21 | field(b[2]);
}
inline Vec3i unpack(uint64_t key) {
  return {int32_t((key >> 42) & 0x1FFFFF) - 1048576, int32_t((key >> 21) & 0x1FFFFF) - 1048576,
          int32_t(key & 0x1FFFFF) - 1048576};
}

// Open-addressing map from a key to a u32 position. Only probed, never
// iterated, so its layout never shows in a result.
template <class Key>
class FlatIndex {
 public:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    keys_.clear();
    vals_.clear();
    size_ = 0;
  }
  void reserve(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    if (cap > vals_.size()) rehash(cap);
  }
  std::optional<uint32_t> find(const Key& k) const {
    if (size_ == 0) return std::nullopt;
    const size_t mask = vals_.size() - 1;
    for (size_t i = KeyHasher{}(k) & mask;; i = (i + 1) & mask) {
      if (vals_[i] == kEmpty) return std::nullopt;
      if (keys_[i] == k) return vals_[i];
    }
  }
  bool contains(const Key& k) const { return find(k).has_value(); }
  // Inserts k -> v unless k is present; returns the stored value.
  uint32_t insert(const Key& k, uint32_t v) {
    if (2 * (size_ + 1) > vals_.size()) rehash(vals_.empty() ? 16 : vals_.size() * 2);
    const size_t mask = vals_.size() - 1;
    for (size_t i = KeyHasher{}(k) & mask;; i = (i + 1) & mask) {
      if (vals_[i] == kEmpty) {
        keys_[i] = k;
        vals_[i] = v;
        ++size_;
        return v;
      }
      if (keys_[i] == k) return vals_[i];
    }
  }

 private:
  void rehash(size_t cap) {
    std::vector<Key> ok = std::move(keys_);
    std::vector<uint32_t> ov = std::move(vals_);
    keys_.assign(cap, Key{});
    vals_.assign(cap, kEmpty);
    size_ = 0;
    for (size_t i = 0; i < ov.size(); ++i)
      if (ov[i] != kEmpty) insert(ok[i], ov[i]);
  }
  std::vector<Key> keys_;
  std::vector<uint32_t> vals_;
  size_t size_ = 0;
};

using BlockIndex = FlatIndex<Vec3i>;

// The polygoniser's input, borrowed. Samples < 0 are inside, >= 0 outside,
// non-finite ones unobserved. Every key of `keys` must be in `index`.
struct BlockGrid {
  std::span<const Vec3i> keys;
  const BlockIndex* index = nullptr;
  std::span<const Samples> samples;
  Vec3f origin{};
  float voxel = 1.0f;
  float max_jump = 0.0f;
};

// References with bit 63 set name an entry of `local_verts`; others are
// edge keys.
inline constexpr uint64_t kLocalRef = 1ull << 63;

struct BlockOut {
  std::vector<std::array<uint64_t, 3>> tris;
  std::vector<std::pair<uint64_t, Vec3f>> edge_verts;
  std::vector<Vec3f> local_verts;
};

// Grid edge from its lower end (global sample coordinates) and axis 0..2.
inline uint64_t edge_key(int32_t gx, int32_t gy, int32_t gz, uint32_t axis) {
  auto f = [](int32_t c) { return (uint64_t(uint32_t(c)) & 0xFFFFFull) ^ 0x80000ull; };
  return f(gx) << 42 | f(gy) << 22 | f(gz) << 2 | uint64_t(axis);
}

// Polygons of block keys[pos], before welding.
BlockOut polygonise(const BlockGrid& grid, size_t pos);

// The welded zero-level mesh of the grid's blocks, in key order.
std::pair<std::vector<Vec3f>, std::vector<qv_mesh::Face>> extract(const BlockGrid& grid);

// Ascending by z, then y, then x (signed).
void sort_keys(std::span<Vec3i> keys);

}  // namespace qv_geom::mc
