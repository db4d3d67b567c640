// Nearest-neighbour index: a median-split k-d tree with leaf buckets of
// kLeaf points. Subtrees are pruned only when their box is strictly farther
// than the current bound; the box distance is computed with the same
// rounding steps as a point distance and so never exceeds the distance of a
// point inside, which keeps ties and inclusive bounds exact.
//
// Points and boxes are held in f32, which is what the input is: every f64
// value a search computes from them is the one it would compute from f64
// copies. A leaf's distances are computed four at a time where the processor
// runs AVX, with per lane the operations of the scalar path (no fused
// multiply-add), so both paths give the same bits.
#include "qv_geom/knn.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "../bvh/order.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_mesh/wide_tree.hpp"

#ifdef QV_WIDE_HAVE_AVX
#include <immintrin.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qv_geom::knn {
namespace {

using Node = KnnIndex::Node;

constexpr size_t kLeaf = 32;
constexpr size_t kPad = 3;  // entries after the last one, for four-wide reads
constexpr size_t kParallelBuild = 262144;
constexpr size_t kForkRun = 16384;
constexpr size_t kQueryPiece = 128;

[[noreturn]] void fail(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

bool finite3(const Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

size_t node_count(size_t n) { return n <= kLeaf ? 1 : 1 + node_count(n / 2) + node_count(n - n / 2); }

struct BuildPoint {
  float c[3];
  uint32_t id;
};

// Moves the points whose key on `axis` is below p (or, with `or_equal`,
// not above it) to the front and returns their number. Without branches on
// the keys: a median split of scattered points mispredicts half of them.
size_t split_below(BuildPoint* a, size_t n, int axis, float p, bool or_equal) {
  size_t j = 0;
  for (size_t i = 0; i < n; ++i) {
    const BuildPoint t = a[i];
    const float k = t.c[axis];
    const bool front = or_equal ? k <= p : k < p;
    a[i] = a[j];
    a[j] = t;
    j += front;
  }
  return j;
}

// Puts the point of rank k (by its key on `axis`) at k, none above it
// before and none below it after, as std::nth_element does; the set on
// either side is the same, whatever the order within it.
void select_rank(BuildPoint* a, size_t n, size_t k, int axis) {
  for (int rounds = 0; n > 16; ++rounds) {
    if (rounds > 64) {
      std::nth_element(a, a + k, a + n,
                       [axis](const BuildPoint& x, const BuildPoint& y) { return x.c[axis] < y.c[axis]; });
      return;
    }
    const float x = a[0].c[axis], y = a[n / 2].c[axis], z = a[n - 1].c[axis];
    const float p = std::max(std::min(x, y), std::min(std::max(x, y), z));
    const size_t below = split_below(a, n, axis, p, false);
    if (k < below) {
      n = below;
      continue;
    }
    // The pivot's equals follow those below it: a rank among them is done.
    const size_t equal = split_below(a + below, n - below, axis, p, true);
    if (k < below + equal) return;
    a += below + equal;
    k -= below + equal;
    n -= below + equal;
  }
  std::sort(a, a + n, [axis](const BuildPoint& x, const BuildPoint& y) { return x.c[axis] < y.c[axis]; });
}

void build_range(BuildPoint* pts, size_t n, uint32_t first, Node* nodes, bool parallel) {
  Node& nd = *nodes;
  constexpr float kInf = std::numeric_limits<float>::infinity();
#ifdef __SSE2__
  // A point is one 16-byte row: its three coordinates bound in one step
  // (min(c, lo) and max(c, hi) are those of std::min and std::max).
  static_assert(sizeof(BuildPoint) == 16);
  __m128 lo = _mm_set1_ps(kInf), hi = _mm_set1_ps(-kInf);
  for (size_t i = 0; i < n; ++i) {
    const __m128 c = _mm_loadu_ps(pts[i].c);
    lo = _mm_min_ps(c, lo);
    hi = _mm_max_ps(c, hi);
  }
  float l4[4], h4[4];
  _mm_storeu_ps(l4, lo);
  _mm_storeu_ps(h4, hi);
  nd.min[0] = l4[0], nd.min[1] = l4[1], nd.min[2] = l4[2];
  nd.max[0] = h4[0], nd.max[1] = h4[1], nd.max[2] = h4[2];
#else
  // In scalars: stores to the node or an array would be made for every point.
  float lx = kInf, ly = kInf, lz = kInf, hx = -kInf, hy = -kInf, hz = -kInf;
  for (size_t i = 0; i < n; ++i) {
    const float* c = pts[i].c;
    lx = std::min(lx, c[0]), ly = std::min(ly, c[1]), lz = std::min(lz, c[2]);
    hx = std::max(hx, c[0]), hy = std::max(hy, c[1]), hz = std::max(hz, c[2]);
  }
  nd.min[0] = lx, nd.min[1] = ly, nd.min[2] = lz;
  nd.max[0] = hx, nd.max[1] = hy, nd.max[2] = hz;
#endif
  if (n <= kLeaf) {
    nd.first = first;
    nd.count = uint32_t(n);
    return;
  }
  // Extents in f64: a difference of two floats may round in f32.
  const double ex = double(nd.max[0]) - nd.min[0], ey = double(nd.max[1]) - nd.min[1],
               ez = double(nd.max[2]) - nd.min[2];
  const int axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
  const size_t mid = n / 2;
  select_rank(pts, n, mid, axis);
  const size_t left_nodes = node_count(mid);
  nd.first = uint32_t(1 + left_nodes);
  nd.count = 0;
  auto left = [&] { build_range(pts, mid, first, nodes + 1, parallel); };
  auto right = [&] { build_range(pts + mid, n - mid, first + uint32_t(mid), nodes + 1 + left_nodes, parallel); };
  if (parallel && n >= kForkRun) {
    qv_jobs::join(left, right);
  } else {
    left();
    right();
  }
}

inline double gap(float lo_edge, float hi_edge, double q) {
  const double lo = double(lo_edge) - q;
  const double hi = q - double(hi_edge);
  const double m = lo > hi ? lo : hi;
  return m > 0.0 ? m : 0.0;
}

inline double box_dist2(const Node& n, const double* q) {
  const double gx = gap(n.min[0], n.max[0], q[0]);
  const double gy = gap(n.min[1], n.max[1], q[1]);
  const double gz = gap(n.min[2], n.max[2], q[2]);
  return (gx * gx + gy * gy) + gz * gz;
}

inline double point_d2(float x, float y, float z, const double* q) {
  const double dx = double(x) - q[0], dy = double(y) - q[1], dz = double(z) - q[2];
  return (dx * dx + dy * dy) + dz * dz;
}

#ifdef QV_WIDE_HAVE_AVX
__attribute__((target("avx"))) void leaf_d2_avx(const float* xs, const float* ys, const float* zs, uint32_t count,
                                                const double* q, double* d) {
  const __m256d qx = _mm256_set1_pd(q[0]), qy = _mm256_set1_pd(q[1]), qz = _mm256_set1_pd(q[2]);
  for (uint32_t i = 0; i < count; i += 4) {
    const __m256d dx = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(xs + i)), qx);
    const __m256d dy = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(ys + i)), qy);
    const __m256d dz = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(zs + i)), qz);
    const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
    _mm256_storeu_pd(d + i, s);
  }
}
#endif

// Ranking: squared distance, then input position.
inline bool ranks_before(const std::pair<double, uint32_t>& a, const std::pair<double, uint32_t>& b) {
  return a.first < b.first || (a.first == b.first && a.second < b.second);
}

struct Entry {
  uint32_t node;
  double d2;
};

// Small traversal stack; a median-split tree is at most 33 levels deep.
struct Stack {
  Entry items[128];
  size_t size = 0;
  void push(Entry e) { items[size++] = e; }
  Entry pop() { return items[--size]; }
};

// Room for a leaf's distances, rounded up to whole groups of four.
constexpr size_t kLeafRoom = (kLeaf + 3) / 4 * 4;

Neighbor to_neighbor(const std::pair<double, uint32_t>& c) { return Neighbor{c.second, float(std::sqrt(c.first))}; }

using Cand = std::pair<double, uint32_t>;

// What the nearest search reads.
struct View {
  const Node* nodes;
  const float *xs, *ys, *zs;
  const uint32_t* ids;
  const uint32_t* slot;
  uint32_t len;
};

// Lowers `best` by the leaf points first .. first+count-1 that rank before it.
struct ScalarLeaf {
  void operator()(const View& t, uint32_t first, uint32_t count, const double* q, Cand& best, bool& held) const {
    for (uint32_t i = first; i < first + count; ++i) {
      const Cand c{point_d2(t.xs[i], t.ys[i], t.zs[i], q), t.ids[i]};
      if (!held || ranks_before(c, best)) {
        best = c;
        held = true;
      }
    }
  }
};

#ifdef QV_WIDE_HAVE_AVX
// Four distances at a time; only lanes not beyond the bound go on to the
// ranking, which is the scalar one.
struct AvxLeaf {
  __attribute__((target("avx"))) void operator()(const View& t, uint32_t first, uint32_t count, const double* q,
                                                 Cand& best, bool& held) const {
    const __m256d qx = _mm256_set1_pd(q[0]), qy = _mm256_set1_pd(q[1]), qz = _mm256_set1_pd(q[2]);
    const uint32_t end = first + count;
    for (uint32_t i = first; i < end; i += 4) {
      const __m256d dx = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(t.xs + i)), qx);
      const __m256d dy = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(t.ys + i)), qy);
      const __m256d dz = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(t.zs + i)), qz);
      const __m256d d2 =
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
      const __m256d bound = _mm256_set1_pd(held ? best.first : std::numeric_limits<double>::infinity());
      unsigned m = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(d2, bound, _CMP_LE_OQ)));
      if (end - i < 4) m &= (1u << (end - i)) - 1u;
      if (!m) continue;
      alignas(32) double d[4];
      _mm256_store_pd(d, d2);
      for (; m; m &= m - 1) {
        const unsigned l = unsigned(__builtin_ctz(m));
        const Cand c{d[l], t.ids[i + l]};
        if (!held || ranks_before(c, best)) {
          best = c;
          held = true;
        }
      }
    }
  }
};
#endif

template <class Leaf>
inline void nearest_below(const View& t, uint32_t node, const double* q, Cand& best, bool& held, const Leaf& leaf) {
  Stack stack;
  stack.push({node, box_dist2(t.nodes[node], q)});
  while (stack.size) {
    const Entry e = stack.pop();
    if (held && e.d2 > best.first) continue;
    const Node& nd = t.nodes[e.node];
    if (nd.count > 0) {
      leaf(t, nd.first, nd.count, q, best, held);
      continue;
    }
    const uint32_t l = e.node + 1, r = e.node + nd.first;
    const double dl = box_dist2(t.nodes[l], q), dr = box_dist2(t.nodes[r], q);
    const Entry near = dr < dl ? Entry{r, dr} : Entry{l, dl};
    const Entry far = dr < dl ? Entry{l, dl} : Entry{r, dr};
    if (!(held && far.d2 > best.first)) stack.push(far);
    if (!(held && near.d2 > best.first)) stack.push(near);
  }
}

// Whether every point beyond a face of the box is strictly farther than
// r2, q being inside it: the distance of such a point is computed from a
// difference at least the gap to that face, and every step of that
// computation rounds monotonically.
inline bool holds_ball(const Node& n, const double* q, double r2) {
  for (int k = 0; k < 3; ++k) {
    const double lo = q[k] - double(n.min[k]);
    const double hi = double(n.max[k]) - q[k];
    if (!(lo >= 0.0 && hi >= 0.0 && lo * lo > r2 && hi * hi > r2)) return false;
  }
  return true;
}

// The leaf holding entry s, with the nodes above it in `path` (root first):
// a left subtree of n points holds the first n / 2.
inline uint32_t leaf_of(const View& t, uint32_t s, uint32_t (&path)[64], size_t& depth) {
  depth = 0;
  uint32_t node = 0, base = 0, n = t.len;
  while (t.nodes[node].count == 0) {
    path[depth++] = node;
    const uint32_t mid = n / 2;
    if (s < base + mid) {
      node = node + 1;
      n = mid;
    } else {
      node = node + t.nodes[node].first;
      base += mid;
      n -= mid;
    }
  }
  return node;
}

// With a hint (an input position below len), the search starts at the
// hint's leaf and climbs: each sibling on the way up is searched unless its
// box is strictly farther than the best so far. Pruning stays strict, so
// every point that ranks before the answer is still met, whichever leaf the
// search starts from.
template <class Leaf>
inline void nearest_in(const View& t, const double* q, uint32_t hint, Cand& best, bool& held, const Leaf& leaf) {
  if (hint >= t.len) {
    nearest_below(t, 0, q, best, held, leaf);
    return;
  }
  const uint32_t s = t.slot[hint];
  best = {point_d2(t.xs[s], t.ys[s], t.zs[s], q), hint};
  held = true;
  uint32_t path[64];
  size_t depth = 0;
  uint32_t node = leaf_of(t, s, path, depth);
  leaf(t, t.nodes[node].first, t.nodes[node].count, q, best, held);
  while (depth) {
    // Every point outside the searched subtree lies beyond a face of its box.
    if (holds_ball(t.nodes[node], q, best.first)) break;
    const uint32_t parent = path[--depth];
    const uint32_t sibling = node == parent + 1 ? parent + t.nodes[parent].first : parent + 1;
    if (!(box_dist2(t.nodes[sibling], q) > best.first)) nearest_below(t, sibling, q, best, held, leaf);
    node = parent;
  }
}

void nearest_scalar(const View& t, const double* q, uint32_t hint, Cand& best, bool& held) {
  nearest_in(t, q, hint, best, held, ScalarLeaf{});
}

#ifdef QV_WIDE_HAVE_AVX
__attribute__((target("avx"), flatten)) void nearest_avx(const View& t, const double* q, uint32_t hint, Cand& best,
                                                          bool& held) {
  nearest_in(t, q, hint, best, held, AvxLeaf{});
}
#endif

// The two best-ranked candidates met so far; the second bounds the search,
// so every point that ranks before it is met and both end exact. Each leaf
// is scanned once: a point offered twice would fill both places.
struct Two {
  Cand a{std::numeric_limits<double>::infinity(), KnnResult::kNoIndex};
  Cand b = a;
  void offer(const Cand& c) {
    if (!ranks_before(c, b)) return;
    if (ranks_before(c, a)) {
      b = a;
      a = c;
    } else {
      b = c;
    }
  }
};

struct ScalarLeaf2 {
  void operator()(const View& t, uint32_t first, uint32_t count, const double* q, Two& two) const {
    for (uint32_t i = first; i < first + count; ++i) two.offer({point_d2(t.xs[i], t.ys[i], t.zs[i], q), t.ids[i]});
  }
};

#ifdef QV_WIDE_HAVE_AVX
struct AvxLeaf2 {
  __attribute__((target("avx"))) void operator()(const View& t, uint32_t first, uint32_t count, const double* q,
                                                 Two& two) const {
    const __m256d qx = _mm256_set1_pd(q[0]), qy = _mm256_set1_pd(q[1]), qz = _mm256_set1_pd(q[2]);
    const uint32_t end = first + count;
    for (uint32_t i = first; i < end; i += 4) {
      const __m256d dx = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(t.xs + i)), qx);
      const __m256d dy = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(t.ys + i)), qy);
      const __m256d dz = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(t.zs + i)), qz);
      const __m256d d2 =
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
      unsigned m = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(d2, _mm256_set1_pd(two.b.first), _CMP_LE_OQ)));
      if (end - i < 4) m &= (1u << (end - i)) - 1u;
      if (!m) continue;
      alignas(32) double d[4];
      _mm256_store_pd(d, d2);
      for (; m; m &= m - 1) {
        const unsigned l = unsigned(__builtin_ctz(m));
        two.offer({d[l], t.ids[i + l]});
      }
    }
  }
};
#endif

template <class Leaf>
inline void two_below(const View& t, uint32_t node, const double* q, Two& two, const Leaf& leaf) {
  Stack stack;
  stack.push({node, box_dist2(t.nodes[node], q)});
  while (stack.size) {
    const Entry e = stack.pop();
    if (e.d2 > two.b.first) continue;
    const Node& nd = t.nodes[e.node];
    if (nd.count > 0) {
      leaf(t, nd.first, nd.count, q, two);
      continue;
    }
    const uint32_t l = e.node + 1, r = e.node + nd.first;
    const double dl = box_dist2(t.nodes[l], q), dr = box_dist2(t.nodes[r], q);
    const Entry near = dr < dl ? Entry{r, dr} : Entry{l, dl};
    const Entry far = dr < dl ? Entry{l, dl} : Entry{r, dr};
    if (!(far.d2 > two.b.first)) stack.push(far);
    if (!(near.d2 > two.b.first)) stack.push(near);
  }
}

// As nearest_in, bounded by the second.
template <class Leaf>
inline void two_in(const View& t, const double* q, uint32_t hint, Two& two, const Leaf& leaf) {
  if (hint >= t.len) {
    two_below(t, 0, q, two, leaf);
    return;
  }
  const uint32_t s = t.slot[hint];
  uint32_t path[64];
  size_t depth = 0;
  uint32_t node = leaf_of(t, s, path, depth);
  leaf(t, t.nodes[node].first, t.nodes[node].count, q, two);
  while (depth) {
    if (holds_ball(t.nodes[node], q, two.b.first)) break;
    const uint32_t parent = path[--depth];
    const uint32_t sibling = node == parent + 1 ? parent + t.nodes[parent].first : parent + 1;
    if (!(box_dist2(t.nodes[sibling], q) > two.b.first)) two_below(t, sibling, q, two, leaf);
    node = parent;
  }
}

void two_scalar(const View& t, const double* q, uint32_t hint, Two& two) { two_in(t, q, hint, two, ScalarLeaf2{}); }

#ifdef QV_WIDE_HAVE_AVX
__attribute__((target("avx"), flatten)) void two_avx(const View& t, const double* q, uint32_t hint, Two& two) {
  two_in(t, q, hint, two, AvxLeaf2{});
}
#endif

// Relative margin of a track's reach: distances are computed within a few
// units in the last place of f64, far below it.
constexpr double kReachMargin = 1e-7;

}  // namespace

void KnnIndex::nearest_two(const double* q, uint32_t hint, Cand& first, Cand& second) const {
  const View t{nodes_.data(), xs_.data(), ys_.data(), zs_.data(), ids_.data(), slot_.data(), uint32_t(len_)};
  Two two;
#ifdef QV_WIDE_HAVE_AVX
  if (qv_mesh::wide::avx_usable())
    two_avx(t, q, hint, two);
  else
#endif
    two_scalar(t, q, hint, two);
  first = two.a;
  second = two.b;
}

uint32_t KnnIndex::nearest_tracked(const Vec3f& qf, Track& track) const {
  if (nodes_.empty() || !finite3(qf)) {
    track = Track{};
    return KnnResult::kNoIndex;
  }
  const double q[3] = {qf[0], qf[1], qf[2]};
  const bool tracked = track.index < len_;
  // With the move m from `from`, the tracked point is at most r1 + m away
  // and every other point at least r2 - m: m < reach keeps it first.
  if (tracked && track.reach > 0.0 &&
      point_d2(track.from[0], track.from[1], track.from[2], q) < track.reach * track.reach)
    return track.index;
  Cand first, second;
  nearest_two(q, tracked ? track.index : KnnResult::kNoIndex, first, second);
  track.from = qf;
  track.index = first.second;
  track.reach = 0.5 * (std::sqrt(second.first) * (1.0 - kReachMargin) - std::sqrt(first.first));
  return first.second;
}

void KnnIndex::leaf_d2(uint32_t first, uint32_t count, const double* q, double* d) const {
#ifdef QV_WIDE_HAVE_AVX
  if (qv_mesh::wide::avx_usable()) {
    leaf_d2_avx(xs_.data() + first, ys_.data() + first, zs_.data() + first, count, q, d);
    return;
  }
#endif
  for (uint32_t i = 0; i < count; ++i) d[i] = point_d2(xs_[first + i], ys_[first + i], zs_[first + i], q);
}

std::span<const uint32_t> KnnResult::indices_of(size_t i) const {
  if (k == 0) return {};
  if (i >= indices.size() / k) fail("KnnResult::indices_of: query number out of range");
  return std::span<const uint32_t>(indices).subspan(i * k, k);
}

std::span<const float> KnnResult::distances_of(size_t i) const {
  if (k == 0) return {};
  if (i >= distances.size() / k) fail("KnnResult::distances_of: query number out of range");
  return std::span<const float>(distances).subspan(i * k, k);
}

GeomResult<KnnIndex> KnnIndex::build(std::span<const Vec3f> points) {
  if (points.size() >= size_t(std::numeric_limits<uint32_t>::max()))
    return std::unexpected(GeomError::invalid("too many points"));
  KnnIndex out;
  if (points.empty()) return out;
  for (size_t i = 0; i < points.size(); ++i)
    if (!finite3(points[i])) return std::unexpected(GeomError::invalid(fmt::format("point {} is not finite", i)));

  const size_t n = points.size();
  std::vector<BuildPoint> pts(n);
  qv_jobs::par_for(n, 8192,
                   [&](size_t i) { pts[i] = BuildPoint{{points[i][0], points[i][1], points[i][2]}, uint32_t(i)}; });
  out.nodes_.resize(node_count(n));
  build_range(pts.data(), n, 0, out.nodes_.data(), n >= kParallelBuild);
  out.xs_.assign(n + kPad, 0.0f);
  out.ys_.assign(n + kPad, 0.0f);
  out.zs_.assign(n + kPad, 0.0f);
  out.ids_.resize(n);
  out.slot_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    out.xs_[i] = pts[i].c[0];
    out.ys_[i] = pts[i].c[1];
    out.zs_[i] = pts[i].c[2];
    out.ids_[i] = pts[i].id;
    out.slot_[pts[i].id] = uint32_t(i);
  }
  out.len_ = n;
  return out;
}

std::string KnnIndex::debug() const { return fmt::format("KnnIndex {{ len: {} }}", len_); }

void KnnIndex::collect_k(const double* q, size_t k, std::vector<Cand>& heap) const {
  heap.clear();
  // Max-heap on the ranking: the front is the worst kept candidate.
  auto worse = [](const Cand& a, const Cand& b) { return ranks_before(a, b); };
  Stack stack;
  stack.push({0, box_dist2(nodes_[0], q)});
  while (stack.size) {
    const Entry e = stack.pop();
    if (heap.size() == k && e.d2 > heap.front().first) continue;
    const Node& nd = nodes_[e.node];
    if (nd.count > 0) {
      double d[kLeafRoom];
      leaf_d2(nd.first, nd.count, q, d);
      for (uint32_t i = 0; i < nd.count; ++i) {
        const Cand c{d[i], ids_[nd.first + i]};
        if (heap.size() < k) {
          heap.push_back(c);
          std::push_heap(heap.begin(), heap.end(), worse);
        } else if (ranks_before(c, heap.front())) {
          std::pop_heap(heap.begin(), heap.end(), worse);
          heap.back() = c;
          std::push_heap(heap.begin(), heap.end(), worse);
        }
      }
      continue;
    }
    const uint32_t l = e.node + 1, r = e.node + nd.first;
    const double dl = box_dist2(nodes_[l], q), dr = box_dist2(nodes_[r], q);
    const bool full = heap.size() == k;
    const double bound = full ? heap.front().first : std::numeric_limits<double>::infinity();
    const Entry near = dr < dl ? Entry{r, dr} : Entry{l, dl};
    const Entry far = dr < dl ? Entry{l, dl} : Entry{r, dr};
    if (!(full && far.d2 > bound)) stack.push(far);
    if (!(full && near.d2 > bound)) stack.push(near);
  }
  std::sort_heap(heap.begin(), heap.end(), worse);
}

std::vector<Neighbor> KnnIndex::nearest_k(const Vec3f& qf, size_t k) const {
  std::vector<Neighbor> out;
  const size_t kk = std::min(k, len_);
  if (nodes_.empty() || kk == 0 || !finite3(qf)) return out;
  const double q[3] = {qf[0], qf[1], qf[2]};
  std::vector<Cand> heap;
  heap.reserve(kk);
  collect_k(q, kk, heap);
  out.reserve(heap.size());
  for (const Cand& c : heap) out.push_back(to_neighbor(c));
  return out;
}

std::optional<Neighbor> KnnIndex::nearest(const Vec3f& qf) const { return nearest_from(qf, KnnResult::kNoIndex); }

std::optional<Neighbor> KnnIndex::nearest_from(const Vec3f& qf, uint32_t hint) const {
  if (nodes_.empty() || !finite3(qf)) return std::nullopt;
  const double q[3] = {qf[0], qf[1], qf[2]};
  const View t{nodes_.data(), xs_.data(), ys_.data(), zs_.data(), ids_.data(), slot_.data(), uint32_t(len_)};
  Cand best{std::numeric_limits<double>::infinity(), KnnResult::kNoIndex};
  bool held = false;
#ifdef QV_WIDE_HAVE_AVX
  if (qv_mesh::wide::avx_usable())
    nearest_avx(t, q, hint, best, held);
  else
#endif
    nearest_scalar(t, q, hint, best, held);
  if (!held) return std::nullopt;
  return to_neighbor(best);
}

std::vector<Neighbor> KnnIndex::within_radius(const Vec3f& qf, float radius) const {
  std::vector<Neighbor> out;
  if (nodes_.empty() || !(radius >= 0.0f) || !finite3(qf)) return out;
  const double q[3] = {qf[0], qf[1], qf[2]};
  const double bound = double(radius) * double(radius);
  std::vector<Cand> found;
  Stack stack;
  stack.push({0, box_dist2(nodes_[0], q)});
  while (stack.size) {
    const Entry e = stack.pop();
    if (e.d2 > bound) continue;
    const Node& nd = nodes_[e.node];
    if (nd.count > 0) {
      double d[kLeafRoom];
      leaf_d2(nd.first, nd.count, q, d);
      for (uint32_t i = 0; i < nd.count; ++i)
        if (d[i] <= bound) found.emplace_back(d[i], ids_[nd.first + i]);
      continue;
    }
    const uint32_t l = e.node + 1, r = e.node + nd.first;
    stack.push({r, box_dist2(nodes_[r], q)});
    stack.push({l, box_dist2(nodes_[l], q)});
  }
  std::sort(found.begin(), found.end(), ranks_before);
  out.reserve(found.size());
  for (const Cand& c : found) out.push_back(to_neighbor(c));
  return out;
}

std::vector<std::optional<Neighbor>> KnnIndex::nearest_batch(std::span<const Vec3f> queries) const {
  std::vector<std::optional<Neighbor>> out(queries.size());
  detail::par_for_coherent(queries, kQueryPiece, [&](size_t i) { out[i] = nearest(queries[i]); });
  return out;
}

std::vector<std::optional<Neighbor>> KnnIndex::nearest_batch(std::span<const Vec3f> queries,
                                                             std::span<const uint32_t> hints) const {
  if (hints.size() != queries.size()) fail("KnnIndex::nearest_batch: one hint per query");
  std::vector<std::optional<Neighbor>> out(queries.size());
  detail::par_for_coherent(queries, kQueryPiece, [&](size_t i) { out[i] = nearest_from(queries[i], hints[i]); });
  return out;
}

std::vector<std::vector<Neighbor>> KnnIndex::within_radius_batch(std::span<const Vec3f> queries,
                                                                 float radius) const {
  std::vector<std::vector<Neighbor>> out(queries.size());
  detail::par_for_coherent(queries, kQueryPiece, [&](size_t i) { out[i] = within_radius(queries[i], radius); });
  return out;
}

KnnResult KnnIndex::knn_batch(std::span<const Vec3f> queries, size_t k) const {
  const size_t nq = queries.size();
  if (k != 0 && nq > std::numeric_limits<size_t>::max() / k)
    fail("KnnIndex::knn_batch: queries times k does not fit in a size");
  KnnResult res;
  res.indices.assign(nq * k, KnnResult::kNoIndex);
  res.distances.assign(nq * k, std::numeric_limits<float>::infinity());
  res.k = k;
  const size_t kk = std::min(k, len_);
  if (kk == 0 || nodes_.empty()) return res;
  const std::vector<uint32_t> order = detail::coherent_order(queries);
  qv_jobs::par_pieces(nq, kQueryPiece, [&](size_t b, size_t e) {
    std::vector<Cand> heap;
    heap.reserve(kk);
    for (size_t pos = b; pos < e; ++pos) {
      const size_t i = order.empty() ? pos : order[pos];
      if (!finite3(queries[i])) continue;
      const double q[3] = {queries[i][0], queries[i][1], queries[i][2]};
      collect_k(q, kk, heap);
      for (size_t j = 0; j < heap.size(); ++j) {
        res.indices[i * k + j] = heap[j].second;
        res.distances[i * k + j] = float(std::sqrt(heap[j].first));
      }
    }
  });
  return res;
}

GeomResult<KnnResult> knn(std::span<const Vec3f> points, std::span<const Vec3f> queries, size_t k) {
  if (k != 0 && queries.size() > std::numeric_limits<size_t>::max() / k)
    return std::unexpected(GeomError::invalid("queries times k does not fit in memory"));
  auto index = KnnIndex::build(points);
  if (!index) return std::unexpected(std::move(index.error()));
  return index->knn_batch(queries, k);
}

}  // namespace qv_geom::knn
