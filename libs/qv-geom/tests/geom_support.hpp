#pragma once
// Small mesh and point generators for the geometry tests.
#include <cmath>
#include <cstdint>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace geom_test {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

// splitmix64: the same sequence on every platform.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1p-53; }
  Vec3f point(double lo, double hi) { return {float(uniform(lo, hi)), float(uniform(lo, hi)), float(uniform(lo, hi))}; }
};

// The faces of a closed latitude-longitude sphere whose vertices are, in this
// order, the north pole, `rings` rings of `segments` from north to south, and
// the south pole: 2 * rings * segments faces, outward.
inline void add_lat_long_faces(TriMesh& m, uint32_t rings, uint32_t segments) {
  const uint32_t south = 1 + rings * segments;
  auto at = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * segments + (j % segments); };
  for (uint32_t j = 0; j < segments; ++j) m.faces.push_back({0, at(1, j), at(1, j + 1)});
  for (uint32_t i = 1; i < rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  for (uint32_t j = 0; j < segments; ++j) m.faces.push_back({south, at(rings, j + 1), at(rings, j)});
}

// A closed, bumpy sphere: a latitude-longitude grid of `rings` x `segments`
// quads plus the two poles, radius about `radius`.
inline TriMesh bumpy_sphere(uint32_t rings, uint32_t segments, float radius, uint64_t seed) {
  Rng rng(seed);
  TriMesh m;
  const double pi = 3.14159265358979323846;
  m.vertices.push_back({0.0f, 0.0f, radius});
  for (uint32_t i = 1; i <= rings; ++i) {
    const double th = pi * double(i) / double(rings + 1);
    for (uint32_t j = 0; j < segments; ++j) {
      const double ph = 2.0 * pi * double(j) / double(segments);
      const double r = radius * (1.0 + 0.05 * rng.uniform(-1.0, 1.0));
      m.vertices.push_back({float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)),
                            float(r * std::cos(th))});
    }
  }
  m.vertices.push_back({0.0f, 0.0f, -radius});
  add_lat_long_faces(m, rings, segments);
  return m;
}

// Independent random triangles in a cube ("triangle soup").
inline TriMesh soup(uint32_t count, double size, double extent, uint64_t seed) {
  Rng rng(seed);
  TriMesh m;
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3f c = rng.point(-extent, extent);
    for (int k = 0; k < 3; ++k) {
      const Vec3f d = rng.point(-size, size);
      m.vertices.push_back({c[0] + d[0], c[1] + d[1], c[2] + d[2]});
    }
    m.faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  return m;
}

inline TriMesh unit_triangle() { return TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

}  // namespace geom_test
