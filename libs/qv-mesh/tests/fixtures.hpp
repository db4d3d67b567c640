#pragma once
// Small hand-made meshes shared by the mesh tests.
#include <cmath>

#include "qv_mesh/mesh.hpp"

namespace qv_mesh::test {

// Unit cube, vertex index = x + 2y + 4z, 12 outward-wound triangles; faces 2
// and 3 are the top.
inline TriMesh cube(float dx = 0.0f) {
  TriMesh m;
  for (int i = 0; i < 8; ++i) m.vertices.push_back({float(i & 1) + dx, float((i >> 1) & 1), float((i >> 2) & 1)});
  m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 5}, {0, 5, 4},
             {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return m;
}

// Every face with its own three corners.
inline TriMesh soup(const TriMesh& m) {
  TriMesh s;
  for (const Face& f : m.faces) {
    const uint32_t base = uint32_t(s.vertices.size());
    for (uint32_t v : f) s.vertices.push_back(m.vertices[v]);
    s.faces.push_back({base, base + 1, base + 2});
  }
  return s;
}

// Closed torus of n x k quads split into triangles.
inline TriMesh torus(uint32_t n = 6, uint32_t k = 4) {
  TriMesh m;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < k; ++j) {
      const float u = 6.2831853f * float(i) / float(n), v = 6.2831853f * float(j) / float(k);
      const float r = 3.0f + std::cos(v);
      m.vertices.push_back({r * std::cos(u), r * std::sin(u), std::sin(v)});
    }
  auto at = [&](uint32_t i, uint32_t j) { return (i % n) * k + (j % k); };
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < k; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

}  // namespace qv_mesh::test
