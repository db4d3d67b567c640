#pragma once
// A scan-like test surface: a closed sphere of radius 20 mm with a smooth
// displacement (bumps of about 1 mm) and 20 µm of per-vertex noise, and
// queries scattered around the surface.
#include <cmath>
#include <cstdint>
#include <vector>

#include "../common/grid_meshes.hpp"
#include "../common/rng.hpp"
#include "qv_mesh/mesh.hpp"

namespace bench_mesh {

using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

using bench_common::Rng;

constexpr double kRadius = 20.0;

// About 2 * rings * segments faces.
inline TriMesh scan_sphere(uint32_t rings, uint32_t segments) {
  Rng rng(1);
  return bench_common::lat_long_sphere(rings, segments, [&](double th, double ph) {
    const double bump = 1.0 * std::sin(5 * th) * std::cos(7 * ph) + 0.3 * std::sin(23 * th + 3 * ph);
    const double r = kRadius + bump + rng.uniform(-0.02, 0.02);
    return Vec3f{float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)),
                 float(r * std::cos(th))};
  });
}

// The 1,000,000-face mesh used by every benchmark here.
inline const TriMesh& mesh_1m() {
  static const TriMesh m = scan_sphere(500, 1000);
  return m;
}

// Points within `spread` mm of the surface (as a distance field's samples are).
inline std::vector<Vec3f> near_surface(size_t n, double spread, uint64_t seed) {
  Rng rng(seed);
  std::vector<Vec3f> out;
  out.reserve(n);
  const double pi = 3.14159265358979323846;
  for (size_t i = 0; i < n; ++i) {
    const double z = rng.uniform(-1, 1), ph = rng.uniform(0, 2 * pi);
    const double s = std::sqrt(1 - z * z);
    const double r = kRadius + rng.uniform(-spread, spread);
    out.push_back({float(r * s * std::cos(ph)), float(r * s * std::sin(ph)), float(r * z)});
  }
  return out;
}

// Random directions (not normalised).
inline std::vector<Vec3f> directions(size_t n, uint64_t seed) {
  Rng rng(seed);
  std::vector<Vec3f> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back({float(rng.uniform(-1, 1)), float(rng.uniform(-1, 1)), float(rng.uniform(-1, 1))});
  return out;
}

}  // namespace bench_mesh
