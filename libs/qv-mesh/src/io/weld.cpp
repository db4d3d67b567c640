#include "qv_mesh/weld.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qv_mesh::io::weld {
namespace {

using Key = std::array<int64_t, 3>;

inline uint64_t hash_key(const Key& k) {
  uint64_t h = 0;
  for (int64_t c : k) h = (std::rotl(h, 5) ^ static_cast<uint64_t>(c)) * 0x517cc1b727220a95ull;
  return h;
}

inline int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

inline int64_t exact_component(float x) { return static_cast<int64_t>(std::bit_cast<uint32_t>(x + 0.0f)); }

// Open addressing over vertex numbers; each slot holds the number plus one
// and 32 bits of the key's hash, so most probes settle without a key compare.
class KeyTable {
 public:
  explicit KeyTable(size_t expected) {
    size_t cap = 16;
    while (cap < expected * 2) cap *= 2;
    resize(cap);
  }

  // The vertex number of `key`, inserting `next` for a new key.
  template <class OnNew>
  uint32_t find_or_insert(const Key& key, const std::vector<Key>& keys, OnNew&& on_new) {
    const uint64_t h = hash_key(key);
    const uint32_t tag = static_cast<uint32_t>(h);
    size_t i = static_cast<size_t>(h >> shift_);
    for (;;) {
      const uint64_t s = slots_[i];
      if (s == 0) break;
      if (static_cast<uint32_t>(s >> 32) == tag) {
        const uint32_t v = static_cast<uint32_t>(s) - 1;
        if (keys[v] == key) return v;
      }
      i = (i + 1) & mask_;
    }
    const uint32_t v = on_new();
    slots_[i] = (uint64_t(tag) << 32) | (uint64_t(v) + 1);
    if (++used_ * 2 > slots_.size()) grow(keys);
    return v;
  }

 private:
  void resize(size_t cap) {
    slots_.assign(cap, 0);
    mask_ = cap - 1;
    shift_ = 64 - std::countr_zero(cap);
  }
  void grow(const std::vector<Key>& keys) {
    std::vector<uint64_t> old = std::move(slots_);
    resize(old.size() * 2);
    for (uint64_t s : old) {
      if (!s) continue;
      size_t i = static_cast<size_t>(hash_key(keys[static_cast<uint32_t>(s) - 1]) >> shift_);
      while (slots_[i]) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
  size_t used_ = 0;
};

template <class KeyOf>
TriMesh weld_with(std::span<const Vec3f> c, KeyOf&& key_of) {
  const size_t n = c.size();
  const size_t tris = n / 3;
  TriMesh m;
  m.vertices.reserve(n / 2 + 16);
  m.faces.reserve(tris);
  std::vector<Key> keys;
  keys.reserve(n / 2 + 16);
  KeyTable table(n / 2 + 16);
  for (size_t t = 0; t < tris; ++t) {
    Face f;
    for (int j = 0; j < 3; ++j) {
      const Vec3f& p = c[3 * t + j];
      const Key k = key_of(p);
      f[j] = table.find_or_insert(k, keys, [&] {
        const auto v = static_cast<uint32_t>(m.vertices.size());
        m.vertices.push_back(p);
        keys.push_back(k);
        return v;
      });
    }
    m.faces.push_back(f);
  }
  m.vertices.shrink_to_fit();
  return m;
}

}  // namespace

TriMesh weld_soup(std::span<const Vec3f> corners, float tolerance) {
  double eps = 0.0;
  if (auto box = Aabb::from_points(corners)) {
    const float dx = box->max[0] - box->min[0], dy = box->max[1] - box->min[1], dz = box->max[2] - box->min[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    eps = static_cast<double>(d) * static_cast<double>(tolerance);
  }
  if (eps > 0.0 && std::isfinite(eps)) {
    return weld_with(corners, [eps](const Vec3f& p) {
      return Key{saturate(std::round(double(p[0]) / eps)), saturate(std::round(double(p[1]) / eps)),
                 saturate(std::round(double(p[2]) / eps))};
    });
  }
  return weld_with(corners, [](const Vec3f& p) {
    return Key{exact_component(p[0]), exact_component(p[1]), exact_component(p[2])};
  });
}

}  // namespace qv_mesh::io::weld
