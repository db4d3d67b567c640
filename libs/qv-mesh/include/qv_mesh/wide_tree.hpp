#pragma once
// Wide box hierarchies for ray queries. A binary tree is collapsed into
// nodes of up to four (or eight) children whose boxes sit side by side, so
// one ray meets four boxes in one pass of vector instructions. The box test is widened
// (relative and absolute), so it accepts every box the exact test accepts:
// trees that keep their tie rules independent of the visiting order give the
// same answers as with their binary form.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "qv_jobs/parallel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qv_mesh::wide {

// One node: child boxes by axis and lane, two cache lines for four children,
// four for eight. A child is an inner node (`count` 0, `ref` its node index)
// or a leaf (`count` items from `ref`). A lane not in use has an inverted box
// (+inf below, -inf above), which no ray meets.
template <int W>
struct alignas(64) NodeW {
  static_assert(W == 4 || W == 8);
  static constexpr int kWidth = W;
  float lo[3][W];
  float hi[3][W];
  uint32_t ref[W];
  uint32_t count[W];
};
using Node4 = NodeW<4>;
using Node8 = NodeW<8>;
static_assert(sizeof(Node4) == 128);
static_assert(sizeof(Node8) == 256);
static_assert(offsetof(Node8, hi) == offsetof(Node8, lo) + sizeof(Node8::lo));

// A binary node as the collapse reads it.
struct BinaryView {
  std::array<float, 3> lo, hi;
  bool leaf;
  uint32_t first, count;  // leaf items
  uint32_t left, right;   // inner children
};

// A node with no lane in use.
template <int W = 4>
inline NodeW<W> empty_node() {
  NodeW<W> n{};
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < W; ++c) {
      n.lo[a][c] = std::numeric_limits<float>::infinity();
      n.hi[a][c] = -std::numeric_limits<float>::infinity();
    }
  return n;
}

namespace detail {

// A node's children once its inner children of largest surface area are
// opened, one at a time, until W are reached.
template <int W>
struct Opened {
  uint32_t n = 0;
  uint32_t ids[W];
  BinaryView kids[W];
};

template <int W, class View>
Opened<W> open_node(const BinaryView& b, View& view) {
  auto area = [](const BinaryView& v) {
    const float x = v.hi[0] - v.lo[0], y = v.hi[1] - v.lo[1], z = v.hi[2] - v.lo[2];
    return x * y + y * z + z * x;
  };
  // Each kid's area once, as it comes in; a leaf's (never opened) is -inf,
  // which like a NaN area loses every comparison below.
  float areas[W];
  Opened<W> o;
  auto take = [&](uint32_t c, uint32_t id) {
    o.ids[c] = id;
    o.kids[c] = view(id);
    areas[c] = o.kids[c].leaf ? -std::numeric_limits<float>::infinity() : area(o.kids[c]);
  };
  take(0, b.left);
  take(1, b.right);
  o.n = 2;
  while (o.n < W) {
    int open = -1;
    float best = -1.0f;
    for (uint32_t c = 0; c < o.n; ++c)
      if (areas[c] > best) {
        best = areas[c];
        open = int(c);
      }
    if (open < 0) break;
    const uint32_t left = o.kids[open].left, right = o.kids[open].right;
    take(uint32_t(open), left);
    take(o.n, right);
    ++o.n;
  }
  return o;
}

// The node's lanes; inner children get references and count 0 later.
template <int W>
NodeW<W> lanes_of(const Opened<W>& o) {
  NodeW<W> node = empty_node<W>();
  for (uint32_t c = 0; c < o.n; ++c) {
    for (int a = 0; a < 3; ++a) {
      node.lo[a][c] = o.kids[c].lo[size_t(a)];
      node.hi[a][c] = o.kids[c].hi[size_t(a)];
    }
    node.ref[c] = o.kids[c].leaf ? o.kids[c].first : 0;
    node.count[c] = o.kids[c].leaf ? o.kids[c].count : 0;
  }
  return node;
}

// Collapses the subtree under inner binary node `root` into `out` (empty),
// the root at 0. A node's inner children are numbered together when it is
// taken; nodes are taken last child first, so every subtree but its root
// takes one run of numbers.
template <int W, class View, class Out>
void collapse_under(uint32_t root, View& view, Out& out) {
  struct Job {
    uint32_t binary;
    uint32_t wide;
  };
  std::vector<Job> jobs{{root, 0}};
  out.push_back({});
  while (!jobs.empty()) {
    const Job j = jobs.back();
    jobs.pop_back();
    const Opened<W> o = open_node<W>(view(j.binary), view);
    NodeW<W> node = lanes_of(o);
    for (uint32_t c = 0; c < o.n; ++c) {
      if (o.kids[c].leaf) continue;
      node.ref[c] = uint32_t(out.size());
      jobs.push_back({o.ids[c], uint32_t(out.size())});
      out.push_back({});
    }
    out[j.wide] = node;
  }
}

}  // namespace detail

// Collapses a binary tree (root 0) by always opening the child of largest
// surface area until W children are reached. `view(i)` describes node i and
// is called from several threads at once on large trees: the top levels are
// taken in order, the subtrees below them collapsed in parallel and placed
// where the one-by-one numbering puts them, so the result does not depend on
// the number of threads.
template <int W = 4, class Alloc = std::allocator<NodeW<W>>, class View>
std::vector<NodeW<W>, Alloc> collapse(size_t binary_nodes, View&& view) {
  std::vector<NodeW<W>, Alloc> out;
  if (binary_nodes == 0) return out;
  const BinaryView root = view(0);
  if (root.leaf) {
    out.push_back(empty_node<W>());
    NodeW<W>& n = out[0];
    for (int k = 0; k < 3; ++k) {
      n.lo[k][0] = root.lo[size_t(k)];
      n.hi[k][0] = root.hi[size_t(k)];
    }
    n.ref[0] = root.first;
    n.count[0] = root.count;
    return out;
  }
  constexpr size_t kParallelFrom = size_t(1) << 16;
  if (binary_nodes < kParallelFrom) {
    out.reserve(binary_nodes / 2 + 1);
    detail::collapse_under<W>(0, view, out);
    return out;
  }

  // Top levels: a kid's `sub` is its top node, or -(f + 1) for below[f].
  constexpr int kTopLevels = W == 8 ? 2 : 3;
  struct Top {
    detail::Opened<W> o;
    int32_t sub[W];
  };
  std::vector<Top> top;
  std::vector<uint32_t> below;
  auto expand = [&](auto& self, uint32_t b, int level) -> int32_t {
    const int32_t t = int32_t(top.size());
    top.push_back({detail::open_node<W>(view(b), view), {}});
    for (uint32_t c = 0; c < top[size_t(t)].o.n; ++c) {
      if (top[size_t(t)].o.kids[c].leaf) continue;
      const uint32_t id = top[size_t(t)].o.ids[c];
      int32_t sub;
      if (level + 1 < kTopLevels) {
        sub = self(self, id, level + 1);
      } else {
        below.push_back(id);
        sub = -int32_t(below.size());
      }
      top[size_t(t)].sub[c] = sub;
    }
    return t;
  };
  expand(expand, 0, 0);

  std::vector<std::vector<NodeW<W>>> parts(below.size());
  qv_jobs::par_for(below.size(), 1, [&](size_t f) { detail::collapse_under<W>(below[f], view, parts[f]); });

  size_t total = top.size();
  for (const auto& p : parts) total += p.size();
  out.resize(total);
  std::vector<uint32_t> at(below.size()), run(below.size());  // a part's root, and where the rest goes
  uint32_t next = 1;
  auto place = [&](auto& self, int32_t t, uint32_t g) -> void {
    const Top& x = top[size_t(t)];
    NodeW<W> node = detail::lanes_of(x.o);
    uint32_t inner[W], m = 0;
    for (uint32_t c = 0; c < x.o.n; ++c)
      if (!x.o.kids[c].leaf) {
        node.ref[c] = next + m;
        inner[m++] = c;
      }
    next += m;
    out[g] = node;
    for (uint32_t k = m; k-- > 0;) {
      const int32_t sub = x.sub[inner[k]];
      const uint32_t kid = node.ref[inner[k]];
      if (sub >= 0) {
        self(self, sub, kid);
      } else {
        const size_t f = size_t(-sub - 1);
        at[f] = kid;
        run[f] = next;
        next += uint32_t(parts[f].size() - 1);
      }
    }
  };
  place(place, 0, 0);

  // A part's inner references are its own numbers (never 0, its root):
  // number j lands at run + j - 1.
  qv_jobs::par_for(parts.size(), 1, [&](size_t f) {
    const auto& p = parts[f];
    const uint32_t shift = run[f] - 1;
    for (size_t j = 0; j < p.size(); ++j) {
      NodeW<W> node = p[j];
      for (int c = 0; c < W; ++c)
        if (node.count[c] == 0 && node.ref[c] != 0) node.ref[c] += shift;
      out[j == 0 ? at[f] : shift + j] = node;
    }
  });
  return out;
}

// A ray prepared for the wide test. Only rays whose numbers keep every slab
// distance far inside the f32 range take this path (`usable`); the callers
// answer the others with their exact scalar walk.
struct Ray4 {
  float o[3];
  float inv[3];
  bool flat[3];  // no motion along this axis: a plain inside test
  bool neg[3];   // moving towards lower values: enters at a box's upper face
  bool usable;
};

inline constexpr float kReach = 1e18f;  // coordinates and direction parts up to this

// `flat_below`: direction parts of smaller magnitude count as no motion (the
// caller's own scalar rule).
inline Ray4 make_ray4(const float o[3], const float d[3], float flat_below, float tree_reach) {
  Ray4 r{};
  r.usable = tree_reach <= kReach;
  for (int k = 0; k < 3; ++k) {
    r.o[k] = o[k];
    r.flat[k] = std::abs(d[k]) < flat_below;
    r.inv[k] = r.flat[k] ? 0.0f : 1.0f / d[k];
    r.neg[k] = r.inv[k] < 0.0f;
    if (!(std::abs(o[k]) <= kReach)) r.usable = false;
    if (!r.flat[k] && !(std::abs(d[k]) <= kReach && std::abs(d[k]) >= 1.0f / kReach)) r.usable = false;
  }
  return r;
}

// Largest magnitude of the finite box bounds, or +inf when one is not finite.
template <class Nodes>
inline float reach_of(const Nodes& nodes) {
  constexpr int W = std::remove_cvref_t<decltype(nodes[0])>::kWidth;
  auto run = [&](size_t b, size_t e) {
    float m = 0.0f;
    for (size_t i = b; i < e; ++i) {
      const NodeW<W>& n = nodes[i];
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < W; ++c) {
          if (!(n.lo[a][c] <= n.hi[a][c])) continue;  // lane not in use
          const float v = std::max(std::abs(n.lo[a][c]), std::abs(n.hi[a][c]));
          if (!(v <= std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
          m = std::max(m, v);
        }
    }
    return m;
  };
  constexpr size_t kChunk = 16384;
  if (nodes.size() < 2 * kChunk) return run(0, nodes.size());
  return qv_jobs::par_chunked_reduce(nodes.size(), kChunk, 0.0f, run,
                                     [](float acc, float x) { return std::max(acc, x); });
}

// Relative and absolute widening of the slab ends: far above the rounding of
// f32 slab distances against exact ones, and above the 1e-12 tolerances of
// the f64 walks.
inline constexpr float kWidenRel = 1e-5f;
inline constexpr float kWidenAbs = 1e-10f;

// Lanes of the children met within [lo, hi] (bit c for child c) and their
// widened entry distances. Each axis reads the face the ray enters by and the
// one it leaves by, which for a real box gives exactly the minimum and the
// maximum of the two slab distances; an inverted box (a lane not in use)
// gives an entry of +inf and an exit of -inf, whose widened values are NaN
// and compare false.
// Eight children are taken as two independent groups of four.
template <int W>
[[gnu::always_inline]] inline unsigned hit_group(const NodeW<W>& n, int g, const Ray4& r, float lo, float hi,
                                                 float* near) {
  const int at = 4 * g;
#if defined(__SSE2__)
  __m128 tn = _mm_set1_ps(-std::numeric_limits<float>::infinity());
  __m128 tf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (int a = 0; a < 3; ++a) {
    const __m128 o = _mm_set1_ps(r.o[a]);
    if (r.flat[a]) {
      const __m128 blo = _mm_load_ps(n.lo[a] + at), bhi = _mm_load_ps(n.hi[a] + at);
      inside = _mm_and_ps(inside, _mm_and_ps(_mm_cmple_ps(blo, o), _mm_cmple_ps(o, bhi)));
      continue;
    }
    const __m128 enter = _mm_load_ps((r.neg[a] ? n.hi[a] : n.lo[a]) + at);
    const __m128 leave = _mm_load_ps((r.neg[a] ? n.lo[a] : n.hi[a]) + at);
    const __m128 inv = _mm_set1_ps(r.inv[a]);
    tn = _mm_max_ps(tn, _mm_mul_ps(_mm_sub_ps(enter, o), inv));
    tf = _mm_min_ps(tf, _mm_mul_ps(_mm_sub_ps(leave, o), inv));
  }
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 rel = _mm_set1_ps(kWidenRel), ab = _mm_set1_ps(kWidenAbs);
  tn = _mm_sub_ps(tn, _mm_add_ps(_mm_mul_ps(_mm_and_ps(tn, abs_mask), rel), ab));
  tf = _mm_add_ps(tf, _mm_add_ps(_mm_mul_ps(_mm_and_ps(tf, abs_mask), rel), ab));
  // The bound first: maxps and minps give their second operand when one is
  // NaN, so a NaN stays NaN.
  tn = _mm_max_ps(_mm_set1_ps(lo), tn);
  tf = _mm_min_ps(_mm_set1_ps(hi), tf);
  const __m128 met = _mm_and_ps(inside, _mm_cmple_ps(tn, tf));
  _mm_storeu_ps(near, tn);
  return unsigned(_mm_movemask_ps(met));
#else
  unsigned mask = 0;
  for (int l = 0; l < 4; ++l) {
    const int c = at + l;
    if (!(n.lo[0][c] <= n.hi[0][c])) continue;  // lane not in use
    float tn = -std::numeric_limits<float>::infinity(), tf = std::numeric_limits<float>::infinity();
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      if (r.flat[a]) {
        inside = inside && n.lo[a][c] <= r.o[a] && r.o[a] <= n.hi[a][c];
        continue;
      }
      const float enter = r.neg[a] ? n.hi[a][c] : n.lo[a][c], leave = r.neg[a] ? n.lo[a][c] : n.hi[a][c];
      tn = std::max(tn, (enter - r.o[a]) * r.inv[a]);
      tf = std::min(tf, (leave - r.o[a]) * r.inv[a]);
    }
    tn = std::max(tn - (std::abs(tn) * kWidenRel + kWidenAbs), lo);
    tf = std::min(tf + (std::abs(tf) * kWidenRel + kWidenAbs), hi);
    near[l] = tn;
    if (inside && tn <= tf) mask |= 1u << l;
  }
  return mask;
#endif
}

template <int W>
[[gnu::always_inline]] inline unsigned hit_wide(const NodeW<W>& n, const Ray4& r, float lo, float hi, float near[W]) {
  if constexpr (W == 4) {
    return hit_group(n, 0, r, lo, hi, near);
  } else {
    return hit_group(n, 0, r, lo, hi, near) | (hit_group(n, 1, r, lo, hi, near + 4) << 4);
  }
}

inline unsigned hit4(const Node4& n, const Ray4& r, float lo, float hi, float near[4]) {
  return hit_wide(n, r, lo, hi, near);
}

// The smallest f32 not below x and the largest not above it.
inline float up(double x) {
  const float f = float(x);
  return double(f) < x ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}
inline float down(double x) {
  const float f = float(x);
  return double(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

// Visiting stack: a child's reference, its item count (0: inner) and entry.
struct Entry {
  uint32_t ref;
  uint32_t count;
  float near;
};

// Visiting stack on the call stack, spilling to the heap only for trees deeper
// than any balanced one.
class EntryStack {
 public:
  [[gnu::always_inline]] bool empty() const { return size_ == 0; }
  [[gnu::always_inline]] void push(const Entry& e) {
    if (size_ < kInline) [[likely]] {
      items_[size_] = e;
    } else {
      spill(e);
    }
    ++size_;
  }
  [[gnu::always_inline]] Entry pop() {
    --size_;
    if (size_ >= kInline) [[unlikely]]
      return unspill();
    return items_[size_];
  }

 private:
  [[gnu::noinline]] void spill(const Entry& e) { spill_.push_back(e); }
  [[gnu::noinline]] Entry unspill() {
    const Entry e = spill_.back();
    spill_.pop_back();
    return e;
  }
  static constexpr size_t kInline = 192;
  std::array<Entry, kInline> items_;
  std::vector<Entry> spill_;
  size_t size_ = 0;
};

// A visiting stack in one contiguous run with room for eight entries above
// its top, so a node's ranked children are written straight into their
// places (room(), then raise()) instead of ranked elsewhere and copied over.
// It moves to the heap, doubling, only for trees deeper than any balanced
// one, and keeps that room for the walks after.
class SlotStack {
 public:
  SlotStack() = default;
  SlotStack(const SlotStack&) = delete;
  SlotStack& operator=(const SlotStack&) = delete;
  [[gnu::always_inline]] bool empty() const { return size_ == 0; }
  // Eight free places above the top; raise(k) takes the first k of them.
  [[gnu::always_inline]] Entry* room() {
    if (size_ + 8 > cap_) [[unlikely]]
      grow();
    return base_ + size_;
  }
  [[gnu::always_inline]] void raise(uint32_t k) { size_ += k; }
  [[gnu::always_inline]] void push(const Entry& e) {
    *room() = e;
    ++size_;
  }
  [[gnu::always_inline]] Entry pop() { return base_[--size_]; }

 private:
  [[gnu::noinline]] void grow() {
    std::vector<Entry> more(2 * size_t(cap_));
    std::copy(base_, base_ + size_, more.begin());
    heap_ = std::move(more);
    base_ = heap_.data();
    cap_ = uint32_t(heap_.size());
  }
  static constexpr uint32_t kInline = 192;
  std::array<Entry, kInline> inline_;
  Entry* base_ = inline_.data();
  uint32_t size_ = 0, cap_ = kInline;
  std::vector<Entry> heap_;
};

// Starts fetching a child that waits on the stack: the walk is bound by
// memory latency, and by the time the child is popped its node is in cache.
template <int W>
[[gnu::always_inline]] inline void prefetch(const NodeW<W>* nodes, const Entry& e) {
#if defined(__SSE2__)
  if (e.count == 0) {
    const char* p = reinterpret_cast<const char*>(nodes + e.ref);
    for (size_t line = 0; line < sizeof(NodeW<W>); line += 64) _mm_prefetch(p + line, _MM_HINT_T0);
  }
#else
  (void)nodes;
  (void)e;
#endif
}

// Pushes the met children of `n` so that the nearest is popped first.
template <int W, class Stack>
[[gnu::always_inline]] inline void push_sorted(const NodeW<W>* nodes, Stack& stack, const NodeW<W>& n, unsigned mask,
                                               const float near[W]) {
  Entry e[W];
  int k = 0;
  while (mask) {
    const int c = __builtin_ctz(mask);
    mask &= mask - 1;
    Entry x{n.ref[c], n.count[c], near[c]};
    int j = k++;
    while (j > 0 && e[j - 1].near < x.near) {  // descending: the nearest last
      e[j] = e[j - 1];
      --j;
    }
    e[j] = x;
  }
  for (int j = 0; j < k; ++j) {
    if (j + 1 < k) prefetch(nodes, e[j]);
    stack.push(e[j]);
  }
}

// Nearest-first walk from node 0: `leaf(first, count)` tests a leaf's items
// and may lower `hi` (read again after every leaf); children entered beyond
// `hi` are skipped. A node meeting one child goes on without the stack.
#define QV_WIDE_ATTR
#define QV_WIDE_WALK walk
#define QV_WIDE_HIT hit_wide
#include "qv_mesh/wide_walk.inc"

#if defined(__x86_64__) && defined(__SSE2__)
#define QV_WIDE_HAVE_AVX 1
// Eight slab intervals widened against rounding as the SSE2 test widens
// them, then clipped to [lo, hi] (the bound first, so a NaN stays NaN).
[[gnu::always_inline]] __attribute__((target("avx"))) inline void widen8(__m256& tn, __m256& tf, __m256 lo,
                                                                        __m256 hi) {
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 rel = _mm256_set1_ps(kWidenRel), ab = _mm256_set1_ps(kWidenAbs);
  tn = _mm256_sub_ps(tn, _mm256_add_ps(_mm256_mul_ps(_mm256_and_ps(tn, abs_mask), rel), ab));
  tf = _mm256_add_ps(tf, _mm256_add_ps(_mm256_mul_ps(_mm256_and_ps(tf, abs_mask), rel), ab));
  tn = _mm256_max_ps(lo, tn);
  tf = _mm256_min_ps(hi, tf);
}

// Eight children in one 256-bit pass, with per lane the arithmetic of the
// two SSE2 groups (AVX without FMA rounds as SSE2 does), so a tree answers
// alike on either path. Callers run it only where `avx_usable()`.
[[gnu::always_inline]] __attribute__((target("avx"))) inline unsigned hit8_avx(const Node8& n, const Ray4& r, float lo,
                                                                              float hi, float* near) {
  __m256 tn = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  __m256 tf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  if (!(r.flat[0] | r.flat[1] | r.flat[2])) [[likely]] {
    // The same arithmetic without a branch per axis: rays from everywhere
    // would mispredict the face choices node after node.
#pragma GCC unroll 3
    for (int a = 0; a < 3; ++a) {
      const __m256 o = _mm256_set1_ps(r.o[a]);
      // hi follows lo directly: the rows by offset, not by a choice.
      const float* rows = &n.lo[0][0];
      const int flip = r.neg[a] ? 3 * 8 : 0;
      const float* enter_at = rows + 8 * a + flip;
      const float* leave_at = rows + 8 * a + 3 * 8 - flip;
      const __m256 inv = _mm256_set1_ps(r.inv[a]);
      tn = _mm256_max_ps(tn, _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(enter_at), o), inv));
      tf = _mm256_min_ps(tf, _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(leave_at), o), inv));
    }
    widen8(tn, tf, _mm256_set1_ps(lo), _mm256_set1_ps(hi));
    _mm256_storeu_ps(near, tn);
    return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(tn, tf, _CMP_LE_OS)));
  }
  __m256 inside = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int a = 0; a < 3; ++a) {
    const __m256 o = _mm256_set1_ps(r.o[a]);
    if (r.flat[a]) {
      const __m256 blo = _mm256_load_ps(n.lo[a]), bhi = _mm256_load_ps(n.hi[a]);
      inside = _mm256_and_ps(inside, _mm256_and_ps(_mm256_cmp_ps(blo, o, _CMP_LE_OS), _mm256_cmp_ps(o, bhi, _CMP_LE_OS)));
      continue;
    }
    const __m256 enter = _mm256_load_ps(r.neg[a] ? n.hi[a] : n.lo[a]);
    const __m256 leave = _mm256_load_ps(r.neg[a] ? n.lo[a] : n.hi[a]);
    const __m256 inv = _mm256_set1_ps(r.inv[a]);
    tn = _mm256_max_ps(tn, _mm256_mul_ps(_mm256_sub_ps(enter, o), inv));
    tf = _mm256_min_ps(tf, _mm256_mul_ps(_mm256_sub_ps(leave, o), inv));
  }
  widen8(tn, tf, _mm256_set1_ps(lo), _mm256_set1_ps(hi));
  const __m256 met = _mm256_and_ps(inside, _mm256_cmp_ps(tn, tf, _CMP_LE_OS));
  _mm256_storeu_ps(near, tn);
  return unsigned(_mm256_movemask_ps(met));
}

// Rays of one origin whose direction parts each keep one sign (a camera's
// pixel block): the origin, and per axis the smallest and largest reciprocal.
struct RaySpan {
  float o[3];
  float inv_lo[3], inv_hi[3];
  bool neg[3];
};

// Builds the span of the rays whose bits are set in `which` when they share
// the origin bit for bit, move along every axis and keep its sign; false
// otherwise.
inline bool make_span(const Ray4* rays, unsigned which, RaySpan& out) {
  bool first = true;
  for (; which; which &= which - 1) {
    const Ray4& r = rays[__builtin_ctz(which)];
    for (int a = 0; a < 3; ++a) {
      if (r.flat[a]) return false;
      if (first) {
        out.o[a] = r.o[a];
        out.inv_lo[a] = out.inv_hi[a] = r.inv[a];
        out.neg[a] = r.neg[a];
        continue;
      }
      if (std::bit_cast<uint32_t>(r.o[a]) != std::bit_cast<uint32_t>(out.o[a]) || r.neg[a] != out.neg[a]) return false;
      out.inv_lo[a] = std::min(out.inv_lo[a], r.inv[a]);
      out.inv_hi[a] = std::max(out.inv_hi[a], r.inv[a]);
    }
    first = false;
  }
  return !first;
}

// hit8_avx for a whole span at once, under the largest of its rays' bounds:
// with one origin every ray's slab distance along an axis is the rounded
// product of one difference and its reciprocal, which rounding keeps
// monotonic, so the products with the smallest and largest reciprocal
// enclose every ray's. The widening is monotonic too, so a child any ray
// meets is met here, at an entry no later than that ray's.
[[gnu::always_inline]] __attribute__((target("avx"))) inline unsigned hit8_span_avx(const Node8& n, const RaySpan& r,
                                                                                   float lo, float hi, float* near) {
  __m256 tn = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  __m256 tf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  for (int a = 0; a < 3; ++a) {
    const __m256 o = _mm256_set1_ps(r.o[a]);
    const __m256 enter = _mm256_sub_ps(_mm256_load_ps(r.neg[a] ? n.hi[a] : n.lo[a]), o);
    const __m256 leave = _mm256_sub_ps(_mm256_load_ps(r.neg[a] ? n.lo[a] : n.hi[a]), o);
    const __m256 il = _mm256_set1_ps(r.inv_lo[a]), ih = _mm256_set1_ps(r.inv_hi[a]);
    tn = _mm256_max_ps(tn, _mm256_min_ps(_mm256_mul_ps(enter, il), _mm256_mul_ps(enter, ih)));
    tf = _mm256_min_ps(tf, _mm256_max_ps(_mm256_mul_ps(leave, il), _mm256_mul_ps(leave, ih)));
  }
  widen8(tn, tf, _mm256_set1_ps(lo), _mm256_set1_ps(hi));
  _mm256_storeu_ps(near, tn);
  return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(tn, tf, _CMP_LE_OS)));
}

// The visiting place of met child c among the met children `mask` (entries
// `all`, c's being `x`): the number of farther ones and of equal ones in
// lower lanes, so farther ones first and equal entries in lane order.
[[gnu::always_inline]] __attribute__((target("avx"))) inline int rank8_avx(__m256 all, unsigned mask, int c, float x) {
  const __m256 v = _mm256_set1_ps(x);
  const unsigned gt = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(all, v, _CMP_GT_OQ)));
  const unsigned eq = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(all, v, _CMP_EQ_OQ)));
  return __builtin_popcount((gt | (eq & ((1u << c) - 1))) & mask);
}

// The children a walk meets at a node (`mask`, entries `near`) in visiting
// order without the branches of a sort: each placed by its rank (rank8_avx).
// out[0..k-2] are pushed in that order, out[k-1] is entered next; returns k.
// `out` has room for eight (a SlotStack's room() does).
template <class NodeT>
[[gnu::always_inline]] __attribute__((target("avx"))) inline int ranked8_avx(const NodeT& n, const float* near,
                                                                             unsigned mask, Entry* out) {
  const __m256 all = _mm256_loadu_ps(near);
  for (unsigned m = mask; m; m &= m - 1) {
    const int c = __builtin_ctz(m);
    out[rank8_avx(all, mask, c, near[c])] = Entry{n.ref[c], n.count[c], near[c]};
  }
  return __builtin_popcount(mask);
}

// On where the processor and the system run AVX. Tests turn it off to hold
// the SSE2 path against the AVX one.
inline std::atomic<bool>& avx_enabled() {
  static std::atomic<bool> on{__builtin_cpu_supports("avx") != 0};
  return on;
}
inline bool avx_usable() { return avx_enabled().load(std::memory_order_relaxed); }

// `walk` for eight-wide trees through `hit8_avx`; `leaf` must be callable
// from an AVX function (a functor whose call carries the same target).
#define QV_WIDE_ATTR __attribute__((target("avx")))
#define QV_WIDE_WALK walk8_avx
#define QV_WIDE_HIT hit8_avx
#include "qv_mesh/wide_walk.inc"
#endif

}  // namespace qv_mesh::wide
