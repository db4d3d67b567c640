#pragma once
// Small solids for the print check: a cube (shared or soup), a torus, a
// hollow box whose wall is a given thickness, and their variants.
#include <cmath>
#include <numbers>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_testkit/solids.hpp"

namespace printcheck_test {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

using qva_testkit::add_box;

inline TriMesh cube(float side = 10.0f) {
  TriMesh m;
  add_box(m, {0, 0, 0}, {side, side, side});
  return m;
}

// Every face with its own three corners.
inline TriMesh soup(const TriMesh& m) {
  TriMesh s;
  for (const Face& f : m.faces) {
    const uint32_t b = static_cast<uint32_t>(s.vertices.size());
    for (uint32_t v : f) s.vertices.push_back(m.vertices[v]);
    s.faces.push_back({b, b + 1, b + 2});
  }
  return s;
}

// Closed torus of n x k quads, outward wound.
inline TriMesh torus(float big, float small, uint32_t n, uint32_t k) {
  TriMesh m;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < k; ++j) {
      const double u = 2 * std::numbers::pi * i / n, v = 2 * std::numbers::pi * j / k;
      const double r = big + small * std::cos(v);
      m.vertices.push_back({float(r * std::cos(u)), float(r * std::sin(u)), float(small * std::sin(v))});
    }
  auto id = [&](uint32_t i, uint32_t j) { return (i % n) * k + (j % k); };
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < k; ++j) {
      const uint32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      m.faces.push_back({a, b, c});
      m.faces.push_back({a, c, d});
    }
  return m;
}

// A box of side `outer` with a cavity leaving walls of `wall`.
inline TriMesh hollow_box(float outer, float wall) {
  TriMesh m;
  add_box(m, {0, 0, 0}, {outer, outer, outer});
  add_box(m, {wall, wall, wall}, {outer - wall, outer - wall, outer - wall}, true);
  return m;
}

}  // namespace printcheck_test
