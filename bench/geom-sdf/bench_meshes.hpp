#pragma once
// The closed test meshes shared by the distance-field benchmarks.
#include <cmath>
#include <cstdint>

#include "../common/grid_meshes.hpp"
#include "qv_mesh/mesh.hpp"

namespace {

using qv_mesh::TriMesh;

// A bumpy torus (major radius 25 mm, minor 6 mm, roughly an arch), closed and
// outward, with 2 x segments x rings faces.
TriMesh torus(uint32_t segments, uint32_t rings, float shift_x) {
  const double pi = 3.14159265358979323846;
  return bench_common::grid_torus(segments, rings, [&](uint32_t i, uint32_t j) {
    const double u = 2 * pi * i / segments, v = 2 * pi * j / rings;
    const double r = 6.0 * (1.0 + 0.04 * std::sin(7 * u) * std::cos(5 * v));
    const double R = 25.0 + r * std::cos(v);
    return qv_mesh::Vec3f{float(R * std::cos(u) + shift_x), float(R * std::sin(u)), float(r * std::sin(v))};
  });
}

}  // namespace
