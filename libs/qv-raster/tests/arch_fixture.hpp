#pragma once
// An arch-like surface for render tests: a horseshoe ridge of gum with
// fourteen crowns along it, labelled 1..14 where the crowns rise.
#include <cmath>
#include <cstdint>

#include "qv_mesh/mesh.hpp"

namespace qv_raster::testing {

// `along` × `across` grid; teeth rise towards +z (a lower arch). Millimetres.
inline qv_mesh::TriMesh arch(uint32_t along = 140, uint32_t across = 24, bool labels = true) {
  qv_mesh::TriMesh m;
  const double pi = 3.14159265358979323846;
  std::vector<uint16_t> lab;
  for (uint32_t i = 0; i < along; ++i) {
    const double s = double(i) / (along - 1);  // 0..1 along the arch
    const double t = (s - 0.5) * pi * 0.95;
    // Parabola-like horseshoe, opening towards -y.
    const double cx = 25.0 * std::sin(t), cy = 22.0 * std::cos(t) - 10.0;
    const double tx = std::cos(t) * 25.0, ty = -std::sin(t) * 22.0;  // tangent
    const double tl = std::hypot(tx, ty);
    const double nx = ty / tl, ny = -tx / tl;  // outward normal
    const double tooth = s * 14.0;
    const int k = std::min(13, int(tooth));
    const double f = tooth - k;  // 0..1 within the tooth
    const double crown = std::pow(std::sin(pi * f), 0.6);
    for (uint32_t j = 0; j < across; ++j) {
      const double u = double(j) / (across - 1) * 2.0 - 1.0;  // -1..1 across
      const double width = 4.0 + 1.5 * std::fabs(std::sin(t));
      const double ridge = 6.0 * std::sqrt(std::max(0.0, 1.0 - u * u));
      const double h = ridge + (std::fabs(u) < 0.6 ? 4.0 * crown * (1.0 - u * u / 0.36) : 0.0);
      m.vertices.push_back({float(cx + nx * u * width), float(cy + ny * u * width), float(h)});
      lab.push_back(std::fabs(u) < 0.6 && crown > 0.3 ? uint16_t(k + 1) : uint16_t(0));
    }
  }
  for (uint32_t i = 0; i + 1 < along; ++i)
    for (uint32_t j = 0; j + 1 < across; ++j) {
      const uint32_t a = i * across + j, b = a + 1, c = a + across, d = c + 1;
      m.faces.push_back({a, c, b});
      m.faces.push_back({b, c, d});
    }
  if (labels) m.vertex_labels = std::move(lab);
  return m;
}

// The same arch turned upside down and raised: an upper arch.
inline qv_mesh::TriMesh upper_arch(uint32_t along = 140, uint32_t across = 24, bool labels = true) {
  qv_mesh::TriMesh m = arch(along, across, labels);
  for (auto& v : m.vertices) v = {v[0], v[1], 20.0f - v[2]};
  return m;
}

}  // namespace qv_raster::testing
