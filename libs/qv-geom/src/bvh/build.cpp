// BVH construction: binned surface-area heuristic with median fallbacks,
// large runs built as fork-join pairs.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::bvh {
namespace {

using detail::total_order_key;

struct Item {
  Vec3f min;
  Vec3f max;
  uint32_t tri;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr size_t kBins = 16;
constexpr size_t kMaxLeaf = 8;
// The wide tree takes a subtree of at most this many items as one leaf: the
// walks test four items in one vector pass, and a node read costs more than
// a pass (several cache lines against one).
constexpr uint32_t kWideLeaf = 4;
constexpr size_t kParallelRun = 8192;
constexpr uint32_t kSahDepth = 40;

struct Box {
  Vec3f min{kInf, kInf, kInf};
  Vec3f max{-kInf, -kInf, -kInf};
  void grow(const Vec3f& lo, const Vec3f& hi) {
    for (int k = 0; k < 3; ++k) {
      min[k] = std::min(min[k], lo[k]);
      max[k] = std::max(max[k], hi[k]);
    }
  }
  void grow(const Box& b) { grow(b.min, b.max); }
  float area() const {
    float d[3];
    for (int k = 0; k < 3; ++k) {
      const float e = max[k] - min[k];
      d[k] = e > 0.0f ? e : 0.0f;
    }
    return 2.0f * (d[0] * d[1] + d[1] * d[2] + d[2] * d[0]);
  }
};

inline float centroid(const Item& it, int axis) { return (it.min[axis] + it.max[axis]) * 0.5f; }

struct Bounds {
  Box node;
  Box cent;
};

#if defined(__SSE2__)
// Lanes 0-2 of an item's corners; lane 3 is never read back (the upper one
// is cleared: it would hold the triangle number's bits, a subnormal).
// minps(v, acc) keeps acc on ties as std::min(acc, v) does, so boxes come out
// bit for bit as from the scalar grows.
inline __m128 lo4(const Item& it) { return _mm_loadu_ps(it.min.data()); }
inline __m128 hi4(const Item& it) {
  const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  return _mm_and_ps(_mm_loadu_ps(it.max.data()), keep);
}
inline void store3(__m128 v, Vec3f& out) {
  alignas(16) float t[4];
  _mm_store_ps(t, v);
  out = {t[0], t[1], t[2]};
}
#endif

Bounds bounds_seq(std::span<const Item> items) {
  Bounds b;
#if defined(__SSE2__)
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 nlo = _mm_set1_ps(kInf), nhi = _mm_set1_ps(-kInf), clo = nlo, chi = nhi;
  for (const Item& it : items) {
    const __m128 lo = lo4(it), hi = hi4(it);
    nlo = _mm_min_ps(lo, nlo);
    nhi = _mm_max_ps(hi, nhi);
    const __m128 c = _mm_mul_ps(_mm_add_ps(lo, hi), half);
    clo = _mm_min_ps(c, clo);
    chi = _mm_max_ps(c, chi);
  }
  store3(nlo, b.node.min);
  store3(nhi, b.node.max);
  store3(clo, b.cent.min);
  store3(chi, b.cent.max);
#else
  for (const Item& it : items) {
    b.node.grow(it.min, it.max);
    const Vec3f c{centroid(it, 0), centroid(it, 1), centroid(it, 2)};
    b.cent.grow(c, c);
  }
#endif
  return b;
}

// Large runs are scanned in fixed chunks whose results are merged in chunk
// order, so the outcome does not depend on the number of threads.
constexpr size_t kScanChunk = 32768;

Bounds bounds_of(std::span<const Item> items) {
  if (items.size() < 2 * kScanChunk) return bounds_seq(items);
  return qv_jobs::par_chunked_reduce(
      items.size(), kScanChunk, Bounds{}, [&](size_t b, size_t e) { return bounds_seq(items.subspan(b, e - b)); },
      [](Bounds acc, const Bounds& x) {
        acc.node.grow(x.node);
        acc.cent.grow(x.cent);
        return acc;
      });
}

// A bin's box as four lanes (lane 3 unused), kept in vector registers from
// binning through the cost sweep. lmin(acc, v) keeps acc on ties as
// std::min(acc, v) does, so unions come out as from scalar grows.
#if defined(__SSE2__)
using Lanes = __m128;
inline Lanes splat(float f) { return _mm_set1_ps(f); }
inline Lanes lmin(Lanes acc, Lanes v) { return _mm_min_ps(v, acc); }
inline Lanes lmax(Lanes acc, Lanes v) { return _mm_max_ps(v, acc); }
#else
struct Lanes {
  float f[4];
};
inline Lanes splat(float f) { return {{f, f, f, f}}; }
inline Lanes lmin(Lanes acc, Lanes v) {
  for (int k = 0; k < 4; ++k) acc.f[k] = std::min(acc.f[k], v.f[k]);
  return acc;
}
inline Lanes lmax(Lanes acc, Lanes v) {
  for (int k = 0; k < 4; ++k) acc.f[k] = std::max(acc.f[k], v.f[k]);
  return acc;
}
inline void unpack(Lanes v, float out[4]) { std::copy(v.f, v.f + 4, out); }
inline Lanes lo4(const Item& it) { return {{it.min[0], it.min[1], it.min[2], 0.0f}}; }
inline Lanes hi4(const Item& it) { return {{it.max[0], it.max[1], it.max[2], 0.0f}}; }
#endif

// Box::area of the box (lo, hi), with the same roundings in the same order:
// maxps(e, 0) gives +0 for a NaN or -0 as `e > 0 ? e : 0` does.
inline float area_of(Lanes lo, Lanes hi) {
#if defined(__SSE2__)
  const __m128 e = _mm_max_ps(_mm_sub_ps(hi, lo), _mm_setzero_ps());
  const __m128 p = _mm_mul_ps(e, _mm_shuffle_ps(e, e, _MM_SHUFFLE(3, 0, 2, 1)));  // e0e1, e1e2, e2e0
  const __m128 s = _mm_add_ss(_mm_add_ss(p, _mm_shuffle_ps(p, p, 1)), _mm_movehl_ps(p, p));
  return 2.0f * _mm_cvtss_f32(s);
#else
  float l[4], h[4];
  unpack(lo, l);
  unpack(hi, h);
  Box b;
  b.min = {l[0], l[1], l[2]};
  b.max = {h[0], h[1], h[2]};
  return b.area();
#endif
}

// A bin's box is read only where its count is nonzero, except by merge: a
// run binned on its own leaves the empty bins' boxes unset (most of a small
// run's bins stay empty, and setting them all costs more than binning it),
// and its first union into a bin starts from the empty box past the last bin.
struct Bins {
  Lanes lo[3][kBins + 1];
  Lanes hi[3][kBins + 1];
  uint32_t count[3][kBins];
  enum class Boxes { set, unset };
  explicit Bins(Boxes boxes = Boxes::set) {
#if defined(__SSE2__)
    // Twelve stores: a string store's start-up costs more on a small run.
    auto* c = reinterpret_cast<__m128i*>(&count[0][0]);
    [c]<size_t... q>(std::index_sequence<q...>) {
      (_mm_storeu_si128(c + q, _mm_setzero_si128()), ...);
    }(std::make_index_sequence<sizeof count / sizeof(__m128i)>{});
#else
    for (int k = 0; k < 3; ++k)
      for (size_t i = 0; i < kBins; ++i) count[k][i] = 0;
#endif
    for (int k = 0; k < 3; ++k) {
      lo[k][kBins] = splat(kInf);
      hi[k][kBins] = splat(-kInf);
    }
    if (boxes == Boxes::unset) return;
    for (int k = 0; k < 3; ++k)
      for (size_t i = 0; i < kBins; ++i) {
        lo[k][i] = splat(kInf);
        hi[k][i] = splat(-kInf);
      }
  }
  void merge(const Bins& o) {
    for (int k = 0; k < 3; ++k)
      for (size_t i = 0; i < kBins; ++i) {
        count[k][i] += o.count[k][i];
        lo[k][i] = lmin(lo[k][i], o.lo[k][i]);
        hi[k][i] = lmax(hi[k][i], o.hi[k][i]);
      }
  }
};

inline size_t bin_of(float c, float cmin, float scale) {
  const float b = (c - cmin) * scale;
  if (!(b > 0.0f)) return 0;
  if (b >= float(kBins - 1)) return kBins - 1;
  return size_t(b);
}

size_t median_split(std::span<Item> items, int axis) {
  const size_t mid = items.size() / 2;
  std::nth_element(items.begin(), items.begin() + ptrdiff_t(mid), items.end(), [axis](const Item& a, const Item& b) {
    return total_order_key(centroid(a, axis)) < total_order_key(centroid(b, axis));
  });
  return mid;
}

// Number of items of the left part (0 for a leaf) and, where the partition
// pass gathered them, both parts' bounds.
struct Cut {
  size_t mid = 0;
  bool measured = false;
  Bounds left, right;
};

inline Cut cut_at(size_t mid) {
  Cut c;
  c.mid = mid;
  return c;
}

// Whether a box has a zero bound: -0 and +0 compare equal, so which of the
// two a scan keeps depends on the order it meets the items in.
inline bool zero_bound(const Box& b) {
  for (int k = 0; k < 3; ++k)
    if (b.min[k] == 0.0f || b.max[k] == 0.0f) return true;
  return false;
}

Cut split(std::span<Item> items, const Bounds& bounds, uint32_t depth) {
  const size_t n = items.size();
  if (n <= 2) return {};
  float ext[3];
  for (int k = 0; k < 3; ++k) ext[k] = bounds.cent.max[k] - bounds.cent.min[k];
  const int axis = (ext[0] >= ext[1] && ext[0] >= ext[2]) ? 0 : (ext[1] >= ext[2] ? 1 : 2);
  if (!(ext[axis] > 0.0f)) return cut_at(n >= kMaxLeaf + 1 ? n / 2 : 0);
  if (depth >= kSahDepth) return cut_at(median_split(items, axis));

  // Bin all usable axes in one pass over the items.
  float scale[3] = {0.0f, 0.0f, 0.0f};
  bool use[3];
  for (int k = 0; k < 3; ++k) {
    use[k] = ext[k] > 0.0f;
    if (use[k]) scale[k] = float(kBins) / ext[k];
  }
  auto bin_run = [&](std::span<const Item> run, Bins::Boxes boxes) {
    Bins bins(boxes);
    // Unions into bin i on axis k, the empty box read in place of an unset one.
    auto grow = [&](int k, int32_t i, Lanes lo, Lanes hi, uint32_t count) {
      const int32_t from = bins.count[k][i] == 0 ? int32_t(kBins) : i;
      bins.lo[k][i] = lmin(bins.lo[k][from], lo);
      bins.hi[k][i] = lmax(bins.hi[k][from], hi);
      bins.count[k][i] += count;
    };
#if defined(__SSE2__)
    // bin_of on all three axes at once: maxps(b, 0) gives 0 for a NaN as
    // !(b > 0) does, and truncation after the upper clamp is size_t(b).
    // Unused axes fill bins that are never read.
    const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), top = _mm_set1_ps(float(kBins - 1));
    const __m128 cmin = _mm_setr_ps(bounds.cent.min[0], bounds.cent.min[1], bounds.cent.min[2], 0.0f);
    const __m128 sc = _mm_setr_ps(scale[0], scale[1], scale[2], 0.0f);
    auto index = [&](__m128 lo, __m128 hi) {
      const __m128 c = _mm_mul_ps(_mm_add_ps(lo, hi), half);
      return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_sub_ps(c, cmin), sc), zero), top));
    };
    auto put = [&](__m128i at, __m128 lo, __m128 hi, uint32_t count) {
      alignas(16) int32_t idx[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(idx), at);
      for (int k = 0; k < 3; ++k) grow(k, idx[k], lo, hi, count);
    };
    // Neighbouring items mostly fall in the same bins on all three axes:
    // such a run is gathered in registers and put into the bins once. The
    // sweep reads the bins only through counts and areas, and those come out
    // the same for any order of the unions.
    __m128 run_lo = lo4(run[0]), run_hi = hi4(run[0]);
    __m128i run_at = index(run_lo, run_hi);
    uint32_t run_count = 1;
    for (size_t q = 1; q < run.size(); ++q) {
      const __m128 lo = lo4(run[q]), hi = hi4(run[q]);
      const __m128i at = index(lo, hi);
      if ((_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(at, run_at))) & 7) == 7) {
        run_lo = _mm_min_ps(lo, run_lo);
        run_hi = _mm_max_ps(hi, run_hi);
        ++run_count;
      } else {
        put(run_at, run_lo, run_hi, run_count);
        run_lo = lo;
        run_hi = hi;
        run_at = at;
        run_count = 1;
      }
    }
    put(run_at, run_lo, run_hi, run_count);
#else
    for (const Item& it : run) {
      const Lanes lo = lo4(it), hi = hi4(it);
      for (int k = 0; k < 3; ++k) {
        if (!use[k]) continue;
        grow(k, int32_t(bin_of(centroid(it, k), bounds.cent.min[k], scale[k])), lo, hi, 1);
      }
    }
#endif
    return bins;
  };
  const Bins bins = n < 2 * kScanChunk ? bin_run(items, Bins::Boxes::unset)
                                       : qv_jobs::par_chunked_reduce(
                                             n, kScanChunk, Bins{},
                                             [&](size_t b, size_t e) {
                                               return bin_run(items.subspan(b, e - b), Bins::Boxes::set);
                                             },
                                             [](Bins acc, const Bins& x) {
                                               acc.merge(x);
                                               return acc;
                                             });

  float best = kInf;
  int best_axis = -1;
  size_t best_pos = 0;
  for (int k = 0; k < 3; ++k) {
    if (!use[k]) continue;
    // Only bins holding items end a candidate left part: an empty bin
    // changes neither a union nor a count, so its cost repeats the previous
    // position's, which is never strictly better. Walking the filled bins
    // alone saves most of the work, and the branches, on small runs.
    uint8_t at[kBins];
    int m = 0;
#if defined(__SSE2__)
    // The filled bins as a mask of the nonzero counts, walked bit by bit:
    // a small run fills few of them.
    static_assert(kBins == 16);
    const auto* cnt = reinterpret_cast<const __m128i*>(bins.count[k]);
    auto empty = [&](int q) { return _mm_cmpeq_epi32(_mm_loadu_si128(cnt + q), _mm_setzero_si128()); };
    const __m128i e = _mm_packs_epi16(_mm_packs_epi32(empty(0), empty(1)), _mm_packs_epi32(empty(2), empty(3)));
    for (unsigned filled = ~unsigned(_mm_movemask_epi8(e)) & 0xFFFFu; filled != 0; filled &= filled - 1)
      at[m++] = uint8_t(std::countr_zero(filled));
#else
    for (size_t i = 0; i < kBins; ++i) {
      at[m] = uint8_t(i);
      m += bins.count[k][i] != 0;
    }
#endif
    float right[kBins];  // right[j]: area of the union of bins at[j..m)
    Lanes acc_lo = splat(kInf), acc_hi = splat(-kInf);
    for (int j = m - 1; j >= 1; --j) {
      acc_lo = lmin(acc_lo, bins.lo[k][at[j]]);
      acc_hi = lmax(acc_hi, bins.hi[k][at[j]]);
      right[j] = area_of(acc_lo, acc_hi);
    }
    Lanes left_lo = splat(kInf), left_hi = splat(-kInf);
    size_t left_count = 0;
    for (int j = 0; j + 1 < m; ++j) {
      const size_t i = at[j];
      left_count += bins.count[k][i];
      left_lo = lmin(left_lo, bins.lo[k][i]);
      left_hi = lmax(left_hi, bins.hi[k][i]);
      const float cost = float(n - left_count) * right[j + 1] + float(left_count) * area_of(left_lo, left_hi);
      // Selects, not a branch: which position wins follows the data.
      const bool better = cost < best;
      best = better ? cost : best;
      best_axis = better ? k : best_axis;
      best_pos = better ? i : best_pos;
    }
  }
  if (best_axis < 0 || !std::isfinite(best)) return cut_at(median_split(items, axis));
  if (n <= kMaxLeaf) {
    const float node_area = std::max(bounds.node.area(), 0x1p-126f);
    if (best / node_area + 1.0f >= float(n)) return {};
  }

  // bin_of(c) <= best_pos, with best_pos below the last bin: a NaN or a
  // value not above 0 is bin 0, and truncation keeps b below best_pos + 1.
  const float cmin = bounds.cent.min[best_axis];
  const float s = scale[best_axis];
  const float edge = float(best_pos + 1);
  // Each item is tested once, so the sides' bounds come with the partition:
  // as unions of the same values they are the scans' bounds, up to the sign
  // of a zero (see zero_bound).
  size_t i = 0, j = n;
#if defined(__SSE2__)
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 lnlo = _mm_set1_ps(kInf), lnhi = _mm_set1_ps(-kInf), lclo = lnlo, lchi = lnhi;
  __m128 rnlo = lnlo, rnhi = lnhi, rclo = lnlo, rchi = lnhi;
  // The item under test is held in registers as its two overlapping halves
  // (bytes 0-15 and 12-27), its slot i free: a swapped-in item is not read
  // back through the two stores that wrote it, which the store buffer cannot
  // forward. Same moves, same order as swapping items[i] and items[j - 1].
  static_assert(sizeof(Item) == 28 && offsetof(Item, max) == 12);
  auto* raw = reinterpret_cast<unsigned char*>(items.data());
  auto load = [&](size_t k, __m128& a, __m128& b) {
    a = _mm_loadu_ps(reinterpret_cast<const float*>(raw + 28 * k));
    b = _mm_loadu_ps(reinterpret_cast<const float*>(raw + 28 * k + 12));
  };
  auto store = [&](size_t k, __m128 a, __m128 b) {
    _mm_storeu_ps(reinterpret_cast<float*>(raw + 28 * k), a);
    _mm_storeu_ps(reinterpret_cast<float*>(raw + 28 * k + 12), b);
  };
  const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  const __m128 cmin4 = _mm_set1_ps(cmin), s4 = _mm_set1_ps(s), edge4 = _mm_set1_ps(edge);
  __m128 ca, cb;
  load(0, ca, cb);
  while (i < j) {
    const __m128 lo = ca, hi = _mm_and_ps(cb, keep);
    const __m128 c = _mm_mul_ps(_mm_add_ps(lo, hi), half);
    // Lane by lane the scalar test: a NaN compares false, as in
    // !((c - cmin) * s >= edge).
    const int ge = _mm_movemask_ps(_mm_cmpge_ps(_mm_mul_ps(_mm_sub_ps(c, cmin4), s4), edge4));
    if (!((ge >> best_axis) & 1)) {
      lnlo = _mm_min_ps(lo, lnlo);
      lnhi = _mm_max_ps(hi, lnhi);
      lclo = _mm_min_ps(c, lclo);
      lchi = _mm_max_ps(c, lchi);
      store(i, ca, cb);
      ++i;
      if (i < j) load(i, ca, cb);
    } else {
      rnlo = _mm_min_ps(lo, rnlo);
      rnhi = _mm_max_ps(hi, rnhi);
      rclo = _mm_min_ps(c, rclo);
      rchi = _mm_max_ps(c, rchi);
      --j;
      __m128 na, nb;
      load(j, na, nb);
      store(j, ca, cb);
      ca = na;
      cb = nb;
    }
  }
  if (i == 0 || i == n) return cut_at(median_split(items, axis));
  Cut cut = cut_at(i);
  cut.measured = true;
  store3(lnlo, cut.left.node.min);
  store3(lnhi, cut.left.node.max);
  store3(lclo, cut.left.cent.min);
  store3(lchi, cut.left.cent.max);
  store3(rnlo, cut.right.node.min);
  store3(rnhi, cut.right.node.max);
  store3(rclo, cut.right.cent.min);
  store3(rchi, cut.right.cent.max);
#else
  Cut cut;
  cut.measured = true;
  while (i < j) {
    const Item& it = items[i];
    const Vec3f c{centroid(it, 0), centroid(it, 1), centroid(it, 2)};
    Bounds& side = !((c[size_t(best_axis)] - cmin) * s >= edge) ? cut.left : cut.right;
    side.node.grow(it.min, it.max);
    side.cent.grow(c, c);
    if (&side == &cut.left) {
      ++i;
    } else {
      --j;
      std::swap(items[i], items[j]);
    }
  }
  if (i == 0 || i == n) return cut_at(median_split(items, axis));
  cut.mid = i;
#endif
  return cut;
}

// The bounds of the two parts of a cut: the partition's where no node bound
// is a zero, else scanned as the parts now lie.
std::pair<Bounds, Bounds> sides_of(const Cut& cut, std::span<const Item> items) {
  const bool left_ok = cut.measured && !zero_bound(cut.left.node);
  const bool right_ok = cut.measured && !zero_bound(cut.right.node);
  return {left_ok ? cut.left : bounds_of(items.first(cut.mid)),
          right_ok ? cut.right : bounds_of(items.subspan(cut.mid))};
}

// `b`: the bounds of `items`.
void build_rec(std::span<Item> items, Bounds b, uint32_t offset, uint32_t depth, std::vector<Node>& nodes) {
  for (;;) {
    const Cut cut = split(items, b, depth);
    const size_t mid = cut.mid;
    if (mid == 0) {
      nodes.push_back(Node{b.node.min, b.node.max, offset, uint32_t(items.size())});
      return;
    }
    const size_t p = nodes.size();
    nodes.push_back(Node{b.node.min, b.node.max, 0, 0});
    const auto [lb, rb] = sides_of(cut, items);
    build_rec(items.first(mid), lb, offset, depth + 1, nodes);
    nodes[p].offset = uint32_t(nodes.size() - p);
    items = items.subspan(mid);
    b = rb;
    offset += uint32_t(mid);
    ++depth;
  }
}

// The subtree of a large run, as pre-order pieces to be concatenated; a piece
// copied behind its predecessors keeps its relative child offsets valid.
using Pieces = std::vector<std::vector<Node>>;

size_t node_count(const Pieces& p) {
  size_t n = 0;
  for (const auto& v : p) n += v.size();
  return n;
}

Pieces build_par(std::span<Item> items, const Bounds& b, uint32_t offset, uint32_t depth) {
  const size_t n = items.size();
  if (n < kParallelRun) {
    std::vector<Node> list;
    list.reserve(n);
    build_rec(items, b, offset, depth, list);
    Pieces out;
    out.push_back(std::move(list));
    return out;
  }
  const Cut cut = split(items, b, depth);  // always divides a run this long
  const size_t mid = cut.mid;
  const auto [lb, rb] = sides_of(cut, items);
  auto [left, right] =
      qv_jobs::join([&] { return build_par(items.first(mid), lb, offset, depth + 1); },
                    [&] { return build_par(items.subspan(mid), rb, offset + uint32_t(mid), depth + 1); });
  Pieces out;
  out.reserve(1 + left.size() + right.size());
  out.push_back({Node{b.node.min, b.node.max, uint32_t(1 + node_count(left)), 0}});
  for (auto& v : left) out.push_back(std::move(v));
  for (auto& v : right) out.push_back(std::move(v));
  return out;
}

// The items under a node: a subtree's leaves hold one run of items.
struct Span {
  uint32_t first;
  uint32_t count;
};

std::vector<Span> subtree_spans(const qv_base::BigArray<Node>& nodes) {
  std::vector<Span> s(nodes.size());
  // Children follow their parent, so one backward pass sees them first.
  for (size_t i = nodes.size(); i-- > 0;) {
    const Node& nd = nodes[i];
    if (nd.count > 0) {
      s[i] = {nd.offset, nd.count};
    } else {
      const Span& l = s[i + 1];
      s[i] = {l.first, l.count + s[i + nd.offset].count};
    }
  }
  return s;
}

}  // namespace

GeomResult<Bvh> Bvh::build(const qv_mesh::TriMesh& mesh) {
  const auto& verts = mesh.vertices;
  const auto& faces = mesh.faces;
  const size_t nv = verts.size();
  const size_t nf = faces.size();
  if (nf > size_t(std::numeric_limits<uint32_t>::max())) return std::unexpected(GeomError::invalid("too many triangles"));

  // One pass finds the lowest face with a corner out of range and counts the
  // faces with finite corners per piece; the second writes their items in
  // face order at offsets taken from the counts.
  constexpr size_t kPiece = 4096;
  auto finite = [&](const qv_mesh::Face& f) {
    return detail::finite3(verts[f[0]]) && detail::finite3(verts[f[1]]) && detail::finite3(verts[f[2]]);
  };
  const size_t pieces_n = (nf + kPiece - 1) / kPiece;
  std::vector<size_t> bad(pieces_n, nf), kept(pieces_n + 1, 0);
  qv_jobs::par_pieces(nf, kPiece, [&](size_t b, size_t e) {
    size_t n = 0;
    for (size_t i = b; i < e; ++i) {
      const auto& f = faces[i];
      if (f[0] >= nv || f[1] >= nv || f[2] >= nv) {
        bad[b / kPiece] = i;
        return;
      }
      n += finite(f);
    }
    kept[b / kPiece + 1] = n;
  });
  size_t lowest = nf;
  for (const size_t i : bad) lowest = std::min(lowest, i);
  if (const size_t i = lowest; i < nf)
    return std::unexpected(GeomError::invalid(fmt::format("triangle {} refers to a vertex out of range", i)));
  for (size_t p = 0; p < pieces_n; ++p) kept[p + 1] += kept[p];

  qv_base::BigArray<Item> items(kept[pieces_n]);
  qv_jobs::par_pieces(nf, kPiece, [&](size_t b, size_t e) {
    size_t k = kept[b / kPiece];
    for (size_t i = b; i < e; ++i) {
      const auto& f = faces[i];
      if (!finite(f)) continue;
      const Vec3f& x = verts[f[0]];
      const Vec3f& y = verts[f[1]];
      const Vec3f& z = verts[f[2]];
      Item& it = items[k++];
      for (int c = 0; c < 3; ++c) {
        it.min[c] = std::min(std::min(x[c], y[c]), z[c]);
        it.max[c] = std::max(std::max(x[c], y[c]), z[c]);
      }
      it.tri = uint32_t(i);
    }
  });

  Bvh out;
  if (items.empty()) return out;

  Pieces pieces = build_par(items, bounds_of(items), 0, 0);
  std::vector<size_t> at(pieces.size() + 1, 0);
  for (size_t p = 0; p < pieces.size(); ++p) at[p + 1] = at[p] + pieces[p].size();
  out.nodes_.resize(at.back());
  qv_jobs::par_for(pieces.size(), 1, [&](size_t p) {
    std::copy(pieces[p].begin(), pieces[p].end(), out.nodes_.begin() + ptrdiff_t(at[p]));
    std::vector<Node>().swap(pieces[p]);
  });
  pieces.clear();
  out.identity_ = next_identity();
  for (int k = 0; k < 3; ++k)
    out.root_scale_ = std::max({out.root_scale_, std::fabs(double(out.nodes_[0].min[k])),
                                std::fabs(double(out.nodes_[0].max[k]))});
  const std::vector<Span> spans = subtree_spans(out.nodes_);
  out.wide_ = qv_mesh::wide::collapse<8, qv_base::UninitAllocator<qv_mesh::wide::Node8>>(
      out.nodes_.size(), [&](size_t i) {
        const Node& nd = out.nodes_[i];
        qv_mesh::wide::BinaryView v{};
        for (int k = 0; k < 3; ++k) {
          v.lo[size_t(k)] = nd.min[k];
          v.hi[size_t(k)] = nd.max[k];
        }
        v.leaf = nd.count > 0 || spans[i].count <= kWideLeaf;
        v.first = spans[i].first;
        v.count = spans[i].count;
        v.left = uint32_t(i + 1);
        v.right = uint32_t(i + nd.offset);
        // The collapse may open this node next: its far child's lines start
        // to load now instead of when it is chosen.
        if (!v.leaf) {
          __builtin_prefetch(&out.nodes_[v.right]);
          __builtin_prefetch(&spans[v.right]);
          __builtin_prefetch(&spans[v.left]);
        }
        return v;
      });
  out.wide_reach_ = qv_mesh::wide::reach_of(out.wide_);

  const size_t n = items.size();
  out.tris_.resize(n);
  out.collinear_.resize(n);
  // Items run in tree order, their faces and corners in mesh order: the
  // reads ahead are asked for early, a face two steps before its corners.
  constexpr size_t kAhead = 8;
  qv_jobs::par_pieces(n, kPiece, [&](size_t lo, size_t hi) {
    for (size_t k = lo; k < hi; ++k) {
      if (k + 2 * kAhead < hi) __builtin_prefetch(&faces[items[k + 2 * kAhead].tri]);
      if (k + kAhead < hi) {
        const auto& g = faces[items[k + kAhead].tri];
        for (int q = 0; q < 3; ++q) __builtin_prefetch(&verts[g[q]]);
      }
      const uint32_t t = items[k].tri;
      const auto& f = faces[t];
      out.tris_[k] = {{verts[f[0]], verts[f[1]], verts[f[2]]}, t};
      const Vec3d a = detail::widen(verts[f[0]]), b = detail::widen(verts[f[1]]), c = detail::widen(verts[f[2]]);
      out.collinear_[k] = detail::collinear(detail::sub(b, a), detail::sub(c, a), detail::sub(c, b));
    }
  });
  out.item_of_.resize(faces.size());
  qv_jobs::par_for(faces.size(), kPiece, [&](size_t f) { out.item_of_[f] = kNoItem; });
  qv_jobs::par_for(n, kPiece, [&](size_t k) { out.item_of_[items[k].tri] = uint32_t(k); });
  return out;
}

}  // namespace qv_geom::bvh
