#pragma once
// Small meshes shared by the solver and hole-filling tests.
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_geom::testing {

// (nx + 1) x (ny + 1) vertices on the unit lattice, two counter-clockwise
// triangles per cell; cells listed in `holes` (cell = y * nx + x) are left out.
inline qv_mesh::TriMesh grid(uint32_t nx, uint32_t ny, const std::set<uint32_t>& holes = {},
                             std::function<float(float, float)> height = nullptr) {
  qv_mesh::TriMesh m;
  for (uint32_t y = 0; y <= ny; ++y)
    for (uint32_t x = 0; x <= nx; ++x)
      m.vertices.push_back({float(x), float(y), height ? height(float(x), float(y)) : 0.0f});
  auto id = [&](uint32_t x, uint32_t y) { return y * (nx + 1) + x; };
  for (uint32_t y = 0; y < ny; ++y)
    for (uint32_t x = 0; x < nx; ++x) {
      if (holes.count(y * nx + x)) continue;
      m.faces.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
      m.faces.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
    }
  return m;
}

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace qv_geom::testing
