#pragma once
// Small meshes and conversions for the gingiva tests.
#include <array>
#include <cstdint>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/gingiva/surface.hpp"

namespace gingiva_test {

using qva_algo::Vec3;
using qva_algo::gingiva::Face;

struct Grid {
  std::vector<Vec3> v;
  std::vector<Face> f;
  size_t nx = 0;  // vertices per row
  uint32_t at(size_t i, size_t j) const { return uint32_t(j * nx + i); }
};

// (cx x cy) cells of size h from (x0, y0) in the plane z = 0, each split
// along the same diagonal, wound towards +z.
inline Grid grid(size_t cx, size_t cy, double h, double x0 = 0.0, double y0 = 0.0) {
  Grid g;
  g.nx = cx + 1;
  for (size_t j = 0; j <= cy; ++j)
    for (size_t i = 0; i <= cx; ++i) g.v.push_back({x0 + h * double(i), y0 + h * double(j), 0.0});
  for (size_t j = 0; j < cy; ++j)
    for (size_t i = 0; i < cx; ++i) {
      const uint32_t a = g.at(i, j), b = g.at(i + 1, j), c = g.at(i + 1, j + 1), d = g.at(i, j + 1);
      g.f.push_back({a, b, c});
      g.f.push_back({a, c, d});
    }
  return g;
}

inline std::vector<Vec3> widen(const qv_mesh::TriMesh& m) {
  std::vector<Vec3> out;
  out.reserve(m.vertices.size());
  for (const auto& p : m.vertices) out.push_back({double(p[0]), double(p[1]), double(p[2])});
  return out;
}

// A surface of loose points (no faces) with the given labels and flags.
struct Point {
  Vec3 at;
  uint16_t label = 0;
  bool margin = false;
  bool crown = false;
};
inline qva_algo::gingiva::GumSurface points(const std::vector<Point>& pts) {
  qva_algo::gingiva::GumSurface s;
  for (const Point& p : pts) {
    s.vertices.push_back(p.at);
    s.labels.push_back(p.label);
    s.on_margin.push_back(p.margin);
    s.under_crown.push_back(p.crown);
    s.papilla.push_back(false);
    s.base.push_back(false);
  }
  return s;
}

}  // namespace gingiva_test
