/*
 * Answers which faces meet at an edge, where the mesh is open, and which faces hang together.
 * Edges are stored undirected in flat arrays: the smaller vertex selects a range of keys, and each
 * key selects a range of faces. The build fills these by counting and sorting, and also extracts
 * the directed boundary edges in sorted order, which the loop tracing depends on. Components are
 * found separately, with a union-find over vertex indices.
 */
#include "qv_mesh/topology.hpp"

#include <algorithm>

#include "union_find.hpp"

namespace qv_mesh {

namespace {

using detail::find_root;

}  // namespace

std::span<const uint32_t> EdgeFaceMap::find(EdgeKey key) const {
  // Covers a vertex beyond the last bucket and also a map that was never built. Widening before
  // the addition keeps the largest 32-bit index from wrapping to 0.
  if (size_t(key.lo) + 1 >= first_edge_.size()) return {};
  const auto first = keys_.begin() + ptrdiff_t(first_edge_[key.lo]);
  const auto last = keys_.begin() + ptrdiff_t(first_edge_[key.lo + 1]);
  // Keys in this range share lo and ascend by hi, so comparing hi is enough.
  const auto it = std::lower_bound(first, last, key.hi, [](const EdgeKey& k, uint32_t hi) { return k.hi < hi; });
  if (it == last || it->hi != key.hi) return {};
  return faces_at(size_t(it - keys_.begin()));
}

EdgeAdjacency EdgeAdjacency::build(const TriMesh& mesh) {
  EdgeAdjacency adj;
  EdgeFaceMap& map = adj.edge_faces;
  const size_t nf = mesh.faces.size();

  // Buckets cover every index the faces use, even beyond the vertex list.
  size_t nv = mesh.vertices.size();
  for (const Face& f : mesh.faces)
    for (uint32_t v : f) nv = std::max(nv, size_t(v) + 1);

  struct Entry {
    uint32_t hi;
    uint32_t face;
  };
  // Counts go one slot up so that the prefix sum turns them into bucket starts. A single face
  // (0,1,2) has two edges in bucket 0 and one in bucket 1, giving 0, 2, 3, 3. Edges from a vertex
  // to itself are left out here and in the fill below, and the two tests must agree.
  std::vector<uint64_t> start(nv + 1, 0);
  for (const Face& f : mesh.faces)
    for (auto [u, v] : half_edges(f))
      if (u != v) ++start[std::min(u, v) + 1];
  for (size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
  std::vector<Entry> entries(start[nv]);
  {
    std::vector<uint64_t> fill(start.begin(), start.end() - 1);
    for (size_t f = 0; f < nf; ++f)
      for (auto [u, v] : half_edges(mesh.faces[f]))
        if (u != v) entries[fill[std::min(u, v)]++] = {std::max(u, v), uint32_t(f)};
  }

  // Within a bucket, faces arrived in ascending order; order by far end,
  // then face, and cut runs of one far end into edges.
  map.first_edge_.assign(nv + 1, 0);
  // A closed mesh has three edge sides per face, two to an edge, so about 1.5 edges per face. This
  // is only a size hint; open meshes can need more.
  map.keys_.reserve(nf + nf / 2);
  map.offsets_.reserve(nf + nf / 2 + 1);
  map.faces_.resize(entries.size());
  std::vector<size_t> single;
  for (size_t lo = 0; lo < nv; ++lo) {
    map.first_edge_[lo] = map.keys_.size();
    const auto first = entries.begin() + ptrdiff_t(start[lo]), last = entries.begin() + ptrdiff_t(start[lo + 1]);
    std::sort(first, last, [](const Entry& a, const Entry& b) { return a.hi != b.hi ? a.hi < b.hi : a.face < b.face; });
    for (auto it = first; it != last;) {
      auto run = it;
      while (run != last && run->hi == it->hi) ++run;
      if (run - it == 1) single.push_back(map.keys_.size());
      map.keys_.push_back({uint32_t(lo), it->hi});
      map.offsets_.push_back(uint64_t(it - entries.begin()));
      it = run;
    }
  }
  map.first_edge_[nv] = map.keys_.size();
  // Closing entry, so that the last edge's run of faces has an end too.
  map.offsets_.push_back(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) map.faces_[i] = entries[i].face;
  entries = {};

  // An edge with one face entry has one half-edge in that face: take its
  // direction from there.
  adj.boundary.reserve(single.size());
  for (size_t e : single) {
    const EdgeKey key = map.keys_[e];
    for (auto he : half_edges(mesh.faces[map.faces_[map.offsets_[e]]]))
      if (EdgeKey::of(he.first, he.second) == key && he.first != he.second) {
        adj.boundary.push_back(he);
        break;
      }
  }
  // boundary_loops relies on this order for its runs and binary search.
  std::sort(adj.boundary.begin(), adj.boundary.end());
  return adj;
}

std::span<const uint32_t> EdgeAdjacency::faces_of(uint32_t a, uint32_t b) const {
  if (a == b) return {};
  return edge_faces.find(EdgeKey::of(a, b));
}

uint64_t EdgeAdjacency::non_manifold_edge_count() const {
  uint64_t n = 0;
  // Counts edges with three or more face entries; boundary and ordinary edges have one or two.
  for (const auto& [key, faces] : edge_faces) n += faces.size() > 2;
  return n;
}

std::vector<std::vector<uint32_t>> EdgeAdjacency::boundary_loops() const {
  // `boundary` is sorted by (from, to), so the successors of one vertex are a
  // contiguous ascending run; taking the largest remaining one shrinks its end.
  struct Run {
    // The unused edges leaving this vertex are boundary[begin, end); begin == end means that none
    // are left.
    uint32_t vertex;
    size_t begin;
    size_t end;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < boundary.size(); ++i) {
    if (runs.empty() || runs.back().vertex != boundary[i].first) runs.push_back({boundary[i].first, i, i});
    runs.back().end = i + 1;
  }
  auto run_of = [&](uint32_t v) -> Run* {
    auto it = std::lower_bound(runs.begin(), runs.end(), v, [](const Run& r, uint32_t x) { return r.vertex < x; });
    return it != runs.end() && it->vertex == v ? &*it : nullptr;
  };

  std::vector<std::vector<uint32_t>> loops;
  for (const auto& [start, unused] : boundary) {
    (void)unused;
    Run* r = run_of(start);
    // start begins at least one boundary edge, so r is not null here. An empty run means that
    // earlier loops already took its edges.
    if (r->begin == r->end) continue;
    std::vector<uint32_t> loop{start};
    uint32_t cur = start;
    for (;;) {
      Run* c = run_of(cur);
      // A chain that runs into a dead end is still returned, as an open path in the same form as a
      // loop.
      if (!c || c->begin == c->end) break;
      // Lowering end marks the edge as used. No edge is taken twice, so the walk must end.
      const uint32_t w = boundary[--c->end].second;
      // The start isn't repeated at the end: edges (0,1), (1,2), (2,0) give the loop 0, 1, 2.
      if (w == start) break;
      loop.push_back(w);
      cur = w;
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

// Faces belong together when they share a vertex index, even without a common edge. Separate
// vertices at one position don't join, unlike in solid_topology. Face indices must be below the
// vertex count, as they index parent directly.
std::vector<std::vector<uint32_t>> connected_components(const TriMesh& mesh) {
  std::vector<uint32_t> parent(mesh.vertices.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = uint32_t(i);
  for (const Face& f : mesh.faces) {
    const uint32_t r = find_root(parent, f[0]);
    for (int k = 1; k < 3; ++k) {
      const uint32_t s = find_root(parent, f[k]);
      if (s != r) parent[s] = r;
    }
  }
  // Groups numbered by first appearance, i.e. by their smallest face.
  constexpr uint32_t none = UINT32_MAX;
  std::vector<uint32_t> group_of_root(mesh.vertices.size(), none);
  std::vector<std::vector<uint32_t>> groups;
  for (size_t f = 0; f < mesh.faces.size(); ++f) {
    // Any corner would do, since all three were joined above. Faces are visited in order, so each
    // group lists its faces ascending.
    const uint32_t r = find_root(parent, mesh.faces[f][0]);
    if (group_of_root[r] == none) {
      group_of_root[r] = uint32_t(groups.size());
      groups.emplace_back();
    }
    groups[group_of_root[r]].push_back(uint32_t(f));
  }
  // Largest group first; being stable, the sort keeps groups of equal size in order of their
  // smallest face.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return groups;
}

}  // namespace qv_mesh
