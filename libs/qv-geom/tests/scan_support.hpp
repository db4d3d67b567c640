#pragma once
// Generated surfaces for the decimation and finishing tests, and checks of
// their results against a reference surface.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "geom_support.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_mesh/mesh.hpp"

namespace scan_test {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

// An open nx x ny grid of unit-`step` quads (two faces each) in the xy-plane,
// lifted by height(x, y).
template <class Height>
TriMesh grid(uint32_t nx, uint32_t ny, float step, Height&& height) {
  TriMesh m;
  for (uint32_t j = 0; j <= ny; ++j)
    for (uint32_t i = 0; i <= nx; ++i) {
      const float x = float(i) * step, y = float(j) * step;
      m.vertices.push_back({x, y, height(x, y)});
    }
  auto at = [&](uint32_t i, uint32_t j) { return j * (nx + 1) + i; };
  for (uint32_t j = 0; j < ny; ++j)
    for (uint32_t i = 0; i < nx; ++i) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

inline TriMesh flat_grid(uint32_t nx, uint32_t ny, float step = 1.0f) {
  return grid(nx, ny, step, [](float, float) { return 0.0f; });
}

// A gently curved, slightly noisy open patch, like part of a scan.
inline TriMesh scan_patch(uint32_t n, float step, float noise, uint64_t seed) {
  geom_test::Rng rng(seed);
  return grid(n, n, step, [&](float x, float y) {
    return float(0.8 * std::sin(0.35 * x) * std::cos(0.27 * y) + rng.uniform(-noise, noise));
  });
}

// Number of face sides on every undirected edge.
inline std::map<std::pair<uint32_t, uint32_t>, int> edge_uses(const TriMesh& m) {
  std::map<std::pair<uint32_t, uint32_t>, int> uses;
  for (const Face& t : m.faces)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = t[k], b = t[(k + 1) % 3];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  return uses;
}

// Every edge used at most twice, and the faces at every vertex one fan.
inline bool is_manifold(const TriMesh& m) {
  const auto uses = edge_uses(m);
  for (const auto& [e, n] : uses)
    if (n > 2) return false;
  // Fans: faces at v joined through edges at v form one group.
  std::vector<std::vector<uint32_t>> at(m.vertices.size());
  for (uint32_t f = 0; f < m.faces.size(); ++f)
    for (uint32_t v : m.faces[f]) at[v].push_back(f);
  for (uint32_t v = 0; v < m.vertices.size(); ++v) {
    const auto& fs = at[v];
    if (fs.size() < 2) continue;
    std::vector<int> group(fs.size(), -1);
    group[0] = 0;
    bool grew = true;
    while (grew) {
      grew = false;
      for (size_t i = 0; i < fs.size(); ++i) {
        if (group[i] < 0) continue;
        for (size_t j = 0; j < fs.size(); ++j) {
          if (group[j] >= 0) continue;
          int shared = 0;
          for (uint32_t a : m.faces[fs[i]])
            for (uint32_t b : m.faces[fs[j]]) shared += (a == b && a != v);
          if (shared > 0) {
            group[j] = 0;
            grew = true;
          }
        }
      }
    }
    for (int g : group)
      if (g < 0) return false;
  }
  return true;
}

inline size_t border_edges(const TriMesh& m) {
  size_t n = 0;
  for (const auto& [e, c] : edge_uses(m)) n += c == 1;
  return n;
}

// Largest distance from a vertex of `a` to the surface of `b`, through b's
// hierarchy.
inline double directed_distance(const TriMesh& a, const TriMesh& b) {
  const auto tree = qv_geom::bvh::Bvh::build(b);
  double worst = 0.0;
  for (const Vec3f& p : a.vertices) {
    const auto hit = tree->closest_point(p, std::numeric_limits<float>::infinity());
    if (!hit) return std::numeric_limits<double>::infinity();
    worst = std::max(worst, double(hit->distance));
  }
  return worst;
}

inline double two_sided_distance(const TriMesh& a, const TriMesh& b) {
  return std::max(directed_distance(a, b), directed_distance(b, a));
}

}  // namespace scan_test
