#pragma once
// Small synthetic meshes for the manual tool tests.
#include <cstdint>
#include <functional>
#include <vector>

#include "qva_algo/manual/scan.hpp"

namespace manual_meshes {

using qva_algo::Vec3;
using qva_algo::manual::Tri;

struct Mesh {
  std::vector<Vec3> v;
  std::vector<Tri> t;
  size_t nx = 0;  // vertices per row of the last grid added
  uint32_t base = 0;
  uint32_t at(size_t i, size_t j) const { return base + static_cast<uint32_t>(j * nx + i); }

  // A (cx x cy)-cell grid of cell size h mapped through `place(x, y)`,
  // triangles turned counter-clockwise in (x, y); `flip` reverses them.
  Mesh& grid(size_t cx, size_t cy, double h, const std::function<Vec3(double, double)>& place, bool flip = false) {
    base = static_cast<uint32_t>(v.size());
    nx = cx + 1;
    for (size_t j = 0; j <= cy; ++j)
      for (size_t i = 0; i <= cx; ++i) v.push_back(place(double(i) * h, double(j) * h));
    for (size_t j = 0; j < cy; ++j)
      for (size_t i = 0; i < cx; ++i) {
        const uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        if (flip) {
          t.push_back({a, c, b}), t.push_back({a, d, c});
        } else {
          t.push_back({a, b, c}), t.push_back({a, c, d});
        }
      }
    return *this;
  }
};

// A flat n x n grid in z = 0 from the origin.
inline Mesh plane(size_t n, double h) {
  Mesh m;
  m.grid(n, n, h, [](double x, double y) { return Vec3{x, y, 0.0}; });
  return m;
}

}  // namespace manual_meshes
