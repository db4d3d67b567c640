// Nearest-neighbour index: a median-split k-d tree over f64 points with
// leaf buckets of 32. Subtrees are pruned only when their box is strictly
// farther than the current bound; the box distance is computed with the same
// rounding steps as a point distance and so never exceeds the distance of a
// point inside, which keeps ties and inclusive bounds exact.
#include "qv_geom/knn.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "../bvh/order.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::knn {
namespace {

using Point = KnnIndex::Point;
using Node = KnnIndex::Node;

constexpr size_t kLeaf = 32;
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

inline double coord(const Point& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

void build_range(Point* pts, size_t n, uint32_t first, Node* nodes, bool parallel) {
  Node& nd = *nodes;
  for (int k = 0; k < 3; ++k) {
    nd.min[k] = std::numeric_limits<double>::infinity();
    nd.max[k] = -std::numeric_limits<double>::infinity();
  }
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      const double c = coord(pts[i], k);
      nd.min[k] = std::min(nd.min[k], c);
      nd.max[k] = std::max(nd.max[k], c);
    }
  if (n <= kLeaf) {
    nd.first = first;
    nd.count = uint32_t(n);
    return;
  }
  const double ex = nd.max[0] - nd.min[0], ey = nd.max[1] - nd.min[1], ez = nd.max[2] - nd.min[2];
  const int axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
  const size_t mid = n / 2;
  std::nth_element(pts, pts + mid, pts + n,
                   [axis](const Point& a, const Point& b) { return coord(a, axis) < coord(b, axis); });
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

inline double dist2(const Point& p, const double* q) {
  const double dx = p.x - q[0], dy = p.y - q[1], dz = p.z - q[2];
  return (dx * dx + dy * dy) + dz * dz;
}

inline double box_dist2(const Node& n, const double* q) {
  double g[3];
  for (int k = 0; k < 3; ++k) {
    const double lo = n.min[k] - q[k];
    const double hi = q[k] - n.max[k];
    const double m = lo > hi ? lo : hi;
    g[k] = m > 0.0 ? m : 0.0;
  }
  return (g[0] * g[0] + g[1] * g[1]) + g[2] * g[2];
}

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

Neighbor to_neighbor(const std::pair<double, uint32_t>& c) { return Neighbor{c.second, float(std::sqrt(c.first))}; }

}  // namespace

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
  out.points_.resize(n);
  qv_jobs::par_for(n, 8192, [&](size_t i) {
    out.points_[i] = Point{double(points[i][0]), double(points[i][1]), double(points[i][2]), uint32_t(i)};
  });
  out.nodes_.resize(node_count(n));
  build_range(out.points_.data(), n, 0, out.nodes_.data(), n >= kParallelBuild);
  out.slot_.resize(n);
  for (size_t i = 0; i < n; ++i) out.slot_[out.points_[i].id] = uint32_t(i);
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
      for (uint32_t i = nd.first; i < nd.first + nd.count; ++i) {
        const Cand c{dist2(points_[i], q), points_[i].id};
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
  Cand best{std::numeric_limits<double>::infinity(), KnnResult::kNoIndex};
  bool held = false;
  // A held candidate only tightens the bound: pruning is strict, so every
  // point that ranks before it is still met.
  if (hint < len_) {
    best = {dist2(points_[slot_[hint]], q), hint};
    held = true;
  }
  Stack stack;
  stack.push({0, box_dist2(nodes_[0], q)});
  while (stack.size) {
    const Entry e = stack.pop();
    if (held && e.d2 > best.first) continue;
    const Node& nd = nodes_[e.node];
    if (nd.count > 0) {
      for (uint32_t i = nd.first; i < nd.first + nd.count; ++i) {
        const Cand c{dist2(points_[i], q), points_[i].id};
        if (!held || ranks_before(c, best)) {
          best = c;
          held = true;
        }
      }
      continue;
    }
    const uint32_t l = e.node + 1, r = e.node + nd.first;
    const double dl = box_dist2(nodes_[l], q), dr = box_dist2(nodes_[r], q);
    const Entry near = dr < dl ? Entry{r, dr} : Entry{l, dl};
    const Entry far = dr < dl ? Entry{l, dl} : Entry{r, dr};
    if (!(held && far.d2 > best.first)) stack.push(far);
    if (!(held && near.d2 > best.first)) stack.push(near);
  }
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
      for (uint32_t i = nd.first; i < nd.first + nd.count; ++i) {
        const double d2 = dist2(points_[i], q);
        if (d2 <= bound) found.emplace_back(d2, points_[i].id);
      }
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
