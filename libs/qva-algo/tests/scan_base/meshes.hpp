#pragma once
// Small hand-made meshes for the scan base tests.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace scan_base_test {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

// An n x n cell grid of unit cells in z = 0, counter-clockwise seen from +z;
// cells listed in `skip` (row-major cell numbers) are left out.
inline TriMesh grid(uint32_t n, const std::set<uint32_t>& skip = {}) {
  TriMesh m;
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) m.vertices.push_back({float(i), float(j), 0.0f});
  auto at = [n](uint32_t i, uint32_t j) { return j * (n + 1) + i; };
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      if (skip.contains(j * n + i)) continue;
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

// A fan disc: the centre and k rim points on a circle of radius r in z = 0.
inline TriMesh fan_disc(uint32_t k, float r = 10.0f) {
  TriMesh m;
  m.vertices.push_back({0, 0, 0});
  for (uint32_t i = 0; i < k; ++i) {
    const double a = 2.0 * std::numbers::pi * i / k;
    m.vertices.push_back({float(r * std::cos(a)), float(r * std::sin(a)), 0.0f});
  }
  for (uint32_t i = 0; i < k; ++i) m.faces.push_back({0, 1 + i, 1 + (i + 1) % k});
  return m;
}

inline TriMesh tetrahedron(float s = 1.0f, Vec3f at = {0, 0, 0}) {
  TriMesh m;
  m.vertices = {{at[0], at[1], at[2]}, {at[0] + s, at[1], at[2]}, {at[0], at[1] + s, at[2]}, {at[0], at[1], at[2] + s}};
  m.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return m;
}

// The surface of an n x n x n cube of unit cells with outward faces; the
// cells listed in `skip_top` are left out of the top side (z = n).
inline TriMesh cube(uint32_t n, const std::set<uint32_t>& skip_top = {}) {
  TriMesh m;
  std::vector<uint32_t> index((n + 1) * (n + 1) * (n + 1), 0xFFFFFFFFu);
  auto vid = [&](uint32_t x, uint32_t y, uint32_t z) {
    uint32_t& slot = index[(z * (n + 1) + y) * (n + 1) + x];
    if (slot == 0xFFFFFFFFu) {
      slot = uint32_t(m.vertices.size());
      m.vertices.push_back({float(x), float(y), float(z)});
    }
    return slot;
  };
  // A quad a, b, c, d counter-clockwise seen from outside.
  auto quad = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    m.faces.push_back({a, b, c});
    m.faces.push_back({a, c, d});
  };
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      quad(vid(i, j, 0), vid(i, j + 1, 0), vid(i + 1, j + 1, 0), vid(i + 1, j, 0));  // bottom, -z
      if (!skip_top.contains(j * n + i)) quad(vid(i, j, n), vid(i + 1, j, n), vid(i + 1, j + 1, n), vid(i, j + 1, n));
      quad(vid(i, 0, j), vid(i + 1, 0, j), vid(i + 1, 0, j + 1), vid(i, 0, j + 1));  // -y
      quad(vid(i, n, j), vid(i, n, j + 1), vid(i + 1, n, j + 1), vid(i + 1, n, j));  // +y
      quad(vid(0, i, j), vid(0, i, j + 1), vid(0, i + 1, j + 1), vid(0, i + 1, j));  // -x
      quad(vid(n, i, j), vid(n, i + 1, j), vid(n, i + 1, j + 1), vid(n, i, j + 1));  // +x
    }
  return m;
}

// A scan-like open horseshoe: a band of `cols` x `rows` cells bent along a
// parabola, its gum side hanging down with a ragged lower edge, a bump
// per tooth on top, square holes where `holes` says (cell numbers col *
// rows + row) and small loose islands below the band (separate pieces, as
// scanner debris). Faces run outward (counter-clockwise seen from above).
inline TriMesh ragged_arch(uint32_t cols, uint32_t rows, const std::set<uint32_t>& holes, uint32_t islands) {
  TriMesh m;
  auto at = [rows](uint32_t c, uint32_t r) { return c * (rows + 1) + r; };
  for (uint32_t c = 0; c <= cols; ++c) {
    const double t = -1.0 + 2.0 * c / cols;  // along the arch
    const double x = 25.0 * t, y = 20.0 * (1.0 - t * t);
    // Outward normal of the parabola in the plane.
    double nx = 2.0 * 20.0 * t / 25.0, ny = 1.0;
    const double l = std::hypot(nx, ny);
    nx /= l;
    ny /= l;
    const double ragged = 1.5 * std::sin(7.3 * t) * std::sin(3.1 * t + 1.0);
    for (uint32_t r = 0; r <= rows; ++r) {
      const double s = -1.0 + 2.0 * r / rows;  // across the arch, -1 lingual, +1 buccal
      const double w = 6.0 * s;
      const double crown = 2.5 * std::pow(std::cos(0.5 * std::numbers::pi * s), 2) *
                           (0.6 + 0.4 * std::pow(std::cos(7.0 * std::numbers::pi * t), 2));
      const double hang = std::abs(s) > 0.6 ? (std::abs(s) - 0.6) * (8.0 + ragged) : 0.0;
      m.vertices.push_back({float(x + nx * w), float(y + ny * w), float(crown - hang)});
    }
  }
  for (uint32_t c = 0; c < cols; ++c)
    for (uint32_t r = 0; r < rows; ++r) {
      if (holes.contains(c * rows + r)) continue;
      const uint32_t a = at(c, r), b = at(c + 1, r), d = at(c, r + 1), e = at(c + 1, r + 1);
      m.faces.push_back({a, b, e});
      m.faces.push_back({a, e, d});
    }
  for (uint32_t k = 0; k < islands; ++k) {
    const uint32_t base = uint32_t(m.vertices.size());
    const float x = -15.0f + 10.0f * float(k), y = 8.0f, z = -12.0f;
    m.vertices.insert(m.vertices.end(), {{x, y, z}, {x + 1.0f, y, z}, {x + 1.0f, y + 1.0f, z}, {x, y + 1.0f, z + 0.2f}});
    m.faces.push_back({base, base + 1, base + 2});
    m.faces.push_back({base, base + 2, base + 3});
  }
  return m;
}

}  // namespace scan_base_test
