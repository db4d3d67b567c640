// Per-vertex repairs of cleaning: tested in parallel against the unchanged
// mesh, applied serially in vertex order.
#include <cmath>
#include <optional>

#include "qv_geom/finish.hpp"
#include "qv_geom/repair.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::repair {

using qv_mesh::Face;
using qv_mesh::Vec3f;

namespace {

struct Split {
  uint32_t vertex;
  std::vector<std::vector<uint32_t>> groups;  // every group but the first
};

uint32_t root(std::vector<uint32_t>& parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

std::optional<Split> test_fans(const TriMesh& mesh, const finish::VertexFaces& vf, uint32_t v) {
  const auto list = vf.of(v);
  const size_t k = list.size();
  if (k < 2) return std::nullopt;
  std::vector<uint32_t> parent(k);
  for (uint32_t i = 0; i < k; ++i) parent[i] = i;
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  seen.reserve(2 * k);
  for (uint32_t j = 0; j < k; ++j)
    for (uint32_t w : mesh.faces[list[j]]) {
      if (w == v) continue;
      auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == w; });
      if (it == seen.end()) {
        seen.emplace_back(w, j);
      } else {
        const uint32_t rj = root(parent, j), rp = root(parent, it->second);
        if (rj != rp) parent[rj] = rp;
      }
    }
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> groups;
  for (uint32_t l = 0; l < k; ++l) {
    const uint32_t r = root(parent, l);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == r; });
    if (it == groups.end()) groups.push_back({r, {list[l]}});
    else it->second.push_back(list[l]);
  }
  if (groups.size() < 2) return std::nullopt;
  Split s{v, {}};
  for (size_t g = 1; g < groups.size(); ++g) s.groups.push_back(std::move(groups[g].second));
  return s;
}

}  // namespace

size_t split_nonmanifold_vertices(TriMesh& mesh) {
  std::vector<Split> splits;
  {
    const finish::VertexFaces vf = finish::vertex_faces(mesh);
    splits = qv_jobs::par_filter_map(mesh.vertices.size(), 1024,
                                     [&](size_t v) { return test_fans(mesh, vf, uint32_t(v)); });
  }
  size_t count = 0;
  for (const Split& s : splits)
    for (const auto& group : s.groups) {
      const uint32_t n = uint32_t(mesh.vertices.size());
      mesh.vertices.push_back(mesh.vertices[s.vertex]);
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
        const Vec3f c = qv_mesh::cross(qv_mesh::sub(pos[t[1]], pos[t[0]]), qv_mesh::sub(pos[t[2]], pos[t[0]]));
        for (int i = 0; i < 3; ++i) n[i] += c[i];
        for (uint32_t w : t)
          if (w != v) {
            for (int i = 0; i < 3; ++i) s[i] += pos[w][i];
            k += 1.0f;
          }
      }
      const float r = 1.0f / std::sqrt(qv_mesh::dot(n, n));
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
      const float h = std::abs(qv_mesh::dot(un, qv_mesh::sub(pos[v], m)));
      if (!(h > 1.5f * mean_radius)) return std::nullopt;
      return Move{v, m};
    });
  }
  for (const Move& m : moves) mesh.vertices[m.vertex] = m.target;
  return moves.size();
}

}  // namespace qv_geom::repair
