/*
 * Builds simple solids as indexed triangle meshes, whose corner order alone tells inside from
 * outside. A cavity is made by flipping a box and appending it to a larger one, giving one mesh
 * with two separate surfaces.
 */
#pragma once
// Closed test solids with outward faces (counter-clockwise seen from outside).
#include <cmath>
#include <cstdint>

#include "qv_mesh/mesh.hpp"

namespace shapes {

inline qv_mesh::TriMesh box(qv_mesh::Vec3f lo, qv_mesh::Vec3f hi) {
  qv_mesh::TriMesh m;
  // Bits 0, 1 and 2 of the corner number choose the high x, y and z, so corner 5 is (hi, lo, hi).
  for (int i = 0; i < 8; ++i)
    m.vertices.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
  // The bottom comes first, so faces 0 and 1 are its two triangles; the orientation test relies on
  // this order.
  const uint32_t q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : q) {
    m.faces.push_back({f[0], f[1], f[2]});
    m.faces.push_back({f[0], f[2], f[3]});
  }
  return m;
}

inline void flip(qv_mesh::TriMesh& m) {
  for (auto& f : m.faces) std::swap(f[1], f[2]);
}

inline void append(qv_mesh::TriMesh& to, const qv_mesh::TriMesh& m) {
  const uint32_t base = uint32_t(to.vertices.size());
  to.vertices.insert(to.vertices.end(), m.vertices.begin(), m.vertices.end());
  // The added faces count from their own vertex 0, so they are moved past the vertices already in
  // the target.
  for (auto f : m.faces) to.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
}

// A latitude-longitude sphere of `rings` x `segments`.
inline qv_mesh::TriMesh sphere(qv_mesh::Vec3f c, double r, uint32_t rings, uint32_t segments) {
  const double pi = 3.14159265358979323846;
  qv_mesh::TriMesh m;
  m.vertices.push_back({c[0], c[1], float(c[2] + r)});
  for (uint32_t i = 1; i < rings; ++i) {
    const double th = pi * i / rings;
    for (uint32_t j = 0; j < segments; ++j) {
      const double ph = 2 * pi * j / segments;
      m.vertices.push_back({float(c[0] + r * std::sin(th) * std::cos(ph)), float(c[1] + r * std::sin(th) * std::sin(ph)),
                            float(c[2] + r * std::cos(th))});
    }
  }
  const uint32_t south = uint32_t(m.vertices.size());
  m.vertices.push_back({c[0], c[1], float(c[2] - r)});
  // Index 0 is the north pole, hence the 1. The modulo closes each ring: with 48 segments, at(1,
  // 48) is at(1, 0), vertex 1.
  auto at = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * segments + j % segments; };
  for (uint32_t j = 0; j < segments; ++j) m.faces.push_back({0, at(1, j), at(1, j + 1)});
  for (uint32_t i = 1; i + 1 < rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  // The ring runs backwards here, unlike at the north cap, to keep the faces outward.
  for (uint32_t j = 0; j < segments; ++j) m.faces.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
  return m;
}

}  // namespace shapes
