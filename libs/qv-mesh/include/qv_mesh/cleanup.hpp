#pragma once
// Repairs applied to imported scans.
#include <cstdint>
#include <utility>

#include "qv_mesh/mesh.hpp"

namespace qv_mesh {

// Drops faces that repeat an index (degenerate) and faces with the same
// three vertices as an earlier face in any order (duplicates); keeps the
// order of the rest and the matching face labels. Vertices are untouched.
// Returns (degenerate count, duplicate count).
std::pair<uint64_t, uint64_t> remove_bad_faces(TriMesh& mesh);

// (x, y, z) -> (x, -z, y) for positions and normals: +90 degrees about x.
void rotate_y_up_to_z_up(TriMesh& mesh);

}  // namespace qv_mesh
