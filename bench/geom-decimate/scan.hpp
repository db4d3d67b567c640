#pragma once
// A scan-like surface for the decimation benchmarks, about 1,000,000 faces
// with an open border; and a copy with the defects of a raw scan.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../common/rng.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_mesh/mesh.hpp"

namespace bench_scan {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

using bench_common::Rng;

constexpr uint32_t kQuads = 707;  // per side: 999,698 faces
constexpr float kStep = 0.1f;      // mm, a scanner's point spacing

// A height field over a 70.7 mm square: rolling bumps of a few millimetres
// (tooth-sized curvature), uniform 0.1 mm triangles, 5 µm noise.
inline TriMesh scan_surface(uint32_t n = kQuads) {
  Rng rng(1);
  TriMesh m;
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) {
      const double x = i * kStep, y = j * kStep;
      const double z = 2.0 * std::sin(0.45 * x) * std::sin(0.38 * y) + 0.5 * std::sin(1.3 * x + 0.4 * y) +
                       rng.uniform(-0.005, 0.005);
      m.vertices.push_back({float(x), float(y), float(z)});
    }
  auto at = [&](uint32_t i, uint32_t j) { return j * (n + 1) + i; };
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

// The surface with raw-scan defects: 40 small holes, 200 repeated faces, 100
// spikes, 30 floating islands and 20 zero-area faces.
inline TriMesh raw_scan() {
  TriMesh m = scan_surface();
  Rng rng(2);
  const size_t nf = m.faces.size();
  std::vector<bool> drop(nf, false);
  for (int h = 0; h < 40; ++h) {
    const size_t f = 4 * kQuads + size_t(rng.uniform(0, double(nf - 8 * kQuads)));
    for (size_t k = 0; k < 6; ++k) drop[f + k] = true;
  }
  std::vector<Face> faces;
  for (size_t f = 0; f < nf; ++f)
    if (!drop[f]) faces.push_back(m.faces[f]);
  for (int r = 0; r < 200; ++r) faces.push_back(faces[size_t(rng.uniform(0, double(faces.size())))]);
  for (int s = 0; s < 100; ++s) {
    const size_t v = 2 * kQuads + size_t(rng.uniform(0, double(m.vertices.size() - 4 * kQuads)));
    m.vertices[v][2] += 1.0f;
  }
  for (int i = 0; i < 30; ++i) {
    const uint32_t b = uint32_t(m.vertices.size());
    const float x = float(rng.uniform(0, 70)), y = float(rng.uniform(0, 70));
    m.vertices.push_back({x, y, 30});
    m.vertices.push_back({x + 0.1f, y, 30});
    m.vertices.push_back({x, y + 0.1f, 30});
    m.vertices.push_back({x + 0.1f, y + 0.1f, 30});
    faces.push_back({b, b + 1, b + 3});
    faces.push_back({b, b + 3, b + 2});
  }
  for (int z = 0; z < 20; ++z) {
    const uint32_t b = uint32_t(m.vertices.size());
    m.vertices.push_back({80, float(z), 0});
    m.vertices.push_back({81, float(z), 0});
    m.vertices.push_back({82, float(z), 0});
    faces.push_back({b, b + 1, b + 2});
  }
  m.faces = std::move(faces);
  return m;
}

// Largest distance from a vertex of `a` to the surface of `b` (through b's
// hierarchy, all cores).
inline double directed(const TriMesh& a, const TriMesh& b) {
  const auto tree = qv_geom::bvh::Bvh::build(b);
  const auto hits = tree->closest_points(a.vertices, std::numeric_limits<float>::infinity());
  double worst = 0;
  for (const auto& h : hits) worst = std::max(worst, h ? double(h->distance) : std::numeric_limits<double>::infinity());
  return worst;
}

// Two-sided vertex-to-surface Hausdorff distance.
inline double hausdorff(const TriMesh& a, const TriMesh& b) { return std::max(directed(a, b), directed(b, a)); }

}  // namespace bench_scan
