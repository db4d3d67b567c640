// The collapse queue, the serial run, the collapse itself and the result.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "qv_geom/qem.hpp"
#include "qv_jobs/parallel.hpp"
#include "vec.hpp"

namespace qv_geom::qem {

void Queue::push(Key key) {
  ++pushed;
  size_t i = heap.size();
  heap.push_back(key);
  while (i > 0) {
    const size_t parent = (i - 1) / 4;
    if (!(key < heap[parent])) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = key;
}

namespace {

// Moves `k` down from slot `at` of the four-ary heap's first n slots to
// where it belongs.
void sift_down(std::vector<Key>& heap, size_t at, Key k, size_t n) {
  for (;;) {
    const size_t first = 4 * at + 1;
    if (first >= n) break;
    // The grandchildren's lines load while the children are compared: the
    // deep levels of a large heap are not in cache.
    const size_t grand = 4 * first + 1;
    if (grand < n) {
      const char* g = reinterpret_cast<const char*>(&heap[grand]);
      for (size_t off = 0; off < 16 * sizeof(Key); off += 64) __builtin_prefetch(g + off);
    }
    const size_t end = std::min(first + 4, n);
    size_t best = first;
    for (size_t c = first + 1; c < end; ++c)
      if (heap[c] < heap[best]) best = c;
    if (!(heap[best] < k)) break;
    heap[at] = heap[best];
    at = best;
  }
  heap[at] = k;
}

}  // namespace

void Queue::heapify() {
  const size_t n = heap.size();
  if (n < 2) return;
  for (size_t i = (n - 2) / 4 + 1; i-- > 0;) sift_down(heap, i, heap[i], n);
}

Key Queue::pop() {
  const Key top = heap[0];
  const Key last = heap.back();
  heap.pop_back();
  if (!heap.empty()) sift_down(heap, 0, last, heap.size());
  return top;
}

uint32_t cost_bits(double cost) {
  const float f = float(cost);
  if (!std::isfinite(f)) return std::bit_cast<uint32_t>(std::numeric_limits<float>::max());
  return std::bit_cast<uint32_t>(f > 0.0f ? f : 0.0f);
}

Key make_key(double cost, uint32_t a, uint32_t b, uint32_t stamp, uint8_t mode) {
  return (Key(cost_bits(cost)) << 96) | (Key(a) << 64) | (Key(b) << 32) | (Key(stamp & 0x3FFFFFFFu) << 2) |
         Key(mode & 3u);
}

namespace {

constexpr uint32_t kStampMask = 0x3FFFFFFFu;

struct Unpacked {
  uint32_t a, b, stamp;
  uint8_t mode;
};

Unpacked unpack(Key k) {
  return {uint32_t(k >> 64), uint32_t(k >> 32), uint32_t(k >> 2) & kStampMask, uint8_t(k & 3u)};
}

using Edge = std::pair<uint32_t, uint32_t>;

}  // namespace

void Decimator::run(size_t target, double max_error) {
  const size_t nv = positions.size();
  auto stamp_of = [&](uint32_t a, uint32_t b) { return (stamps[a] + stamps[b]) & kStampMask; };
  for (int round = 0; round < 8; ++round) {
    if (live_faces <= target) return;
    queue.heap.clear();
    // Seed the candidate edges.
    std::vector<Edge> edges;
    if (dirty.empty()) {
      constexpr size_t kPiece = 1024;
      std::vector<std::vector<Edge>> parts(nv / kPiece + (nv % kPiece != 0));
      qv_jobs::par_pieces(nv, kPiece, [&](size_t lo, size_t hi) {
        std::vector<uint32_t> nb;
        auto& part = parts[lo / kPiece];
        for (size_t v = lo; v < hi; ++v) {
          if (!vertex_alive[v] || vertex_faces[v].empty()) continue;
          neighbours(vertex_faces, faces, uint32_t(v), nb);
          for (uint32_t n : nb)
            if (v < n) part.emplace_back(uint32_t(v), n);
        }
      });
      size_t total = 0;
      for (auto& p : parts) total += p.size();
      edges.reserve(total);
      for (auto& p : parts) edges.insert(edges.end(), p.begin(), p.end());
      dirty.assign(nv, 0);
    } else {
      for (size_t v = 0; v < nv; ++v) {
        if (!dirty[v] || !vertex_alive[v] || vertex_faces[v].empty()) continue;
        neighbours(vertex_faces, faces, uint32_t(v), scratch_a);
        for (uint32_t n : scratch_a) edges.emplace_back(std::min(uint32_t(v), n), std::max(uint32_t(v), n));
      }
      qv_jobs::par_sort(edges.begin(), edges.end());
      edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
      std::fill(dirty.begin(), dirty.end(), 0);
    }
    // Keys of the planned edges, sorted: a valid heap.
    constexpr size_t kBatch = 256;
    queue.heap = qv_jobs::par_flat_map<Key>(edges.size() / kBatch + (edges.size() % kBatch != 0), 2,
                                            [&](size_t i, std::vector<Key>& out) {
                                              const size_t lo = i * kBatch;
                                              const size_t n = std::min(kBatch, edges.size() - lo);
                                              plan_keys(std::span(edges).subspan(lo, n), out);
                                            });
    edges = {};
    qv_jobs::par_sort(queue.heap.begin(), queue.heap.end());
    if (live_faces <= target || queue.empty()) return;
    const size_t before = collapses;
    size_t pushed_at_compaction = queue.pushed;
    while (live_faces > target && !queue.empty()) {
      // Keys with a dead end or an old stamp can never be taken; once as
      // many keys were pushed as half the heap holds, drop them. The
      // remaining keys pop in the same order, so nothing else changes.
      if (queue.pushed - pushed_at_compaction > std::max<size_t>(queue.heap.size() / 2, 65536)) {
        std::erase_if(queue.heap, [&](Key k) {
          const Unpacked u = unpack(k);
          return !vertex_alive[u.a] || !vertex_alive[u.b] || u.stamp != stamp_of(u.a, u.b);
        });
        // Keys are unique, so any heap of them pops in the same order.
        queue.heapify();
        pushed_at_compaction = queue.pushed;
      }
      const Unpacked key = unpack(queue.pop());
      const uint32_t a = key.a, b = key.b;
      // Most keys are skipped on these two tables; start the next key's loads
      // now.
      if (!queue.empty()) {
        const Unpacked next = unpack(queue.heap[0]);
        __builtin_prefetch(&vertex_alive[next.a]);
        __builtin_prefetch(&vertex_alive[next.b]);
        __builtin_prefetch(&stamps[next.a]);
        __builtin_prefetch(&stamps[next.b]);
      }
      if (!vertex_alive[a] || !vertex_alive[b]) continue;
      if (key.stamp != stamp_of(a, b)) continue;
      // Validation walks these faces; their loads overlap the placement.
      for (uint32_t v : {a, b})
        for (uint32_t f : vertex_faces[v]) __builtin_prefetch(&faces[f]);
      const auto p = plan(a, b, key.mode);
      if (!p) continue;
      if (p->cost > max_error) return;
      if (validate(*p)) {
        collapse(*p);
        continue;
      }
      if (key.mode != 0 || !p->free) continue;
      std::pair<Plan, uint8_t> alts[3];
      size_t n_alts = 0;
      for (uint8_t m = 1; m <= 3; ++m)
        if (auto q = plan(a, b, m)) alts[n_alts++] = {*q, m};
      // Cost ascending, equal costs by mode (a stable insertion sort of at
      // most three, in mode order already).
      for (size_t i = 1; i < n_alts; ++i)
        for (size_t j = i; j > 0 && alts[j].first.cost < alts[j - 1].first.cost; --j) std::swap(alts[j], alts[j - 1]);
      for (size_t i = 0; i < n_alts; ++i) {
        const Plan& c = alts[i].first;
        if (c.cost > max_error) break;
        if (!validate(c)) continue;
        if (c.cost <= p->cost) collapse(c);
        else queue.push(make_key(c.cost, a, b, key.stamp, alts[i].second));
        break;
      }
    }
    if (collapses == before) return;
  }
}

void Decimator::prefetch_vertex(uint32_t v) const {
  __builtin_prefetch(&quadrics[v]);
  __builtin_prefetch(reinterpret_cast<const char*>(&quadrics[v]) + sizeof(Quadric) - 1);
  __builtin_prefetch(&positions[v]);
  __builtin_prefetch(&locked[v]);
  __builtin_prefetch(&pinned[v]);
  __builtin_prefetch(&border[v]);
  __builtin_prefetch(&stamps[v]);
  if (labels) __builtin_prefetch(&(*labels)[v]);
}

void Decimator::collapse(const Plan& p) {
  const uint32_t k = p.keep, r = p.remove;
  if (tolerance) {
    Tolerance& tol = *tolerance;
    for (uint32_t f : vertex_faces[k]) tol.owned_points[f].clear();
    for (uint32_t f : vertex_faces[r]) tol.owned_points[f].clear();
    for (const auto& [s, f] : tol.pending) tol.owned_points[f].push_back(s);
    tol.pending.clear();
  }
  std::vector<uint32_t> rf = std::move(vertex_faces[r]);
  vertex_faces[r] = {};
  for (uint32_t f : rf) {
    Face& t = faces[f];
    if (t[0] == k || t[1] == k || t[2] == k) {
      face_alive[f] = 0;
      --live_faces;
      for (uint32_t c : t) {
        if (c == r) continue;
        auto& list = vertex_faces[c];
        list.erase(std::remove(list.begin(), list.end(), f), list.end());
      }
    } else {
      for (uint32_t& c : t)
        if (c == r) c = k;
      vertex_faces[k].push_back(f);
    }
  }
  positions[k] = p.position;
  quadrics[k] += quadrics[r];
  vertex_alive[r] = 0;
  merged_into[r] = k;
  border[k] = border[k] || border[r];
  stamps[k] += 1;
  ++collapses;
  if (p.cost > max_cost) max_cost = p.cost;
  neighbours(vertex_faces, faces, k, scratch_a);
  // The re-plans below are bound by memory: fetch every neighbour's record
  // first so that the misses overlap instead of following one another.
  for (uint32_t n : scratch_a) prefetch_vertex(n);
  if (!dirty.empty()) dirty[k] = 1;
  edge_scratch.clear();
  for (uint32_t n : scratch_a) {
    if (!dirty.empty()) dirty[n] = 1;
    edge_scratch.emplace_back(std::min(k, n), std::max(k, n));
  }
  key_scratch.clear();
  plan_keys(edge_scratch, key_scratch);
  for (Key key : key_scratch) queue.push(key);
}

void Decimator::plan_keys(std::span<const std::pair<uint32_t, uint32_t>> edges, std::vector<Key>& out) const {
  // Keys pop in key order whatever the order of their pushes, so the optimum
  // edges are placed four at a time.
  struct Pending {
    Plan plan;
    Quadric q;
    uint32_t lo, hi;
  };
  Pending pending[4];
  int n_pending = 0;
  auto emit = [&](Pending& e) {
    price(e.plan, e.q);
    out.push_back(make_key(e.plan.cost, e.lo, e.hi, stamps[e.lo] + stamps[e.hi], 0));
  };
  auto flush = [&] {
    Quadric::Eigen3 e[4];
    if (n_pending == 1) {
      e[0].ok = pending[0].q.eigen(e[0].values, e[0].vectors);
    } else if (n_pending == 2) {
      Quadric::eigen_pair(pending[0].q, pending[1].q, e[0], e[1]);
    } else if (n_pending > 2) {
      // A missing fourth lane repeats the third; its result is dropped.
      const Quadric* in[4] = {&pending[0].q, &pending[1].q, &pending[2].q, &pending[n_pending - 1].q};
      Quadric::Eigen3* res[4] = {&e[0], &e[1], &e[2], &e[3]};
      Quadric::eigen_four(in, res);
    }
    for (int i = 0; i < n_pending; ++i) {
      pending[i].plan.position = pending[i].q.optimum(e[i], pending[i].plan.position);
      emit(pending[i]);
    }
    n_pending = 0;
  };
  for (const auto& [lo, hi] : edges) {
    Pending& slot = pending[n_pending];
    const Placement how = place(lo, hi, 0, slot.plan, slot.q);
    if (how == Placement::none) continue;
    slot.lo = lo;
    slot.hi = hi;
    if (how == Placement::ready) {
      emit(slot);
      continue;
    }
    if (++n_pending == 4) flush();
  }
  flush();
}

Decimation Decimator::finish(const TriMesh& mesh) && {
  const size_t nv = positions.size();
  std::vector<uint32_t> new_index(nv, kNone);
  std::vector<qv_mesh::Vec3f> out_vertices;
  std::vector<uint32_t> vertex_source;
  for (size_t v = 0; v < nv; ++v) {
    if (!vertex_alive[v] || vertex_faces[v].empty()) continue;
    new_index[v] = uint32_t(out_vertices.size());
    out_vertices.push_back({float(positions[v][0] + centre[0]), float(positions[v][1] + centre[1]),
                            float(positions[v][2] + centre[2])});
    vertex_source.push_back(uint32_t(v));
  }
  Decimation out;
  out.vertex_map.resize(nv);
  for (size_t i = 0; i < nv; ++i) {
    uint32_t rep = uint32_t(i);
    while (merged_into[rep] != rep) rep = merged_into[rep];
    out.vertex_map[i] = new_index[rep];
    uint32_t x = uint32_t(i);
    while (merged_into[x] != rep && x != rep) {
      const uint32_t next = merged_into[x];
      merged_into[x] = rep;
      x = next;
    }
  }
  std::vector<Face> out_faces;
  std::vector<uint32_t> face_source;
  for (size_t f = 0; f < faces.size(); ++f) {
    if (!face_alive[f]) continue;
    const Face& t = faces[f];
    out_faces.push_back({new_index[t[0]], new_index[t[1]], new_index[t[2]]});
    face_source.push_back(uint32_t(f));
  }
  out.mesh = TriMesh(std::move(out_vertices), std::move(out_faces));
  auto gather = [](const auto& src, const std::vector<uint32_t>& from) {
    std::remove_cvref_t<decltype(src)> dst;
    dst.reserve(from.size());
    for (uint32_t i : from) dst.push_back(src[i]);
    return dst;
  };
  if (mesh.vertex_labels) out.mesh.vertex_labels = gather(*mesh.vertex_labels, vertex_source);
  if (mesh.vertex_colors) out.mesh.vertex_colors = gather(*mesh.vertex_colors, vertex_source);
  if (mesh.face_labels) out.mesh.face_labels = gather(*mesh.face_labels, face_source);
  if (mesh.normals) out.mesh.update_normals();
  out.collapses = collapses;
  out.max_cost = max_cost;
  return out;
}

}  // namespace qv_geom::qem
