/*
 * Derives connectivity from face indices alone: neighbours across edges, open boundary loops, the
 * largest connected piece, and a mesh stripped of unused vertices. face_adjacency is the base,
 * since boundary_loops starts from sides without a neighbour and largest_face_component merges
 * faces across sides that have one. Side k of a face runs from corner k to the next corner, and
 * both callers depend on that numbering.
 */
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "checks.hpp"
#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::reconstruct::geom {

using namespace detail;

// Only edges used exactly twice link two faces. Sides whose edge occurs once, or three times and
// more, stay empty and so look like boundary to the callers.
std::vector<FaceAdjacency> face_adjacency(std::span<const Face> faces) {
  std::vector<std::pair<uint64_t, uint64_t>> rec;
  rec.reserve(faces.size() * 3);
  for (size_t f = 0; f < faces.size(); ++f)
    for (int k = 0; k < 3; ++k) {
      const uint64_t a = faces[f][k], b = faces[f][(k + 1) % 3];
      // The key packs the smaller vertex above the larger one, so direction does not matter. The
      // second number encodes face and side together: face 5, side 2 is 17, and 17 / 3 and 17 % 3
      // give them back.
      rec.emplace_back((std::min(a, b) << 32) + std::max(a, b), 3 * uint64_t(f) + k);
    }
  std::sort(rec.begin(), rec.end());
  std::vector<FaceAdjacency> adj(faces.size());
  for (size_t i = 0; i < rec.size();) {
    size_t j = i + 1;
    while (j < rec.size() && rec[j].first == rec[i].first) ++j;
    if (j - i == 2) {
      const uint64_t h1 = rec[i].second, h2 = rec[i + 1].second;
      adj[h1 / 3][h1 % 3] = static_cast<uint32_t>(h2 / 3);
      adj[h2 / 3][h2 % 3] = static_cast<uint32_t>(h1 / 3);
    }
    i = j;
  }
  return adj;
}

namespace {
struct PairHash {
  size_t operator()(const std::pair<uint32_t, uint32_t>& p) const {
    return std::hash<uint64_t>()((uint64_t(p.first) << 32) | p.second);
  }
};
}  // namespace

std::vector<std::vector<uint32_t>> boundary_loops(std::span<const Face> faces) {
  const auto adj = face_adjacency(faces);
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (int k = 0; k < 3; ++k)
    for (size_t f = 0; f < faces.size(); ++f)
      if (!adj[f][k]) edges.emplace_back(faces[f][k], faces[f][(k + 1) % 3]);
  std::unordered_map<uint32_t, std::vector<uint32_t>> next;
  for (const auto& [s, e] : edges) next[s].push_back(e);
  std::unordered_set<std::pair<uint32_t, uint32_t>, PairHash> used;
  std::vector<std::vector<uint32_t>> loops;
  for (const auto& start : edges) {
    if (used.count(start)) continue;
    const uint32_t s = start.first;
    std::vector<uint32_t> loop{s};
    std::pair<uint32_t, uint32_t> cur = start;
    for (;;) {
      used.insert(cur);
      const uint32_t v = cur.second;
      if (v == s) {
        // A closed walk with fewer than three vertices is not a loop and is dropped.
        if (loop.size() >= 3) loops.push_back(std::move(loop));
        break;
      }
      loop.push_back(v);
      auto it = next.find(v);
      std::optional<uint32_t> w;
      if (it != next.end())
        for (uint32_t c : it->second)
          if (!used.count({v, c})) {
            w = c;
            break;
          }
      // A chain that cannot continue is discarded, but its edges stay marked as used and no later
      // walk takes them.
      if (!w) break;
      cur = {v, *w};
    }
  }
  return loops;
}

std::vector<bool> largest_face_component(std::span<const Face> faces) {
  const size_t nf = faces.size();
  if (nf == 0) return {};
  const auto adj = face_adjacency(faces);
  std::vector<uint32_t> parent(nf);
  for (size_t i = 0; i < nf; ++i) parent[i] = static_cast<uint32_t>(i);
  auto find = [&](uint32_t x) {
    while (parent[x] != x) {
      // Pointing x at its grandparent shortens the path for later lookups.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (size_t f = 0; f < nf; ++f)
    for (int k = 0; k < 3; ++k)
      if (adj[f][k]) {
        const uint32_t rf = find(static_cast<uint32_t>(f)), rg = find(*adj[f][k]);
        // The smaller index becomes the parent, so a component's root is its lowest face index.
        if (rf != rg) parent[std::max(rf, rg)] = std::min(rf, rg);
      }
  std::vector<uint32_t> root(nf), count(nf, 0);
  for (size_t f = 0; f < nf; ++f) ++count[root[f] = find(static_cast<uint32_t>(f))];
  uint32_t best = 0;
  // The strict comparison gives a tie to the component containing the lowest face index.
  for (uint32_t r = 1; r < nf; ++r)
    if (count[r] > count[best]) best = r;
  std::vector<bool> mask(nf);
  for (size_t f = 0; f < nf; ++f) mask[f] = root[f] == best;
  return mask;
}

GeomResult<Compacted> compact(std::span<const Vec3> vertices, std::span<const Face> faces) {
  if (auto e = check_faces(faces, vertices.size(), "vertices")) return std::unexpected(*e);
  std::vector<uint8_t> used(vertices.size(), 0);
  for (const Face& f : faces)
    for (uint32_t v : f) used[v] = 1;
  Compacted c;
  std::vector<uint32_t> map(vertices.size(), 0);
  for (size_t v = 0; v < vertices.size(); ++v)
    if (used[v]) {
      // Kept vertices retain their order, and kept maps new indices back to old ones. If faces use
      // only 0, 2 and 4, they become 0, 1 and 2. Unused vertices keep a placeholder 0 in map that
      // no face reads.
      map[v] = static_cast<uint32_t>(c.kept.size());
      c.kept.push_back(v);
      c.vertices.push_back(vertices[v]);
    }
  c.faces.reserve(faces.size());
  for (const Face& f : faces) c.faces.push_back({map[f[0]], map[f[1]], map[f[2]]});
  return c;
}

}  // namespace qva_algo::reconstruct::geom
