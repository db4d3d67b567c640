/*
 * Makes a coarse hole patch about as dense as the mesh around it. Each border vertex gets a target
 * size from its adjacent border sides; passes then split large triangles at their centroid and
 * flip edges to improve the shapes, until a pass splits nothing or a limit is reached. The
 * triangle and vertex lists belong to the caller and are edited in place, and new vertices are
 * numbered from the mesh size upwards.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "qv_geom/holefill.hpp"
#include "vec.hpp"

namespace qv_geom::holefill {
namespace {

using qv_mesh::cross;
using qv_mesh::dot;
using qv_mesh::sub;

constexpr size_t kMaxPasses = 32;
constexpr float kSqrt2 = 1.4142135f;
// The margin over pi keeps four points on a common circle, whose angles sum to pi either way, from
// being flipped back and forth by rounding.
constexpr float kFlipAngle = 3.1416926f;  // pi + 0.0001

// Open-addressing map keyed by vertex indices (linear probing, multiplicative
// hash, backward-shift erase). Its iteration order is never used.
template <class V>
class FlatMap {
 public:
  // Picks a power of two, which mask() relies on, with room for twice the expected entries: 48
  // expected needs 98 and gives 128. It must run, or an insertion must happen, before find, which
  // reads a slot without checking for an empty table.
  void clear(size_t expected) {
    size_t cap = 16;
    while (cap < 2 * expected + 2) cap *= 2;
    keys_.assign(cap, kEmpty);
    vals_.resize(cap);
    // Keeps just the top bits of the hash that index the table: 128 slots give a shift of 57 and 7
    // bits.
    shift_ = 64 - std::countr_zero(cap);
    size_ = 0;
  }
  // Ends because the table is at most half full, so every probe run meets an empty slot. The
  // pointer holds only until the table is next changed.
  const V* find(uint64_t k) const {
    for (size_t i = home(k);; i = next(i)) {
      if (keys_[i] == k) return &vals_[i];
      if (keys_[i] == kEmpty) return nullptr;
    }
  }
  bool contains(uint64_t k) const { return find(k) != nullptr; }
  void insert_or_assign(uint64_t k, V v) {
    if (2 * (size_ + 1) > keys_.size()) grow();
    size_t i = home(k);
    while (keys_[i] != kEmpty && keys_[i] != k) i = next(i);
    if (keys_[i] == kEmpty) ++size_;
    keys_[i] = k;
    vals_[i] = v;
  }
  void erase(uint64_t k) {
    size_t i = home(k);
    while (keys_[i] != k) {
      if (keys_[i] == kEmpty) return;
      i = next(i);
    }
    // Shift later members of the probe run back over the hole.
    for (size_t j = next(i);; j = next(j)) {
      if (keys_[j] == kEmpty) break;
      const size_t h = home(keys_[j]);
      // An entry may move into the hole at i only if its home slot is not past the hole. With the
      // hole at 5, an entry at 7 with home 5 moves (2 >= 2), while one with home 6 stays (1 < 2),
      // or find would miss it.
      if (((j - h) & mask()) >= ((j - i) & mask())) {
        keys_[i] = keys_[j];
        vals_[i] = vals_[j];
        i = j;
      }
    }
    keys_[i] = kEmpty;
    --size_;
  }

 private:
  // Marks a free slot, so this value cannot be used as a key.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  size_t mask() const { return keys_.size() - 1; }
  size_t home(uint64_t k) const {
    k ^= k >> 29;
    return size_t((k * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t next(size_t i) const { return (i + 1) & mask(); }
  void grow() {
    std::vector<uint64_t> keys = std::move(keys_);
    std::vector<V> vals = std::move(vals_);
    // Asks for room for the old capacity, so 16 slots become 64. clear also resets the count,
    // which the insertions build up again.
    clear(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != kEmpty) insert_or_assign(keys[i], vals[i]);
  }
  std::vector<uint64_t> keys_;
  std::vector<V> vals_;
  int shift_ = 60;
  size_t size_ = 0;
};

// The key is directed: (a, b) and (b, a) differ, which lets the two triangles beside an edge be
// told apart.
uint64_t half_edge(uint32_t a, uint32_t b) { return (uint64_t(a) << 32) | b; }

using detail::length;

float angle_between(const Vec3f& u, const Vec3f& v) {
  float c = dot(u, v) / std::sqrt(dot(u, u) * dot(v, v));
  // Rounding can push the quotient of parallel vectors slightly past 1, where acos would return
  // NaN.
  if (c > 1.0f) c = 1.0f;
  else if (c < -1.0f) c = -1.0f;
  return std::acos(c);
}

struct Refiner {
  std::span<const Vec3f> mesh;
  const Edges& edges;
  std::vector<Face>& tris;
  std::vector<Vec3f>& added;
  // Target edge length by vertex index, for border and new vertices.
  FlatMap<float> sizing;
  // Directed edge to the slot of the triangle that runs along it; rebuilt by relax and kept
  // current by each flip.
  FlatMap<uint32_t> halves;

  const Vec3f& pos(uint32_t v) const { return v < mesh.size() ? mesh[v] : added[v - mesh.size()]; }
  float size_at(uint32_t v) const {
    const float* s = sizing.find(v);
    return s ? *s : 0.0f;
  }

  // Splits every triangle of the round whose centroid lies far from all of
  // its corners relative to their target sizes. Returns the number split.
  size_t split_round(size_t limit) {
    // Triangles appended during the round wait for the next one, after edges have been flipped.
    const size_t t0 = tris.size();
    size_t split = 0;
    for (size_t t = 0; t < t0; ++t) {
      // A split replaces one triangle by three, a gain of two.
      if (tris.size() + 2 > limit) break;
      // Copied, because the insertions below can reallocate the list. For the same reason the
      // position references are used only before added grows.
      const Face f = tris[t];
      const Vec3f &pi = pos(f[0]), &pj = pos(f[1]), &pk = pos(f[2]);
      Vec3f c;
      for (int k = 0; k < 3; ++k) c[k] = ((pi[k] + pj[k]) + pk[k]) / 3.0f;
      const float sc = ((size_at(f[0]) + size_at(f[1])) + size_at(f[2])) / 3.0f;
      bool far = true;
      for (uint32_t v : f) {
        // In an equilateral triangle of side 1 the centroid is 0.577 from each corner, and times
        // sqrt(2) that is 0.816. It is split if the target sizes at all corners are below this,
        // but not if they are 1.
        const float d = length(sub(c, pos(v))) * kSqrt2;
        if (!(d > sc && d > size_at(v))) {
          far = false;
          break;
        }
      }
      if (!far) continue;
      const uint32_t ci = uint32_t(mesh.size() + added.size());
      added.push_back(c);
      // The centroid inherits the mean size, so density changes gradually from one side of the
      // hole to the other.
      sizing.insert_or_assign(ci, sc);
      tris[t] = {f[0], f[1], ci};
      tris.push_back({f[1], f[2], ci});
      tris.push_back({f[2], f[0], ci});
      ++split;
    }
    return split;
  }

  void enter(size_t slot) {
    const Face& f = tris[slot];
    for (int r = 0; r < 3; ++r) halves.insert_or_assign(half_edge(f[r], f[(r + 1) % 3]), uint32_t(slot));
  }
  // Reads its keys from tris, so it has to run before the slot is overwritten.
  void forget(size_t slot) {
    const Face& f = tris[slot];
    for (int r = 0; r < 3; ++r) halves.erase(half_edge(f[r], f[(r + 1) % 3]));
  }
  Vec3f normal(const Face& f) const { return cross(sub(pos(f[1]), pos(f[0])), sub(pos(f[2]), pos(f[0]))); }

  // Flips the side (a, b) of slot t when the two angles facing it sum to
  // more than pi and the flip neither duplicates an edge nor folds the patch.
  bool try_flip(size_t t, int r) {
    const Face f = tris[t];
    const uint32_t a = f[r], b = f[(r + 1) % 3], w = f[(r + 2) % 3];
    // The neighbour runs along the shared side in the opposite direction. A border side has no
    // such entry and is therefore left alone.
    const uint32_t* opposite = halves.find(half_edge(b, a));
    if (!opposite) return false;
    const size_t u = *opposite;
    const Face g = tris[u];
    uint32_t x;
    if (g[0] != a && g[0] != b) x = g[0];
    else if (g[1] != a && g[1] != b) x = g[1];
    else if (g[2] != a && g[2] != b) x = g[2];
    else return false;
    if (x == w) return false;
    const float alpha = angle_between(sub(pos(a), pos(w)), sub(pos(b), pos(w)));
    const float beta = angle_between(sub(pos(a), pos(x)), sub(pos(b), pos(x)));
    if (alpha + beta <= kFlipAngle) return false;
    // The new diagonal must exist neither in the patch nor, as tested next, in the mesh, or an
    // edge would get more than two faces.
    if (halves.contains(half_edge(w, x)) || halves.contains(half_edge(x, w))) return false;
    if (edges.face_count(w, x) > 0) return false;
    const Vec3f n1 = normal(f), n2 = normal(g);
    const Vec3f n0{n1[0] + n2[0], n1[1] + n2[1], n1[2] + n2[2]};
    const Face fa{a, x, w}, fb{x, b, w};
    // n0 is the area-weighted direction of the old pair; both new triangles must face the same
    // way.
    if (dot(normal(fa), n0) <= 0.0f || dot(normal(fb), n0) <= 0.0f) return false;
    // Both old triangles leave the map before either new one enters. The new ones reuse their
    // outer sides, so a late forget would erase fresh entries.
    forget(t);
    forget(u);
    tris[t] = fa;
    tris[u] = fb;
    enter(t);
    enter(u);
    return true;
  }

  void relax() {
    halves.clear(3 * tris.size());
    for (size_t t = 0; t < tris.size(); ++t) enter(t);
    const size_t count = tris.size();
    // Bounds the work should flips go in circles: 10 triangles allow 176 flips before no further
    // pass starts.
    const size_t flip_limit = 16 * count + 16;
    size_t flips = 0;
    bool flipped = true;
    while (flipped && flips < flip_limit) {
      flipped = false;
      for (size_t t = 0; t < count; ++t)
        for (int r = 0; r < 3; ++r)
          if (try_flip(t, r)) {
            ++flips;
            flipped = true;
            // Slot t now holds another triangle, so its remaining sides are left to the next pass.
            break;
          }
    }
  }
};

}  // namespace

void refine(std::span<const Vec3f> positions, const Edges& edges, std::span<const uint32_t> boundary,
            std::vector<Face>& triangles, std::vector<Vec3f>& new_vertices) {
  Refiner rf{positions, edges, triangles, new_vertices, {}, {}};
  rf.sizing.clear(boundary.size() * 32);
  const size_t m = boundary.size();
  for (size_t i = 0; i < m; ++i) {
    const Vec3f& p = rf.pos(boundary[i]);
    // Target size is the mean of the two border sides that meet here: lengths 1 and 3 give 2.
    const float next = length(sub(p, rf.pos(boundary[(i + 1) % m])));
    const float prev = length(sub(p, rf.pos(boundary[(i + m - 1) % m])));
    rf.sizing.insert_or_assign(boundary[i], (next + prev) * 0.5f);
  }
  // Caps the patch in proportion to the border: 10 vertices allow 896 triangles.
  const size_t limit = 64 * m + 256;
  for (size_t pass = 0; pass < kMaxPasses; ++pass) {
    const size_t split = rf.split_round(limit);
    // Runs even if nothing was split, so the initial triangulation has its edges improved at least
    // once.
    if (!triangles.empty()) rf.relax();
    if (split == 0) break;
  }
}

}  // namespace qv_geom::holefill
