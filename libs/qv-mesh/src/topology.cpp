#include "qv_mesh/topology.hpp"

#include <algorithm>
#include <random>

namespace qv_mesh {

namespace {

uint64_t splitmix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

uint64_t process_seed() {
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ rd();
  }();
  return seed;
}

uint32_t find_root(std::vector<uint32_t>& parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

size_t EdgeKeyHash::operator()(const EdgeKey& k) const noexcept {
  return size_t(splitmix64(((uint64_t(k.lo) << 32) | k.hi) ^ process_seed()));
}

EdgeAdjacency EdgeAdjacency::build(const TriMesh& mesh) {
  EdgeAdjacency adj;
  const size_t nf = mesh.faces.size();
  adj.edge_faces.reserve(nf + nf / 2);
  for (size_t f = 0; f < nf; ++f)
    for (auto [u, v] : half_edges(mesh.faces[f]))
      if (u != v) adj.edge_faces[EdgeKey::of(u, v)].push_back(uint32_t(f));
  for (const Face& face : mesh.faces)
    for (auto he : half_edges(face)) {
      if (he.first == he.second) continue;
      auto it = adj.edge_faces.find(EdgeKey::of(he.first, he.second));
      if (it->second.size() == 1) adj.boundary.push_back(he);
    }
  std::sort(adj.boundary.begin(), adj.boundary.end());
  return adj;
}

std::span<const uint32_t> EdgeAdjacency::faces_of(uint32_t a, uint32_t b) const {
  if (a == b) return {};
  auto it = edge_faces.find(EdgeKey::of(a, b));
  if (it == edge_faces.end()) return {};
  return it->second;
}

uint64_t EdgeAdjacency::non_manifold_edge_count() const {
  uint64_t n = 0;
  for (const auto& [key, faces] : edge_faces) n += faces.size() > 2;
  return n;
}

std::vector<std::vector<uint32_t>> EdgeAdjacency::boundary_loops() const {
  // `boundary` is sorted by (from, to), so the successors of one vertex are a
  // contiguous ascending run; taking the largest remaining one shrinks its end.
  struct Run {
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
    if (r->begin == r->end) continue;
    std::vector<uint32_t> loop{start};
    uint32_t cur = start;
    for (;;) {
      Run* c = run_of(cur);
      if (!c || c->begin == c->end) break;
      const uint32_t w = boundary[--c->end].second;
      if (w == start) break;
      loop.push_back(w);
      cur = w;
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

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
    const uint32_t r = find_root(parent, mesh.faces[f][0]);
    if (group_of_root[r] == none) {
      group_of_root[r] = uint32_t(groups.size());
      groups.emplace_back();
    }
    groups[group_of_root[r]].push_back(uint32_t(f));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return groups;
}

}  // namespace qv_mesh
