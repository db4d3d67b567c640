// Per-vertex repairs of cleaning: tested in parallel against the unchanged
// mesh, applied serially in vertex order.
#include <algorithm>
#include <cmath>
#include <optional>

#include "qv_geom/finish.hpp"
#include "qv_geom/repair.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::repair {

using qv_mesh::Face;
using qv_mesh::Vec3f;

namespace {

// Exists only for a vertex with at least two groups of faces; the first group stays on the
// original vertex.
struct Split {
  uint32_t vertex;
  std::vector<std::vector<uint32_t>> groups;  // every group but the first
};

// Finds the representative of x's set, pointing the entries it passes at their grandparents so
// that later searches are shorter.
uint32_t root(std::vector<uint32_t>& parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Working lists of one test, reused across the vertices of a piece.
struct FanScratch {
  std::vector<uint32_t> parent;
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  std::vector<uint32_t> group_of;  // root of each entry
  std::vector<uint32_t> roots;     // group roots in creation order
};

// Joins the faces around v that share another corner, and so an edge at v. Faces {v,1,2}, {v,2,3}
// and {v,4,5} give two groups, as corner 2 joins the first two; only the third face is returned
// for splitting. It writes to w alone, so each parallel piece needs its own.
std::optional<Split> test_fans(const TriMesh& mesh, const finish::VertexFaces& vf, uint32_t v, FanScratch& w) {
  const auto list = vf.of(v);
  const uint32_t k = uint32_t(list.size());
  if (k < 2) return std::nullopt;
  w.parent.resize(k);
  for (uint32_t i = 0; i < k; ++i) w.parent[i] = i;
  w.seen.clear();
  w.seen.reserve(2 * k);
  for (uint32_t j = 0; j < k; ++j)
    for (uint32_t c : mesh.faces[list[j]]) {
      if (c == v) continue;
      auto it = std::find_if(w.seen.begin(), w.seen.end(), [&](const auto& s) { return s.first == c; });
      if (it == w.seen.end()) {
        // Only the first entry with a corner is noted; later ones are joined to its set, which
        // links them all.
        w.seen.emplace_back(c, j);
      } else {
        const uint32_t rj = root(w.parent, j), rp = root(w.parent, it->second);
        if (rj != rp) w.parent[rj] = rp;
      }
    }
  // Groups in order of their first entry.
  w.group_of.resize(k);
  w.roots.clear();
  // Roots are read only after all joins, since a join can still change them.
  for (uint32_t l = 0; l < k; ++l) {
    const uint32_t r = root(w.parent, l);
    w.group_of[l] = r;
    if (std::find(w.roots.begin(), w.roots.end(), r) == w.roots.end()) w.roots.push_back(r);
  }
  if (w.roots.size() < 2) return std::nullopt;
  Split s{v, std::vector<std::vector<uint32_t>>(w.roots.size() - 1)};
  for (uint32_t l = 0; l < k; ++l) {
    const size_t g = size_t(std::find(w.roots.begin(), w.roots.end(), w.group_of[l]) - w.roots.begin());
    if (g > 0) s.groups[g - 1].push_back(list[l]);
  }
  return s;
}

}  // namespace

// Gives each further group of faces its own copy of the vertex and returns the number of copies.
// Splits stay valid while others are applied: face indices do not change, and only corners equal
// to the split vertex are rewritten.
size_t split_nonmanifold_vertices(TriMesh& mesh) {
  std::vector<Split> splits;
  {
    const finish::VertexFaces vf = finish::vertex_faces(mesh);
    constexpr size_t kPiece = 1024;
    const size_t nv = mesh.vertices.size();
    // Rounds up: 2500 vertices give 2 full pieces and one of 452. Each piece writes only its own
    // slot, so no lock is needed.
    std::vector<std::vector<Split>> parts(nv / kPiece + (nv % kPiece != 0));
    qv_jobs::par_pieces(nv, kPiece, [&](size_t lo, size_t hi) {
      FanScratch w;
      for (size_t v = lo; v < hi; ++v)
        if (auto r = test_fans(mesh, vf, uint32_t(v), w)) parts[lo / kPiece].push_back(std::move(*r));
    });
    // Joining the slots in index order makes the numbering of new vertices independent of thread
    // timing.
    for (auto& p : parts)
      for (auto& r : p) splits.push_back(std::move(r));
  }
  size_t count = 0;
  for (const Split& s : splits)
    for (const auto& group : s.groups) {
      const uint32_t n = uint32_t(mesh.vertices.size());
      mesh.vertices.push_back(mesh.vertices[s.vertex]);
      // Each attribute present grows with the vertices, so index n is valid in all of them.
      if (mesh.normals) mesh.normals->push_back((*mesh.normals)[s.vertex]);
      if (mesh.vertex_labels) mesh.vertex_labels->push_back((*mesh.vertex_labels)[s.vertex]);
      if (mesh.vertex_colors) mesh.vertex_colors->push_back((*mesh.vertex_colors)[s.vertex]);
      for (uint32_t f : group)
        for (uint32_t& c : mesh.faces[f])
          if (c == s.vertex) c = n;
      ++count;
    }
  return count;
}

// Moves a spike to the mean of its neighbours and returns how many moved. Targets are all computed
// before the first move, so neighbouring spikes do not affect each other's test.
size_t fix_spikes(TriMesh& mesh) {
  struct Move {
    size_t vertex;
    Vec3f target;
  };
  std::vector<Move> moves;
  {
    const finish::VertexFaces vf = finish::vertex_faces(mesh);
    const std::vector<bool> border = finish::border_vertices(mesh);
    const auto& pos = mesh.vertices;
    moves = qv_jobs::par_filter_map(pos.size(), 1024, [&](size_t v) -> std::optional<Move> {
      const auto list = vf.of(uint32_t(v));
      if (border[v] || list.size() < 3) return std::nullopt;
      Vec3f n{0, 0, 0}, s{0, 0, 0};
      float k = 0.0f;
      for (uint32_t f : list) {
        const Face& t = mesh.faces[f];
        // The cross product is left unscaled, so larger faces weigh more in the normal.
        const Vec3f c = qv_mesh::cross(qv_mesh::sub(pos[t[1]], pos[t[0]]), qv_mesh::sub(pos[t[2]], pos[t[0]]));
        for (int i = 0; i < 3; ++i) n[i] += c[i];
        for (uint32_t w : t)
          if (w != v) {
            for (int i = 0; i < 3; ++i) s[i] += pos[w][i];
            // A neighbour counts once per face it shares with v, twice in a closed fan; sums and k
            // grow alike, so the means hold.
            k += 1.0f;
          }
      }
      const float r = 1.0f / std::sqrt(qv_mesh::dot(n, n));
      // A zero normal makes r infinite and an overflowing one makes it 0; neither gives a
      // direction to measure along.
      if (!std::isfinite(r) || !(r > 0.0f)) return std::nullopt;
      const Vec3f un{n[0] * r, n[1] * r, n[2] * r};
      const Vec3f m{s[0] / k, s[1] / k, s[2] / k};
      float d = 0.0f;
      for (uint32_t f : list)
        for (uint32_t w : mesh.faces[f])
          if (w != v) {
            const Vec3f e = qv_mesh::sub(pos[w], m);
            d += std::sqrt(qv_mesh::dot(e, e));
          }
      const float mean_radius = d / k;
      // Only the height along the normal counts. With four neighbours at distance 1 in a flat ring
      // and v 2 above their centre, 2 > 1.5 moves it; at 1.5 it stays.
      const float h = std::abs(qv_mesh::dot(un, qv_mesh::sub(pos[v], m)));
      // Written as a negation so that a NaN height or radius leaves the vertex in place.
      if (!(h > 1.5f * mean_radius)) return std::nullopt;
      return Move{v, m};
    });
  }
  for (const Move& m : moves) mesh.vertices[m.vertex] = m.target;
  return moves.size();
}

}  // namespace qv_geom::repair
