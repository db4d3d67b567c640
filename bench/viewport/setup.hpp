#pragma once
// The two meshes and their shared random rays (origin on a sphere around
// the mesh, aimed at a random point of its box; a quarter at vertices).
#include <random>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_viewport/math.hpp"

namespace bench_viewport {

struct Rays {
  std::vector<qv_viewport::Vec3> o, d;
};

const qv_mesh::TriMesh& demo_mesh();
const qv_mesh::TriMesh& big_mesh();  // about 780,000 faces
const Rays& rays_for(const qv_mesh::TriMesh& m);

}  // namespace bench_viewport
