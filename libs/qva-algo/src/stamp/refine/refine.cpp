/*
 * Bisects the marked triangles of a mesh at their longest edge until the edges are within a limit
 * or the triangle is given up. A hash map takes a packed vertex pair to the triangles on that
 * edge; the constructor fills it, activate queues triangles, and refine drains the queue,
 * following neighbours so that both sides of an edge are cut together and no vertex is left
 * hanging. split keeps vertices, normals, labels, triangles, flags and edges in step. into_mesh
 * gives up the object, so it comes last.
 */
#include "qva_algo/stamp/refine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qva_algo::stamp::refine {

namespace {
// The splitmix64 finaliser: neighbouring keys land far apart.
uint64_t mix(uint64_t k) {
  uint64_t z = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double dist2(const Vec3& a, const Vec3& b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return x * x + y * y + z * z;
}
}  // namespace

// The mask replaces a modulo because the capacity is a power of two: 16, doubled as needed. The
// table must not be empty, since size 0 would turn the mask into all ones.
size_t EdgeMap::slot(uint64_t key) const { return size_t(mix(key)) & (keys_.size() - 1); }

void EdgeMap::reserve(size_t n) {
  // Filled to at most 7/10: short probes.
  size_t cap = 16;
  while (cap / 10 * 7 < n) cap *= 2;
  if (cap > keys_.size()) rehash(cap);
}

void EdgeMap::rehash(size_t cap) {
  std::vector<uint64_t> keys(cap, kEmpty);
  std::vector<Edge> vals(cap);
  keys.swap(keys_);
  vals.swap(vals_);
  const size_t mask = cap - 1;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == kEmpty) continue;
    // slot works on the size of keys_, so the swap above has to come first. Stored keys are
    // unique, so a free slot is all the probe looks for.
    size_t j = slot(keys[i]);
    while (keys_[j] != kEmpty) j = (j + 1) & mask;
    keys_[j] = keys[i];
    vals_[j] = vals[i];
  }
}

void EdgeMap::prefetch(uint64_t key) const {
  if (keys_.empty()) return;
  const size_t i = slot(key);
  __builtin_prefetch(&keys_[i]);
  __builtin_prefetch(&vals_[i]);
}

Edge* EdgeMap::find(uint64_t key) {
  return const_cast<Edge*>(std::as_const(*this).find(key));
}

const Edge* EdgeMap::find(uint64_t key) const {
  // The marker for a free slot can itself be a key, so its entry lives in top_, outside the table.
  if (key == kEmpty) return top_ ? &*top_ : nullptr;
  if (keys_.empty()) return nullptr;
  const size_t mask = keys_.size() - 1;
  for (size_t i = slot(key);; i = (i + 1) & mask) {
    if (keys_[i] == key) return &vals_[i];
    if (keys_[i] == kEmpty) return nullptr;
  }
}

Edge& EdgeMap::operator[](uint64_t key) {
  if (key == kEmpty) {
    if (!top_) {
      top_.emplace();
      ++size_;
    }
    return *top_;
  }
  // The load limit leaves free slots, without which a probe for an absent key would not end. With
  // 16 slots it is 16 / 10 * 7 = 7 entries, so the eighth grows the table to 32, and references
  // returned earlier become invalid.
  if (keys_.size() / 10 * 7 < size_ + 1) rehash(std::max<size_t>(16, 2 * keys_.size()));
  const size_t mask = keys_.size() - 1;
  size_t i = slot(key);
  for (; keys_[i] != kEmpty; i = (i + 1) & mask)
    if (keys_[i] == key) return vals_[i];
  keys_[i] = key;
  vals_[i] = Edge{};
  ++size_;
  return vals_[i];
}

void EdgeMap::erase(uint64_t key) {
  if (key == kEmpty) {
    if (top_) --size_;
    top_.reset();
    return;
  }
  if (keys_.empty()) return;
  const size_t mask = keys_.size() - 1;
  size_t i = slot(key);
  while (keys_[i] != key) {
    if (keys_[i] == kEmpty) return;
    i = (i + 1) & mask;
  }
  // Later entries of the probe run move up into the hole unless their home
  // slot lies cyclically within (hole, entry].
  for (size_t j = (i + 1) & mask; keys_[j] != kEmpty; j = (j + 1) & mask) {
    const size_t home = slot(keys_[j]);
    // In 16 slots with the hole at 14 and an entry at 1, home 15 stays, while home 13 moves, as
    // its probe would stop at the hole.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    keys_[i] = keys_[j];
    vals_[i] = vals_[j];
    i = j;
  }
  keys_[i] = kEmpty;
  --size_;
}

Refiner::Refiner(const qv_mesh::TriMesh& mesh) {
  vertices.reserve(mesh.vertices.size());
  for (const auto& v : mesh.vertices) vertices.push_back({v[0], v[1], v[2]});
  for (const auto& n : mesh.compute_vertex_normals()) normals.push_back({n[0], n[1], n[2]});
  normals.resize(vertices.size(), Vec3{0, 0, 0});
  if (mesh.vertex_labels) labels = *mesh.vertex_labels;
  triangles.assign(mesh.faces.begin(), mesh.faces.end());
  active.assign(triangles.size(), false);
  edges.reserve(triangles.size() + triangles.size() / 2);
  constexpr uint32_t kAhead = 8;  // triangles whose slots are fetched ahead
  for (uint32_t t = 0; t < triangles.size(); ++t) {
    if (t + kAhead < triangles.size()) {
      const auto& g = triangles[t + kAhead];
      edges.prefetch(key(g[0], g[1]));
      edges.prefetch(key(g[1], g[2]));
      edges.prefetch(key(g[2], g[0]));
    }
    const auto& f = triangles[t];
    // A triangle repeating an index has no proper edges: it stays out of
    // the map and is never split.
    if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) continue;
    edge_add(f[0], f[1], t);
    edge_add(f[1], f[2], t);
    edge_add(f[2], f[0], t);
  }
}

void Refiner::edge_add(uint32_t a, uint32_t b, uint32_t t) {
  Edge& e = edges[key(a, b)];
  // Two triangles are kept, yet the count goes on, so that refine can tell an edge with three or
  // more and leave it uncut.
  if (e.count < 2) e.faces[e.count] = t;
  if (e.count < UINT32_MAX) ++e.count;
}

void Refiner::activate(uint32_t t) {
  if (t >= triangles.size() || active[t]) return;
  active[t] = true;
  work.push_back(t);
}

std::pair<int, double> Refiner::longest(uint32_t t) const {
  const auto& c = triangles[t];
  const double l[3] = {dist2(vertices[c[0]], vertices[c[1]]), dist2(vertices[c[1]], vertices[c[2]]),
                       dist2(vertices[c[2]], vertices[c[0]])};
  int best = 0;
  double len = l[0];
  uint64_t k = key(c[0], c[1]);
  // NaN would win by default as the first candidate, so it is replaced by minus infinity, which a
  // real length beats.
  if (std::isnan(len)) {
    len = -std::numeric_limits<double>::infinity();
    k = 0;
  }
  for (int e = 1; e < 3; ++e) {
    const uint64_t ke = key(c[e], c[(e + 1) % 3]);
    // Equal lengths go to the larger key, so two neighbours agree on which of two equal edges
    // counts as longer. Along a path in refine the pair of length and key thus grows, and the path
    // cannot come back to a triangle.
    if (l[e] > len || (l[e] == len && ke > k)) {
      best = e;
      len = l[e];
      k = ke;
    }
  }
  return {best, len};
}

uint64_t Refiner::longest_key(uint32_t t) const {
  const auto [e, len] = longest(t);
  if (std::isinf(len) && len < 0) return 0;
  return key(triangles[t][e], triangles[t][(e + 1) % 3]);
}

void Refiner::split(uint32_t a, uint32_t b) {
  const Edge* found = edges.find(key(a, b));
  if (!found) return;
  // Copied because erase may move another entry into this slot.
  const Edge removed = *found;
  edges.erase(key(a, b));
  const uint32_t m = static_cast<uint32_t>(vertices.size());
  const Vec3 &pa = vertices[a], &pb = vertices[b];
  vertices.push_back({(pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2});
  Vec3 n = {normals[a][0] + normals[b][0], normals[a][1] + normals[b][1], normals[a][2] + normals[b][2]};
  const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  if (n2 > 1e-12) {
    const double l = std::sqrt(n2);
    n = {n[0] / l, n[1] / l, n[2] / l};
  } else {
    n = normals[a];
  }
  normals.push_back(n);
  if (labels) labels->push_back((*labels)[a]);
  const uint32_t lo = std::min(a, b), hi = std::max(a, b);
  for (uint32_t k = 0; k < std::min<uint32_t>(removed.count, 2); ++k) {
    const uint32_t t = removed.faces[k];
    const auto c = triangles[t];
    int e = -1;
    for (int i = 0; i < 3; ++i)
      if (std::min(c[i], c[(i + 1) % 3]) == lo && std::max(c[i], c[(i + 1) % 3]) == hi) e = i;
    if (e < 0) continue;
    const uint32_t c0 = c[e], c1 = c[(e + 1) % 3], opp = c[(e + 2) % 3];
    const uint32_t nt = static_cast<uint32_t>(triangles.size());
    // The corner order keeps the winding: {5, 7, 9} cut on 5-7 with m = 20 gives {5, 20, 9} and
    // {20, 7, 9}.
    triangles[t] = {c0, m, opp};
    triangles.push_back({m, c1, opp});
    active.push_back(active[t]);
    // The edge c1-opp now lies on the new half, while opp-c0 stays with t, so only this entry
    // changes its triangle.
    if (Edge* me = edges.find(key(c1, opp)))
      for (auto& f : me->faces)
        if (f == t) f = nt;
    edge_add(c0, m, t);
    edge_add(m, c1, nt);
    edge_add(m, opp, t);
    edge_add(m, opp, nt);
    if (active[t]) {
      work.push_back(t);
      work.push_back(nt);
    }
  }
  ++splits;
}

void Refiner::refine(double max_edge, const std::function<bool(const Vec3&, const Vec3&, const Vec3&)>& keep) {
  const double limit2 = max_edge * max_edge;
  std::vector<uint32_t> path;
  while (!work.empty()) {
    const uint32_t t = work.back();
    work.pop_back();
    // A triangle can be queued twice or have been cut since; the test looks at it as it is now, so
    // such entries just drop out.
    if (!active[t] || !(longest(t).second > limit2)) continue;
    const auto& c = triangles[t];
    if (!keep(vertices[c[0]], vertices[c[1]], vertices[c[2]])) {
      active[t] = false;
      continue;
    }
    if (splits > kSplitBudget - 1) {
      active[t] = false;
      continue;
    }
    path.assign(1, t);
    bool complete = true;
    while (!path.empty()) {
      if (path.size() > kMaxPath) {
        complete = false;
        break;
      }
      const uint32_t s = path.back();
      const auto [e, len] = longest(s);
      const uint32_t u = triangles[s][e], v = triangles[s][(e + 1) % 3];
      const Edge* it = edges.find(key(u, v));
      if (!it) {
        complete = false;
        break;
      }
      if (it->count == 1) {
        split(u, v);
        path.pop_back();
      } else if (it->count == 2) {
        const uint32_t q = it->faces[0] != s ? it->faces[0] : it->faces[1];
        // The shared edge is cut when it is the longest of both triangles. Otherwise the
        // neighbour's longer edge is cut first and s is looked at again.
        if (longest_key(q) == key(u, v)) {
          split(u, v);
          path.pop_back();
        } else {
          path.push_back(q);
        }
      } else {
        complete = false;
        break;
      }
    }
    if (complete) {
      work.push_back(t);
    } else {
      active[t] = false;
    }
  }
}

qv_mesh::TriMesh Refiner::into_mesh() && {
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(vertices.size());
  for (const auto& p : vertices) v.push_back({float(p[0]), float(p[1]), float(p[2])});
  qv_mesh::TriMesh out(std::move(v), std::vector<qv_mesh::Face>(triangles.begin(), triangles.end()));
  out.vertex_labels = std::move(labels);
  return out;
}

}  // namespace qva_algo::stamp::refine
