#pragma once
// Closed grid meshes for the benchmarks: the connectivity of a
// latitude-longitude sphere and of a torus, with the vertices placed by the
// caller.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "qv_mesh/mesh.hpp"

namespace bench_common {

// A sphere of `rings` x `segments` quads between two poles, 2 * rings *
// segments faces, outward. `place(theta, phi)` gives each vertex and is called
// in vertex order: the north pole (0, 0), the rings from north to south, the
// south pole (pi, 0).
template <class Place>
qv_mesh::TriMesh lat_long_sphere(uint32_t rings, uint32_t segments, Place&& place) {
  const double pi = 3.14159265358979323846;
  qv_mesh::TriMesh m;
  m.vertices.push_back(place(0.0, 0.0));
  for (uint32_t i = 1; i <= rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) m.vertices.push_back(place(pi * i / (rings + 1), 2 * pi * j / segments));
  const uint32_t south = uint32_t(m.vertices.size());
  m.vertices.push_back(place(pi, 0.0));
  auto at = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * segments + (j % segments); };
  for (uint32_t j = 0; j < segments; ++j) m.faces.push_back({0, at(1, j), at(1, j + 1)});
  for (uint32_t i = 1; i < rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  for (uint32_t j = 0; j < segments; ++j) m.faces.push_back({south, at(rings, j + 1), at(rings, j)});
  return m;
}

// A closed torus of `n` x `k` quads, 2 * n * k faces. `place(i, j)` gives
// vertex i * k + j (i around the main circle, j around the tube).
template <class Place>
qv_mesh::TriMesh grid_torus(uint32_t n, uint32_t k, Place&& place) {
  qv_mesh::TriMesh m;
  m.vertices.reserve(size_t(n) * k);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < k; ++j) m.vertices.push_back(place(i, j));
  auto at = [&](uint32_t i, uint32_t j) { return (i % n) * k + (j % k); };
  m.faces.reserve(2 * size_t(n) * k);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < k; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

// The closed torus of the mesh benchmarks: 1,000,000 faces on 500,000
// vertices, the size of a dense intraoral scan (major radius 30, tube 10).
inline qv_mesh::TriMesh torus_1m() {
  const uint32_t n = 1000, k = 500;
  return grid_torus(n, k, [&](uint32_t i, uint32_t j) {
    const float u = 6.2831853f * float(i) / float(n), v = 6.2831853f * float(j) / float(k);
    const float r = 30.0f + 10.0f * std::cos(v);
    return qv_mesh::Vec3f{r * std::cos(u), r * std::sin(u), 10.0f * std::sin(v)};
  });
}

}  // namespace bench_common
