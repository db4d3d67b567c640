#pragma once
// The closed test meshes shared by the distance-field benchmarks.
#include <cmath>
#include <cstdint>

#include "qv_mesh/mesh.hpp"

namespace {

using qv_mesh::TriMesh;

// A bumpy torus (major radius 25 mm, minor 6 mm, roughly an arch), closed and
// outward, with 2 x segments x rings faces.
TriMesh torus(uint32_t segments, uint32_t rings, float shift_x) {
  const double pi = 3.14159265358979323846;
  TriMesh m;
  m.vertices.reserve(size_t(segments) * rings);
  for (uint32_t i = 0; i < segments; ++i) {
    const double u = 2 * pi * i / segments;
    for (uint32_t j = 0; j < rings; ++j) {
      const double v = 2 * pi * j / rings;
      const double r = 6.0 * (1.0 + 0.04 * std::sin(7 * u) * std::cos(5 * v));
      const double R = 25.0 + r * std::cos(v);
      m.vertices.push_back({float(R * std::cos(u) + shift_x), float(R * std::sin(u)), float(r * std::sin(v))});
    }
  }
  auto at = [&](uint32_t i, uint32_t j) { return (i % segments) * rings + (j % rings); };
  m.faces.reserve(size_t(segments) * rings * 2);
  for (uint32_t i = 0; i < segments; ++i)
    for (uint32_t j = 0; j < rings; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

}  // namespace
