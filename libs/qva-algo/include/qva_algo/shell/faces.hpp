#pragma once
// The three face rules of the shell algorithms: corners of a face, a face
// rewritten through an index table, and a face renumbered into a compact
// sub-mesh (vertices in order of first use).
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"

namespace qva_algo::shell {

using qv_mesh::Face;
using qv_mesh::Vec3f;

template <class P>
std::array<P, 3> face_corners(const Face& f, std::span<const P> points) {
  return {points[f[0]], points[f[1]], points[f[2]]};
}

inline Face remap_face(const Face& f, std::span<const uint32_t> table) { return {table[f[0]], table[f[1]], table[f[2]]}; }

// Dense table: one entry per source vertex, all bits set while unseen.
struct DenseCompaction {
  explicit DenseCompaction(size_t source_vertices) : map(source_vertices, UINT32_MAX) {}
  std::vector<uint32_t> map;
  std::vector<Vec3f> out;
  const qv_case::Mat4* transform = nullptr;  // positions moved when set
};

// Map from a key to the number it was first given: open addressing with
// linear probing, at most half full. Compaction and welding only look keys
// up and add them, never walk the map, so its layout changes no result.
template <class Key, class Hash>
class FirstIndex {
 public:
  void reserve(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }
  // The number held for `key`, after giving it `next` if it had none; true
  // when it was added. `next` is never UINT32_MAX, which marks a free slot.
  std::pair<uint32_t, bool> try_emplace(const Key& key, uint32_t next) {
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    for (size_t i = Hash{}(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.value == kFree) {
        s = {key, next};
        ++size_;
        return {next, true};
      }
      if (s.key == key) return {s.value, false};
    }
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  struct Slot {
    Key key{};
    uint32_t value = kFree;
  };
  void rehash(size_t cap) {
    std::vector<Slot> old(cap);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.value != kFree) {
        size_t i = Hash{}(s.key) & (cap - 1);
        while (slots_[i].value != kFree) i = (i + 1) & (cap - 1);
        slots_[i] = s;
      }
  }
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

struct IndexHash {
  size_t operator()(uint32_t v) const { return size_t((uint64_t(v) * 0x9E3779B97F4A7C15ull) >> 32); }
};

// Hash map of the vertices seen so far: memory grows with the selection only.
struct HashCompaction {
  FirstIndex<uint32_t, IndexHash> map;
  std::vector<Vec3f> out;
};

inline Vec3f map_point_f(const qv_case::Mat4& m, const Vec3f& p) {
  const double x = p[0], y = p[1], z = p[2];
  Vec3f r{};
  for (int k = 0; k < 3; ++k) r[k] = static_cast<float>(((x * m[k] + y * m[4 + k]) + z * m[8 + k]) + m[12 + k]);
  return r;
}

inline Face compact_face(const Face& f, std::span<const Vec3f> src, DenseCompaction& st) {
  Face r{};
  for (int k = 0; k < 3; ++k) {
    uint32_t& slot = st.map[f[k]];
    if (slot == UINT32_MAX) {
      slot = static_cast<uint32_t>(st.out.size());
      st.out.push_back(st.transform ? map_point_f(*st.transform, src[f[k]]) : src[f[k]]);
    }
    r[k] = slot;
  }
  return r;
}

inline Face compact_face(const Face& f, std::span<const Vec3f> src, HashCompaction& st) {
  Face r{};
  for (int k = 0; k < 3; ++k) {
    const auto [slot, fresh] = st.map.try_emplace(f[k], static_cast<uint32_t>(st.out.size()));
    if (fresh) st.out.push_back(src[f[k]]);
    r[k] = slot;
  }
  return r;
}

}  // namespace qva_algo::shell
